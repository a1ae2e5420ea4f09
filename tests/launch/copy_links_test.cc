// COPY's temporary file beside its destination: a link planted at its name
// is never written through, and the copy fails as the command's own failure.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/launch/launch.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

using kova::testing::ReadFile;

TEST(CopyLinks, ALinkAtTheCopysTemporaryNameIsNotWrittenThrough) {
  const kova::testing::TempDir tmp("copylink");
  const fs::path& dir = tmp.path();
  std::ofstream(dir / "KOVA.DOC") << "manual";
  std::ofstream(dir / "private.txt") << "private";
  fs::create_symlink(dir / "private.txt", dir / "OUT.TXT.kova-copy");
  LaunchOptions o;
  o.current_dir = dir;
  Launcher l(o, Handover{});
  EXPECT_GT(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(ReadFile(dir / "private.txt"), "private");
  EXPECT_FALSE(fs::exists(dir / "OUT.TXT"));
  // Once the link is gone the copy is made.
  fs::remove(dir / "OUT.TXT.kova-copy");
  EXPECT_EQ(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(ReadFile(dir / "OUT.TXT"), "manual");
}

}  // namespace
}  // namespace kova
