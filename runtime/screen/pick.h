// How the module programs ask: a list of lines to choose from, one line of
// text typed into a window, and a choice from a menu screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/screen/screen.h"

namespace kova {

// Shows `lines` in a framed list of 17 rows under `title`, the bar on line
// `start`; Up, Down, PgUp, PgDn, Home and End move it. Returns the index
// chosen with Enter, or -1 for Esc or screen-cancel (also for an empty list,
// which only Esc leaves). F1 shows `help`.
int PickLine(Runtime& rt, std::string_view title, const std::vector<std::string>& lines,
             std::string_view help, int start = 0);

// Asks for one line of at most `width` characters after `caption`, starting
// from `*text`. True with `*text` set when confirmed (Enter or Ctrl-S); false
// for Esc, with `*text` as it was. F1 shows `help`.
bool AskText(Runtime& rt, std::string_view title, std::string_view caption, int width,
             std::string* text, std::string_view help);

// Takes one choice from the menu field (field 1) of the screen shown, with
// the cursor hidden and screen-cancel taken as a way out. Returns the
// choice's number, or 0 when the operator leaves with Esc or screen-cancel.
int MenuChoice(Runtime& rt);

}  // namespace kova
