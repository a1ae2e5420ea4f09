#include "dataseed/dataseed.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dataseed/notice.h"
#include "runtime/core/text.h"

namespace kova::dataseed {
namespace {

constexpr MenuItem kMembershipItems[] = {{15, 60, "YES"}, {15, 64, "NO"}};
constexpr MenuItem kFundItems[] = {{17, 60, "YES"}, {17, 64, "NO"}};

constexpr Element kInitializerElements[] = {
    Box(1, 1, 25, 80, kDoubleLine),
    Paint(2, 12, 1, 59, 0x0F),
    Text(2, 18, "KOVA Version 3.2  Initial File Creation Program", 0x0F),
    Text(4, 4, "STOP! THIS PROGRAM SHOULD BE USED TO CREATE \"EMPTY\" DATA FILES PRIOR TO", 0x0E),
    Text(5, 4, "LIVE IMPLEMENTATION.  IT WILL DESTROY ANY EXISTING DATA!", 0x0E),
    Text(6, 12, "* * *  IMPORTANT - READ COMPLETELY BEFORE PROCEEDING  * * *"),
    Text(7, 4, "This routine will purge the existing data files in preparation for live"),
    Text(8, 4, "implementation.  The software is shipped with \"sample\" data files. This"),
    Text(9, 4, "routine should only be run when the sample data is no longer needed for"),
    Text(10, 4, "product evaluation.  Press ESC now to cancel if you are not certain you"),
    Text(11, 4, "wish to proceed. See the section of the manual on \"Live Implementation\""),
    Text(12, 4, "for more information. To create a \"sample\" church for evaluation purpose"),
    Text(13, 4, "run the programs \"DEMO1.EXE\" and \"DEMO2.EXE\"."),
    Text(15, 17, "Create Membership and Donation Files?"),
    Text(17, 17, "Create Fund Accounting Files?"),
    Text(24, 17, kNoticeLine, 0x0E),
};

constexpr Var kInitializerVars[] = {
    {.row = 21, .col = 11, .width = 60, .attr = 0x0E},  // WARNING_LINE
    {.row = 23, .col = 11, .width = 60, .attr = 0x0E},  // PROGRESS_LINE
};

constexpr Field kInitializerFields[] = {
    Hidden(11, 54),
    Menu(15, 55, 3, kMembershipItems),
    Menu(17, 55, 3, kFundItems),
    Pause(19, 18, "Press ESC to cancel - any other key to continue"),
    Hidden(15, 65),
};

// The failure window: over the middle of the initializer screen, the whole
// reason and what to do, in as many of its lines as they take.
constexpr int kFailureRows = 15, kFailureCols = 76, kFailureWidth = 72, kFailureLines = 9;
constexpr Element kFailureElements[] = {
    Box(1, 1, kFailureRows, kFailureCols, kDoubleLine),
    Text(2, 29, "FILE CREATION FAILED", 0x4E),
    Text(14, 32, "Press any key"),
};
constexpr Var kFailureVars[kFailureLines] = {
    {.row = 4, .col = 3, .width = kFailureWidth},  {.row = 5, .col = 3, .width = kFailureWidth},
    {.row = 6, .col = 3, .width = kFailureWidth},  {.row = 7, .col = 3, .width = kFailureWidth},
    {.row = 8, .col = 3, .width = kFailureWidth},  {.row = 9, .col = 3, .width = kFailureWidth},
    {.row = 10, .col = 3, .width = kFailureWidth}, {.row = 11, .col = 3, .width = kFailureWidth},
    {.row = 12, .col = 3, .width = kFailureWidth},
};
constexpr ScreenSpec kFailureWindow{.rows = kFailureRows, .cols = kFailureCols, .row = kPlaced,
                                    .col = kPlaced, .attr = 0x4F, .elements = kFailureElements,
                                    .vars = kFailureVars};

// `text` in lines of at most `width`, broken at blanks (a longer word is cut).
void WrapInto(std::string_view text, size_t width, std::vector<std::string>& lines) {
  while (!text.empty()) {
    size_t cut = text.size() <= width ? text.size() : text.substr(0, width + 1).rfind(' ');
    if (cut == std::string_view::npos || cut == 0) cut = std::min(width, text.size());
    lines.push_back(std::string(text.substr(0, cut)));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
}

std::vector<std::string> FailureLines(const CreationFailure& f) {
  std::vector<std::string> lines;
  const std::string what = f.files_changed ? "The new data files could not all be put in place:"
                           : f.file.empty() ? "The data files could not be created:"
                                            : f.file + " could not be created:";
  WrapInto(what, kFailureWidth, lines);
  WrapInto(f.reason.text(), kFailureWidth, lines);
  lines.emplace_back();
  WrapInto(f.advice, kFailureWidth, lines);
  if (!f.files_changed) {
    lines.emplace_back();
    WrapInto("No data file was changed: every file is as it was before this run.", kFailureWidth, lines);
  }
  return lines;
}

// What the creation sequence shows goes to the initializer screen's lines.
class InitializerDisplay final : public CreationDisplay {
 public:
  InitializerDisplay(Runtime& rt, Screen& screen) : rt_(rt), screen_(screen) {}
  void SetProgressLine(std::string_view text) override {
    screen_.Store(kProgressLine, Centre(text, 60));
  }
  void ShowFailure(const CreationFailure& failure) override {
    screen_.Store(kWarningLine, Centre("FILE CREATION FAILED", 60));
    ScreenGuard window(rt_, kFailureWindow);
    const std::vector<std::string> lines = FailureLines(failure);
    for (size_t i = 0; i < lines.size() && i < kFailureLines; ++i) window->Store(static_cast<int>(i), lines[i]);
    // The operator reads it before a key closes it: what was typed before goes.
    rt_.DiscardTypedAhead();
    rt_.Ask();
  }

 private:
  Runtime& rt_;
  Screen& screen_;
};

// The screen-cancel key (Ctrl-C) cancels wherever Esc does: a key that says
// "leave" must never count as the consent to replace every data file.
bool Cancels(int key) { return key == kKeyEsc || key == kKeyScreenCancel; }

}  // namespace

constinit const ScreenSpec kInitializerScreen{
    .attr = 0x07,
    .elements = kInitializerElements,
    .vars = kInitializerVars,
    .fields = kInitializerFields,
};

Status DATASEED(Runtime& rt, Globals& glo, const CreationRunner& run_creation) {
  // Keys typed before a question was shown never answer it: what waits in
  // the keyboard is dropped before the screen shows, after each answer
  // (before the next question is drawn) and before the last chance.
  rt.DiscardTypedAhead();
  // 1. Open the initializer screen.
  ScreenGuard screen(rt, kInitializerScreen,
                     {{kMembershipField, &glo.membership_answer}, {kFundField, &glo.fund_answer}});
  // 2. The cursor stays off for the whole run.
  rt.HideCursor();
  // 3. Show all fields: both answers are blank.
  rt.ShowFields();

  // 4. Field loop.
  for (;;) {
    rt.ClearAlerts();
    rt.Alert(kKeyEsc);
    rt.Alert(kKeyScreenCancel);
    rt.Accept();
    if (Cancels(rt.key())) return Status::OK();
    if (rt.field() == kLastField) break;
    if (rt.field() == kMembershipField || rt.field() == kFundField) rt.DiscardTypedAhead();
  }

  // 5, 6. The last chance.
  rt.DiscardTypedAhead();
  screen->Store(kWarningLine, Centre("LAST CHANCE!!! ESC to cancel - Any other key to proceed", 60));
  if (Cancels(rt.Ask())) return Status::OK();

  // 7. From here on the keyboard is not read (but after a failure).
  screen->Store(kWarningLine, Centre("FILE CREATION PROCEEDING - STAND BY!!!", 60));

  // 8, 9. The membership and donation group, then the fund accounting group:
  // one run, so that either every chosen file is new or none is.
  std::vector<Group> groups;
  if (glo.membership_answer == "YES") groups.push_back(Group::kMembershipDonation);
  if (glo.fund_answer == "YES") groups.push_back(Group::kFundAccounting);
  if (groups.empty()) return Status::OK();
  InitializerDisplay display(rt, *screen);
  // 10. No completion message: the last progress text stays until the end.
  return run_creation(groups, display);
}

}  // namespace kova::dataseed
