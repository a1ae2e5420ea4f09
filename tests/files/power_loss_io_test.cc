// The power-loss Io's restart, where threads make the order of writes differ
// from run to run: what a file keeps of its unsynced writes is chosen from
// the seed, its name and each write's place, so the same writes to it give
// the same file whatever else was written between them.
#include <gtest/gtest.h>

#include <string>

#include "runtime/files/power_loss_io.h"

namespace kova::files {
namespace {

// Writes 40 pieces to "a" (some twice to one place), with `others` writes to
// "b" between each two; then the restart. Returns what "a" holds.
std::string AAfterTheLoss(int others, uint64_t seed) {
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
  io.LosePower(seed);
  return *io.Read("/d/a");
}

TEST(PowerLossIoTest, WhatAFileKeepsDoesNotHangOnTheWritesToAnotherBetweenItsOwn) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const std::string alone = AAfterTheLoss(0, seed);
    EXPECT_EQ(AAfterTheLoss(1, seed), alone);
    EXPECT_EQ(AAfterTheLoss(3, seed), alone);
  }
  EXPECT_NE(AAfterTheLoss(0, 1), AAfterTheLoss(0, 2)) << "the seed makes the choices";
}

}  // namespace
}  // namespace kova::files
