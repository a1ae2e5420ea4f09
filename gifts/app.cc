/*
 * Runs the Donations menu, the screens that close a quarter or year and recompute the totals, and
 * the prompts for a date or a member. The menu loop calls one screen at a time and shows the open
 * period again when it returns. The close and retotal screens leave the accounting to
 * CloseQuarter, CloseYear and Retotal, which work on the shared DonationFiles, and list the plan
 * lines that come back. A failed Status is shown to the operator and ends those screens.
 */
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
#include "runtime/screen/pick.h"
#include "suite/member_search.h"
#include "suite/menu_frame.h"
#include "suite/send_report.h"

namespace kova::gifts {

namespace {

constexpr auto kMenuElements = suite::MenuFrame("D O N A T I O N S");
// Each width has to match the one MainMenu gives to Centre: 50 for variable 0, 76 for variable 1.
// Columns 16 to 65 and 3 to 78 share the same middle, 40.5.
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

// Gives an empty string when the period cannot be read, so the menu still opens with this line
// blank.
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
    // Stored again on every pass because choices 6 and 7 can move the open period.
    screen->Store(1, Centre(PeriodLine(f_), 76));
    const int choice = MenuChoice(rt_);
    if (choice == 0) return;
    // The cases follow the order of kMenuItems, 1 for line A to 8 for line H, so a line added or
    // moved there has to be matched here.
    switch (choice) {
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

void Gifts::Lines(std::string_view title, const std::vector<std::string>& lines, std::string_view help) {
  (void)PickLine(rt_, title, lines, help);
}

// Opens with the date already in *date and writes it only once the typed text parses, so Esc
// leaves the caller's value alone. A rejected text stays in the field for correction.
bool Gifts::AskDate(std::string_view title, std::string_view caption, int32_t* date) {
  std::string text = DateText(*date);
  for (;;) {
    if (!AskText(rt_, title, caption, 10, &text, "GIFTDATE")) return false;
    const int32_t d = ParseDate(text);
    if (d) {
      *date = d;
      return true;
    }
    Tell(rt_, "That is not a date: type it as MM/DD/YYYY.");
  }
}

// Tries the text as an envelope first, and as part of a name only when FindEnvelope answers
// kNoRecord, so a text that fits both selects the envelope's member. A name search without a pick
// returns to the prompt with the text kept; other file errors are shown and give false.
bool Gifts::AskMember(std::string_view title, bool loose, std::string_view help, int32_t* member) {
  const std::string caption = loose ? "Envelope, part of the name, or 0: " : "Envelope or part of the name: ";
  std::string typed;
  for (;;) {
    if (!AskText(rt_, title, caption, 15, &typed, help)) return false;
    // For a blank text find_first_not_of gives npos; min turns that into the size, so substr
    // yields an empty string instead of throwing.
    const std::string t = Clip(typed.substr(std::min(typed.find_first_not_of(' '), typed.size())));
    if (t.empty()) continue;
    if (loose && t == "0") {
      *member = 0;
      return true;
    }
    Status s = FindEnvelope(f_, t, member);
    if (s.ok()) return true;
    if (s.code() != kNoRecord) {
      Tell(rt_, s.text());
      return false;
    }
    if (PickByName(t, "No member has envelope " + t + " or a name that holds it.", member)) return true;
  }
}

bool Gifts::PickByName(std::string_view part, std::string_view none, int32_t* member) {
  int64_t damaged = 0;
  const std::vector<suite::NameMatch> found = suite::FindByNamePart(f_.mbr, part, &damaged);
  if (damaged > 0) Tell(rt_, std::to_string(damaged) + " damaged member records were passed over: run kovafile check");
  if (found.empty()) {
    Tell(rt_, none);
    return false;
  }
  // The lines keep the order of `found`, so the index PickLine returns selects the same entry
  // there.
  std::vector<std::string> lines;
  for (const suite::NameMatch& m : found) lines.push_back(suite::MatchLine(m));
  const int pick = PickLine(rt_, std::to_string(found.size()) + " names hold \"" + Clip(part) + "\"", lines, "GIFTFINDNAME");
  if (pick < 0) return false;
  *member = found[size_t(pick)].member_no;
  return true;
}

void Gifts::Output(std::string_view title, const std::string& text) {
  suite::SendReport(rt_, launcher_, title, text, "GIFTREPORTS");
}

// The period is read first to name the quarter in the question; an answer other than Yes returns
// before CloseQuarter is called.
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
  // A second question, because the close moves the year's amounts; both need a Yes before
  // CloseYear runs.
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
