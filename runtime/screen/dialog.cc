/*
 * Puts a question or a notice into one of two constant windows and blocks until a key settles it.
 * Both calls follow one path: a ScreenGuard holds the window for the length of the call, TwoLines
 * splits the text, three Store calls fill the lines, and Ask delivers the keys. The two windows
 * share their size and variable layout, so the same Store calls serve either.
 */
#include "runtime/screen/dialog.h"

#include <utility>

#include "runtime/core/text.h"

namespace kova {
namespace {

constexpr int kRowsOf = 7, kColsOf = 64;
constexpr uint8_t kWarnAttr = 0x4F, kPlainAttr = 0x70;

constexpr Element kWarnElements[] = {Box(1, 1, kRowsOf, kColsOf, kDoubleLine, kWarnAttr)};
constexpr Element kPlainElements[] = {Box(1, 1, kRowsOf, kColsOf, kSingleLine, kPlainAttr)};
// The position here is the index passed to Store: 0 and 1 are the text's two lines, 2 the key
// prompt. kPlainVars has to keep the same order, since Tell fills either window with the same
// calls.
constexpr Var kWarnVars[] = {{.row = 2, .col = 3, .width = 60, .attr = kWarnAttr},
                             {.row = 3, .col = 3, .width = 60, .attr = kWarnAttr},
                             {.row = 5, .col = 3, .width = 60, .attr = 0x4E}};
constexpr Var kPlainVars[] = {{.row = 2, .col = 3, .width = 60, .attr = kPlainAttr},
                              {.row = 3, .col = 3, .width = 60, .attr = kPlainAttr},
                              {.row = 5, .col = 3, .width = 60, .attr = 0x70}};
constexpr ScreenSpec kWarnWindow{.rows = kRowsOf, .cols = kColsOf, .row = kPlaced, .col = kPlaced,
                                 .attr = kWarnAttr, .elements = kWarnElements, .vars = kWarnVars};
constexpr ScreenSpec kPlainWindow{.rows = kRowsOf, .cols = kColsOf, .row = kPlaced, .col = kPlaced,
                                  .attr = kPlainAttr, .elements = kPlainElements, .vars = kPlainVars};

// `text` in two lines of 60 at most, broken at a blank.
std::pair<std::string_view, std::string_view> TwoLines(std::string_view text) {
  if (text.size() <= 60) return {text, {}};
  // Searches 61 characters, so that a blank right after a full line of 60 still counts as the
  // break. With no blank, or just one at the very start, the text is cut hard at 60, which keeps
  // the first line from being empty.
  size_t cut = text.substr(0, 61).rfind(' ');
  if (cut == std::string_view::npos || cut == 0) cut = 60;
  return {text.substr(0, cut), text.substr(cut)};
}

}  // namespace

Answer AskYesNo(Runtime& rt, std::string_view question, bool esc, std::string_view help) {
  ScreenGuard window(rt, kWarnWindow);
  const auto [first, second] = TwoLines(question);
  window->Store(0, Centre(first, 60));
  window->Store(1, Centre(second, 60));
  window->Store(2, Centre(esc ? "Y: yes    N: no    Esc: go back" : "Y: yes    N: no", 60));
  rt.SetFieldHelp(&*window, help);
  rt.HideCursor();
  for (;;) {
    const int k = rt.Ask();
    if (k == 'y' || k == 'Y') return Answer::kYes;
    if (k == 'n' || k == 'N') return Answer::kNo;
    // The screen-cancel key counts as Esc. Any key not matched here goes round the loop to Ask
    // again.
    if (k == kKeyEsc || k == kKeyScreenCancel) return esc ? Answer::kEsc : Answer::kNo;
  }
}

void Tell(Runtime& rt, std::string_view text, bool warning) {
  ScreenGuard window(rt, warning ? kWarnWindow : kPlainWindow);
  const auto [first, second] = TwoLines(text);
  window->Store(0, Centre(first, 60));
  window->Store(1, Centre(second, 60));
  window->Store(2, Centre("Press any key to continue", 60));
  rt.HideCursor();
  rt.Ask();
}

}  // namespace kova
