// The report menu: a report chosen, its month or description asked, and the
// pages sent where the operator says.
#include "roster/app.h"
#include "suite/codes.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/pick.h"

namespace kova::roster {

using suite::kDatesType;
using suite::kOrganizationsType;
using suite::kSkillsType;

// Loops until the menu is left with a negative pick. Each round starts a fresh ReportChoice, so no
// month or description carries over, while the last menu position is handed back to PickLine.
// Cancelling a later question returns to the menu, not to the caller.
void Roster::Reports() {
  std::vector<std::string> titles;
  for (ReportKind k : AllReports()) titles.emplace_back(ReportTitle(k));
  for (int at = 0;;) {
    at = PickLine(rt_, "Reports", titles, "REPORTS", at);
    if (at < 0) return;
    // The titles were filled from AllReports, so the picked line is also the index of its kind.
    ReportChoice choice{.kind = AllReports()[static_cast<size_t>(at)], .date = Today()};
    if (choice.kind == ReportKind::kDatesOfMonth) {
      std::string month = std::to_string(clock_.Now().month);
      if (!AskText(rt_, "Birthdays and Anniversaries", "Month (1 to 12): ", 2, &month, "REPORTS")) continue;
      // Text without a leading number becomes 0 here and is turned away by the range check.
      choice.month = std::atoi(Clip(month).c_str());
      if (choice.month < 1 || choice.month > 12) {
        Tell(rt_, "The month is a number from 1 to 12");
        continue;
      }
      std::vector<Description> descs = Descriptions(m_, kDatesType);
      std::vector<std::string> lines{"All special dates"};
      for (const Description& d : descs) lines.push_back(d.text);
      int pick = PickLine(rt_, "Which dates?", lines, "REPORTS");
      if (pick < 0) continue;
      choice.desc_no = pick == 0 ? 0 : descs[static_cast<size_t>(pick - 1)].number;
    } else if (choice.kind == ReportKind::kOrganization || choice.kind == ReportKind::kSkill) {
      bool org = choice.kind == ReportKind::kOrganization;
      std::vector<Description> descs = Descriptions(m_, org ? kOrganizationsType : kSkillsType);
      // There is no entry for all here, so without descriptions there would be nothing to pick.
      if (descs.empty()) {
        Tell(rt_, std::string("No ") + (org ? "organizations" : "skills") +
                      " are described yet: add them in Customize Setup, Descriptions");
        continue;
      }
      std::vector<std::string> lines;
      for (const Description& d : descs) lines.push_back(d.text);
      int pick = PickLine(rt_, org ? "Which organization?" : "Which skill?", lines, "REPORTS");
      if (pick < 0) continue;
      choice.desc_no = descs[static_cast<size_t>(pick)].number;
    }
    Output(ReportTitle(choice.kind), MakeReport(m_, choice));
  }
}

}  // namespace kova::roster
