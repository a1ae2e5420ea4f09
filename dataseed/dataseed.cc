#include "dataseed/dataseed.h"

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

// What the creation sequence shows goes to the initializer screen's lines.
class InitializerDisplay final : public CreationDisplay {
 public:
  InitializerDisplay(Runtime& rt, Screen& screen) : rt_(rt), screen_(screen) {}
  void SetProgressLine(std::string_view text) override {
    screen_.Store(kProgressLine, Centre(text, 60));
  }
  void SetWarningLine(std::string_view text) override {
    screen_.Store(kWarningLine, Centre(text, 60));
  }
  void WaitKey() override { rt_.Ask(); }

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

Status DATASEED(Runtime& rt, Globals& glo, const GroupRunner& run_group) {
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
  }

  // 5, 6. The last chance.
  screen->Store(kWarningLine, Centre("LAST CHANCE!!! ESC to cancel - Any other key to proceed", 60));
  if (Cancels(rt.Ask())) return Status::OK();

  // 7. From here on the keyboard is not read (but after a failure).
  screen->Store(kWarningLine, Centre("FILE CREATION PROCEEDING - STAND BY!!!", 60));

  InitializerDisplay display(rt, *screen);
  // 8. The membership and donation group.
  if (glo.membership_answer == "YES") {
    Status st = run_group(Group::kMembershipDonation, display);
    if (!st.ok()) return st;
  }
  // 9. The fund accounting group.
  if (glo.fund_answer == "YES") {
    Status st = run_group(Group::kFundAccounting, display);
    if (!st.ok()) return st;
  }
  // 10. No completion message: the last progress text stays until the end.
  return Status::OK();
}

}  // namespace kova::dataseed
