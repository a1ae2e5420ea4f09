// The real terminal: a Linux terminal driven through ANSI sequences, with the
// capabilities (alternate screen, cursor, colours, function keys) taken from
// terminfo. Only one real terminal is started at a time in a process.
//
// While started it holds the terminal raw (no echo, no line editing, Ctrl-C
// and Ctrl-S arrive as keys), on the alternate screen, autowrap off, cursor
// hidden. The terminal is given back as found on every way out: Stop(), the
// object's destruction, exit(), and the signals SIGTERM, SIGHUP, SIGINT,
// SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL. On a signal the handler
// restores the terminal and then lets the signal take its default action, so
// the process ends as that signal would have ended it. A SIGTSTP from outside
// (Ctrl-Z itself is a key) gives the terminal back while the program is
// stopped and takes it again, repainted, when it goes on.
//
// A terminal smaller than 80x25 shows a notice asking to enlarge it; once it
// is large enough again the terminal repaints the last presented grid by
// itself, inside ReadKey(), so the program never sees a resize.
#pragma once

#include <memory>
#include <string>

#include "runtime/core/clock.h"
#include "runtime/core/status.h"
#include "runtime/term/terminal.h"

namespace kova {

// Gives in *out the terminal of the process: /dev/tty when it can be opened,
// else stdin/stdout when both are terminals. The terminal is not started yet:
// call Start(). On failure (no terminal at all) *out is left empty and the
// status says why (kNoAccess / kNotSupported).
Status OpenTerminal(std::unique_ptr<Terminal>* out);

struct TerminalOptions {
  int in_fd = -1;               // read keys from here (required)
  int out_fd = -1;              // write the display here (required)
  std::string term;             // terminfo name; empty: $TERM
  const Clock* clock = nullptr; // null: SystemClock()
  // -1: from the locale (nl_langinfo(CODESET) after setlocale(LC_CTYPE, ""));
  // 1: write UTF-8; 0: write the plain-ASCII fallback.
  int utf8 = -1;
  bool handle_signals = true;   // install the restoring signal handlers
};

// The same on given descriptors (tests use a pty). The descriptors stay the
// caller's: they are not closed by the terminal.
Status OpenTerminalOn(const TerminalOptions& options, std::unique_ptr<Terminal>* out);

}  // namespace kova
