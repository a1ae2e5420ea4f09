// Postings killed at random instants: a forked child posts generated
// batches, corrections and period closes until it is killed; after each kill
// the next start's recovery runs and every total must equal the sum of its
// transactions, and every batch must be wholly posted or wholly open.
// KOVA_GIFTS_KILLS sets the number of kills and KOVA_GIFTS_SEED the instants
// (make stress runs 5,000 in five runs side by side).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "gifts/batch.h"
#include "gifts/closing.h"
#include "gifts/codes.h"
#include "gifts/journal.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/totals.h"
#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

using testing::FixedClock;
using testing::MakeChurch;
using testing::TempDir;

int32_t DateIn(std::mt19937& rng, const Period& p) {
  const int q = 1 + int(rng() % unsigned(p.quarter));
  return p.year * 10000 + ((q - 1) * 3 + 1 + int(rng() % 3)) * 100 + 1 + int(rng() % 28);
}

// Posts what a killed run left open, so that the closes can run.
void PostLeftovers(DonationFiles& f, const Clock& clock) {
  std::vector<BatchHeader> open;
  if (!OpenBatches(f, &open).ok()) _exit(3);
  for (const BatchHeader& h : open) {
    std::vector<Gift> gifts;
    if (!BatchGifts(f, h.id, &gifts).ok()) _exit(3);
    int64_t total = 0;
    for (const Gift& g : gifts) total += g.cents;
    PostResult r;
    if (!h.closed && !CloseBatch(f, h.id, total, false, nullptr).ok()) _exit(3);
    if (!PostBatch(f, h.id, clock, &r).ok()) _exit(3);
  }
}

[[noreturn]] void Worker(const std::filesystem::path& dir, unsigned seed, int ready) {
  DonationFiles f(dir, testing::kOwner);
  std::vector<std::string> report;
  if (!f.Open().ok() || !Recover(f, &report).ok()) _exit(2);
  const FixedClock clock(DateTime{2026, 12, 20, 10, int(seed % 60), 0});
  PostLeftovers(f, clock);
  if (write(ready, "R", 1) != 1) _exit(4);
  std::mt19937 rng(seed);
  std::vector<std::tuple<int32_t, int32_t, int32_t>> given;  // member, fund, date
  for (;;) {
    Period p;
    if (!f.ReadPeriod(&p).ok()) _exit(5);
    const unsigned r = unsigned(rng() % 24);
    CloseResult closed;
    PostResult posted;
    Status s;
    if (r < 2) {
      s = p.quarter < 4 ? CloseQuarter(f, &closed) : CloseYear(f, &closed);
      given.clear();
    } else if (r < 5 && !given.empty()) {
      const auto [m, fu, d] = given[rng() % given.size()];
      int64_t net = 0;
      bool any = false;
      if (!PostedNet(f, m, fu, d, &net, &any).ok()) _exit(6);
      const int64_t change = net > 0 && rng() % 2 ? -net : 1 + int64_t(rng() % 500);
      s = PostCorrection(f, {m, fu, d, change, "FIX", "TST"}, clock, &posted);
    } else {
      BatchId id;
      s = OpenBatch(f, DateIn(rng, p), "TST", &id);
      int64_t total = 0;
      const int n = 1 + int(rng() % 25);
      for (int i = 0; s.ok() && i < n; ++i) {
        Gift g{0, int32_t(rng() % 9), 1 + int32_t(rng() % 3), 1 + int64_t(rng() % 50000), "", "TST"};
        s = AddGift(f, id, &g);
        total += g.cents;
        if (g.member) given.emplace_back(g.member, g.fund, id.date);
      }
      if (s.ok()) s = CloseBatch(f, id, total, false, nullptr);
      if (s.ok()) s = PostBatch(f, id, clock, &posted);
    }
    if (!s.ok()) {
      std::fprintf(stderr, "worker: %s\n", s.text().c_str());
      _exit(7);
    }
  }
}

// Every posted batch's gifts add up to its counted total (the worker closes
// each against its own sum); every gift not yet posted has its open batch.
void CheckBatchesWhole(DonationFiles& f, int round) {
  std::map<std::tuple<int64_t, int64_t, int64_t>, int64_t> posted_sum, counted;
  std::map<std::pair<int64_t, int64_t>, int> open_headers, open_gifts;
  ASSERT_TRUE(f.trn.Set("TRN:CHTKEY2").ok());
  while (f.trn.Next().ok()) {
    const Record& r = f.trn.record();
    const int type = int(r.Number("TRN:TRANS_TYPE"));
    const auto stamp = std::make_tuple(r.Number("TRN:TRANS_DATE"), r.Number("TRN:POST_DATE"), r.Number("TRN:POST_TIME"));
    const auto batch = std::make_pair(r.Number("TRN:TRANS_DATE"), r.Number("TRN:POST_TIME"));
    ASSERT_NE(type, kCorrectionEntered) << "round " << round << ": an unposted correction survived the start";
    if (type == kGift) posted_sum[stamp] += Cents(r, "TRN:AMOUNT");
    if (type == kBatchPosted) counted[stamp] = Cents(r, "TRN:AMOUNT");
    if (type == kBatchOpen) ++open_headers[batch];
    if (type == kGiftInBatch) ++open_gifts[batch];
  }
  for (const auto& [stamp, sum] : posted_sum)
    ASSERT_EQ(counted.count(stamp), 1u) << "round " << round << ": posted gifts without their batch";
  for (const auto& [stamp, sum] : counted)
    ASSERT_EQ(posted_sum[stamp], sum) << "round " << round << ": a batch is partly posted";
  for (const auto& [batch, n] : open_gifts)
    ASSERT_EQ(open_headers[batch], 1) << "round " << round << ": gifts without their open batch";
}

TEST(PostingCrash, EveryTotalEqualsItsTransactionsAfterEveryKill) {
  TempDir dir;
  std::vector<testing::MemberRow> members;
  for (int32_t m = 1; m <= 8; ++m) members.push_back({m, std::to_string(100 + m), "M" + std::to_string(m), "X"});
  MakeChurch(dir.path(), {2026, 1}, members);
  const char* kills_env = std::getenv("KOVA_GIFTS_KILLS");
  const int kills = kills_env ? std::atoi(kills_env) : 200;
  const char* seed_env = std::getenv("KOVA_GIFTS_SEED");
  const unsigned seed = seed_env ? unsigned(std::strtoul(seed_env, nullptr, 10)) : 20261220u;
  std::mt19937 rng(seed);
  int journals_found = 0, total_differences = 0;
  for (int round = 0; round < kills; ++round) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      Worker(dir.path(), seed + unsigned(round), pipefd[1]);
    }
    close(pipefd[1]);
    char c = 0;
    const bool started = read(pipefd[0], &c, 1) == 1;
    close(pipefd[0]);
    // Most instants fall within a posting; one round in sixteen runs long enough
    // for a year end, backup and all.
    if (started) usleep(useconds_t(rng() % (round % 16 == 15 ? 300000 : 40000)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "round " << round << ": the worker ended by itself with "
                                 << WEXITSTATUS(st);
    if (std::filesystem::exists(dir.path() / kJournalName)) ++journals_found;

    DonationFiles f(dir.path(), testing::kOwner);
    Status s = f.Open();
    ASSERT_TRUE(s.ok()) << "round " << round << ": " << s.text();
    std::vector<std::string> report;
    ASSERT_TRUE((s = Recover(f, &report)).ok()) << "round " << round << ": " << s.text();
    TotalsPlan plan;
    ASSERT_TRUE((s = Retotal(f, false, &plan)).ok()) << s.text();
    total_differences += plan.corrected_fields + int(plan.problems.size());
    ASSERT_EQ(plan.corrected_fields, 0) << "round " << round << ": " << plan.lines.front();
    ASSERT_TRUE(plan.problems.empty()) << plan.problems.front();
    CheckBatchesWhole(f, round);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(f.Close().ok());
  }
  EXPECT_EQ(total_differences, 0);
  // The instants fell inside postings, not only between them.
  EXPECT_GT(journals_found, 0);
  DonationFiles f(dir.path(), testing::kOwner);
  Period p;
  ASSERT_TRUE(f.Open().ok() && f.ReadPeriod(&p).ok());
  std::printf("%d kills, %d of them with a journal to finish; the donation year went on to %d, quarter %d\n",
              kills, journals_found, p.year, p.quarter);
}

}  // namespace
}  // namespace kova::gifts
