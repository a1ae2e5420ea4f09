// The quarter and year ends: what they move, what they refuse, the backup.
#include <gtest/gtest.h>

#include "gifts/batch.h"
#include "gifts/closing.h"
#include "gifts/posting.h"
#include "gifts/totals.h"
#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

using testing::A;
using testing::FixedClock;
using testing::FundAmounts;
using testing::MakeChurch;
using testing::MemberAmounts;
using testing::MemberFundAmounts;
using testing::TempDir;

// Each test gets a new folder with quarter 3 of 2026 open. The clock stands at the end of December
// because it only stamps postings; the open period comes from the control record, not from the
// clock.
class Closing : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeChurch(dir_.path(), {2026, 3});
    ASSERT_TRUE(f_.Open().ok());
  }
  // Takes one gift through a batch of its own: open, add, close, post. The batch is closed against
  // the gift's own cents, so there is no difference to accept. Member 0 stands for a gift without
  // a member, which reaches the fund's totals only.
  void Give(int32_t date, int32_t member, int32_t fund, int64_t cents) {
    BatchId id;
    ASSERT_TRUE(OpenBatch(f_, date, "TST", &id).ok());
    Gift g{0, member, fund, cents, "", "TST"};
    ASSERT_TRUE(AddGift(f_, id, &g).ok());
    ASSERT_TRUE(CloseBatch(f_, id, cents, false, nullptr).ok());
    PostResult r;
    ASSERT_TRUE(PostBatch(f_, id, clock_, &r).ok());
  }
  Period Now() {
    Period p;
    EXPECT_TRUE(f_.ReadPeriod(&p).ok());
    return p;
  }
  TempDir dir_;
  DonationFiles f_{dir_.path(), testing::kOwner};
  FixedClock clock_{DateTime{2026, 12, 31, 18, 0, 0}};
};

TEST_F(Closing, QuarterThenYearMoveThePeriods) {
  Give(20260301, 1, 1, 100);
  Give(20260705, 1, 1, 1000);
  CloseResult r;
  EXPECT_EQ(CloseYear(f_, &r).code(), kNotSupported) << "a year end with quarter 3 open";
  ASSERT_TRUE(CloseQuarter(f_, &r).ok());
  EXPECT_EQ(Now(), (Period{2026, 4}));
  // The message after << is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(r.plan.lines.empty()) << r.plan.lines.front();
  // The 1000 of July leaves the quarter to date, which starts again at 0 for quarter 4; the
  // quarter amounts and the 1100 for the year stay.
  EXPECT_EQ(MemberAmounts(f_, 1), A({100, 0, 1000, 0, 0, 1100, 0, 0, 0, 0}));
  Give(20261220, 1, 1, 50);
  Give(20261220, 0, 2, 70);
  EXPECT_EQ(CloseQuarter(f_, &r).code(), kNotSupported) << "quarter 4 closed as a quarter";

  ASSERT_TRUE(CloseYear(f_, &r).ok());
  EXPECT_EQ(Now(), (Period{2027, 1}));
  EXPECT_EQ(r.backup, "YE2026");
  // The year end moves the four quarters (100, 0, 1000 and December's 50) to last year's places
  // and clears the rest.
  const Amounts last_year = A({0, 0, 0, 0, 0, 0, 100, 0, 1000, 50});
  int32_t last = 0;
  EXPECT_EQ(MemberAmounts(f_, 1, &last), last_year);
  EXPECT_EQ(last, 20261220);
  EXPECT_EQ(MemberFundAmounts(f_, 1, 1), last_year);
  EXPECT_EQ(FundAmounts(f_, 2), A({0, 0, 0, 0, 0, 0, 0, 0, 0, 70}));
  EXPECT_TRUE(r.plan.lines.empty());

  // The backup holds the files as they were before the year end.
  DonationFiles backup(dir_.path() / "YE2026", testing::kOwner);
  ASSERT_TRUE(backup.Open().ok());
  EXPECT_EQ(MemberAmounts(backup, 1).ytd, 1150);
  Period was;
  ASSERT_TRUE(backup.ReadPeriod(&was).ok());
  EXPECT_EQ(was, (Period{2026, 4}));
  // Equal counts show that the year end moves totals only and neither adds nor removes
  // transactions.
  EXPECT_EQ(backup.trn.Records(), f_.trn.Records());

  // The new year takes gifts; a second year end needs its quarters closed and
  // makes a backup folder of its own.
  Give(20270110, 1, 1, 5);
  EXPECT_EQ(MemberAmounts(f_, 1), A({5, 0, 0, 0, 5, 5, 100, 0, 1000, 50}));
  // Three closes bring 2027 from quarter 1 to quarter 4, the only quarter from which a year end is
  // accepted.
  for (int q = 1; q <= 3; ++q) ASSERT_TRUE(CloseQuarter(f_, &r).ok());
  ASSERT_TRUE(CloseYear(f_, &r).ok());
  EXPECT_EQ(r.backup, "YE2027");
  EXPECT_EQ(MemberAmounts(f_, 1), A({0, 0, 0, 0, 0, 0, 5, 0, 0, 0})) << "2026 counts nowhere now";
}

TEST_F(Closing, ClosesAreRefusedWhileABatchIsOpen) {
  BatchId id;
  ASSERT_TRUE(OpenBatch(f_, 20260705, "TST", &id).ok());
  CloseResult r;
  Status s = CloseQuarter(f_, &r);
  EXPECT_EQ(s.code(), kNotSupported);
  EXPECT_NE(s.text().find("not yet posted"), std::string::npos);
  // An empty open batch blocks a close as well; once it is dropped the same close goes through.
  ASSERT_TRUE(DropBatch(f_, id).ok());
  ASSERT_TRUE(CloseQuarter(f_, &r).ok());
  ASSERT_TRUE(OpenBatch(f_, 20261005, "TST", &id).ok());
  EXPECT_EQ(CloseYear(f_, &r).code(), kNotSupported);
  EXPECT_EQ(Now(), (Period{2026, 4}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "YE2026")) << "no backup for a refused year end";
}

TEST_F(Closing, ACloseCorrectsTotalsThatDidNotMatchAndSaysSo) {
  Give(20260705, 1, 1, 1000);
  // Called for its side effect: it leaves member 2's record in the buffer of f_.mbr, which the
  // next two statements change and write back.
  MemberAmounts(f_, 2);
  ASSERT_TRUE(f_.mbr.record().SetDecimal("MBR:CONT_3", "3.00").ok());
  ASSERT_TRUE(f_.mbr.Put().ok());
  CloseResult r;
  ASSERT_TRUE(CloseQuarter(f_, &r).ok());
  ASSERT_EQ(r.plan.lines.size(), 1u);
  EXPECT_EQ(r.plan.lines[0], "member 2 (ABEL, BRUNO) CONT_3 3.00 -> 0.00");
  EXPECT_EQ(MemberAmounts(f_, 2), Amounts{});
}

}  // namespace
}  // namespace kova::gifts
