// The rebuild shared out among threads on the real files: its key file is
// the one a rebuild on one thread writes, with the same damaged records and
// duplicates of unique values left out and said; a failure on any of its
// threads (a read of the records, a write of the new key pages) is the
// rebuild's error and leaves the records whole, their keys in date or to be
// rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/core/record.h"
#include "runtime/files/file_state.h"
#include "runtime/files/format.h"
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

// Every few ids without a sort value, and all but a few hundred without a
// code (left out of those keys).
testing::Row RowOf(int32_t id) {
  return {id, "n" + std::to_string(id), id % 7 ? "S" + std::to_string(id % 300) : "", int16_t(id % 500), uint8_t(id % 3),
          id < 1000 && id % 5 ? "c" + std::to_string(id) : ""};
}

// The files called from one thread only: the rebuild as it was before it
// was shared out.
using testing::OneThreadIo;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void PutBytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// n records made in batch, closed.
void Make(const fs::path& dir, int32_t n) {
  DataFile f(kTst, dir);
  ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  OpenOptions batch;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  for (int32_t id = 0; id < n; ++id) {
    Fill(f, RowOf(id));
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
}

// Slot `slot` of the n records replaced by `row`'s record, its frame sealed
// as a write seals it (so that only the keys can tell), or, with no row,
// one byte of it spoilt.
void Rewrite(std::string& data, int32_t n, uint32_t slot, const testing::Row* row) {
  const size_t ss = files::kFrameSize + kTst.record_size;
  uint8_t* at = reinterpret_cast<uint8_t*>(data.data() + data.size() - size_t(n) * ss + slot * ss);
  if (!row) {
    at[files::kFrameSize + 2] ^= 0x20;
    return;
  }
  Record rec(kTst);
  (void)rec.SetNumber("TST:ID", row->id);
  (void)rec.SetText("TST:NAME", row->name);
  (void)rec.SetText("TST:SORT", row->sort);
  (void)rec.SetNumber("TST:SHORTV", row->shortv);
  (void)rec.SetNumber("TST:BYTEV", row->bytev);
  (void)rec.SetText("TST:CODE", row->code);
  std::copy(rec.bytes().begin(), rec.bytes().end(), at + files::kFrameSize);
  files::Put32(at + 1, files::FileState::FrameCrc(slot, files::kSlotLive, at + files::kFrameSize, kTst.record_size));
}

// Rebuilt through `io`: the outcome's text and the key file's pages (the
// meta page, which counts the rebuilds, left aside).
std::string RebuildThrough(files::Io& io, const fs::path& dir, size_t budget, std::string* pages) {
  OpenOptions o;
  o.io = &io;
  o.cache_bytes = budget;
  DataFile f(kTst, dir);
  Status s = f.RebuildKeys(o);
  std::string text = s.ok() ? "ok" : s.text();
  EXPECT_TRUE(f.Close().ok()) << f.ErrorText();
  *pages = Bytes(DataFile::FileNames(kTst, dir).keys).substr(files::kPageSize);
  return text;
}

TEST(RebuildThreadsTest, SharedOutItWritesTheKeysOneThreadWritesLeavingOutTheSameRecords) {
  struct Case {
    const char* what;
    int32_t n;
    bool spoil;     // damaged records and duplicates of unique values in it
    size_t budget;  // 8 MiB: every entry fits; the least: sorted runs merged
  } const cases[] = {
      {"empty", 0, false, size_t{8} << 20},
      {"one record", 1, false, size_t{8} << 20},
      {"a few thousand, one part", 3000, false, size_t{8} << 20},
      {"many parts, damaged records and duplicates", 40000, true, size_t{8} << 20},
      {"past the budget, damaged records and duplicates", 40000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Make(dir.path(), c.n);
    const fs::path data = DataFile::FileNames(kTst, dir.path()).data;
    int32_t kept = c.n;
    if (c.spoil) {
      std::string b = Bytes(data);
      // The first record, records where the parts meet and in the middle,
      // and the last damaged; two later records take earlier ones' values,
      // one its id, name and code, the other its id only (each left out of
      // those keys alone).
      for (uint32_t slot : {0u, 1249u, 1250u, 20001u, uint32_t(c.n - 1)}) Rewrite(b, c.n, slot, nullptr);
      const testing::Row twin = RowOf(77);
      Rewrite(b, c.n, 30000, &twin);
      testing::Row id_only = RowOf(9);
      id_only.name = "twin of 9";
      id_only.code = "";
      Rewrite(b, c.n, 39000, &id_only);
      PutBytes(data, b);
      kept -= 5;
    }
    const std::string before = Bytes(data);
    std::string one_pages, shared_pages;
    OneThreadIo one;
    const std::string one_text = RebuildThrough(one, dir.path(), c.budget, &one_pages);
    const std::string shared_text = RebuildThrough(files::PosixIo(), dir.path(), c.budget, &shared_pages);
    EXPECT_EQ(shared_text, c.spoil ? "TST_KOVA.DAT: keys rebuilt; 5 damaged record(s) and 4 duplicate(s) of unique keys left out"
                                   : "ok");
    EXPECT_EQ(shared_text, one_text);
    EXPECT_TRUE(shared_pages == one_pages) << "the key pages differ";
    EXPECT_TRUE(Bytes(data) == before);  // the records as they were

    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
    EXPECT_EQ(f.Records(), uint64_t(kept));
    std::vector<int32_t> ids = Order(f, "TST:K_ID");
    EXPECT_EQ(ids.size(), size_t(c.n > 0 ? kept - (c.spoil ? 2 : 0) : 0));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(Order(f, "TST:K_NAME").size(), size_t(c.n > 0 ? kept - (c.spoil ? 1 : 0) : 0));
    if (c.spoil) {
      // The earlier record keeps the value; the later one is still found by
      // its other keys.
      Fill(f, {77});
      ASSERT_TRUE(f.Get("TST:K_ID").ok()) << f.ErrorText();
      EXPECT_EQ(testing::IdOf(f), 77);
      EXPECT_EQ(Order(f, "TST:K_NUM").size(), size_t(kept));
    }
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    if (!c.spoil) {
      EXPECT_EQ(testing::CheckReport(kTst, dir.path()), "ok");
    }
  }
}

enum class Fault { kRecordRead, kPageWrite };

// The real files, with one kind of failure on threads other than the
// caller's once `on` is set: a read of the records, or a write of the new
// key file's pages.
class FaultyIo : public testing::ForwardingIo {
 public:
  FaultyIo(Fault fault, fs::path data) : fault_(fault), data_(std::move(data)) {}
  std::atomic<bool> on{false};
  std::atomic<int> hits{0};
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const fs::path& path) override {
    if (Hit(Fault::kRecordRead, path == data_)) return Status(kIo, "cannot read " + files::Name(path) + ": input/output error");
    return ForwardingIo::ReadAt(fd, p, n, off, got, path);
  }
  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const fs::path& path) override {
    if (Hit(Fault::kPageWrite, path.extension() == ".new"))
      return Status(kIo, "cannot write " + files::Name(path) + ": no space left on the device");
    return ForwardingIo::WriteAt(fd, p, n, off, path);
  }

 private:
  bool Hit(Fault f, bool where) {
    if (fault_ != f || !where || !on.load() || std::this_thread::get_id() == caller_) return false;
    ++hits;
    return true;
  }
  Fault fault_;
  fs::path data_;
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST(RebuildThreadsTest, AFailureOnAnyThreadIsTheRebuildsAndLosesNothing) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the rebuild runs on the caller's thread";
  const int32_t n = 40000;
  for (Fault fault : {Fault::kRecordRead, Fault::kPageWrite}) {
    SCOPED_TRACE(fault == Fault::kRecordRead ? "a read of the records" : "a write of the key pages");
    TempDir dir;
    Make(dir.path(), n);
    const DataFile::Paths paths = DataFile::FileNames(kTst, dir.path());
    FaultyIo io(fault, paths.data);
    OpenOptions o;
    o.io = &io;
    o.cache_bytes = size_t{8} << 20;
    {
      DataFile f(kTst, dir.path());
      ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
      io.on = true;
      Status s = f.RebuildKeys(o);
      io.on = false;
      EXPECT_EQ(s.code(), kIo) << s.text();
      EXPECT_GT(io.hits.load(), 0);
      // The handle needs the keys rebuilt until they are.
      EXPECT_EQ(f.Get("TST:K_ID").code(), kRebuildKeys);
      (void)f.Close();
    }
    EXPECT_FALSE(fs::exists(fs::path(paths.keys).concat(".new")));
    DataFile f(kTst, dir.path());
    Status open = f.Open();
    ASSERT_TRUE(open.ok() || open.code() == kRebuildKeys) << f.ErrorText();
    if (!open.ok()) {
      ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
    }
    EXPECT_EQ(f.Records(), uint64_t(n));
    EXPECT_EQ(Order(f, "TST:K_ID").size(), size_t(n));
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    EXPECT_EQ(testing::CheckReport(kTst, dir.path()), "ok");
  }
}

}  // namespace
}  // namespace kova
