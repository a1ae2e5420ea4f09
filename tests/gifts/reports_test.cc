// The reports' contents: the batch report, giving by fund, pledge status,
// the members who gave nothing, and the contribution statements.
#include <gtest/gtest.h>

#include "gifts/batch.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/reports.h"
#include "gifts/statements.h"
#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

using testing::FixedClock;
using testing::MakeChurch;
using testing::TempDir;

// Checks the text and records that the report and statement calls make from one small batch of
// four gifts, 187.34 in all. SetUp leaves the batch closed but not posted, so a test can look at
// it in that state, and each test posts it before asking for posted figures. Has finds a piece of
// text anywhere in a report; where the piece holds runs of spaces it also pins the column widths,
// so a change of layout breaks these checks.
bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anna and Bruno Abel give on the family's statement; Carl on his own.
    MakeChurch(dir_.path(), {2026, 4},
               {{1, "101", "ABEL", "ANNA", 1, "Y"}, {2, "102", "ABEL", "BRUNO", 1, "Y"},
                {3, "103", "CORAL", "CARL", 2}, {4, "104", "DUNN", "DORA", 3}});
    ASSERT_TRUE(f_.Open().ok());
    ASSERT_TRUE(OpenBatch(f_, 20261220, "TST", &id_).ok());
    // Member 0 is the loose offering. Fund 1 gets 50.00 + 100.00 + 12.34 = 162.34 and fund 2 gets
    // 25.00, together 187.34; the figures expected in the tests come from these amounts.
    for (Gift g : {Gift{0, 1, 1, 5000, "1001", "TST"}, Gift{0, 2, 2, 2500, "", "TST"},
                   Gift{0, 3, 1, 10000, "77", "TST"}, Gift{0, 0, 1, 1234, "", "TST"}})
      ASSERT_TRUE(AddGift(f_, id_, &g).ok());
    // The count is 187.00 against gifts of 187.34, so the call passes true to accept the
    // difference of 0.34.
    ASSERT_TRUE(CloseBatch(f_, id_, 18700, true, nullptr).ok());
  }
  TempDir dir_;
  DonationFiles f_{dir_.path(), testing::kOwner};
  BatchId id_;
  // One day after the batch's date, so that a report which mixes up the batch date and the posting
  // date is caught.
  FixedClock clock_{DateTime{2026, 12, 21, 9, 0, 0}};
};

TEST_F(Reports, TheBatchReportHoldsEachGiftTheFundTotalsAndTheCount) {
  std::string open_text, posted_text;
  // An open batch is named by its date and number. Once posted, it is named by its date, number 0
  // and the posting date and time that PostBatch returned, as in the second call.
  ASSERT_TRUE(BatchReport(f_, {20261220, id_.number}, 20261221, &open_text).ok());
  PostResult r;
  ASSERT_TRUE(PostBatch(f_, id_, clock_, &r).ok());
  ASSERT_TRUE(BatchReport(f_, {20261220, 0, r.post_date, r.post_time}, 20261221, &posted_text).ok());
  for (const std::string* t : {&open_text, &posted_text}) {
    EXPECT_TRUE(Has(*t, "GRACE CHAPEL"));
    EXPECT_TRUE(Has(*t, "101        ABEL, ANNA")) << *t;
    EXPECT_TRUE(Has(*t, "(loose offering)"));
    EXPECT_TRUE(Has(*t, "3 gifts                               GENERAL")) << *t;
    EXPECT_TRUE(Has(*t, "162.34"));
    EXPECT_TRUE(Has(*t, "4 gifts    Total of the gifts")) << *t;
    EXPECT_TRUE(Has(*t, "187.34"));
    EXPECT_TRUE(Has(*t, "Counted total"));
    EXPECT_TRUE(Has(*t, "187.00"));
    EXPECT_TRUE(Has(*t, "Difference, accepted"));
  }
  EXPECT_TRUE(Has(posted_text, "(posted 12/21/2026)"));
  std::vector<BatchRef> refs;
  std::vector<std::string> lines;
  ASSERT_TRUE(BatchRefs(f_, &refs, &lines).ok());
  ASSERT_EQ(lines.size(), 1u);
  // The list gives the counted 187.00, not the 187.34 that the gifts add up to.
  EXPECT_EQ(lines[0], "Batch of 12/20/2026  posted 12/21/2026  counted 187.00");
  EXPECT_EQ(refs[0].post_time, r.post_time);
  EXPECT_EQ(BatchReport(f_, {20261220, 9}, 20261221, &open_text).code(), kNoRecord);
}

TEST_F(Reports, StatementsGoToEachGivingFamilyOrMember) {
  PostResult r;
  ASSERT_TRUE(PostBatch(f_, id_, clock_, &r).ok());
  // Matches Carl's gift by member, fund and date, so his net falls from 100.00 to 75.00.
  ASSERT_TRUE(PostCorrection(f_, {3, 1, 20261220, -2500, "", "TST"}, clock_, &r).ok());
  StatementOptions o{2026, "Thank you. No goods or services were provided.", 20270110, 0};
  std::vector<Statement> all;
  ASSERT_TRUE(MakeStatements(f_, o, &all).ok());
  ASSERT_EQ(all.size(), 2u) << "the Abel family and Carl; Dora gave nothing, the loose offering has no giver";
  // The order of the two statements is not relied on. Both totals are 75.00, so the family flag,
  // the name and the number of lines are what tell them apart.
  const Statement& abel = all[0].giver.family ? all[0] : all[1];
  const Statement& carl = all[0].giver.family ? all[1] : all[0];
  EXPECT_TRUE(abel.giver.family);
  EXPECT_EQ(abel.giver.name, "The ABEL Family");
  EXPECT_EQ(abel.total, 7500);
  EXPECT_EQ(abel.lines, 2);
  for (const char* want : {"GRACE CHAPEL", "1 CHURCH ROAD", "The ABEL Family", "1 ELM STREET",
                           "Contribution Statement 2026", "12/20/2026", "GENERAL", "BUILDING", "ANNA", "BRUNO",
                           "50.00", "25.00", "75.00", "No goods or services were provided."})
    EXPECT_TRUE(Has(abel.text, want)) << want << "\n" << abel.text;
  EXPECT_EQ(carl.giver.name, "CARL CORAL");
  EXPECT_EQ(carl.total, 7500) << "the gift and its correction as one net line";
  EXPECT_EQ(carl.lines, 1);

  std::vector<Statement> one;
  // Only Bruno is asked for, but he gives on the family's statement, so that is the one that comes
  // back.
  o.only_member = 2;
  ASSERT_TRUE(MakeStatements(f_, o, &one).ok());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].giver.name, "The ABEL Family");
  o.only_member = 4;
  EXPECT_EQ(MakeStatements(f_, o, &one).code(), kNoRecord);

  // The vector all still holds both statements from the first call. The family's file is named by
  // F and its number in four digits, Carl's by M and his member number in five.
  ASSERT_TRUE(SaveStatements(all, 2026, dir_.path() / "STMT").ok());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "STMT" / "2026-F0001.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "STMT" / "2026-M00003.TXT"));
}

TEST_F(Reports, FundsPledgesAndNonGivers) {
  PostResult r;
  ASSERT_TRUE(PostBatch(f_, id_, clock_, &r).ok());
  f_.mfd.ClearBuffer();
  (void)f_.mfd.record().SetNumber("MFD:MEMBER_NO", 1);
  (void)f_.mfd.record().SetNumber("MFD:FUND_NO", 1);
  // The record is read before the change so that Put keeps its other amounts; the 50.00 just
  // posted must still be there for the pledge report.
  ASSERT_TRUE(f_.mfd.Get("MFD:KEY").ok());
  ASSERT_TRUE(SetCents(f_.mfd.record(), "MFD:YR_PLEDGE", 52000).ok());
  ASSERT_TRUE(f_.mfd.Put().ok());
  std::string text;
  ASSERT_TRUE(GivingByFund(f_, 20261201, 20261231, 20261221, &text).ok());
  EXPECT_TRUE(Has(text, "GENERAL                                         3           162.34")) << text;
  EXPECT_TRUE(Has(text, "All funds                                       4           187.34")) << text;
  // The range ends the day before the gifts' date, so the report succeeds with a total line of 0.
  ASSERT_TRUE(GivingByFund(f_, 20260101, 20261219, 20261221, &text).ok());
  EXPECT_TRUE(Has(text, "All funds                                       0             0.00")) << text;
  ASSERT_TRUE(PledgeStatus(f_, 20261221, &text).ok());
  // Pledged 520.00, given 50.00, still to give 520.00 - 50.00 = 470.00. Anna's gift alone counts
  // here, not Bruno's on the same family statement.
  EXPECT_TRUE(Has(text, "ABEL, ANNA                 GENERAL                520.00      50.00     470.00")) << text;
  ASSERT_TRUE(NonGivers(f_, 20261201, 20261231, 20261221, &text).ok());
  EXPECT_TRUE(Has(text, "DUNN, DORA"));
  EXPECT_FALSE(Has(text, "CORAL"));
  EXPECT_TRUE(Has(text, "1 members"));
}

}  // namespace
}  // namespace kova::gifts
