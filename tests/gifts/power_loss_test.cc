// Postings when the power goes, not only kill -9: the donation files and the
// posting journal live in a PowerLossIo (the default Io of the run), which at
// a random write turns the power off and at the restart keeps, drops or
// tears each write not yet synced and loses a part of the names made since
// the folder's last sync. A writer posts batches and corrections and runs
// the retotal (after spoiling one member's total, as a damaged file would);
// after each restart the files are opened and recovered as a start of
// Donations does, and then:
//   - every total equals the sum of its transactions (the retotal finds
//     nothing to correct, but the spoiled total when its retotal had not
//     returned);
//   - every batch is wholly posted or wholly open, and every posted batch
//     and correction that returned is there with its amount.
// KOVA_GIFTS_LOSSES sets how many (60 here; make stress runs more) and
// KOVA_GIFTS_SEED the choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "gifts/batch.h"
#include "gifts/codes.h"
#include "gifts/journal.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/totals.h"
#include "runtime/files/power_loss_io.h"
#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

using testing::FixedClock;

long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

// A posted batch by its stamp (batch date, posting date and time): its total.
using Stamp = std::tuple<int64_t, int64_t, int64_t>;

struct Log {
  std::map<Stamp, int64_t> batches;          // posted and returned
  std::map<std::string, int64_t> corrections;  // reference -> cents, posted and returned
  int32_t spoiled = 0;                         // a member whose total is spoiled, retotal not returned
};

struct Tally {
  long losses = 0, posts = 0, corrections = 0, retotals = 0, in_flight = 0, journals = 0, spoiled_left = 0;
};

class PostingPowerLoss : public ::testing::Test {
 protected:
  void SetUp() override { files::SetDefaultIo(&io_); }
  void TearDown() override { files::SetDefaultIo(nullptr); }

  // One session from its start to the power cut (or its end); false when
  // the power went.
  bool Session(DonationFiles& f, std::mt19937& rng);
  bool PostOne(DonationFiles& f, std::mt19937& rng, const Period& p);
  bool CorrectOne(DonationFiles& f, std::mt19937& rng, const Period& p);
  bool SpoilAndRetotal(DonationFiles& f, std::mt19937& rng);
  void Verify(long round);

  files::PowerLossIo io_;
  const std::filesystem::path dir_ = "/donations";
  const FixedClock clock_{DateTime{2026, 12, 20, 10, 0, 0}};
  Log log_;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> given_;  // member, fund, date of posted gifts
  long next_reference_ = 1;
  Tally t_;
};

// A call that fails with the power on fails the test; one that fails with
// it off ends the session. (One that succeeds counts as returned, power or
// not: if it hid a write that failed, the checks after the restart say so.)
#define POWERED_OK(expr)                                                     \
  do {                                                                       \
    const Status s_ = (expr);                                                \
    if (!s_.ok() && !io_.powered()) return false;                            \
    EXPECT_TRUE(s_.ok()) << #expr << ": " << s_.code() << " " << s_.text(); \
    if (!s_.ok()) return false;                                              \
  } while (0)

bool PostingPowerLoss::PostOne(DonationFiles& f, std::mt19937& rng, const Period& p) {
  BatchId id;
  const int32_t date = p.year * 10000 + (1 + int(rng() % 3)) * 100 + 1 + int(rng() % 28);
  POWERED_OK(OpenBatch(f, date, "TST", &id));
  int64_t total = 0;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> gifts;
  const int n = 1 + int(rng() % 8);
  for (int i = 0; i < n; ++i) {
    Gift g{0, int32_t(rng() % 9), 1 + int32_t(rng() % 3), 1 + int64_t(rng() % 50000), "", "TST"};
    POWERED_OK(AddGift(f, id, &g));
    total += g.cents;
    if (g.member) gifts.emplace_back(g.member, g.fund, id.date);
  }
  POWERED_OK(CloseBatch(f, id, total, false, nullptr));
  PostResult r;
  ++t_.in_flight;
  POWERED_OK(PostBatch(f, id, clock_, &r));
  --t_.in_flight;
  log_.batches[{id.date, r.post_date, r.post_time}] = total;
  given_.insert(given_.end(), gifts.begin(), gifts.end());
  ++t_.posts;
  return true;
}

bool PostingPowerLoss::CorrectOne(DonationFiles& f, std::mt19937& rng, const Period&) {
  if (given_.empty()) return true;
  const auto [m, fu, d] = given_[rng() % given_.size()];
  int64_t net = 0;
  bool any = false;
  POWERED_OK(PostedNet(f, m, fu, d, &net, &any));
  const int64_t change = net > 0 && rng() % 2 ? -std::min(net, kMaxGift) : 1 + int64_t(rng() % 500);
  const std::string ref = "P" + std::to_string(next_reference_++);
  PostResult r;
  ++t_.in_flight;
  POWERED_OK(PostCorrection(f, {m, fu, d, change, ref, "TST"}, clock_, &r));
  --t_.in_flight;
  log_.corrections[ref] = change;
  ++t_.corrections;
  return true;
}

// A member's year-to-date total spoiled by a cent, as a damaged file would
// hold it, then the retotal that mends it.
bool PostingPowerLoss::SpoilAndRetotal(DonationFiles& f, std::mt19937& rng) {
  const int32_t member = 1 + int32_t(rng() % 8);
  f.mbr.ClearBuffer();
  (void)f.mbr.record().SetNumber("MBR:MEMBER_NO", member);
  POWERED_OK(f.mbr.Get("MBR:CHMKEY1"));
  const std::string_view ytd = AmountFields(TotalFile::kMbr)[5];
  POWERED_OK(SetCents(f.mbr.record(), ytd, Cents(f.mbr.record(), ytd) + 1));
  log_.spoiled = member;  // from the moment the change may reach the file
  POWERED_OK(f.mbr.Put());
  TotalsPlan plan;
  ++t_.in_flight;
  POWERED_OK(Retotal(f, true, &plan));
  --t_.in_flight;
  EXPECT_EQ(plan.corrected_records, 1) << plan.corrected_fields;
  log_.spoiled = 0;
  ++t_.retotals;
  return true;
}

bool PostingPowerLoss::Session(DonationFiles& f, std::mt19937& rng) {
  Period p;
  POWERED_OK(f.ReadPeriod(&p));
  for (int n = 0; n < 6; ++n) {
    const unsigned r = unsigned(rng() % 10);
    const bool on = r < 6 ? PostOne(f, rng, p) : r < 9 ? CorrectOne(f, rng, p) : SpoilAndRetotal(f, rng);
    if (!on || ::testing::Test::HasFailure()) return false;
  }
  return true;
}

// Every posted batch's gifts add up to its counted total; every gift not
// yet posted has its open batch; no correction is left unposted.
void CheckBatchesWhole(DonationFiles& f, long round, std::map<Stamp, int64_t>* counted,
                       std::map<std::string, int64_t>* corrections) {
  std::map<Stamp, int64_t> posted_sum;
  std::map<std::pair<int64_t, int64_t>, int> open_headers, open_gifts;
  ASSERT_TRUE(f.trn.Set("TRN:CHTKEY2").ok());
  while (f.trn.Next().ok()) {
    const Record& r = f.trn.record();
    const int type = int(r.Number("TRN:TRANS_TYPE"));
    const Stamp stamp{r.Number("TRN:TRANS_DATE"), r.Number("TRN:POST_DATE"), r.Number("TRN:POST_TIME")};
    const auto batch = std::make_pair(r.Number("TRN:TRANS_DATE"), r.Number("TRN:POST_TIME"));
    ASSERT_NE(type, kCorrectionEntered) << "round " << round << ": an unposted correction survived the start";
    if (type == kGift) posted_sum[stamp] += Cents(r, "TRN:AMOUNT");
    if (type == kBatchPosted) (*counted)[stamp] = Cents(r, "TRN:AMOUNT");
    if (type == kCorrection) {
      std::string ref = r.Text("TRN:REFERENCE");
      while (!ref.empty() && ref.back() == ' ') ref.pop_back();
      (*corrections)[ref] += Cents(r, "TRN:AMOUNT");
    }
    if (type == kBatchOpen) ++open_headers[batch];
    if (type == kGiftInBatch) ++open_gifts[batch];
  }
  for (const auto& [stamp, sum] : posted_sum)
    ASSERT_EQ(counted->count(stamp), 1u) << "round " << round << ": posted gifts without their batch";
  for (const auto& [stamp, sum] : *counted)
    ASSERT_EQ(posted_sum[stamp], sum) << "round " << round << ": a batch is partly posted";
  for (const auto& [batch, n] : open_gifts)
    ASSERT_EQ(open_headers[batch], 1) << "round " << round << ": gifts without their open batch";
}

void PostingPowerLoss::Verify(long round) {
  if (io_.Read(dir_ / kJournalName)) ++t_.journals;
  DonationFiles f(dir_, testing::kOwner);
  Status s = f.Open();
  ASSERT_TRUE(s.ok()) << "round " << round << ": open after the restart: " << s.text();
  std::vector<std::string> report;
  ASSERT_TRUE((s = Recover(f, &report)).ok()) << "round " << round << ": " << s.text();
  TotalsPlan plan;
  ASSERT_TRUE((s = Retotal(f, false, &plan)).ok()) << s.text();
  ASSERT_TRUE(plan.problems.empty()) << "round " << round << ": " << plan.problems.front();
  // Only the spoiled total may differ, and only when its retotal had not returned.
  if (plan.corrected_records > 0) {
    ASSERT_TRUE(log_.spoiled != 0 && plan.corrected_records == 1 && plan.corrected_fields == 1)
        << "round " << round << ": " << plan.corrected_fields << " amounts differ from the transactions: "
        << plan.lines.front();
    ++t_.spoiled_left;
    ASSERT_TRUE(Retotal(f, true, &plan).ok());
  }
  log_.spoiled = 0;
  std::map<Stamp, int64_t> counted;
  std::map<std::string, int64_t> corrections;
  CheckBatchesWhole(f, round, &counted, &corrections);
  if (::testing::Test::HasFatalFailure()) return;
  for (const auto& [stamp, total] : log_.batches) {
    auto it = counted.find(stamp);
    ASSERT_TRUE(it != counted.end() && it->second == total)
        << "round " << round << ": a posted batch of " << std::get<0>(stamp) << " that returned is lost";
  }
  for (const auto& [ref, cents] : log_.corrections)
    ASSERT_EQ(corrections[ref], cents) << "round " << round << ": correction " << ref << " that returned is lost";
  ASSERT_TRUE(f.Close().ok());
}

// Posts what a session cut short left open, so that every round starts
// with no open batch (with the power on).
void PostLeftovers(DonationFiles& f, const Clock& clock) {
  std::vector<BatchHeader> open;
  ASSERT_TRUE(OpenBatches(f, &open).ok());
  for (const BatchHeader& h : open) {
    std::vector<Gift> gifts;
    ASSERT_TRUE(BatchGifts(f, h.id, &gifts).ok());
    int64_t total = 0;
    for (const Gift& g : gifts) total += g.cents;
    PostResult r;
    if (!h.closed) {
      ASSERT_TRUE(CloseBatch(f, h.id, total, false, nullptr).ok());
    }
    ASSERT_TRUE(PostBatch(f, h.id, clock, &r).ok());
  }
}

TEST_F(PostingPowerLoss, EveryTotalEqualsItsTransactionsAndNothingPostedIsLost) {
  std::vector<testing::MemberRow> members;
  for (int32_t m = 1; m <= 8; ++m) members.push_back({m, std::to_string(100 + m), "M" + std::to_string(m), "X"});
  testing::MakeChurch(dir_, {2026, 1}, members);
  const long losses = EnvOr("KOVA_GIFTS_LOSSES", 60);
  std::mt19937 rng(unsigned(EnvOr("KOVA_GIFTS_SEED", 20261220)));
  uint64_t span = 200;  // writes a session makes, about
  for (long round = 0; round < losses; ++round) {
    {
      DonationFiles f(dir_, testing::kOwner);
      ASSERT_TRUE(f.Open().ok());
      std::vector<std::string> report;
      ASSERT_TRUE(Recover(f, &report).ok());
      PostLeftovers(f, clock_);
      if (HasFatalFailure()) return;
      const uint64_t before = io_.writes();
      io_.CutPowerAfter(1 + rng() % span);
      const bool whole = Session(f, rng);
      if (HasFailure()) return;
      if (whole) {
        span = std::max<uint64_t>(span, io_.writes() - before);
        (void)f.Close();  // the power may go during it
        io_.CutPowerAfter(0);
      }
    }
    io_.LosePower(rng());
    ++t_.losses;
    Verify(round);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(t_.journals, 0) << "no loss fell inside a posting";
  std::printf("[ gifts power ] losses: %ld, batches posted: %ld, corrections: %ld, retotals: %ld, "
              "caught in flight: %ld, journals finished: %ld, spoiled totals left for the retotal: %ld\n",
              t_.losses, t_.posts, t_.corrections, t_.retotals, t_.in_flight, t_.journals, t_.spoiled_left);
}

}  // namespace
}  // namespace kova::gifts
