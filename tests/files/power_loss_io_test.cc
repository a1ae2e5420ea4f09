// The power-loss Io's restart. Where threads make the order of writes differ
// from run to run, what a file keeps of its unsynced writes is chosen from
// the seed, its name and each write's place, so the same writes to it give
// the same file whatever else was written between them. A loss during a
// sync keeps of the file being synced whole pages, absent pages or pages
// torn at a sector, and a size its changes went through.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/files/power_loss_io.h"

namespace kova::files {
namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Writes 40 pieces to "a" (some twice to one place), with `others` writes to
// "b" between each two; then the restart, the power gone during the sync of
// "a" when `in_sync`. Returns what "a" holds.
std::string AAfterTheLoss(int others, uint64_t seed, bool in_sync = false) {
  PowerLossIo io(true);
  int a = -1, b = -1;
  EXPECT_TRUE(io.Open("/d/a", OpenMode::kCreate, &a).ok());
  EXPECT_TRUE(io.Open("/d/0", OpenMode::kCreate, &b).ok());
  EXPECT_TRUE(io.Sync(a, "/d/a").ok() && io.Sync(b, "/d/0").ok() && io.SyncDir("/d/a").ok());
  for (int i = 0; i < 40; ++i) {
    const std::string piece(1000, char('A' + i % 26));
    EXPECT_TRUE(io.WriteAt(a, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), uint64_t(i % 30) * 700, "/d/a").ok());
    for (int j = 0; j < others; ++j)
      EXPECT_TRUE(io.WriteAt(b, reinterpret_cast<const uint8_t*>(piece.data()), 10, uint64_t(j) * 10, "/d/0").ok());
  }
  if (in_sync) {
    io.CutPowerInSync(1);
    EXPECT_FALSE(io.Sync(a, "/d/a").ok());
  }
  io.LosePower(seed);
  return *io.Read("/d/a");
}

TEST(PowerLossIoTest, WhatAFileKeepsDoesNotHangOnTheWritesToAnotherBetweenItsOwn) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const std::string alone = AAfterTheLoss(0, seed);
    EXPECT_EQ(AAfterTheLoss(1, seed), alone);
    EXPECT_EQ(AAfterTheLoss(3, seed), alone);
    const std::string stopped = AAfterTheLoss(0, seed, true);
    EXPECT_EQ(AAfterTheLoss(3, seed, true), stopped);
  }
  EXPECT_NE(AAfterTheLoss(0, 1), AAfterTheLoss(0, 2)) << "the seed makes the choices";
  EXPECT_NE(AAfterTheLoss(0, 1, true), AAfterTheLoss(0, 2, true));
}

constexpr size_t kPage = 4096, kSector = 512;

// A file of six pages synced, then written over in pieces that cross pages
// and sectors, one of them past its end, and the power gone during its
// sync. Returns what the restart left; `now` what it held before.
std::string SyncStopped(uint64_t seed, const std::string& old, std::string* now) {
  PowerLossIo io;
  int fd = -1;
  EXPECT_TRUE(io.Open("/d/f", OpenMode::kCreate, &fd).ok());
  EXPECT_TRUE(io.WriteAt(fd, Bytes(old), old.size(), 0, "/d/f").ok());
  EXPECT_TRUE(io.Sync(fd, "/d/f").ok() && io.SyncDir("/d/f").ok());
  *now = old;
  for (const auto& [off, n] : std::vector<std::pair<size_t, size_t>>{{100, 3000}, {4000, 9000}, {20000, 200}, {24000, 1000}}) {
    const std::string piece(n, char('a' + off % 26));
    EXPECT_TRUE(io.WriteAt(fd, Bytes(piece), n, off, "/d/f").ok());
    now->resize(std::max(now->size(), off + n), '\0');
    now->replace(off, n, piece);
  }
  io.CutPowerInSync(2);
  EXPECT_TRUE(io.SyncDir("/d/f").ok());
  EXPECT_FALSE(io.Sync(fd, "/d/f").ok());
  EXPECT_FALSE(io.powered());
  EXPECT_TRUE(io.cut().sync == io.syncs() && io.cut().write == 0 && io.cut().file == "f");
  io.LosePower(seed);
  return *io.Read("/d/f");
}

// Each page is as synced, as written, or each of its sectors one or the
// other; the size is the old or the new one; the seed makes the choices.
// Over the seeds every one of these is seen.
TEST(PowerLossIoTest, ALossDuringASyncKeepsEachPageWholeAbsentOrTornAtASector) {
  const std::string old(6 * kPage, 'o');
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::string now;
    const std::string after = SyncStopped(seed, old, &now);
    ASSERT_EQ(SyncStopped(seed, old, &now), after) << "the same seed, the same disk";
    ASSERT_TRUE(after.size() == old.size() || after.size() == now.size()) << after.size();
    seen.insert(after.size() == old.size() ? "old size" : "new size");
    for (size_t from = 0; from < after.size(); from += kPage) {
      const std::string page = after.substr(from, kPage), was = from < old.size() ? old.substr(from, kPage)
                                                                                    : std::string(page.size(), '\0');
      if (page == was && page == now.substr(from, kPage)) continue;
      if (page == was || page == now.substr(from, kPage)) {
        seen.insert(page == was ? "old" : "new");
        continue;
      }
      for (size_t at = 0; at < page.size(); at += kSector) {
        const std::string sector = page.substr(at, kSector);
        ASSERT_TRUE(sector == was.substr(at, kSector) || sector == now.substr(from + at, kSector))
            << "page at " << from << ", sector " << at;
      }
      seen.insert("torn");
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"old size", "new size", "old", "new", "torn"}));
}

}  // namespace
}  // namespace kova::files
