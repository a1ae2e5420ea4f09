// Donations end to end: started from the main menu in tmux, a Sunday's batch
// entered by envelope, closed against the count and posted, the family's
// statement printed, a gift corrected from the giver's posted gifts, and the
// member's year to date seen in Membership.
#include <gtest/gtest.h>

#include <sstream>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "tests/e2e/main_menu_support.h"
#include "tests/e2e/seeded_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {
namespace {
namespace d = kova::dictionary;

using kova::testing::ReadFile;

// Takes one Sunday's offering through Donations and on to Membership in a single tmux session.
// SetUp writes the church, family, members and funds straight into the data files and closes them
// before a program starts. The test then enters a batch with Give, voids a mistyped gift, posts
// the rest, prints the statement, corrects one gift and looks up a member. Each stage uses what
// the one before it posted, so the stages cannot be reordered, and a changed amount must be
// followed through all later totals.
class GiftsE2E : public SeededE2E {
 protected:
  void SetUp() override {
    SeededE2E::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this check is needed
    // to keep the lines below from running on a half-made fixture.
    if (HasFatalFailure()) return;
    // What Membership and Customize Setup would have kept: one family whose
    // three members give on its statement, three funds, quarter 4 of 2026.
    OpenOptions o;
    o.owner_password = "QUINTAR";
    DataFile ctl(d::kCtl, data_), fam(d::kFam, data_), mbr(d::kMbr, data_), fnd(d::kFnd, data_);
    ASSERT_TRUE(ctl.Open(o).ok() && fam.Open().ok() && mbr.Open().ok() && fnd.Open().ok());
    // The control record exists already: it is read first, and Put then writes it back with these
    // fields changed. The other files get new records through Add.
    ASSERT_TRUE(ctl.Set(0).ok() && ctl.Next().ok());
    ctl.record().SetNumber("CTL:CURRENT_YEAR", 2026);
    ctl.record().SetNumber("CTL:QUARTER_CD", 4);
    ctl.record().SetText("CTL:NAME", "St. Brendan's Chapel");
    ctl.record().SetText("CTL:ADDRESS1", "12 Harbour Lane");
    ASSERT_TRUE(ctl.Put().ok());
    fam.record().SetNumber("FAM:FAMILY_NO", 1);
    fam.record().SetText("FAM:LAST_NAME", "Abel");
    fam.record().SetText("FAM:ADDRESS1", "4 Elm Street");
    ASSERT_TRUE(fam.Add().ok());
    const char* first[] = {"Anna", "Bruno", "Clara"};
    for (int m = 1; m <= 3; ++m) {
      // Starts from a cleared buffer, so nothing of the member before is carried into this one.
      mbr.ClearBuffer();
      mbr.record().SetNumber("MBR:MEMBER_NO", m);
      mbr.record().SetNumber("MBR:FAMILY_NO", 1);
      mbr.record().SetText("MBR:LAST_NAME", "Abel");
      mbr.record().SetText("MBR:FIRST_NAME", first[m - 1]);
      // Envelopes are 100 plus the member number: Anna has 101, Bruno 102 and Clara 103, the
      // numbers typed in the test.
      mbr.record().SetText("MBR:ENVELOPE_NO", std::to_string(100 + m));
      mbr.record().SetText("MBR:COMBINE", "Y");
      ASSERT_TRUE(mbr.Add().ok());
    }
    const char* funds[] = {"General Fund", "Building Fund", "Missions"};
    for (int f = 1; f <= 3; ++f) {
      fnd.ClearBuffer();
      fnd.record().SetNumber("FND:FUND_NO", f);
      fnd.record().SetText("FND:DESCRIPTION", funds[f - 1]);
      ASSERT_TRUE(fnd.Add().ok());
    }
    // Everything is closed before the menu is started, since the programs open these same files
    // themselves.
    ASSERT_TRUE(ctl.Close().ok() && fam.Close().ok() && mbr.Close().ok() && fnd.Close().ok());
  }

  // One gift line: envelope, the name seen, then fund, amount, reference.
  void Give(TmuxSession& s, const std::string& envelope, const std::string& name, const std::string& fund,
            const std::string& amount, int count) {
    s.SendText(envelope);
    s.SendKey("Enter");
    // The name must show before anything more is typed; it also proves that the envelope led to
    // the right member.
    ASSERT_TRUE(s.WaitForText("Member " + name)) << s.Capture();
    s.SendKey("C-y");
    // The tab goes from the fund to the amount within one text; the two Enters then pass the
    // amount and the reference, which stays empty.
    s.SendText(fund + "\t" + amount);
    s.SendKeys({"Enter", "Enter"});
    // `count` is the number of gifts the batch should hold after this line, not the number of
    // calls: after a void it steps back, so Clara's gift is the third both times.
    ASSERT_TRUE(s.WaitForText("Gifts  " + std::to_string(count))) << s.Capture();
  }
};

TEST_F(GiftsE2E, ASundaysBatchFromTheMenuToTheFamilysStatement) {
  TmuxSession s;
  ASSERT_TRUE(StartMainMenu(s));
  ASSERT_TRUE(kova::e2e::WaitForMainMenu(s)) << s.Capture();
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("D O N A T I O N S")) << s.Capture();
  // Year and quarter come from the control record written in SetUp.
  ASSERT_TRUE(s.WaitForText("Donation year 2026, quarter 4 open")) << s.Capture();

  // A new batch for the Sunday, five gifts by envelope, one typo voided.
  s.SendKey("a");
  ASSERT_TRUE(s.WaitForText("A new batch")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Date of the offering")) << s.Capture();
  s.SendKey("C-y");
  s.SendText("12/20/2026");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Batch 1 of 12/20/2026")) << s.Capture();
  Give(s, "101", "Abel, Anna", "1", "25", 1);
  Give(s, "102", "Abel, Bruno", "1", "30", 2);
  // The typo: 400 in place of 40. It is the last gift entered when the void is asked for.
  Give(s, "103", "Abel, Clara", "2", "400", 3);
  s.SendKey("F3");
  ASSERT_TRUE(s.WaitForText("Void which gift?")) << s.Capture();
  s.SendKey("Enter");
  // Enter took the gift the list offered; the amount in the question shows that it is the mistyped
  // one before "y" voids it.
  ASSERT_TRUE(s.WaitForText("Void this gift of 400.00?")) << s.Capture();
  s.SendKey("y");
  ASSERT_TRUE(s.WaitForText("Gifts  2")) << s.Capture();
  Give(s, "103", "Abel, Clara", "2", "40", 3);
  Give(s, "101", "Abel, Anna", "2", "10", 4);
  Give(s, "102", "Abel, Bruno", "3", "15", 5);
  // 25 + 30 + 40 + 10 + 15 = 120.00; had the voided 400.00 still counted, the total would be
  // 520.00.
  ASSERT_TRUE(s.WaitForText("Total 120.00")) << s.Capture();

  // Closed against the count, and posted.
  s.SendKey("F2");
  ASSERT_TRUE(s.WaitForText("Counted total")) << s.Capture();
  // The count typed here equals the batch total, and the offer to post follows.
  s.SendText("120.00");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Post it now?")) << s.Capture();
  s.SendKey("y");
  ASSERT_TRUE(s.WaitForText("5 gifts of 120.00 posted.")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Print the batch report?")) << s.Capture();
  // The batch report is declined, so it adds nothing to the printer output read further down.
  s.SendKey("n");
  ASSERT_TRUE(s.WaitForText("A new batch")) << s.Capture();
  s.SendKey("Escape");

  // The family's statement, to the printer.
  ASSERT_TRUE(s.WaitForText("E) Reports and Statements")) << s.Capture();
  s.SendKey("e");
  ASSERT_TRUE(s.WaitForText("Contribution Statements")) << s.Capture();
  // The four Downs rest on the order of the items in this menu; an item added above the statements
  // needs one more.
  s.SendKeys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s.WaitForText("Year:")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("One giver's envelope")) << s.Capture();
  s.SendText("101");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("1 statements.")) << s.Capture();
  s.SendKey("n");
  ASSERT_TRUE(s.WaitForText("Report direction currently set for: SCREEN")) << s.Capture();
  // The window opens set to SCREEN, so one F2 is needed to send the statement to the printer,
  // whose output the test reads.
  s.SendKey("F2");
  ASSERT_TRUE(s.WaitForText("Report direction currently set for: PRINTER")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("The report was sent to the printer.")) << s.Capture();
  // Read only after the message that the report was sent, so the output is not looked for too
  // early.
  const std::string printed = ReadFile(printed_);
  for (const char* want : {"St. Brendan's Chapel", "12 Harbour Lane", "The Abel Family", "4 Elm Street",
                           "Contribution Statement 2026", "No goods or services were provided"})
    EXPECT_NE(printed.find(want), std::string::npos) << want << "\n" << printed;
  int lines = 0;  // gift lines: the date, a fund, an amount
  std::istringstream in(printed);
  // A gift line starts with the date and two blanks. A line that starts the same way but holds
  // "Page" is a page heading and is not counted.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("12/20/2026  ", 0) == 0 && line.find("Page") == std::string::npos) ++lines;
  // Asked for by Anna's envelope alone, the statement still lists the gifts of all three members:
  // two of Anna's, two of Bruno's and one of Clara's.
  EXPECT_EQ(lines, 5) << printed;
  // The blanks are part of the check: they fix the column in which the total stands.
  EXPECT_NE(printed.find("Total                                                                   120.00"),
            std::string::npos) << printed;
  EXPECT_EQ(printed.find("400.00"), std::string::npos) << "the voided typo is on no statement";
  s.SendKey("Enter");
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForText("E) Reports and Statements")) << s.Capture();

  // Bruno's 15.00 to Missions corrected, found by a part of his name and
  // chosen from his posted gifts.
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("Envelope, part of the name, or 0:")) << s.Capture();
  // "run" is found inside "Bruno" and in no other name of the family, which is why exactly one
  // name is expected.
  s.SendText("run");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("1 names hold \"run\"")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Posted gifts of Abel, Bruno")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("3 Missions")) << s.Capture();
  // Bruno gave 30.00 to fund 1 and 15.00 to fund 3; one Down moves to the second of them, and the
  // next wait confirms the choice.
  s.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(s.WaitForText("Fund 3 on 12/20/2026: gifts 15.00")) << s.Capture();
  // What is typed is the difference and not the new amount: -5 on 15.00 leaves 10.00 for the fund.
  s.SendText("-5");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Reference:")) << s.Capture();
  s.SendText("ADJ");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("The correction of -5.00 is posted.")) << s.Capture();
  s.SendKey("Enter");
  // The correction is listed as an entry of its own, with its reference.
  ASSERT_TRUE(s.WaitForText("-5.00  ADJ         correction")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForText("E) Reports and Statements")) << s.Capture();
  s.SendKey("Escape");

  // Membership shows Anna's year to date.
  ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();
  s.SendKey("a");
  ASSERT_TRUE(s.WaitForText("M E M B E R S H I P")) << s.Capture();
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("by name")) << s.Capture();
  s.SendText("Abel");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Member no.")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Contributions, posted by Donations")) << s.Capture();
  // Anna's 25.00 and 10.00 make 35.00. Quarter and year agree because both gifts fall in quarter
  // 4, and Bruno's correction does not touch her figures.
  EXPECT_NE(s.Capture().find("Quarter 4          35.00 To date Q          35.00"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Capture().find("Last gift  12/20/2026"), std::string::npos) << s.Capture();
}

}  // namespace
}  // namespace kova::e2e
