// Gifts in, totals out: the periods of a date, posting batches, corrections,
// the refusals, the retotal and the journal's finishing at the next start.
#include <gtest/gtest.h>

#include <fstream>

#include "gifts/batch.h"
#include "gifts/codes.h"
#include "gifts/journal.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/totals.h"
#include "runtime/screen/entry.h"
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

// Place tells whether a date may take gifts while quarter 3 of 2026 is open; an earlier quarter of
// the same year still may. Count only decides which amounts a gift belongs to.
TEST(PeriodTest, WhereADateCounts) {
  const Period p{2026, 3};
  struct Case {
    int32_t date;
    Placing placing;
    Amounts counted;  // of 1.00
  } cases[] = {
      {20260105, Placing::kOpen, A({100, 0, 0, 0, 0, 100, 0, 0, 0, 0})},
      {20260630, Placing::kOpen, A({0, 100, 0, 0, 0, 100, 0, 0, 0, 0})},
      {20260701, Placing::kOpen, A({0, 0, 100, 0, 100, 100, 0, 0, 0, 0})},
      {20261001, Placing::kNotYetOpen, A({0, 0, 0, 100, 0, 100, 0, 0, 0, 0})},
      {20270101, Placing::kNotYetOpen, A({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {20251231, Placing::kClosed, A({0, 0, 0, 0, 0, 0, 0, 0, 0, 100})},
      {20250401, Placing::kClosed, A({0, 0, 0, 0, 0, 0, 0, 100, 0, 0})},
      {20240601, Placing::kClosed, A({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  // Count does not refuse a date that Place calls not yet open: 20261001 still adds to quarter 4
  // and to the year, but not to the quarter to date. Dates outside this year and the last add
  // nothing at all.
  for (const Case& c : cases) {
    EXPECT_EQ(Place(c.date, p), c.placing) << c.date;
    Amounts a;
    Count(a, c.date, 100, p);
    EXPECT_EQ(a, c.counted) << c.date;
  }
  // 20250229 fails because 2025 is no leap year, while 18991231 is a real day that lies too far
  // back.
  for (int32_t bad : {20260230, 20250229, 20261301, 20260000, 0, 18991231})
    EXPECT_FALSE(ValidDate(bad)) << bad;
  EXPECT_TRUE(ValidDate(20240229));
  EXPECT_EQ(ParseDate("12/20/2026"), 20261220);
  EXPECT_EQ(ParseDate(" 2026-12-20 "), 20261220);
  // Text that gives no valid date is answered with 0, which ValidDate refuses too.
  EXPECT_EQ(ParseDate("2/29/25"), 0);
  SetDateOrder(DateOrder::kDMY);
  EXPECT_EQ(ParseDate("20/12/2026"), 20261220);
  EXPECT_EQ(DateText(20261220), "20/12/2026");
  // The date order holds for the whole process, so it is put back; otherwise later tests would
  // read and write the day first.
  SetDateOrder(DateOrder::kMDY);
  // Amounts are whole cents: "1,234.5" is 1,234.50, or 123450. A third decimal is refused, not
  // rounded.
  EXPECT_EQ(ParseMoney("1,234.5"), 123450);
  EXPECT_EQ(ParseMoney("12.345"), std::nullopt);
  EXPECT_EQ(MoneyText(-123456789), "-1,234,567.89");
}

// One gift of a test batch; member 0 is the loose offering, which belongs to no member.
struct Line {
  int32_t member, fund;
  int64_t cents;
};
// The gifts carry no date of their own, because a batch gives its one date to all of them.
struct BatchIn {
  int32_t date;
  std::vector<Line> gifts;
};

// The files are held by pointer so that one test can build the church anew several times in the
// same folder, as the table of posting cases does.
class Church : public ::testing::Test {
 protected:
  void SetUp() override { Make({2026, 3}); }
  // The old DonationFiles is destroyed first, so that it holds no files open while MakeChurch
  // creates them again under the same names.
  void Make(Period p) {
    files_.reset();
    MakeChurch(dir_.path(), p);
    files_ = std::make_unique<DonationFiles>(dir_.path(), testing::kOwner);
    ASSERT_TRUE(files_->Open().ok());
  }
  DonationFiles& f() { return *files_; }

  // Opens, fills, closes against its own total and posts one batch.
  BatchId Post(const BatchIn& b) {
    // This helper returns a value, so it has to use EXPECT: the ASSERT macros return without one
    // and compile only in void functions.
    BatchId id;
    Status s = OpenBatch(f(), b.date, "TST", &id);
    EXPECT_TRUE(s.ok()) << s.text();
    int64_t total = 0;
    for (const Line& l : b.gifts) {
      Gift g{0, l.member, l.fund, l.cents, "", "TST"};
      EXPECT_TRUE((s = AddGift(f(), id, &g)).ok()) << s.text();
      total += l.cents;
    }
    // The false accepts no difference, so this close succeeds only if the batch adds up to exactly
    // the total summed here.
    EXPECT_TRUE((s = CloseBatch(f(), id, total, false, nullptr)).ok()) << s.text();
    PostResult r;
    EXPECT_TRUE((s = PostBatch(f(), id, clock_, &r)).ok()) << s.text();
    EXPECT_EQ(r.total, total);
    return id;
  }
  // What a retotal would correct now: nothing, if posting kept every total right.
  int Corrections() {
    // With false Retotal only plans: it compares the stored totals with the transactions and
    // writes nothing, so it can be called at any point of a test.
    TotalsPlan plan;
    EXPECT_TRUE(Retotal(f(), false, &plan).ok());
    // Each planned change becomes a failure of its own, so the log names the record and field
    // instead of just a count.
    for (const auto& l : plan.lines) ADD_FAILURE() << l;
    return plan.corrected_fields + int(plan.problems.size());
  }

  TempDir dir_;
  std::unique_ptr<DonationFiles> files_;
  FixedClock clock_{DateTime{2026, 8, 9, 12, 0, 0}};
};

TEST_F(Church, PostingMovesEveryTotalWithItsGifts) {
  struct Case {
    const char* what;
    std::vector<BatchIn> batches;
    Amounts member1, member1_fund1, fund1;
    int32_t last_donate;
  } cases[] = {
      {"one gift", {{20260705, {{1, 1, 1000}}}},
       A({0, 0, 1000, 0, 1000, 1000, 0, 0, 0, 0}), A({0, 0, 1000, 0, 1000, 1000, 0, 0, 0, 0}),
       A({0, 0, 1000, 0, 1000, 1000, 0, 0, 0, 0}), 20260705},
      {"an earlier quarter counts in its quarter and the year only",
       {{20260215, {{1, 1, 500}}}, {20260705, {{1, 1, 1000}}}},
       A({500, 0, 1000, 0, 1000, 1500, 0, 0, 0, 0}), A({500, 0, 1000, 0, 1000, 1500, 0, 0, 0, 0}),
       A({500, 0, 1000, 0, 1000, 1500, 0, 0, 0, 0}), 20260705},
      {"the loose offering counts for its fund only", {{20260705, {{0, 1, 700}, {1, 1, 300}}}},
       A({0, 0, 300, 0, 300, 300, 0, 0, 0, 0}), A({0, 0, 300, 0, 300, 300, 0, 0, 0, 0}),
       A({0, 0, 1000, 0, 1000, 1000, 0, 0, 0, 0}), 20260705},
      {"two funds and two members in one batch", {{20260705, {{1, 1, 200}, {1, 2, 300}, {2, 1, 50}}}},
       A({0, 0, 500, 0, 500, 500, 0, 0, 0, 0}), A({0, 0, 200, 0, 200, 200, 0, 0, 0, 0}),
       A({0, 0, 250, 0, 250, 250, 0, 0, 0, 0}), 20260705},
      {"the last gift date is the latest, whatever the order of posting",
       {{20260801, {{1, 1, 100}}}, {20260705, {{1, 1, 100}}}, {20260705, {{1, 1, 100}}}},
       A({0, 0, 300, 0, 300, 300, 0, 0, 0, 0}), A({0, 0, 300, 0, 300, 300, 0, 0, 0, 0}),
       A({0, 0, 300, 0, 300, 300, 0, 0, 0, 0}), 20260801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Totals add up from batch to batch, so every case needs a church that starts from zero.
    Make({2026, 3});
    for (const BatchIn& b : c.batches) Post(b);
    int32_t last = 0;
    EXPECT_EQ(MemberAmounts(f(), 1, &last), c.member1);
    EXPECT_EQ(last, c.last_donate);
    EXPECT_EQ(MemberFundAmounts(f(), 1, 1), c.member1_fund1);
    EXPECT_EQ(FundAmounts(f(), 1), c.fund1);
    // The expected amounts cover member 1 and fund 1; this check covers the totals of the other
    // members and funds as well.
    EXPECT_EQ(Corrections(), 0);
    std::vector<BatchHeader> open;
    ASSERT_TRUE(OpenBatches(f(), &open).ok());
    EXPECT_TRUE(open.empty());
  }
}

TEST_F(Church, BatchEntryRefusesWhatCannotBePosted) {
  // The id is filled by the first OpenBatch that succeeds, below the refused dates, and the bad
  // gifts are then tried on that batch.
  BatchId id;
  struct Refusal {
    // With quarter 3 of 2026 open, October and the next January are too early to enter and the
    // December before is too late. 20260231 is no calendar day, so it is refused as a date and not
    // for its period.
    int32_t date;
    const char* says;
  } dates[] = {{20261004, "not yet open"}, {20270103, "not yet open"}, {20251228, "already closed"},
               {20260231, "not a date"}};
  for (const Refusal& r : dates) {
    Status s = OpenBatch(f(), r.date, "TST", &id);
    EXPECT_EQ(s.code(), kBadValue) << r.date;
    EXPECT_NE(s.text().find(r.says), std::string::npos) << s.text();
  }
  ASSERT_TRUE(OpenBatch(f(), 20260705, "TST", &id).ok());
  // Each gift breaks a single rule. The last, 10000000 cents, is 100,000.00 and so one cent above
  // the limit.
  struct BadGift {
    Gift g;
    const char* says;
  } gifts[] = {{{0, 9, 1, 100, "", ""}, "no member 9"},
               {{0, 1, 7, 100, "", ""}, "no fund 7"},
               {{0, 1, 1, 0, "", ""}, "more than 0.00"},
               {{0, 1, 1, -100, "", ""}, "more than 0.00"},
               {{0, 1, 1, 10000000, "", ""}, "at most 99,999.99"}};
  for (BadGift& b : gifts) {
    Status s = AddGift(f(), id, &b.g);
    EXPECT_EQ(s.code(), kBadValue);
    EXPECT_NE(s.text().find(b.says), std::string::npos) << s.text();
  }
  Gift g{0, 1, 1, 2500, "1234", "TST"};
  ASSERT_TRUE(AddGift(f(), id, &g).ok());
  // This second gift makes the batch 2750 against a counted total of 2500, which the close below
  // has to notice.
  Gift typo{0, 2, 1, 250, "", "TST"};
  ASSERT_TRUE(AddGift(f(), id, &typo).ok());
  PostResult r;
  EXPECT_EQ(PostBatch(f(), id, clock_, &r).code(), kNotSupported) << "posted before it was closed";
  int64_t diff = 0;
  // The refused close still reports the difference, entered less counted: 2750 - 2500 = 250. The
  // batch stays open, so the wrong gift can be voided next.
  EXPECT_EQ(CloseBatch(f(), id, 2500, false, &diff).code(), kBadValue);
  EXPECT_EQ(diff, 250);
  typo.cents = 0;
  // Voiding goes by slot. It leaves 2500 in the batch, and the close that was just refused
  // succeeds with the same counted total.
  ASSERT_TRUE(VoidGift(f(), id, typo.slot).ok());
  ASSERT_TRUE(CloseBatch(f(), id, 2500, false, &diff).ok());
  EXPECT_EQ(AddGift(f(), id, &typo).code(), kNotSupported) << "a gift added to a closed batch";
  EXPECT_EQ(VoidGift(f(), id, g.slot).code(), kNotSupported);
  // A closed batch takes no new gift and no void; it has to be reopened first, and is then closed
  // again with another count.
  ASSERT_TRUE(ReopenBatch(f(), id).ok());
  // The gifts make 2500 against 2400 counted. The true accepts the 100 between them, where false
  // would have refused the close.
  ASSERT_TRUE(CloseBatch(f(), id, 2400, true, &diff).ok()) << "an accepted difference";
  // This batch is closed and holds a gift, so it cannot be dropped, and the refusal leaves it
  // ready for posting.
  EXPECT_EQ(DropBatch(f(), id).code(), kNotSupported);
  ASSERT_TRUE(PostBatch(f(), id, clock_, &r).ok());
  // The voided gift is not counted, and member 2, for whom it was entered, keeps a total of 0.
  EXPECT_EQ(r.gifts, 1);
  EXPECT_EQ(MemberAmounts(f(), 1).ytd, 2500);
  EXPECT_EQ(MemberAmounts(f(), 2).ytd, 0);
  // Posting has used up the open batch, so a second attempt finds no record and cannot count the
  // gifts twice.
  EXPECT_EQ(PostBatch(f(), id, clock_, &r).code(), kNoRecord) << "posted twice";
  EXPECT_EQ(Corrections(), 0);
}

TEST_F(Church, ACorrectionIsATransactionOfItsOwn) {
  Post({20260705, {{1, 1, 1000}, {3, 2, 400}}});
  // The correction is posted a week after the gift, at a time of its own, while its own date
  // remains the gift's and decides the quarter it counts in.
  const FixedClock later(DateTime{2026, 8, 16, 9, 30, 0});
  PostResult r;
  // Taking back 1000 of 1000 is the largest reduction allowed and brings the net to exactly 0.
  Correction c{1, 1, 20260705, -1000, "VOID", "TST"};
  ASSERT_TRUE(PostCorrection(f(), c, later, &r).ok());
  int32_t last = 0;
  EXPECT_EQ(MemberAmounts(f(), 1, &last), Amounts{});
  EXPECT_EQ(last, 20260705) << "the gift was given, and its date stays the last gift's";
  EXPECT_EQ(FundAmounts(f(), 1), Amounts{});
  // The net alone cannot tell a voided gift from one never given, since both are 0; the flag makes
  // that difference.
  int64_t net = 0;
  bool any = false;
  ASSERT_TRUE(PostedNet(f(), 1, 1, 20260705, &net, &any).ok());
  EXPECT_EQ(net, 0);
  EXPECT_TRUE(any);
  // The limits go by what is left. Member 1's gift is already at 0, so even -1 is too much, and
  // -401 is one cent more than member 3's 400. That member gave to fund 2 only, so fund 1 has
  // nothing to correct.
  struct Bad {
    Correction c;
    const char* says;
  } bad[] = {{{1, 1, 20260705, -1, "", ""}, "at most that"},
             {{3, 2, 20260705, -401, "", ""}, "at most that"},
             {{3, 1, 20260705, 100, "", ""}, "no posted gift"},
             {{3, 2, 20260705, 0, "", ""}, "changes nothing"},
             {{3, 2, 20251005, 100, "", ""}, "already closed"}};
  for (const Bad& b : bad) {
    Status s = PostCorrection(f(), b.c, later, &r);
    EXPECT_EQ(s.code(), kBadValue);
    EXPECT_NE(s.text().find(b.says), std::string::npos) << s.text();
  }
  // An increase is posted the same way: 400 + 150 = 550.
  ASSERT_TRUE(PostCorrection(f(), {3, 2, 20260705, 150, "", "TST"}, later, &r).ok());
  EXPECT_EQ(MemberAmounts(f(), 3).ytd, 550);
  EXPECT_EQ(Corrections(), 0);
  // The gift records themselves are never rewritten: 2 gifts, 2 corrections.
  int types[10] = {};
  // Set on a key followed by Next until it fails walks all transactions. The type is used directly
  // as an index, so its codes must stay between 0 and 9.
  f().trn.Set("TRN:CHTKEY1");
  while (f().trn.Next().ok()) ++types[f().trn.record().Number("TRN:TRANS_TYPE")];
  EXPECT_EQ(types[kGift], 2);
  EXPECT_EQ(types[kCorrection], 2);
  // Only the original posting left a batch record; the two corrections were posted without a
  // batch.
  EXPECT_EQ(types[kBatchPosted], 1);
}

TEST_F(Church, RetotalFindsAndFixesDamagedTotals) {
  Post({20260705, {{1, 1, 1000}, {2, 2, 300}, {0, 3, 50}}});
  // Damage on purpose: a member's year to date, a fund's quarter, a lost member-fund record.
  ASSERT_TRUE(MemberAmounts(f(), 1).ytd == 1000);
  // The check above has already read member 1 into the buffer, so the changed field goes back into
  // that same record.
  ASSERT_TRUE(SetCents(f().mbr.record(), "MBR:CONT_YTD", 99).ok());
  ASSERT_TRUE(f().mbr.Put().ok());
  // The result is not needed: the call puts fund 3 into the buffer for the change below, as the
  // later call does for the member-fund record to be deleted.
  FundAmounts(f(), 3);
  ASSERT_TRUE(SetCents(f().fnd.record(), "FND:CONT_3", 0).ok());
  ASSERT_TRUE(f().fnd.Put().ok());
  MemberFundAmounts(f(), 2, 2);
  ASSERT_TRUE(f().mfd.Delete().ok());

  TotalsPlan plan;
  ASSERT_TRUE(Retotal(f(), false, &plan).ok());
  // One member, one fund and the deleted member-fund record, which counts as a correction because
  // it must be made again.
  EXPECT_EQ(plan.corrected_records, 3);
  const std::string all = [&] { std::string s; for (auto& l : plan.lines) s += l + "\n"; return s; }();
  EXPECT_NE(all.find("member 1 (ABEL, ANNA) CONT_YTD 0.99 -> 10.00"), std::string::npos) << all;
  EXPECT_NE(all.find("fund 3 (MISSIONS) CONT_3 0.00 -> 0.50"), std::string::npos) << all;
  EXPECT_EQ(MemberAmounts(f(), 1).ytd, 99) << "a check writes nothing";
  // With true the plan is carried out. Member 2's 300 in fund 2 comes back from the transactions
  // alone, as its record was gone.
  ASSERT_TRUE(Retotal(f(), true, &plan).ok());
  EXPECT_EQ(MemberAmounts(f(), 1).ytd, 1000);
  EXPECT_EQ(MemberFundAmounts(f(), 2, 2).ytd, 300);
  ASSERT_TRUE(Retotal(f(), false, &plan).ok());
  EXPECT_EQ(plan.corrected_fields, 0);
  // The journal exists only while changes are being written, so none may remain once the retotal
  // is done.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kJournalName));
}

TEST_F(Church, AJournalLeftByACrashIsFinishedAtTheNextStart) {
  Post({20260705, {{1, 1, 1000}}});
  // The comma runs MemberAmounts first, to bring member 1 into the buffer, and then passes that
  // record on to SetCents.
  ASSERT_TRUE(SetCents((MemberAmounts(f(), 1), f().mbr.record()), "MBR:CONT_YTD", 0).ok());
  ASSERT_TRUE(f().mbr.Put().ok());
  TotalsPlan plan;
  // The plan carries the journal that would correct the total, but nothing is applied yet, so the
  // 1000 found further down can only be the work of Recover.
  ASSERT_TRUE(Retotal(f(), false, &plan).ok());
  // Committed, then killed before a record was written.
  ASSERT_TRUE(WriteJournal(dir_.path(), plan.journal).ok());
  std::vector<std::string> report;
  ASSERT_TRUE(Recover(f(), &report).ok());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "Finished the retotal of the donation amounts cut short earlier.");
  EXPECT_EQ(MemberAmounts(f(), 1).ytd, 1000);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kJournalName));

  // A journal that fails its check is set aside, and the totals recomputed.
  ASSERT_TRUE(SetCents((MemberAmounts(f(), 1), f().mbr.record()), "MBR:CONT_YTD", 5).ok());
  ASSERT_TRUE(f().mbr.Put().ok());
  ASSERT_TRUE(Retotal(f(), false, &plan).ok());
  ASSERT_TRUE(WriteJournal(dir_.path(), plan.journal).ok());
  {
    // Opened for reading and writing, the file is not truncated. One byte is replaced in place, so
    // the length stays the same, and the block closes the file before Recover reads it.
    std::fstream j(dir_.path() / kJournalName, std::ios::in | std::ios::out | std::ios::binary);
    j.seekp(20);
    j.put('\x7f');
  }
  // The list is emptied first, so that the size counts the messages of this run alone.
  report.clear();
  ASSERT_TRUE(Recover(f(), &report).ok());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("damaged"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "GIFTPOST.BAD"));
  // The right total shows that the damaged journal did not stop the repair: it was worked out
  // again from the transactions.
  EXPECT_EQ(MemberAmounts(f(), 1).ytd, 1000);
  report.clear();
  // The journal now lies under another name, so a further start neither finds it nor reports it
  // again.
  ASSERT_TRUE(Recover(f(), &report).ok());
  EXPECT_TRUE(report.empty());
}

}  // namespace
}  // namespace kova::gifts
