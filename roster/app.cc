#include "roster/app.h"

#include "roster/exchange.h"
#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"

namespace kova::roster {

namespace {

// ------------------------------------------------------------ the menu
constexpr Element kMenuElements[] = {
    Paint(1, 1, 1, 15, 0x0F),
    Paint(1, 66, 1, 15, 0x0F),
    Box(2, 1, 23, 80, kDoubleTopSingleSide),
    Text(3, 3, "K O V A", 0x0F),
    Text(3, 30, "M E M B E R S H I P", 0x0F),
    Text(3, 68, "Version 3.2", 0x0F),
    Fill(4, 1, 1, 1, 0xC6), Fill(4, 2, 1, 78, 0xCD), Fill(4, 80, 1, 1, 0xB5),
    Text(23, 2, " Esc - Back to the Main Menu", 0x0E),
    Text(25, 3, "F1 - Help"),
};
constexpr Var kMenuVars[] = {{.row = 1, .col = 16, .width = 50, .attr = 0x0E}};
constexpr int kItemCol = 28;
constexpr MenuItem kMenuItems[] = {
    {6, kItemCol, "A) Families"},
    {8, kItemCol, "B) Members"},
    {10, kItemCol, "C) Find by Part of a Name"},
    {12, kItemCol, "D) Reports"},
    {14, kItemCol, "E) Import from a CSV File"},
    {16, kItemCol, "F) Export to CSV Files"},
};
constexpr Field kMenuFields[] = {Menu(6, kItemCol, 0, kMenuItems)};
constexpr ScreenSpec kMenuScreen{.attr = 0x07, .help = "ROSTER", .elements = kMenuElements,
                                 .vars = kMenuVars, .fields = kMenuFields};

// ------------------------------------------------------------ a list of lines
constexpr int kPickRows = 17;
constexpr Element kPickElements[] = {
    Box(1, 1, 21, 76, kDoubleLine),
    Text(20, 3, "Up/Down PgUp/PgDn move   Enter choose   Esc leave", 0x1E),
};
constexpr Var kPickVars[] = {{.row = 1, .col = 4, .width = 68, .attr = 0x1E},
                             {.row = 19, .col = 3, .width = 72, .attr = 0x1F}};

// ------------------------------------------------------------ report direction
constexpr Element kDirectionElements[] = {
    Box(1, 1, 10, 60, kDoubleLine),
    Text(1, 18, " Confirm Report Initiation "),
    Text(3, 5, "The report you have selected to print is:"),
    Text(6, 5, "Report direction currently set for:"),
    Text(7, 13, "F2 ", 0x1E),
    Text(7, 16, "toggles SCREEN, PRINTER and FILE"),
};
constexpr Var kDirectionVars[] = {{.row = 4, .col = 5, .width = 50, .attr = 0x1E},
                                  {.row = 6, .col = 41, .width = 7, .attr = 0x1E}};
constexpr Field kDirectionFields[] = {Pause(9, 7, "Press ESC to cancel - Any other key to proceed")};
constexpr ScreenSpec kDirectionWindow{.rows = 10, .cols = 60, .row = kPlaced, .col = kPlaced,
                                      .attr = 0x1F, .help = "REPORTOUT",
                                      .elements = kDirectionElements, .vars = kDirectionVars,
                                      .fields = kDirectionFields};

}  // namespace

Roster::Roster(Runtime& rt, Launcher& launcher, Membership& m, const Settings& settings,
               const Clock& clock)
    : rt_(rt), launcher_(launcher), m_(m), settings_(settings), clock_(clock) {}

std::string Roster::Today() const { return DateText(DateNumber(clock_.Now())); }

void Roster::MainMenu() {
  ScreenGuard screen(rt_, kMenuScreen);
  screen->Store(0, Centre(m_.ChurchName(), 50));
  for (;;) {
    rt_.HideCursor();
    rt_.ClearAlerts();
    rt_.Alert(kKeyScreenCancel);
    rt_.Select(1);
    rt_.Accept();
    if (rt_.key() == kKeyEsc || rt_.key() == kKeyScreenCancel) return;
    switch (rt_.choice()) {
      case 1: Families(); break;
      case 2: Members(); break;
      case 3: FindByName(); break;
      case 4: Reports(); break;
      case 5: Import(); break;
      case 6: Export(); break;
      default: break;
    }
  }
}

int Roster::PickLine(std::string_view title, const std::vector<std::string>& lines,
                     std::string_view help, int start) {
  ScreenSpec spec{.rows = 21, .cols = 76, .row = 3, .col = 3, .attr = 0x1F, .help = help,
                  .elements = kPickElements, .vars = kPickVars};
  ScreenGuard screen(rt_, spec);
  screen->Store(0, " " + std::string(title) + " ");
  int n = static_cast<int>(lines.size());
  int bar = std::clamp(start, 0, std::max(n - 1, 0)), top = 0;
  rt_.HideCursor();
  for (;;) {
    if (bar < top) top = bar;
    if (bar >= top + kPickRows) top = bar - kPickRows + 1;
    for (int i = 0; i < kPickRows; ++i) {
      int at = top + i;
      std::string text = at < n ? Fit(" " + lines[static_cast<size_t>(at)], 72) : std::string(72, ' ');
      rt_.Show(screen->top() + 1 + i, screen->left() + 2, text, at == bar && n > 0 ? 0x70 : 0x1F);
    }
    screen->Store(1, n == 0 ? "Nothing to show" : std::to_string(bar + 1) + " of " + std::to_string(n));
    int key = rt_.Ask();
    switch (key) {
      case kKeyUp: bar = std::max(bar - 1, 0); break;
      case kKeyDown: bar = std::min(bar + 1, std::max(n - 1, 0)); break;
      case kKeyPgUp: bar = std::max(bar - kPickRows, 0); break;
      case kKeyPgDn: bar = std::min(bar + kPickRows, std::max(n - 1, 0)); break;
      case kKeyHome: bar = 0; break;
      case kKeyEnd: bar = std::max(n - 1, 0); break;
      case kKeyEnter:
        if (n > 0) return bar;
        break;
      case kKeyEsc:
      case kKeyScreenCancel: return -1;
      default: rt_.Beep(); break;
    }
  }
}

bool Roster::AskText(std::string_view title, std::string_view caption, int width, std::string* text,
                     std::string_view help) {
  int cols = std::max<int>(width + static_cast<int>(caption.size()) + 8, 50);
  std::vector<Element> elements{Box(1, 1, 7, cols, kDoubleLine), Text(1, 4, title, 0x1E),
                                Text(3, 3, caption),
                                Text(6, 3, "Enter or Ctrl-S: go on   Esc: leave", 0x1E)};
  ScreenSpec window{.rows = 7, .cols = cols, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                    .help = help, .elements = elements};
  Entry entries[] = {{.kind = EntryKind::kText, .row = 3,
                      .col = 4 + static_cast<int>(caption.size()), .caption = caption,
                      .width = width}};
  FormSpec spec{.screen = window, .entries = entries, .message_row = 5};
  Record scratch(m_.des.decl());
  Form form(rt_, spec, scratch);
  form.Load();
  form.SetValue(0, *text);
  if (form.Run() != Form::Result::kConfirmed) return false;
  *text = form.Value(0);
  return true;
}

void Roster::Output(std::string_view title, const std::string& text) {
  static constexpr ReportDestination kOrder[] = {ReportDestination::kScreen, ReportDestination::kPrinter,
                                                 ReportDestination::kFile};
  int d = 0;
  {
    ScreenGuard window(rt_, kDirectionWindow);
    window->Store(0, Centre(title, 50));
    for (;;) {
      window->Store(1, DestinationName(kOrder[d]));
      rt_.ClearAlerts();
      rt_.Alert(kKeyEsc);
      rt_.Alert(kKeyF2);
      rt_.Select(1);
      rt_.Accept();
      if (rt_.key() == kKeyF2) {
        d = (d + 1) % 3;
        continue;
      }
      rt_.ClearAlerts();
      if (rt_.key() == kKeyEsc || rt_.key() == kKeyScreenCancel) return;
      break;
    }
  }
  Status s;
  std::string done;
  switch (kOrder[d]) {
    case ReportDestination::kScreen: s = ShowReport(text, launcher_); break;
    case ReportDestination::kPrinter:
      s = PrintReport(text, launcher_);
      done = "The report was sent to the printer.";
      break;
    case ReportDestination::kFile: {
      std::string name;
      if (!AskText("Save the report", "File name: ", 40, &name, "REPORTOUT") || Clip(name).empty()) return;
      name = Clip(name);
      s = SaveReport(text, name, false);
      if (s.code() == kDuplicate) {
        if (AskYesNo(rt_, "The file " + name + " already exists. Replace it? (Y/N)") != Answer::kYes) return;
        s = SaveReport(text, name, true);
      }
      done = "The report was saved in " + name + ".";
      break;
    }
  }
  if (!s.ok()) Tell(rt_, s.text());
  else if (!done.empty()) Tell(rt_, done, false);
}

}  // namespace kova::roster
