// The membership reports, as finished text in pages of 66 lines (labels in
// the sheets' own layout). Members and families marked purged are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "roster/membership.h"

namespace kova::roster {

enum class ReportKind {
  kDirectory,      // families in sort-name order with address, telephone and members
  kMemberList,     // members by name with envelope number and telephone
  kLabelsSheet,    // mailing labels, one a family, three across on a sheet
  kLabelsOneUp,    // mailing labels, one a family, one across for label printers
  kDatesOfMonth,   // special dates of a month, for one description or all
  kOrganization,   // the members of one organization
  kSkill,          // the members with one skill
};

// Every report, in the order of the report menu.
const std::vector<ReportKind>& AllReports();
// The title shown in the report menu and at the top of the pages.
std::string_view ReportTitle(ReportKind kind);

struct ReportChoice {
  ReportKind kind = ReportKind::kDirectory;
  std::string date;  // for the heading, as the operator reads dates
  int month = 0;     // kDatesOfMonth: 1..12
  int desc_no = 0;   // kDatesOfMonth: the description, 0 for all;
                     // kOrganization, kSkill: the description
};

// The report's text. The heading names the church (CTL:NAME), the title (for
// the dates, organization and skill reports, the month or description too),
// the date and the page.
std::string MakeReport(Membership& m, const ReportChoice& choice);

// Parts of the reports that the screens show too.
// The lines of a family's mailing label, without trailing blank lines.
std::vector<std::string> LabelLines(Membership& m, const Record& family);
// The month's name ("January"), or "" outside 1..12.
std::string_view MonthName(int month);

}  // namespace kova::roster
