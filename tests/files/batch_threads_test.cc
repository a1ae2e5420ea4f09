// Batch mode's work beside the caller (the keys' entries put in on worker
// threads, the data file synced on another at close) when something goes
// wrong there: a worker's write refused, a key page that fails its check as
// a worker reads it back, either sync of the close failing. Each is
// returned by an addition or the close and leaves a file whose keys must be
// rebuilt (never one that reads clean), and the rebuild finds exactly the
// records whose additions returned. A handle let go while the workers are
// busy closes the file whole; a guarded copy fails as a value on any thread.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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
using testing::kTst;
using testing::Order;
using testing::TempDir;

testing::Row RowOf(int32_t id) { return {id, "n" + std::to_string(id), "S" + std::to_string(id % 300), int16_t(id % 500)}; }

enum class Fault { kNone, kWorkerWrite, kKeyWrite, kWorkerRead, kDataSync, kKeySync };

// The real files, with one kind of failure once `on` is set: the key
// file's writes or reads on a thread other than the caller's, its writes
// and those of a key file written anew on any thread, or a sync.
class FaultyIo : public testing::ForwardingIo {
 public:
  FaultyIo(Fault fault, fs::path data, fs::path keys) : fault_(fault), data_(std::move(data)), keys_(std::move(keys)) {}
  std::atomic<bool> on{false};
  std::atomic<int> hits{0};

  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const fs::path& path) override {
    if (Hit(Fault::kWorkerWrite, path == keys_ && OffCaller()) ||
        Hit(Fault::kKeyWrite, path == keys_ || path == files::WithSuffix(keys_, ".new")))
      return Status(kIo, "cannot write " + files::Name(path) + ": no space left on the device");
    return ForwardingIo::WriteAt(fd, p, n, off, path);
  }
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const fs::path& path) override {
    Status s = ForwardingIo::ReadAt(fd, p, n, off, got, path);
    if (s.ok() && *got > 100 && Hit(Fault::kWorkerRead, path == keys_ && OffCaller())) p[100] ^= 0x40;
    return s;
  }
  Status Sync(int fd, const fs::path& path) override {
    if (Hit(Fault::kDataSync, path == data_) || Hit(Fault::kKeySync, path == keys_))
      return Status(kIo, "cannot sync " + files::Name(path) + ": input/output error");
    return ForwardingIo::Sync(fd, path);
  }

 private:
  bool OffCaller() const { return std::this_thread::get_id() != caller_; }
  bool Hit(Fault f, bool where) {
    if (fault_ != f || !where || !on.load()) return false;
    ++hits;
    return true;
  }
  Fault fault_;
  fs::path data_, keys_;
  std::thread::id caller_ = std::this_thread::get_id();
};

std::string Check(const fs::path& dir) { return testing::CheckReport(kTst, dir); }

// The keys must be rebuilt, and the rebuild finds `accepted` records.
void ExpectRebuiltTo(const fs::path& dir, size_t accepted) {
  DataFile f(kTst, dir);
  ASSERT_EQ(f.Open().code(), kRebuildKeys) << f.ErrorText();
  ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), accepted);
  EXPECT_EQ(Order(f, "TST:K_NUM").size(), accepted);
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(Check(dir), "ok");
}

struct FaultCase {
  const char* what;
  Fault fault;
  int32_t from;  // the addition from which it fails; past the last: at the close
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class BatchThreadFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BatchThreadFaultTest, AFailureBesideTheCallerIsReturnedAndLeavesKeysToRebuild) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const DataFile::Paths paths = DataFile::FileNames(kTst, dir.path());
  FaultyIo io(c.fault, paths.data, paths.keys);
  OpenOptions o;
  o.io = &io;
  o.cache_bytes = 0;  // entries handed over every few thousand records, pages written back and read again
  DataFile f(kTst, dir.path());
  ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  o.batch = true;
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  const int32_t n = 30000;
  size_t accepted = 0;
  Status failure;
  for (int32_t id = 0; id < n && failure.ok(); ++id) {
    if (id == c.from) io.on = true;
    Fill(f, RowOf(id));
    if ((failure = f.Add()).ok()) ++accepted;
  }
  if (failure.ok()) {
    io.on = true;
    failure = f.Close();
  } else {
    // The handle is broken: an addition after the failure is refused too,
    // and the close marks nothing clean.
    Fill(f, RowOf(n));
    EXPECT_FALSE(f.Add().ok());
    (void)f.Close();
  }
  EXPECT_FALSE(failure.ok());
  EXPECT_GT(io.hits.load(), 0);
  io.on = false;
  ExpectRebuiltTo(dir.path(), accepted);
}

INSTANTIATE_TEST_SUITE_P(Faults, BatchThreadFaultTest,
                         ::testing::Values(FaultCase{"worker_write_refused", Fault::kWorkerWrite, 8000},
                                           FaultCase{"worker_reads_a_bad_page", Fault::kWorkerRead, 8000},
                                           // The close's key file written anew cannot be: the held
                                           // entries go into the trees (on the workers) instead.
                                           FaultCase{"key_writes_refused_at_close", Fault::kKeyWrite, 1 << 30},
                                           FaultCase{"data_sync_fails_at_close", Fault::kDataSync, 1 << 30},
                                           FaultCase{"key_sync_fails_at_close", Fault::kKeySync, 1 << 30}),
                         [](const auto& p) { return std::string(p.param.what); });

// A handle let go without a call of Close, at points where the workers may
// be busy with the entries just handed over: it closes as Close would
// (nothing of theirs runs on after it), and the file opens clean with
// exactly the records added.
TEST(BatchThreadsTest, AHandleLetGoWhileTheWorkersAreBusyClosesTheFileWhole) {
  for (int32_t stop : {1, 1601, 4803, 12007}) {
    SCOPED_TRACE(stop);
    TempDir dir;
    {
      DataFile f(kTst, dir.path());
      ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
      ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
      OpenOptions o;
      o.batch = true;
      o.cache_bytes = 0;
      ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
      for (int32_t id = 0; id < stop; ++id) {
        Fill(f, RowOf(id));
        ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
      }
    }
    EXPECT_EQ(Check(dir.path()), "ok");
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
    EXPECT_EQ(f.Records(), uint64_t(stop));
    EXPECT_EQ(Order(f, "TST:K_NUM").size(), size_t(stop));
    EXPECT_EQ(Order(f, "TST:K_ID").size(), size_t(stop));
  }
}

// A guarded copy out of a mapping whose file was cut short fails as a value
// on any thread, not only the one that installed the handler, and the
// thread goes on.
TEST(BatchThreadsTest, AGuardedCopyOnAnotherThreadFailsAsAValueOverACutFile) {
  TempDir dir;
  const fs::path p = dir.path() / "cut";
  { std::ofstream(p, std::ios::binary) << std::string(3 * 4096, 'x'); }
  files::Io& io = files::PosixIo();
  int fd = -1;
  ASSERT_TRUE(io.Open(p, files::OpenMode::kReadWrite, &fd).ok());
  const uint8_t* view = nullptr;
  io.Map(fd, 3 * 4096, &view);
  if (!view) GTEST_SKIP() << "no mapping here";
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  bool before = false, after = true, again = false;
  uint8_t got[64];
  std::thread t([&] {
    before = io.CopyFromView(view, got, sizeof got);                 // within what is left
    after = io.CopyFromView(view + 2 * 4096, got, sizeof got);       // past the cut
    again = io.CopyFromView(view + 100, got, sizeof got);            // and on
  });
  t.join();
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_TRUE(again);
  EXPECT_FALSE(io.CopyFromView(view + 2 * 4096, got, sizeof got));  // the caller's thread too
  io.Unmap(view, 3 * 4096);
  io.Close(fd);
}

}  // namespace
}  // namespace kova
