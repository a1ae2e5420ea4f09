// Power loss while batch mode's worker threads run: the files live in a
// PowerLossIo made with threads, so that the held entries go to the keys'
// threads, the append window's next block is mapped and made ready on a
// worker, and the close syncs the records beside the keys' work; the power
// goes at a write of any thread. Each round starts afresh from one of two
// files made once: an empty one (its keys then go on threads of their own)
// or one whose records end just short of the window's next block (the
// additions cross into the block made ready). It adds records in batch
// mode, now and then one refused for a member number held already or a
// get of one added, and closes; the power goes at a random write of the
// additions or of the close, during a sync of the close (its data file's
// on a worker: the file being synced keeps each page whole, absent or torn
// at a sector), or not at all. After the restart:
//   - a session whose Close returned opens clean with every record added;
//   - any other opens clean as it was before the session (or, cut during
//     the close's last sync, as after the close), or asks for the
//     keys to be rebuilt, after which it holds every record it held before
//     and, of the session's additions, only records exactly as added (one
//     torn by the loss left out, and said);
//   - every key finds every record, and the check of data against keys
//     passes.
// None of it depends on the order the threads made their calls in. A
// failing round says its seed, its round and where the cut fell; it runs
// alone with KOVA_STRESS_SEED and KOVA_STRESS_ROUND (KOVA_STRESS_REPEAT
// times, as the threads' order differs from run to run).
// KOVA_STRESS_THREAD_LOSSES sets how many rounds (10 here; make stress
// runs 4,000).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "tests/stress/stress_support.h"

namespace stress {
namespace {

constexpr uint64_t kBlock = uint64_t{2} << 20;  // the append window's step

// The files of a folder, as bytes.
using Snapshot = std::map<std::filesystem::path, std::string>;

Snapshot Take(const kova::files::MemIo& io) {
  Snapshot s;
  for (const auto& name : io.Names()) s[name] = *io.Read(name);
  return s;
}

struct Tally {
  long rounds = 0, losses = 0, ops = 0, surviving = 0, closes = 0, rebuilt = 0, damaged = 0, beside = 0,
       at_close = 0, in_sync = 0, refused = 0, reads = 0;
};

class PowerLossThreads : public ::testing::Test {
 protected:
  PowerLossThreads() {
    kind_.max_id = 1 << 20;
    opts_.batch = false;
    opts_.cache_bytes = size_t{256} << 10;  // the held entries go to the worker every thousand or so
  }

  // The two starting files, and the data file's header and slot sizes.
  void MakeBases();
  // One round, from its seed alone.
  void Round(long round);

  Kind kind_ = *FindKind("members_batch");
  const std::filesystem::path dir_ = "/power-threads";
  std::filesystem::path data_ = kova::DataFile::FileNames(*kind_.decl, dir_).data;
  std::filesystem::path keys_ = kova::DataFile::FileNames(*kind_.decl, dir_).keys;
  kova::OpenOptions opts_ = Options(kind_);
  uint64_t seed_ = uint64_t(EnvNumber("KOVA_STRESS_SEED", 1));
  Snapshot empty_, near_;
  Model near_model_;
  uint64_t header_ = 0, slot_ = 0;
  Tally t_;
};

void PowerLossThreads::MakeBases() {
  kova::files::PowerLossIo io;
  kova::OpenOptions o = opts_;
  o.io = &io;
  kova::DataFile f(*kind_.decl, dir_);
  ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  empty_ = Take(io);
  // The sizes, from one record and two.
  uint64_t sizes[3] = {io.Read(data_)->size(), 0, 0};
  for (int id = 1; id <= 2; ++id) {
    ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
    ToBuffer(f, Make(kind_, id, 1));
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    sizes[id] = io.Read(data_)->size();
  }
  slot_ = sizes[2] - sizes[1];
  header_ = sizes[0];
  ASSERT_EQ(sizes[1] - sizes[0], slot_);
  // Records ending some 40 slots short of the window's next block.
  const int n = int((kBlock - header_) / slot_) - 40;
  kova::OpenOptions batch = o;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  for (int id = 3; id <= n; ++id) {
    ToBuffer(f, Make(kind_, id, 1));
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  for (int id = 1; id <= n; ++id) near_model_[id] = Entry{1, Make(kind_, id, 1)};
  near_ = Take(io);
  ASSERT_EQ(io.Read(data_)->size(), header_ + uint64_t(n) * slot_);
}

std::string Where(const kova::files::PowerLossIo::Cut& c) {
  if (!c.went()) return "the power did not go";
  const std::string thread = c.beside ? "on a worker" : "on the caller's thread";
  if (c.sync) return "the power went during sync " + std::to_string(c.sync) + " (of " + c.file + ", " + thread + ")";
  return "the power went at write " + std::to_string(c.write) + " (" + c.file + " at " + std::to_string(c.off) +
         ", " + std::to_string(c.n) + " bytes, " + thread + ")";
}

void PowerLossThreads::Round(long round) {
  std::mt19937_64 rng(seed_ * 0x9e3779b97f4a7c15ull + uint64_t(round) * 104729u + 17);
  // From empty: a few handovers to the keys' threads; enough records to
  // cross into the window's next block; or enough for the trees to outgrow
  // the page cache, so that the workers write key pages back. Or from
  // records ending short of the window's next block.
  const unsigned shape = unsigned(rng() % 16);
  const bool from_empty = shape < 12, long_trees = shape == 11;
  const Model before = from_empty ? Model{} : near_model_;
  const int first = int(before.size()) + 1;
  const int adds = shape < 8     ? 200 + int(rng() % 2800)
                   : shape < 11  ? 6000 + int(rng() % 6000)
                   : long_trees ? 14000 + int(rng() % 10000)
                                 : 10 + int(rng() % 600);
  // Where the power goes: at a write of the additions (in the long ones,
  // at one of a worker's, which are few beside the caller's), of the
  // close, or not at all.
  const unsigned when = unsigned(rng() % 20);
  const bool beside = long_trees && when < 16, cut_at_close = !beside && when >= 12 && when < 18;
  const uint64_t cut = beside      ? 1 + rng() % 60
                       : when < 12 ? 1 + rng() % uint64_t(2 * adds + 40)
                       : when < 18 ? 1 + rng() % 80
                                   : 0;
  // Into the close: one in three during one of its syncs instead.
  const bool close_sync = cut_at_close && rng() % 3 == 0;
  const uint64_t sync_cut = close_sync ? 1 + rng() % 8 : 0;
  kova::files::PowerLossIo io(true);
  for (const auto& [name, bytes] : from_empty ? empty_ : near_) io.Write(name, bytes);
  kova::OpenOptions o = opts_;
  o.io = &io;
  std::string trace = "seed " + std::to_string(seed_) + " round " + std::to_string(round) + " (KOVA_STRESS_SEED=" +
                      std::to_string(seed_) + " KOVA_STRESS_ROUND=" + std::to_string(round) + "): " +
                      (from_empty ? "from empty, " : "from " + std::to_string(before.size()) + " records, ") +
                      std::to_string(adds) + " additions, cut " +
                      (close_sync ? "during sync " + std::to_string(sync_cut) + " of the close"
                       : cut      ? std::to_string(cut) + (beside ? " of a worker's" : cut_at_close ? " into the close" : " into the additions")
                                  : std::string("none"));
  SCOPED_TRACE(trace);
  Model added;  // every record the session tried to add
  bool closed = false;
  long returned = 0;
  {
    kova::OpenOptions batch = o;
    batch.batch = true;
    kova::DataFile f(*kind_.decl, dir_);
    ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
    io.CutPowerAfter(0);  // this thread the caller's
    if (beside) io.CutPowerBeside(cut);
    else if (!cut_at_close) io.CutPowerAfter(cut);
    const int ident = f.KeyIndex(kind_.identity_key);
    for (int i = 0; i < adds && io.powered(); ++i) {
      const int id = first + i;
      const unsigned roll = unsigned(rng() % 100);
      if (roll < 2 && id > 1) {
        // A member number held already, before the session or in it: refused.
        const int again = 1 + int(rng() % uint64_t(id - 1));
        ToBuffer(f, Make(kind_, again, 2));
        const kova::Status s = f.Add();
        if (!io.powered()) break;
        ASSERT_EQ(s.code(), kova::kDuplicate) << "member " << again << " added twice: " << s.text();
        ++t_.refused;
      } else if (roll < 3 && i > 0) {
        const int back = first + int(rng() % uint64_t(i));
        f.ClearBuffer();
        SetIdentity(kind_, f, back, 1);
        const kova::Status s = f.Get(ident);
        if (!io.powered()) break;
        ASSERT_TRUE(s.ok()) << "member " << back << " added in this session: " << s.text();
        ASSERT_TRUE(InBuffer(f) == Make(kind_, back, 1)) << "member " << back << " read back otherwise";
        ++t_.reads;
      }
      added[id] = Entry{1, Make(kind_, id, 1)};
      ToBuffer(f, added[id].content);
      const kova::Status s = f.Add();
      if (!io.powered()) break;
      ASSERT_TRUE(s.ok()) << "member " << id << ": " << s.text();
      ++returned;
    }
    if (io.powered()) {
      if (close_sync) io.CutPowerInSync(sync_cut);
      else if (cut_at_close) io.CutPowerAfter(cut);
      const kova::Status s = f.Close();
      closed = s.ok();
      ASSERT_TRUE(closed || !io.powered()) << "the close failed with the power on: " << s.text();
    }
  }
  const kova::files::PowerLossIo::Cut where = io.cut();
  SCOPED_TRACE(Where(where));
  ++t_.rounds;
  t_.ops += returned;
  if (closed) ++t_.closes;
  if (where.went()) {
    ++t_.losses;
    if (where.beside) ++t_.beside;
    if (cut_at_close) ++t_.at_close;
    if (where.sync) ++t_.in_sync;
  }
  io.LosePower(rng());

  // After the restart.
  kova::DataFile f(*kind_.decl, dir_);
  kova::Status s = f.Open(o);
  const bool clean = s.ok();
  if (closed) {
    ASSERT_TRUE(clean) << "a session whose close returned must open clean: " << s.code() << " " << s.text();
  }
  bool damaged = false;
  if (s.code() == kova::kRebuildKeys) {
    ++t_.rebuilt;
    s = f.RebuildKeys(o);
    damaged = s.code() == kova::kDamaged;
    if (damaged) ++t_.damaged;
    ASSERT_TRUE(s.ok() || damaged) << "rebuild: " << s.code() << " " << s.text();
  }
  ASSERT_TRUE(s.ok() || damaged) << "open after the restart: " << s.code() << " " << s.text();
  std::string why;
  const std::optional<Model> found = ReadAll(kind_, f, &why);
  ASSERT_TRUE(found) << why << " (open: " << s.text() << ")";
  // Every record there before, each found one as written, and all of them
  // after a close that returned; a clean open of a session cut short is the
  // file as it was before it, or, where the power went during the close's
  // last sync (its clean mark written, and perhaps on the disk), as after
  // the close.
  for (const auto& [id, e] : before) {
    auto it = found->find(id);
    ASSERT_TRUE(it != found->end() && it->second == e) << "member " << id << " from before the session lost";
  }
  long session = 0;
  for (const auto& [id, e] : *found) {
    if (before.count(id)) continue;
    auto it = added.find(id);
    ASSERT_TRUE(it != added.end() && it->second == e) << "member " << id << " was never added so";
    ++session;
  }
  t_.surviving += session;
  if (closed) {
    ASSERT_EQ(session, returned) << "records added by a session whose close returned";
  } else if (clean) {
    const bool in_key_sync = where.sync && where.file == keys_.filename().string();
    ASSERT_TRUE(session == 0 || (in_key_sync && session == returned))
        << "a clean open of a session cut short: " << session << " of its " << returned << " records";
  }
  if (clean) {
    ASSERT_EQ(io.Read(data_)->size(), header_ + found->size() * slot_) << "the reserved space left at a clean open";
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  if (!damaged) {
    std::string report;
    s = kova::CheckFile(*kind_.decl, dir_, o, &report);
    ASSERT_TRUE(s.ok()) << "check: " << s.text() << "\n" << report;
  }
}

TEST_F(PowerLossThreads, EveryRecordOfAClosedSessionAndNoneNotAddedSurviveTheWorkersCutShort) {
  MakeBases();
  if (HasFatalFailure()) return;
  const long only = EnvNumber("KOVA_STRESS_ROUND", -1);
  const long rounds = only >= 0 ? EnvNumber("KOVA_STRESS_REPEAT", 1) : EnvNumber("KOVA_STRESS_THREAD_LOSSES", 10);
  for (long r = 0; r < rounds; ++r) {
    Round(only >= 0 ? only : r);
    if (HasFatalFailure()) return;
  }
  std::printf("[ power members_threads ] losses: %ld, rounds: %ld, operations returned: %ld, surviving: %ld, "
              "closes returned: %ld, keys rebuilt: %ld, damaged: %ld, cuts on a worker: %ld, cuts into the close: "
              "%ld (in a sync: %ld), refused: %ld, read back: %ld\n",
              t_.losses, t_.rounds, t_.ops, t_.surviving, t_.closes, t_.rebuilt, t_.damaged, t_.beside, t_.at_close,
              t_.in_sync, t_.refused, t_.reads);
}

}  // namespace
}  // namespace stress
