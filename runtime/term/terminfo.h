// What the real terminal takes from terminfo. Kept apart because <term.h>
// defines hundreds of macros that must not reach other code.
#pragma once

#include <string>

#include "runtime/term/keydecoder.h"

namespace kova {

struct TermCaps {
  std::string smcup, rmcup;   // enter / leave the alternate screen
  std::string civis, cnorm;   // hide / show the cursor
  std::string sgr0;           // attributes off
  std::string smam, rmam;     // autowrap on / off
  int colours = -1;           // -1: not stated
};

// Reads terminal `term` (empty: $TERM) from the terminfo database into *caps
// and its key sequences into *decoder. Capabilities the entry lacks get the
// ANSI sequences (or stay empty where ANSI has none). Returns false when the
// database has no such terminal; *caps then holds the ANSI defaults with
// 8 colours.
bool LoadTermCaps(const std::string& term, int fd, TermCaps* caps, KeyDecoder* decoder);

}  // namespace kova
