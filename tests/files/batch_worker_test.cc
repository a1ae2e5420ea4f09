// Batch mode on real files puts the entries of keys with duplicates into
// their trees on a worker thread while additions go on: every unique value
// is still refused by the addition that brings it, reads in between see
// every record, and a failure of the worker's writes is returned by a
// later operation and leaves keys to rebuild, never a file that reads
// clean and lacks entries.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "runtime/files/inspect.h"
#include "runtime/files/io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"
#include "tests/files/forwarding_io.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::TempDir;

std::string Check(const fs::path& dir, const OpenOptions& o = {}) { return testing::CheckReport(kTst, dir, o); }

testing::Row RowOf(int32_t id) {
  return {id, "n" + std::to_string(id), id % 7 ? "S" + std::to_string(id % 300) : "", int16_t(id % 500 - 250),
          uint8_t(id % 3)};
}

// Many handovers (a small budget), values refused while their records'
// other entries are still on their way in, and reads among them.
TEST(BatchWorkerTest, UniqueValuesAreRefusedAndReadsSeeEveryRecordWhileTheWorkerPutsEntriesIn) {
  TempDir dir;
  DataFile f(kTst, dir.path());
  OpenOptions small;
  small.cache_bytes = 0;  // entries go in every 128 KiB, some 1,500 records here
  ASSERT_TRUE(f.Create(small).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  small.batch = true;
  ASSERT_TRUE(f.Open(small).ok()) << f.ErrorText();
  std::mt19937 rng(5);
  std::set<int32_t> ids;
  const int32_t n = 20000;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = int32_t(rng() % 1000000);
    Fill(f, RowOf(id));
    const Status s = f.Add();
    if (ids.count(id)) {
      ASSERT_EQ(s.code(), kDuplicate) << id;
      continue;
    }
    ASSERT_TRUE(s.ok()) << id << ": " << f.ErrorText();
    ids.insert(id);
    // Now and then one just added, and one from the start, read back by
    // a key with duplicates (its entry may be held, in flight or in).
    if (i % 3001 == 0) {
      for (int32_t want : {id, *ids.begin()}) {
        Fill(f, {0, "", "", RowOf(want).shortv, RowOf(want).bytev});
        ASSERT_TRUE(f.Get("TST:K_NUM").ok()) << want << ": " << f.ErrorText();
        EXPECT_EQ(RowOf(IdOf(f)).shortv, RowOf(want).shortv);
      }
    }
  }
  // The second unique key refuses a name held anywhere.
  for (int32_t id : {*ids.begin(), *ids.rbegin()}) {
    Fill(f, {n + 1000000 + id, "N" + std::to_string(id)});
    EXPECT_EQ(f.Add().code(), kDuplicate) << id;
  }
  EXPECT_EQ(Order(f, "TST:K_ID").size(), ids.size());
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(Check(dir.path()), "ok");
  ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
  std::vector<int32_t> in_order = Order(f, "TST:K_ID");
  EXPECT_EQ(in_order, std::vector<int32_t>(ids.begin(), ids.end()));
  EXPECT_EQ(Order(f, "TST:K_NUM").size(), ids.size());
}

// The real files, with the worker's writes of the key file failing from a
// moment on: the failure comes back from an addition or the close, and the
// keys must be rebuilt; the rebuild finds every record an addition accepted.
class FailingKeyWritesIo : public testing::ForwardingIo {
 public:
  explicit FailingKeyWritesIo(fs::path keys) : keys_(std::move(keys)) {}
  std::atomic<bool> fail{false};
  std::atomic<int> failed{0};

  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const fs::path& path) override {
    if (Refused(path)) return Status(kIo, "cannot write " + files::Name(path) + ": refused by the test");
    return ForwardingIo::WriteAt(fd, p, n, off, path);
  }

 private:
  // The worker's writes only: the caller's own are another path.
  bool Refused(const fs::path& path) {
    if (!fail.load() || path != keys_ || std::this_thread::get_id() == caller_) return false;
    ++failed;
    return true;
  }
  fs::path keys_;
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST(BatchWorkerTest, AFailedKeyWriteOfTheWorkerIsReturnedLaterAndTheKeysAreRebuilt) {
  TempDir dir;
  FailingKeyWritesIo io(DataFile::FileNames(kTst, dir.path()).keys);
  OpenOptions o;
  o.io = &io;
  o.cache_bytes = 0;  // a small cache: the trees' pages are written back as they are merged
  DataFile f(kTst, dir.path());
  ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  OpenOptions batch = o;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  int32_t accepted = 0;
  Status failure;
  for (int32_t id = 0; id < 40000 && failure.ok(); ++id) {
    if (id == 8000) io.fail = true;  // several handovers in: the trees are past the cache
    Fill(f, RowOf(id));
    failure = f.Add();
    if (failure.ok()) ++accepted;
  }
  if (failure.ok()) failure = f.Close();
  else (void)f.Close();
  EXPECT_EQ(failure.code(), kIo) << failure.text();
  EXPECT_GT(io.failed.load(), 0);
  EXPECT_GE(accepted, 8000);
  io.fail = false;
  EXPECT_EQ(f.Open(o).code(), kRebuildKeys) << f.ErrorText();
  ASSERT_TRUE(f.RebuildKeys(o).ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), uint64_t(accepted));
  EXPECT_EQ(Order(f, "TST:K_NUM").size(), size_t(accepted));
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(Check(dir.path(), o), "ok");
}

}  // namespace
}  // namespace kova
