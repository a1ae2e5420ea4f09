/*
 * Runs the Membership menu: it opens the menu screen, shows the church name and calls one
 * procedure for each choice until the operator leaves. Those procedures share the run time,
 * launcher and files held by the Roster object, and return to the same loop. Finished reports go
 * out through Output.
 */
#include "roster/app.h"

#include "roster/exchange.h"
#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"
#include "suite/menu_frame.h"
#include "suite/send_report.h"

namespace kova::roster {

namespace {

// ------------------------------------------------------------ the menu
constexpr auto kMenuElements = suite::MenuFrame("M E M B E R S H I P");
constexpr Var kMenuVars[] = {{.row = 1, .col = 16, .width = 50, .attr = 0x0E}};
constexpr int kItemCol = 28;
// The position in this list is the number MainMenu switches on: "D) Reports" is fourth and reaches
// case 4. Reordering the items means reordering the cases.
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

}  // namespace

// Only references are kept, so all five objects must outlive the Roster.
Roster::Roster(Runtime& rt, Launcher& launcher, Membership& m, const Settings& settings,
               const Clock& clock)
    : rt_(rt), launcher_(launcher), m_(m), settings_(settings), clock_(clock) {}

// The clock is read on every call, so the date moves on if the program stays open past midnight.
std::string Roster::Today() const { return DateText(DateNumber(clock_.Now())); }

void Roster::MainMenu() {
  ScreenGuard screen(rt_, kMenuScreen);
  // Centred in 50 columns, the width of the variable in kMenuVars.
  screen->Store(0, Centre(m_.ChurchName(), 50));
  for (;;) {
    const int choice = MenuChoice(rt_);
    if (choice == 0) return;
    switch (choice) {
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

void Roster::Output(std::string_view title, const std::string& text) {
  suite::SendReport(rt_, launcher_, title, text, "REPORTOUT");
}

}  // namespace kova::roster
