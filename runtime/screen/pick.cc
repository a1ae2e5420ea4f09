/*
 * Runs three small dialogues on top of Runtime: choosing from a list, typing one line, and
 * choosing from a menu screen. The list draws its own rows and reads keys directly, the text
 * window hands its work to a Form, and the menu relies on Runtime's accept loop.
 */
#include "runtime/screen/pick.h"

#include <algorithm>

#include "runtime/core/record.h"
#include "runtime/core/text.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"

namespace kova {

namespace {

constexpr int kPickRows = 17;
constexpr Element kPickElements[] = {
    Box(1, 1, 21, 76, kDoubleLine),
    Text(20, 3, "Up/Down PgUp/PgDn move   Enter choose   Esc leave", 0x1E),
};
// Var 0 lies on the top border and takes the title. The list fills rows 2 to 18, and var 1 on row
// 19 takes the position.
constexpr Var kPickVars[] = {{.row = 1, .col = 4, .width = 68, .attr = 0x1E},
                             {.row = 19, .col = 3, .width = 72, .attr = 0x1F}};

// The text window binds no declared field, so its form works on an empty record.
constexpr FileDecl kUnboundRecord{.file_name = "", .prefix = "", .attrs = 0, .fields = {}, .keys = {},
                           .memo = nullptr, .record_size = 0};

}  // namespace

int PickLine(Runtime& rt, std::string_view title, const std::vector<std::string>& lines,
             std::string_view help, int start) {
  ScreenSpec spec{.rows = 21, .cols = 76, .row = 3, .col = 3, .attr = 0x1F, .help = help,
                  .elements = kPickElements, .vars = kPickVars};
  ScreenGuard screen(rt, spec);
  screen->Store(0, " " + std::string(title) + " ");
  const int n = static_cast<int>(lines.size());
  // For an empty list last is 0, so the clamps keep a valid range and the bar stays at 0.
  const int last = std::max(n - 1, 0);
  int bar = std::clamp(start, 0, last), top = 0;
  rt.HideCursor();
  for (;;) {
    if (bar < top) top = bar;
    if (bar >= top + kPickRows) top = bar - kPickRows + 1;
    for (int i = 0; i < kPickRows; ++i) {
      const int at = top + i;
      std::string text = at < n ? Fit(" " + lines[static_cast<size_t>(at)], 72) : std::string(72, ' ');
      rt.Show(screen->top() + 1 + i, screen->left() + 2, text, at == bar && n > 0 ? 0x70 : 0x1F);
    }
    screen->Store(1, n == 0 ? "Nothing to show" : std::to_string(bar + 1) + " of " + std::to_string(n));
    switch (rt.Ask()) {
      case kKeyUp: bar = std::max(bar - 1, 0); break;
      case kKeyDown: bar = std::min(bar + 1, last); break;
      case kKeyPgUp: bar = std::max(bar - kPickRows, 0); break;
      case kKeyPgDn: bar = std::min(bar + kPickRows, last); break;
      case kKeyHome: bar = 0; break;
      case kKeyEnd: bar = last; break;
      case kKeyEnter:
        if (n > 0) return bar;
        break;
      case kKeyEsc:
      case kKeyScreenCancel: return -1;
      default: rt.Beep(); break;
    }
  }
}

bool AskText(Runtime& rt, std::string_view title, std::string_view caption, int width,
             std::string* text, std::string_view help) {
  // A caption of 10 and a width of 40 give 58 columns, with the input in columns 14 to 53. Smaller
  // sums are raised to 50, which leaves room for the key line.
  const int cols = std::max<int>(width + static_cast<int>(caption.size()) + 8, 50);
  std::vector<Element> elements{Box(1, 1, 7, cols, kDoubleLine), Text(1, 4, title, 0x1E),
                                Text(3, 3, caption),
                                Text(6, 3, "Enter or Ctrl-S: go on   Esc: leave", 0x1E)};
  ScreenSpec window{.rows = 7, .cols = cols, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                    .help = help, .elements = elements};
  Entry entries[] = {{.kind = EntryKind::kText, .row = 3,
                      .col = 4 + static_cast<int>(caption.size()), .caption = caption,
                      .width = width}};
  FormSpec spec{.screen = window, .entries = entries, .message_row = 5, .ask_on_leave = false};
  Record scratch(kUnboundRecord);
  Form form(rt, spec, scratch);
  form.Load();
  form.SetValue(0, *text);
  if (form.Run() != Form::Result::kConfirmed) return false;
  *text = form.Value(0);
  return true;
}

// Alerts set earlier are dropped, and screen-cancel stays alerted after the return. Select(1)
// starts input at the menu even when an earlier Accept moved on. The key is tested first because
// an alerted key ends Accept without completing a field.
int MenuChoice(Runtime& rt) {
  rt.HideCursor();
  rt.ClearAlerts();
  rt.Alert(kKeyScreenCancel);
  rt.Select(1);
  rt.Accept();
  if (rt.key() == kKeyEsc || rt.key() == kKeyScreenCancel) return 0;
  return rt.choice();
}

}  // namespace kova
