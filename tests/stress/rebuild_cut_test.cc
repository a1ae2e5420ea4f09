// A rebuild of the keys stopped at any point, by a kill or by the power
// going (at a write of any of its threads, at the rename that puts the
// new key file in place, or during one of its syncs, which keep of the file
// being synced each page whole, absent or torn at a sector), and now and
// then the rebuild after it stopped as
// well: the next open finds the old keys whole or asks for the rebuild
// again, never keys out of date; after it every record is found by every
// key and the check of data against keys passes. Now and then the data
// file ends in zeros the rebuild cuts off. The file holds some
// 16,000 members (changed and deleted ones among them), enough for the
// rebuild to share its work out among threads where the files allow it.
//
// KOVA_STRESS_REBUILD_KILLS and KOVA_STRESS_REBUILD_LOSSES set how many (4
// and 8 here; make stress runs 1,000 and 2,000); KOVA_STRESS_SEED the
// choices. A failing round says its seed and round; a power round runs
// alone with KOVA_STRESS_ROUND.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "tests/stress/stress_support.h"

namespace stress {
namespace {

using Snapshot = std::map<std::filesystem::path, std::string>;

struct Tally {
  long stops = 0, rounds = 0, old_keys = 0, rebuilt = 0, beside = 0, twice = 0, in_sync = 0;
};

class RebuildCut : public ::testing::Test {
 protected:
  RebuildCut() {
    kind_.max_id = 1 << 20;
    opts_.cache_bytes = size_t{8} << 20;  // every entry in memory: the rebuild may share its work out
  }
  // The file, made once in memory: its bytes and what it holds.
  void MakeFile();
  // After the stop: open (rebuilding when asked), every record by every key, the check.
  void Verify(const std::filesystem::path& dir, const kova::OpenOptions& o, const std::string& trace);

  Kind kind_ = *FindKind("members");
  kova::OpenOptions opts_ = Options(kind_);
  const std::filesystem::path mem_dir_ = "/rebuild-cut";
  uint64_t seed_ = uint64_t(EnvNumber("KOVA_STRESS_SEED", 1));
  Snapshot files_;
  std::filesystem::path data_name_ = kova::DataFile::FileNames(*kind_.decl, mem_dir_).data.filename();
  Model model_;
  Tally t_;
};

void RebuildCut::MakeFile() {
  kova::files::MemIo io;
  kova::OpenOptions o = opts_;
  o.io = &io;
  kova::DataFile f(*kind_.decl, mem_dir_);
  ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  kova::OpenOptions batch = o;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  for (int id = 1; id <= 16000; ++id) {
    model_[id] = Entry{1, Make(kind_, id, 1)};
    ToBuffer(f, model_[id].content);
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  // Every 97th deleted and every 89th changed: free slots and stale bytes.
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  const int ident = f.KeyIndex(kind_.identity_key);
  for (int id = 89; id <= 16000; id += 89) {
    f.ClearBuffer();
    SetIdentity(kind_, f, id, 1);
    ASSERT_TRUE(f.Get(ident).ok()) << f.ErrorText();
    model_[id] = Entry{2, Make(kind_, id, 2)};
    ToBuffer(f, model_[id].content);
    ASSERT_TRUE(f.Put().ok()) << f.ErrorText();
  }
  for (int id = 97; id <= 16000; id += 97) {
    f.ClearBuffer();
    SetIdentity(kind_, f, id, model_[id].version);
    ASSERT_TRUE(f.Get(ident).ok()) << f.ErrorText();
    ASSERT_TRUE(f.Delete().ok()) << f.ErrorText();
    model_.erase(id);
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  for (const auto& name : io.Names()) files_[name.filename()] = *io.Read(name);
}

void RebuildCut::Verify(const std::filesystem::path& dir, const kova::OpenOptions& o, const std::string& trace) {
  SCOPED_TRACE(trace);
  kova::DataFile f(*kind_.decl, dir);
  kova::Status s = f.Open(o);
  if (s.code() == kova::kRebuildKeys) {
    ++t_.rebuilt;
    s = f.RebuildKeys(o);
  } else {
    ++t_.old_keys;
  }
  ASSERT_TRUE(s.ok()) << "open after the stop: " << s.code() << " " << s.text();
  std::string why;
  const std::optional<Model> found = ReadAll(kind_, f, &why);
  ASSERT_TRUE(found) << why;
  ASSERT_TRUE(*found == model_) << found->size() << " records, of " << model_.size();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  std::string report;
  s = kova::CheckFile(*kind_.decl, dir, o, &report);
  ASSERT_TRUE(s.ok()) << "check: " << s.text() << "\n" << report;
}

[[noreturn]] void RebuildInChild(const Kind& k, const std::filesystem::path& dir, const kova::OpenOptions& o,
                                 int out) {
  kova::DataFile f(*k.decl, dir);
  kova::Status s = f.Open(o);
  if (s.ok() || s.code() == kova::kRebuildKeys) {
    (void)!write(out, "R\n", 2);
    s = f.RebuildKeys(o);
  }
  const std::string said = s.ok() ? "D\n" : "X " + std::to_string(s.code()) + " " + s.text() + "\n";
  (void)!write(out, said.data(), said.size());
  _exit(0);
}

TEST_F(RebuildCut, KilledAnywhereTheNextOpenFindsTheOldKeysOrARebuildToDo) {
  MakeFile();
  if (HasFatalFailure()) return;
  TempDir dir("rebuild-kill");
  for (const auto& [name, bytes] : files_) std::ofstream(dir.path() / name, std::ios::binary) << bytes;
  Verify(dir.path(), opts_, "the file as made");
  if (HasFatalFailure()) return;
  std::mt19937_64 rng(seed_ * 7919u + 5);
  const long kills = EnvNumber("KOVA_STRESS_REBUILD_KILLS", 4);
  // How long a rebuild takes here, from one let run to its end.
  uint64_t length_us = 1;
  {
    ForkedChild child([&](int out) { RebuildInChild(kind_, dir.path(), opts_, out); });
    child.ReadUntil([](const std::string& out) { return out.find("R\n") != std::string::npos; });
    const auto start = std::chrono::steady_clock::now();
    child.Wait();
    length_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()) + 1;
    ASSERT_NE(child.output().find("D\n"), std::string::npos) << child.output();
  }
  for (long round = 0; round < kills; ++round) {
    ForkedChild child([&](int out) { RebuildInChild(kind_, dir.path(), opts_, out); });
    ASSERT_TRUE(child.started());
    // One kill in eight anywhere from the start, the open included; the
    // others within the rebuild's length after it began.
    if (rng() % 8 != 0) child.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % length_us));
    child.Kill();
    ASSERT_EQ(child.output().find('X'), std::string::npos) << child.output();
    ++t_.stops;
    Verify(dir.path(), opts_, "seed " + std::to_string(seed_) + " kill " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
  std::printf("[ crash rebuild ] kills survived: %ld, the old keys found: %ld, rebuilt again: %ld (a rebuild %.1f ms)\n",
              t_.stops, t_.old_keys - 1, t_.rebuilt, double(length_us) / 1000);
}

TEST_F(RebuildCut, ThePowerGoingAnywhereLeavesTheOldKeysOrARebuildToDo) {
  MakeFile();
  if (HasFatalFailure()) return;
  kova::OpenOptions o = opts_;
  // How many writes a whole rebuild makes, how many of them beside the
  // caller, and how many syncs.
  uint64_t writes = 0, beside = 0, syncs = 0;
  {
    kova::files::PowerLossIo io(true);
    for (const auto& [name, bytes] : files_) io.Write(mem_dir_ / name, bytes);
    o.io = &io;
    kova::DataFile f(*kind_.decl, mem_dir_);
    ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
    io.CutPowerAfter(0);
    const uint64_t w0 = io.writes(), b0 = io.writes_beside(), s0 = io.syncs();
    ASSERT_TRUE(f.RebuildKeys(o).ok()) << f.ErrorText();
    writes = io.writes() - w0;
    beside = io.writes_beside() - b0;
    syncs = io.syncs() - s0;
  }
  const long only = EnvNumber("KOVA_STRESS_ROUND", -1);
  const long rounds = only >= 0 ? 1 : EnvNumber("KOVA_STRESS_REBUILD_LOSSES", 8);
  for (long r = 0; r < rounds; ++r) {
    const long round = only >= 0 ? only : r;
    std::mt19937_64 rng(seed_ * 0x9e3779b97f4a7c15ull + uint64_t(round) * 7727u + 3);
    kova::files::PowerLossIo io(true);
    // One round in three, the data file ends in zeros (slots never
    // written, and part of one), which the rebuild cuts off.
    const uint64_t tail = rng() % 3 == 0 ? 1 + rng() % 3000 : 0;
    for (auto [name, bytes] : files_) {
      if (name == data_name_) bytes.append(tail, '\0');
      io.Write(mem_dir_ / name, bytes);
    }
    o.io = &io;
    std::string trace = "seed " + std::to_string(seed_) + " round " + std::to_string(round) + " (KOVA_STRESS_SEED=" +
                        std::to_string(seed_) + " KOVA_STRESS_ROUND=" + std::to_string(round) + "), " +
                        std::to_string(tail) + " zeros at the end";
    // Now and then the rebuild the stopped one left to do stopped as well.
    const int stops = rng() % 3 == 0 ? 2 : 1;
    for (int stop = 0; stop < stops; ++stop) {
      {
        kova::DataFile f(*kind_.decl, mem_dir_);
        const kova::Status s = f.Open(o);
        ASSERT_TRUE(s.ok() || s.code() == kova::kRebuildKeys) << trace << ": " << s.code() << " " << s.text();
        io.CutPowerAfter(0);
        // At a write of the rebuild, or of one of its threads (a third, where
        // there are); or, a quarter of the stops, during one of its syncs.
        uint64_t cut = 0;
        const bool in_sync = rng() % 4 == 0;
        if (in_sync) io.CutPowerInSync(cut = 1 + rng() % (syncs + 1));
        else if (beside && rng() % 3 == 0) io.CutPowerBeside(cut = 1 + rng() % beside);
        else io.CutPowerAfter(cut = 1 + rng() % (writes + 1));
        const kova::Status rebuilt = f.RebuildKeys(o);
        ASSERT_TRUE(rebuilt.ok() || !io.powered()) << trace << ": the rebuild failed with the power on: " << rebuilt.text();
        const kova::files::PowerLossIo::Cut where = io.cut();
        trace += "; stop " + std::to_string(stop) + ": cut " + std::string(in_sync ? "in sync " : "") + std::to_string(cut) +
                 ", " +
                 (where.write  ? "at write " + std::to_string(where.write) + " of " + where.file
                  : where.sync ? "during sync " + std::to_string(where.sync) + " of " + where.file
                               : std::string("not reached")) +
                 (where.went() && where.beside ? " on a worker" : "");
        if (where.beside) ++t_.beside;
        if (where.sync) ++t_.in_sync;
      }
      io.LosePower(rng());
      ++t_.stops;
    }
    if (stops == 2) ++t_.twice;
    ++t_.rounds;
    Verify(mem_dir_, o, trace);
    if (HasFatalFailure()) return;
  }
  std::printf("[ power rebuild ] losses: %ld, rounds: %ld, twice in a row: %ld, cuts on a worker: %ld, "
              "during a sync: %ld, the old keys found: %ld, rebuilt again: %ld (a rebuild: %lu writes, %lu beside, "
              "%lu syncs)\n",
              t_.stops, t_.rounds, t_.twice, t_.beside, t_.in_sync, t_.old_keys, t_.rebuilt, (unsigned long)writes,
              (unsigned long)beside, (unsigned long)syncs);
}

}  // namespace
}  // namespace stress
