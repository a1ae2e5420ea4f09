// Waiting for the main menu in tmux as an operator sees it ready. The menu
// is drawn before the introduction covers it while the control file opens,
// so "A) Membership" alone can be the moment before; the clock in the top
// line is drawn only once the menu waits for its first key.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/tmux_support.h"

namespace kova::e2e {

inline bool MainMenuReady(const std::vector<std::string>& lines) {
  static const std::regex kClock("[ 1][0-9]:[0-5][0-9][AP]M$");
  if (lines.empty() || !std::regex_search(lines[0], kClock)) return false;
  for (const std::string& line : lines)
    if (line.find("A) Membership") != std::string::npos) return true;
  return false;
}

inline bool WaitForMainMenu(const TmuxSession& s, int timeout_ms = 10000) {
  return s.WaitForLines(MainMenuReady, timeout_ms);
}

}  // namespace kova::e2e
