// The initializer's own backup of the files it is about to replace.
#include "dataseed/keep_backup.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "dataseed/creation.h"
#include "dictionary/dictionary.h"
#include "runtime/backup/backup.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/support/test_support.h"

namespace kova::dataseed {
namespace {

namespace fs = std::filesystem;
namespace dict = kova::dictionary;

constexpr DateTime kNow{2026, 12, 20, 5, 30, 7};

class Display : public CreationDisplay {
 public:
  void SetProgressLine(std::string_view) override {}
  void ShowFailure(const CreationFailure& f) override { failures.push_back(f); }
  std::vector<CreationFailure> failures;
};

Settings NoSettings() {
  return Settings::FromText("", [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

OpenOptions Opts() {
  OpenOptions o;
  o.owner_password = NoSettings().OwnerPassword();
  return o;
}

uint64_t Count(const fs::path& dir, const FileDecl& d) {
  DataFile f(d, dir);
  OpenOptions o = Opts();
  o.read_only = true;
  EXPECT_TRUE(f.Open(o).ok()) << f.ErrorText();
  return f.Records();
}

void AddMembers(const fs::path& dir, int n) {
  DataFile f(dict::kMbr, dir);
  OpenOptions o = Opts();
  o.batch = true;
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  for (int i = 1; i <= n; ++i) {
    f.ClearBuffer();
    ASSERT_TRUE(f.record().SetNumber("MBR:MEMBER_NO", i).ok());
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok());
}

using kova::testing::ReadFile;

// The suite's files and anything else a run may leave, by name.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "filler") out[e.path().filename().string()] = e.is_directory() ? "<folder>" : ReadFile(e.path());
  return out;
}

class KeepBackupTest : public ::testing::Test {
 protected:
  // One run of the initializer's creation with its backup first.
  Status Run(const fs::path& dir, std::span<const Group> groups, std::string* kept, Display& d) {
    const Settings s = NoSettings();
    return RunCreation(groups, dir, s, kNow, d, [&](const fs::path& at, std::span<const FileDecl* const> files) {
      return KeepBackup(at, files, s, kNow, kept);
    });
  }
  const kova::testing::TempDir tmp_{"keep"};
  const fs::path dir_ = tmp_.path();
};

constexpr Group kBoth[] = {Group::kMembershipDonation, Group::kFundAccounting};
constexpr Group kFund[] = {Group::kFundAccounting};
constexpr Group kMembership[] = {Group::kMembershipDonation};

TEST_F(KeepBackupTest, FilesWithRecordsAreKeptInADatedArchiveThatRestoresThem) {
  Display d;
  std::string kept;
  ASSERT_TRUE(Run(dir_, kBoth, &kept, d).ok());
  EXPECT_EQ(kept, "");  // nothing there before: nothing to keep
  // Empty fund accounting files are replaced without a backup.
  ASSERT_TRUE(Run(dir_, kFund, &kept, d).ok());
  EXPECT_EQ(kept, "");
  AddMembers(dir_, 25);
  ASSERT_TRUE(Run(dir_, kMembership, &kept, d).ok());
  EXPECT_EQ(kept, "KOVA-BACKUP-20261220-053007.tar.gz");
  EXPECT_EQ(Count(dir_, dict::kMbr), 0u);
  EXPECT_EQ(RestoreLine(kept), "Old files kept; to undo: kovafile restore KOVA-BACKUP-20261220-053007.tar.gz .");
  // The archive holds the group's files (and no fund accounting file).
  BackupReport report;
  ASSERT_TRUE(VerifyArchive(dict::AllFiles(), dir_ / kept, &report).ok());
  EXPECT_NE(std::find(report.members.begin(), report.members.end(), "MBR_KOVA.DAT"), report.members.end());
  EXPECT_EQ(std::find(report.members.begin(), report.members.end(), "ACCT_GL.DAT"), report.members.end());
  // A second run in the same second gets a name of its own.
  std::string again;
  ASSERT_TRUE(Run(dir_, kMembership, &again, d).ok());
  EXPECT_EQ(again, "KOVA-BACKUP-20261220-053007-2.tar.gz");

  ASSERT_TRUE(RestoreDirectory(dict::AllFiles(), dir_ / kept, dir_).ok());
  EXPECT_EQ(Count(dir_, dict::kMbr), 25u);
  for (const FileDecl* f : dict::AllFiles()) {
    std::string why;
    EXPECT_TRUE(CheckFile(*f, dir_, Opts(), &why).ok()) << f->file_name << why;
  }
  EXPECT_TRUE(d.failures.empty());
}

// Wherever the disk fills, a run either keeps its backup and replaces, or
// fails (the backup's failure among them) with every old file as it was.
TEST_F(KeepBackupTest, ABackupThatCannotBeWrittenStopsTheRunWithNothingReplaced) {
  const kova::testing::SmallDisk disk(dir_ / "small", "6m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path& mnt = disk.path();
  Display first;
  std::string kept;
  ASSERT_TRUE(Run(mnt, kBoth, &kept, first).ok());
  AddMembers(mnt, 3000);
  disk.Fill();
  int backup_failures = 0;
  bool completed = false;
  for (int freed = 0; freed <= 1200 && !completed; freed += 40) {
    SCOPED_TRACE("blocks freed: " + std::to_string(freed));
    if (freed > 0) disk.Free(40);
    const auto before = Snapshot(mnt);
    Display d;
    Status st = Run(mnt, kMembership, &kept, d);
    if (st.ok()) {
      completed = true;
      EXPECT_FALSE(kept.empty());
      EXPECT_EQ(Count(mnt, dict::kMbr), 0u);
      break;
    }
    ASSERT_EQ(d.failures.size(), 1u) << st.text();
    if (st.text().find("backup") != std::string::npos) {
      ++backup_failures;
      EXPECT_NE(d.failures[0].reason.text().find("nothing was replaced"), std::string::npos);
    }
    EXPECT_TRUE(Snapshot(mnt) == before) << "a failed run changed the directory: " << st.text();
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(backup_failures, 0);
}

}  // namespace
}  // namespace kova::dataseed
