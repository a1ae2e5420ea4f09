#include "gifts/app.h"

#include <algorithm>

#include "gifts/closing.h"
#include "gifts/money.h"
#include "gifts/totals.h"
#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"

namespace kova::gifts {

namespace {

constexpr Element kMenuElements[] = {
    Paint(1, 1, 1, 15, 0x0F),
    Paint(1, 66, 1, 15, 0x0F),
    Box(2, 1, 23, 80, kDoubleTopSingleSide),
    Text(3, 3, "K O V A", 0x0F),
    Text(3, 31, "D O N A T I O N S", 0x0F),
    Text(3, 68, "Version 3.2", 0x0F),
    Fill(4, 1, 1, 1, 0xC6), Fill(4, 2, 1, 78, 0xCD), Fill(4, 80, 1, 1, 0xB5),
    Text(23, 2, " Esc - Back to the Main Menu", 0x0E),
    Text(25, 3, "F1 - Help"),
};
constexpr Var kMenuVars[] = {{.row = 1, .col = 16, .width = 50, .attr = 0x0E},
                             {.row = 21, .col = 3, .width = 76, .attr = 0x0B}};
constexpr int kItemCol = 26;
constexpr MenuItem kMenuItems[] = {
    {5, kItemCol, "A) Gifts by Batch"},
    {7, kItemCol, "B) Correct a Posted Gift"},
    {9, kItemCol, "C) Funds"},
    {11, kItemCol, "D) Pledges"},
    {13, kItemCol, "E) Reports and Statements"},
    {15, kItemCol, "F) Close the Quarter"},
    {17, kItemCol, "G) Close the Year"},
    {19, kItemCol, "H) Recompute the Totals"},
};
constexpr Field kMenuFields[] = {Menu(5, kItemCol, 0, kMenuItems)};
constexpr ScreenSpec kMenuScreen{.attr = 0x07, .help = "GIFTS", .elements = kMenuElements,
                                 .vars = kMenuVars, .fields = kMenuFields};

constexpr int kPickRows = 17;
constexpr Element kPickElements[] = {
    Box(1, 1, 21, 76, kDoubleLine),
    Text(20, 3, "Up/Down PgUp/PgDn move   Enter choose   Esc leave", 0x1E),
};
constexpr Var kPickVars[] = {{.row = 1, .col = 4, .width = 68, .attr = 0x1E},
                             {.row = 19, .col = 3, .width = 72, .attr = 0x1F}};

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
constexpr ScreenSpec kDirectionWindow{.rows = 10, .cols = 60, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                                      .help = "GIFTREPORTS", .elements = kDirectionElements,
                                      .vars = kDirectionVars, .fields = kDirectionFields};

std::string PeriodLine(DonationFiles& f) {
  Period p;
  if (!f.ReadPeriod(&p).ok()) return "";
  return "Donation year " + std::to_string(p.year) + ", quarter " + std::to_string(p.quarter) + " open";
}

}  // namespace

Gifts::Gifts(Runtime& rt, Launcher& launcher, DonationFiles& f, const Settings& settings, const Clock& clock,
             std::string initials)
    : rt_(rt), launcher_(launcher), f_(f), settings_(settings), clock_(clock), initials_(std::move(initials)) {}

void Gifts::MainMenu() {
  ScreenGuard screen(rt_, kMenuScreen);
  std::string church;
  if (f_.ReadControl().ok()) church = Clip(f_.ctl.record().Text("CTL:NAME"));
  screen->Store(0, Centre(church, 50));
  for (;;) {
    screen->Store(1, Centre(PeriodLine(f_), 76));
    rt_.HideCursor();
    rt_.ClearAlerts();
    rt_.Alert(kKeyScreenCancel);
    rt_.Select(1);
    rt_.Accept();
    if (rt_.key() == kKeyEsc || rt_.key() == kKeyScreenCancel) return;
    switch (rt_.choice()) {
      case 1: Batches(); break;
      case 2: Correction(); break;
      case 3: Funds(); break;
      case 4: Pledges(); break;
      case 5: Reports(); break;
      case 6: CloseQuarterScreen(); break;
      case 7: CloseYearScreen(); break;
      case 8: RetotalScreen(); break;
      default: break;
    }
  }
}

int Gifts::PickLine(std::string_view title, const std::vector<std::string>& lines, std::string_view help,
                    int start) {
  ScreenSpec spec{.rows = 21, .cols = 76, .row = 3, .col = 3, .attr = 0x1F, .help = help,
                  .elements = kPickElements, .vars = kPickVars};
  ScreenGuard screen(rt_, spec);
  screen->Store(0, " " + std::string(title) + " ");
  const int n = int(lines.size());
  int bar = std::clamp(start, 0, std::max(n - 1, 0)), top = 0;
  rt_.HideCursor();
  for (;;) {
    if (bar < top) top = bar;
    if (bar >= top + kPickRows) top = bar - kPickRows + 1;
    for (int i = 0; i < kPickRows; ++i) {
      const int at = top + i;
      std::string text = at < n ? Fit(" " + lines[size_t(at)], 72) : std::string(72, ' ');
      rt_.Show(screen->top() + 1 + i, screen->left() + 2, text, at == bar && n > 0 ? 0x70 : 0x1F);
    }
    screen->Store(1, n == 0 ? "Nothing to show" : std::to_string(bar + 1) + " of " + std::to_string(n));
    switch (rt_.Ask()) {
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

void Gifts::Lines(std::string_view title, const std::vector<std::string>& lines, std::string_view help) {
  (void)PickLine(title, lines, help);
}

bool Gifts::AskText(std::string_view title, std::string_view caption, int width, std::string* text,
                    std::string_view help) {
  const int cols = std::max<int>(width + int(caption.size()) + 8, 50);
  std::vector<Element> elements{Box(1, 1, 7, cols, kDoubleLine), Text(1, 4, title, 0x1E), Text(3, 3, caption),
                                Text(6, 3, "Enter or Ctrl-S: go on   Esc: leave", 0x1E)};
  ScreenSpec window{.rows = 7, .cols = cols, .row = kPlaced, .col = kPlaced, .attr = 0x1F, .help = help,
                    .elements = elements};
  Entry entries[] = {{.kind = EntryKind::kText, .row = 3, .col = 4 + int(caption.size()), .caption = caption,
                      .width = width}};
  FormSpec spec{.screen = window, .entries = entries, .message_row = 5, .ask_on_leave = false};
  Record scratch(f_.trn.decl());
  Form form(rt_, spec, scratch);
  form.Load();
  form.SetValue(0, *text);
  if (form.Run() != Form::Result::kConfirmed) return false;
  *text = form.Value(0);
  return true;
}

bool Gifts::AskDate(std::string_view title, std::string_view caption, int32_t* date) {
  std::string text = DateText(*date);
  for (;;) {
    if (!AskText(title, caption, 10, &text, "GIFTDATE")) return false;
    const int32_t d = ParseDate(text);
    if (d) {
      *date = d;
      return true;
    }
    Tell(rt_, "That is not a date: type it as MM/DD/YYYY.");
  }
}

void Gifts::Output(std::string_view title, const std::string& text) {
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
      if (!AskText("Save the report", "File name: ", 40, &name, "GIFTREPORTS") || Clip(name).empty()) return;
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

void Gifts::CloseQuarterScreen() {
  Period p;
  Status s = f_.ReadPeriod(&p);
  if (!s.ok()) return Tell(rt_, s.text());
  if (AskYesNo(rt_, "Close quarter " + std::to_string(p.quarter) + " of " + std::to_string(p.year) +
                        "? Gifts of it can still be posted afterwards. (Y/N)") != Answer::kYes)
    return;
  CloseResult r;
  s = CloseQuarter(f_, &r);
  if (!s.ok()) return Tell(rt_, s.text());
  if (!r.plan.lines.empty()) Lines("Totals corrected by the close", r.plan.lines, "GIFTPERIOD");
  Tell(rt_, "Quarter " + std::to_string(r.to.quarter) + " of " + std::to_string(r.to.year) + " is open.", false);
}

void Gifts::CloseYearScreen() {
  Period p;
  Status s = f_.ReadPeriod(&p);
  if (!s.ok()) return Tell(rt_, s.text());
  if (AskYesNo(rt_, "Close the year " + std::to_string(p.year) + "? Its amounts move to last year's; a backup is made first. (Y/N)") != Answer::kYes)
    return;
  if (AskYesNo(rt_, "Have the statements of " + std::to_string(p.year) + " been printed or saved? Close the year? (Y/N)") != Answer::kYes)
    return;
  CloseResult r;
  s = CloseYear(f_, &r);
  if (!s.ok()) return Tell(rt_, s.text());
  if (!r.plan.lines.empty()) Lines("Totals corrected by the year end", r.plan.lines, "GIFTPERIOD");
  Tell(rt_, "The year " + std::to_string(r.to.year) + " is open; the backup is in " + r.backup.string() + ".", false);
}

void Gifts::RetotalScreen() {
  TotalsPlan plan;
  Status s = Retotal(f_, true, &plan);
  if (!s.ok()) return Tell(rt_, s.text());
  std::vector<std::string> lines = plan.lines;
  for (const auto& p : plan.problems) lines.push_back("not corrected: " + p);
  if (!lines.empty()) Lines(std::to_string(plan.corrected_fields) + " totals corrected", lines, "GIFTRETOTAL");
  Tell(rt_, std::to_string(plan.corrected_fields) + " corrections: every total now equals its transactions.", false);
}

}  // namespace kova::gifts
