// Additions to a file held open go over zeros written ahead of the records:
// the data file is longer than its slots only while it is open. What a
// program killed between additions leaves (the files as the system holds
// them) opens without a rebuild, the zeros cut off, or, reading only, left
// be; a record begun among the zeros sends the open to the rebuild.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::Fill;
using testing::kTst;
using testing::Order;
using testing::TempDir;

std::vector<int32_t> Ids(int32_t n) {
  std::vector<int32_t> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

// The files of `from` as they stand, into a fresh folder.
void CopyFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

TEST(ZeroTailTest, AKilledHeldWritersZerosAreCutAtOpenAndCloseLeavesOnlyTheSlots) {
  TempDir dir;
  const fs::path data = DataFile::FileNames(kTst, dir.path()).data;
  {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok());
  }
  DataFile w(kTst, dir.path());
  OpenOptions held;
  held.exclusive = true;
  ASSERT_TRUE(w.Open(held).ok()) << w.ErrorText();
  for (int32_t id = 1; id <= 30; ++id) {
    Fill(w, {id, "n" + std::to_string(id), "s"});
    ASSERT_TRUE(w.Add().ok()) << w.ErrorText();
  }
  const fs::path killed = dir.path() / "killed", begun = dir.path() / "begun";
  CopyFiles(dir.path(), killed);
  const uintmax_t open_size = fs::file_size(data);
  ASSERT_TRUE(w.Close().ok()) << w.ErrorText();
  const uintmax_t closed = fs::file_size(data);
  EXPECT_GT(open_size, closed);  // the zeros ahead, cut off at close
  std::string report;
  EXPECT_TRUE(CheckFile(kTst, dir.path(), {}, &report).ok()) << report;

  // A record begun among the zeros: out of step, rebuilt with every record.
  CopyFiles(killed, begun);
  {
    std::string b = testing::ReadFile(begun / data.filename());
    b[closed + 5] = 'x';
    testing::WriteFile(begun / data.filename(), b);
    DataFile f(kTst, begun);
    EXPECT_EQ(f.Open().code(), kRebuildKeys);
    ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
    EXPECT_EQ(Order(f, "TST:K_ID"), Ids(30));
  }

  const fs::path killed_data = killed / data.filename();
  {
    DataFile r(kTst, killed);
    OpenOptions ro;
    ro.read_only = true;
    ASSERT_TRUE(r.Open(ro).ok()) << r.ErrorText();
    EXPECT_EQ(Order(r, "TST:K_ID"), Ids(30));
  }
  EXPECT_EQ(fs::file_size(killed_data), open_size);
  DataFile f(kTst, killed);
  ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
  EXPECT_EQ(fs::file_size(killed_data), closed);
  Fill(f, {31, "n31", "s"});
  ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  EXPECT_EQ(Order(f, "TST:K_ID"), Ids(31));
  ASSERT_TRUE(f.Close().ok());
  EXPECT_TRUE(CheckFile(kTst, killed, {}, &report).ok()) << report;
}

// A disk with room for a few records but not for the zeros ahead: the
// additions append as they did before, and the file closes with its slots.
TEST(ZeroTailTest, ADiskWithNoRoomForTheZerosStillTakesTheRecords) {
  TempDir dir;
  testing::SmallDisk disk(dir.path() / "disk", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill here";
  {
    DataFile f(kTst, disk.path());
    ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok());
  }
  DataFile w(kTst, disk.path());
  OpenOptions held;
  held.exclusive = true;
  ASSERT_TRUE(w.Open(held).ok()) << w.ErrorText();
  disk.Fill();
  disk.Free(64);
  for (int32_t id = 1; id <= 5; ++id) {
    Fill(w, {id, "n" + std::to_string(id), "s"});
    ASSERT_TRUE(w.Add().ok()) << id << ": " << w.ErrorText();
  }
  ASSERT_TRUE(w.Close().ok()) << w.ErrorText();
  std::string report;
  EXPECT_TRUE(CheckFile(kTst, disk.path(), {}, &report).ok()) << report;
  DataFile r(kTst, disk.path());
  ASSERT_TRUE(r.Open().ok()) << r.ErrorText();
  EXPECT_EQ(Order(r, "TST:K_ID"), Ids(5));
}

}  // namespace
}  // namespace kova
