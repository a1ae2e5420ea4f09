// Batch mode and create append records through a writable mapping of the
// data file's end, with the space reserved ahead: the records read back
// while the file is open and after, the reserved space is cut off at close,
// a batch that never closes leaves zeros that the rebuild drops (and only
// those), and a reservation the disk refuses refuses the addition cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/files/inspect.h"
#include "runtime/files/mem_io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::TempDir;

// Records of 4 KiB: a few thousand of them pass through several windows
// and reservations.
inline constexpr std::array kBigFields{
    FieldDecl{"BIG:ID", FieldType::kLong, 4, 0},
    FieldDecl{"BIG:BODY", FieldType::kString, 4092, 4},
};
inline constexpr std::array kBigKeys{KeyDecl{"BIG:K_ID", {"BIG:ID"}, 4, kKeyUnique}};
inline constexpr FileDecl kBig{"BIG_KOVA.DAT", "BIG", kFileCreate | kFileReclaim, kBigFields, kBigKeys, nullptr, 4096};
constexpr uint64_t kBigSlot = 5 + 4096;

uint64_t SlotsStart(const FileDecl& d) { return 85 + 27 * d.fields.size() + 25 * d.keys.size(); }

std::string Body(int32_t id) {
  std::string b = "record " + std::to_string(id) + " ";
  while (b.size() < 4092) b += char('a' + id % 26);
  return b;
}

void FillBig(DataFile& f, int32_t id) {
  Record rec(kBig);
  (void)rec.SetNumber("BIG:ID", id);
  (void)rec.SetText("BIG:BODY", Body(id));
  std::copy(rec.bytes().begin(), rec.bytes().end(), f.bytes().begin());
}

// Whether record `id` reads back by its key with its own body.
::testing::AssertionResult HasBig(DataFile& f, int32_t id) {
  Record probe(kBig);
  (void)probe.SetNumber("BIG:ID", id);
  std::copy(probe.bytes().begin(), probe.bytes().end(), f.bytes().begin());
  if (Status s = f.Get("BIG:K_ID"); !s.ok()) return ::testing::AssertionFailure() << id << ": " << s.text();
  if (IdOf(f) != id || f.record().Text("BIG:BODY") != Body(id))
    return ::testing::AssertionFailure() << id << ": another record";
  return ::testing::AssertionSuccess();
}

void AddBig(DataFile& f, int32_t from, int32_t to) {
  for (int32_t id = from; id <= to; ++id) {
    FillBig(f, id);
    ASSERT_TRUE(f.Add().ok()) << id << ": " << f.ErrorText();
  }
}

std::string Check(const FileDecl& d, const fs::path& dir, const OpenOptions& o = {}) {
  return testing::CheckReport(d, dir, o);
}

TEST(AppendWindowTest, RecordsAddedThroughTheWindowReadBackAndTheReservedSpaceIsCutAtClose) {
  for (bool creating : {false, true}) {
    SCOPED_TRACE(creating ? "create" : "batch open");
    TempDir dir;
    const fs::path data = DataFile::FileNames(kBig, dir.path()).data;
    DataFile f(kBig, dir.path());
    ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
    if (!creating) {
      ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
      OpenOptions batch;
      batch.batch = true;
      ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
    }
    // Past two windows and a reservation: reads see every record added.
    AddBig(f, 1, 1200);
    EXPECT_TRUE(HasBig(f, 1));
    EXPECT_TRUE(HasBig(f, 1200));
    AddBig(f, 1201, 2600);
    EXPECT_TRUE(HasBig(f, 1201));
    EXPECT_TRUE(HasBig(f, 2600));
    EXPECT_EQ(f.Slots(), 2600u);
    EXPECT_EQ(f.Records(), 2600u);
    // Space is reserved ahead of the records while the file is open.
    const fs::path on_disk = creating ? fs::path(data.string() + "~") : data;
    EXPECT_GT(fs::file_size(on_disk), SlotsStart(kBig) + 2600 * kBigSlot);
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    EXPECT_EQ(fs::file_size(data), SlotsStart(kBig) + 2600 * kBigSlot);
    ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
    EXPECT_EQ(f.Records(), 2600u);
    for (int32_t id : {1, 1046, 1047, 2093, 2600}) EXPECT_TRUE(HasBig(f, id));
    ASSERT_TRUE(f.Close().ok());
    EXPECT_EQ(Check(kBig, dir.path()), "ok");
  }
}

TEST(AppendWindowTest, ABatchKilledMidwayLeavesReservedZerosThatTheRebuildDrops) {
  TempDir dir;
  const fs::path data = DataFile::FileNames(kBig, dir.path()).data;
  {
    DataFile f(kBig, dir.path());
    ASSERT_TRUE(f.Create().ok());
    AddBig(f, 1, 10);
    ASSERT_TRUE(f.Close().ok());
  }
  testing::ForkedChild child([&](int out) {
    DataFile f(kBig, dir.path());
    OpenOptions batch;
    batch.batch = true;
    if (!f.Open(batch).ok()) _exit(1);
    for (int32_t id = 11; id <= 1500; ++id) {
      FillBig(f, id);
      if (!f.Add().ok()) _exit(2);
    }
    if (write(out, "added\n", 6) != 6) _exit(3);
    pause();  // killed here, the file open
    _exit(4);
  });
  ASSERT_TRUE(child.started());
  child.ReadUntil([](const std::string& said) { return said.find('\n') != std::string::npos; });
  ASSERT_EQ(child.output(), "added\n");
  child.Kill();
  ASSERT_GT(fs::file_size(data), SlotsStart(kBig) + 1500 * kBigSlot);

  DataFile f(kBig, dir.path());
  EXPECT_EQ(f.Open().code(), kRebuildKeys) << f.ErrorText();
  std::string report;
  EXPECT_EQ(CheckFile(kBig, dir.path(), {}, &report).code(), kRebuildKeys) << report;
  ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), 1500u);
  EXPECT_EQ(fs::file_size(data), SlotsStart(kBig) + 1500 * kBigSlot);
  for (int32_t id : {1, 11, 1046, 1500}) EXPECT_TRUE(HasBig(f, id));
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(Check(kBig, dir.path()), "ok");
}

// Tails written by hand after 50 records of 32-byte slots: the zeros of
// space reserved and the addition in flight are dropped; a zero slot among
// the records, or one the key file counted, stays damage. Nothing but zeros
// past the slots the keys count is cut off by the open already.
TEST(AppendWindowTest, TheRebuildDropsOnlyATailThatWasNeverWritten) {
  constexpr size_t kSlot = 5 + 27;
  struct Case {
    const char* what;
    void (*damage)(std::string& b, size_t start);
    int open_code, rebuild_code;
    uint64_t records, slots;
  } cases[] = {
      {"the space reserved after the last record", [](std::string& b, size_t) { b.append(300 * kSlot, '\0'); },
       0, 0, 50, 50},
      {"an addition in flight: all but its state byte, then zeros",
       [](std::string& b, size_t start) {
         std::string torn = b.substr(start + 10 * kSlot, kSlot);
         torn[0] = '\0';
         b += torn + std::string(40 * kSlot, '\0');
       },
       kRebuildKeys, 0, 50, 50},
      {"zeros, then part of a slot", [](std::string& b, size_t) { b.append(3 * kSlot + 9, '\0'); }, 0, 0, 50, 50},
      {"a zero slot among the records, zeros after them",
       [](std::string& b, size_t start) {
         std::fill_n(b.begin() + long(start + 20 * kSlot), kSlot, '\0');
         b.append(5 * kSlot, '\0');
       },
       0, kDamaged, 49, 50},
      {"the last record, counted by the keys, zeroed",
       [](std::string& b, size_t start) { std::fill_n(b.begin() + long(start + 49 * kSlot), kSlot, '\0'); }, 0,
       kDamaged, 49, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path data = DataFile::FileNames(kTst, dir.path()).data;
    {
      DataFile f(kTst, dir.path());
      ASSERT_TRUE(f.Create().ok());
      for (int32_t id = 1; id <= 50; ++id) {
        Fill(f, {id, "n" + std::to_string(id), "s"});
        ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
      }
      ASSERT_TRUE(f.Close().ok());
    }
    std::string b = testing::ReadFile(data);
    const size_t start = b.size() - 50 * kSlot;
    c.damage(b, start);
    testing::WriteFile(data, b);
    DataFile f(kTst, dir.path());
    EXPECT_EQ(f.Open().code(), c.open_code) << f.ErrorText();
    EXPECT_EQ(f.RebuildKeys().code(), c.rebuild_code) << f.ErrorText();
    EXPECT_EQ(f.Records(), c.records);
    EXPECT_EQ(f.Slots(), c.slots);
    EXPECT_EQ(Order(f, "TST:K_ID").size(), c.records);
    EXPECT_EQ(fs::file_size(data), start + c.slots * kSlot);
  }
}

// Files in memory whose reservations extend the file with zeros, as the
// disk's do, and can be refused as by a full disk.
class ReservingIo : public files::MemIo {
 public:
  bool refuse = false;
  Status Reserve(int fd, uint64_t off, uint64_t n, const fs::path& path) override {
    if (refuse) return Status(kNoSpace, "cannot reserve space in " + files::Name(path) + ": disk full");
    return Size(fd) < off + n ? Truncate(fd, off + n, "cannot reserve", path) : Status::OK();
  }
};

TEST(AppendWindowTest, ARefusedReservationRefusesTheAdditionBeforeAnythingIsDone) {
  ReservingIo io;
  OpenOptions o;
  o.io = &io;
  TempDir dir;
  const fs::path data = DataFile::FileNames(kTst, dir.path()).data;
  DataFile f(kTst, dir.path());
  ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  OpenOptions batch = o;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  io.refuse = true;
  for (int32_t id : {1, 2}) {
    Fill(f, {id, "n" + std::to_string(id), "s"});
    EXPECT_EQ(f.Add().code(), kNoSpace) << f.ErrorText();
  }
  EXPECT_EQ(f.Records(), 0u);
  io.refuse = false;
  // The refused values are free; the records go into the space reserved.
  for (int32_t id = 1; id <= 30; ++id) {
    Fill(f, {id, "n" + std::to_string(id), "s"});
    ASSERT_TRUE(f.Add().ok()) << id << ": " << f.ErrorText();
  }
  EXPECT_GT(io.Read(data)->size(), SlotsStart(kTst) + 30 * 32);
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(io.Read(data)->size(), SlotsStart(kTst) + 30 * 32);
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  EXPECT_EQ(Order(f, "TST:K_ID").size(), 30u);
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(Check(kTst, dir.path(), o), "ok");
}

// The real files on a disk that fills up (a limit on the file's size): the
// reservations fail, the records go by calls while they fit, then the
// addition that does not fit is refused with an error, not a signal.
TEST(AppendWindowTest, AFullDiskRefusesTheAdditionAndLeavesTheFileGood) {
  TempDir dir;
  const fs::path data = DataFile::FileNames(kBig, dir.path()).data;
  DataFile f(kBig, dir.path());
  ASSERT_TRUE(f.Create().ok());
  ASSERT_TRUE(f.Close().ok());
  OpenOptions batch;
  batch.batch = true;
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* const was = signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = before;
  full.rlim_cur = fs::file_size(data) + (uint64_t{1} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  int32_t id = 1;
  Status s;
  for (; id < 1000 && (s = (FillBig(f, id), f.Add())).ok(); ++id) {}
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, was);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(f.Records(), uint64_t(id - 1));
  EXPECT_GT(id, 200);
  // Room again: the same addition goes in.
  FillBig(f, id);
  ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(fs::file_size(data), SlotsStart(kBig) + uint64_t(id) * kBigSlot);
  ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), uint64_t(id));
  for (int32_t i : {1, id - 1, id}) EXPECT_TRUE(HasBig(f, i));
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(Check(kBig, dir.path()), "ok");
}

}  // namespace
}  // namespace kova
