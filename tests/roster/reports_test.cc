/*
 * Checks the text of the roster's reports against a small fixed membership. SetUp fills a Church
 * with three families and four members, one of them marked as removed, and each test asks
 * MakeReport for one kind of report. Body then strips headings and padding so that the remaining
 * lines can be compared. Where a column's place matters, the expected text spells out its blanks.
 */
#include "roster/reports.h"

#include <gtest/gtest.h>

#include <sstream>

#include "roster/rules.h"
#include "tests/roster/church_support.h"

namespace kova::roster {
namespace {
using testing::Church;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The body lines of a report: its lines without the headings' and the
// padding's, trailing blanks gone.
std::vector<std::string> Body(const std::string& text, int heading) {
  // A line's place on its page is i % 66. Callers pass 6 as the heading for a report without
  // columns, 8 for one with column names and a rule.
  std::vector<std::string> lines = Lines(text), out;
  for (size_t i = 0; i < lines.size(); ++i)
    if (static_cast<int>(i % 66) >= heading && !lines[i].empty()) out.push_back(lines[i]);
  return out;
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Family(1, "Smith", "12 Oak St", "62701", "5551234567");
    c.Family(2, "Adams", "3 Elm Rd", "62702");
    // Has neither address nor phone, to show what the reports do without them.
    c.Family(3, "Zeller");
    c.Member(1, 1, "Smith", "John", "101");
    c.Member(2, 1, "Smith", "Mary", "102");
    c.Member(3, 2, "Adams", "Ruth", "201");
    c.Member(4, 3, "Zeller", "Paul");
    c.Date(1, 1, 12, 24, 61);
    c.Date(2, 2, 12, 3, 85);
    c.Date(3, 1, 12, 3, 40);
    c.Date(4, 1, 11, 30);
    c.Organization(3, 1);
    c.Organization(1, 1);
    // Paul has given and is marked: he is left out everywhere.
    c.Transaction(4);
    // A transaction names Paul, so DeleteMember marks him and his record, date and family stay:
    // the reports themselves have to pass over him.
    DeleteOutcome o;
    ASSERT_TRUE(DeleteMember(c.m(), 4, &o).ok());
  }
  // A fixed date, so the text does not change with the day of the run.
  ReportChoice Choice(ReportKind k) { return {.kind = k, .date = "12/20/2026"}; }
  Church c;
};

TEST_F(Reports, TheDirectoryListsFamiliesBySortNameWithTheirMembers) {
  std::string text = MakeReport(c.m(), Choice(ReportKind::kDirectory));
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines[2], std::string(34, ' ') + "First Church");
  EXPECT_EQ(lines[3], std::string(32, ' ') + "Church Directory");
  // Zeller is still listed, though her only member is marked: the family itself is not. Without an
  // address her line stands alone.
  EXPECT_EQ(Body(text, 6), (std::vector<std::string>{
                               "Adams",
                               "  3 Elm Rd  62702",
                               "      Ruth Adams",
                               "Smith" + std::string(58, ' ') + "(555) 123-4567",
                               "  12 Oak St  62701",
                               "      John Smith",
                               "      Mary Smith",
                               "Zeller",
                           }));
}

TEST_F(Reports, DatesOfAMonthComeByDayForOneDescriptionOrAll) {
  ReportChoice all = Choice(ReportKind::kDatesOfMonth);
  all.month = 12;
  std::string text = MakeReport(c.m(), all);
  EXPECT_NE(text.find("Birthdays and Anniversaries - December"), std::string::npos);
  std::vector<std::string> body = Body(text, 8);
  // John's, Mary's and Ruth's dates; two fall on 12/03, and the check below holds whichever comes
  // first.
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0].substr(0, 5), "12/03");
  // The year prints as its last two digits after an apostrophe.
  EXPECT_EQ(body[2], "12/24 Smith, John" + std::string(24, ' ') + "Birthday" + std::string(19, ' ') + "'61");
  ReportChoice birthdays = all;
  birthdays.desc_no = 1;
  text = MakeReport(c.m(), birthdays);
  EXPECT_NE(text.find("Birthdays - December"), std::string::npos);
  // John and Ruth. Mary's date is an anniversary and drops out.
  EXPECT_EQ(Body(text, 8).size(), 2u);
  all.month = 11;  // Paul's date: he is marked
  EXPECT_EQ(Body(MakeReport(c.m(), all), 8), (std::vector<std::string>{"No dates in November."}));
}

TEST_F(Reports, MemberListOrganizationAndLabels) {
  std::vector<std::string> list = Body(MakeReport(c.m(), Choice(ReportKind::kMemberList)), 8);
  ASSERT_EQ(list.size(), 3u);
  // The phone number comes from the family's record, as the member was given none.
  EXPECT_EQ(list[1], "Smith, John" + std::string(24, ' ') + "101        (555) 123-4567      1");

  ReportChoice choir = Choice(ReportKind::kOrganization);
  choir.desc_no = 1;
  std::string text = MakeReport(c.m(), choir);
  EXPECT_NE(text.find("Members of an Organization: Choir"), std::string::npos);
  std::vector<std::string> body = Body(text, 8);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0].substr(0, 11), "Adams, Ruth");

  // Three across: a sheet of 66 lines, the second label at column 29.
  std::vector<std::string> sheet = Lines(MakeReport(c.m(), Choice(ReportKind::kLabelsSheet)));
  ASSERT_EQ(sheet.size(), 66u);
  // One label for each family, 28 columns wide: "Ruth Adams" has 10 letters and 18 blanks. Members
  // with one last name share a line.
  EXPECT_EQ(sheet[3], "Ruth Adams" + std::string(18, ' ') + "John & Mary Smith" + std::string(11, ' ') + "Zeller");
  EXPECT_EQ(sheet[4], "3 Elm Rd  62702" + std::string(13, ' ') + "12 Oak St  62701");
  std::vector<std::string> one = Lines(MakeReport(c.m(), Choice(ReportKind::kLabelsOneUp)));
  // Three labels of six lines each, so the second begins at index 6.
  ASSERT_EQ(one.size(), 18u);
  EXPECT_EQ(one[6], "John & Mary Smith");
}

}  // namespace
}  // namespace kova::roster
