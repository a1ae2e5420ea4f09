// A build that fails part way, on a file system that fills up, leaves every
// old file as it was and no work folder behind; once there is room, it
// succeeds.
#include "sample/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "dictionary/dictionary.h"
#include "tests/demo/fixture.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;
namespace fs = std::filesystem;

ChurchOptions Church(int families, uint64_t seed) {
  ChurchOptions o;
  o.seed = seed;
  o.today = {2026, 12, 20};
  o.families = families;
  return o;
}

// Mounts a small tmpfs when the test may (root), else skips.
TEST(DemoInstall, AFullFileSystemLeavesTheOldFiles) {
  testing::TempDir d;
  const kova::testing::SmallDisk disk(d.path() / "small", "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path& mnt = disk.path();

  const Settings s = testing::DefaultSettings();
  ASSERT_TRUE(BuildGroup(dataseed::Group::kMembershipDonation, mnt, s, Church(3, 1), {}, nullptr).ok());
  ASSERT_TRUE(BuildGroup(dataseed::Group::kFundAccounting, mnt, s, Church(3, 1), {}, nullptr).ok());
  disk.Fill();
  // Room for some files of the new church, never for all of them: each run
  // fails somewhere else, and each must fail cleanly.
  int freed = 0;
  for (int more : {0, 1, 7, 32, 60}) {
    freed += more;
    SCOPED_TRACE("blocks freed: " + std::to_string(freed));
    disk.Free(static_cast<uintmax_t>(more));
    for (dataseed::Group g : {dataseed::Group::kMembershipDonation, dataseed::Group::kFundAccounting}) {
      const auto before = testing::Snapshot(mnt);
      const Status st = BuildGroup(g, mnt, s, Church(100, 2), {}, nullptr);
      if (g == dataseed::Group::kFundAccounting && st.ok()) continue;  // the ledger is small
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(st.code() == kNoSpace || st.code() == kIo) << st.code() << " " << st.text();
      EXPECT_EQ(testing::Snapshot(mnt), before) << "the old files are as they were";
      for (const auto& e : fs::directory_iterator(mnt)) EXPECT_FALSE(e.is_directory()) << e.path().filename();
    }
  }
  fs::remove(mnt / "filler");
  ASSERT_TRUE(BuildGroup(dataseed::Group::kMembershipDonation, mnt, s, Church(100, 2), {}, nullptr).ok());
  EXPECT_EQ(testing::ReadRows(dict::kFam, mnt).size(), 100u);
}

}  // namespace
}  // namespace kova::demo
