// Backups of a data directory and their restores, on the suite's own 21
// declarations: round trips, damaged archives, directories in use, a
// restore killed part way, and a backup taken while a program writes.
#include "runtime/backup/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dictionary/dictionary.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "backup-test-owner";
const std::string kKovafile = std::string(KOVA_BIN_DIR) + "/kovafile";

using kova::testing::ReadFile;
using kova::testing::WriteFile;

// Every entry of a directory by name, with a file's bytes.
using Snap = std::map<std::string, std::string>;
Snap Snapshot(const fs::path& dir) {
  Snap files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_directory() ? "<folder>" : ReadFile(e.path());
  return files;
}
// The names whose entries differ ("" when none).
std::string Differ(const Snap& a, const Snap& b) {
  std::string out;
  for (const auto& [n, bytes] : a)
    if (!b.count(n) || b.at(n) != bytes) out += n + " ";
  for (const auto& [n, bytes] : b)
    if (!a.count(n)) out += n + " ";
  return out;
}

OpenOptions Opts() {
  OpenOptions o;
  o.owner_password = kPassword;
  return o;
}

// Every live record (and memo) of each data file, by file and slot.
std::map<std::string, std::string> Records(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const FileDecl* d : dictionary::AllFiles()) {
    if (!fs::exists(dir / std::string(d->file_name))) continue;
    DataFile f(*d, dir);
    OpenOptions o = Opts();
    o.read_only = true;
    EXPECT_TRUE(f.Open(o).ok()) << d->file_name << ": " << f.ErrorText();
    for (uint64_t slot = 0; slot < f.Slots(); ++slot)
      if (f.GetSlot(slot).ok())
        out[std::string(d->file_name) + "#" + std::to_string(slot)] =
            std::string(f.bytes().begin(), f.bytes().end()) + std::string(f.memo().begin(), f.memo().end());
  }
  return out;
}

void AddMembers(const fs::path& dir, int from, int count) {
  DataFile f(dictionary::kMbr, dir);
  OpenOptions o = Opts();
  o.batch = count > 1000;
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  for (int i = from; i < from + count; ++i) {
    f.ClearBuffer();
    ASSERT_TRUE(f.record().SetNumber("MBR:MEMBER_NO", i).ok());
    ASSERT_TRUE(f.record().SetText("MBR:LAST_NAME", "MEMBER" + std::to_string(i)).ok());
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok());
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_ / "data";
    fs::create_directories(data_);
    setenv("KOVA_OWNER_PASSWORD", kPassword, 1);
  }
  void TearDown() override { unsetenv("KOVA_OWNER_PASSWORD"); }

  // All 21 files, with members, a visit with its memo and the control record.
  void MakeDataSet(int members = 40) {
    for (const FileDecl* d : dictionary::AllFiles()) {
      DataFile f(*d, data_);
      ASSERT_TRUE(f.Create(Opts()).ok()) << d->file_name << ": " << f.ErrorText();
      if (d == &dictionary::kCtl) {
        ASSERT_TRUE(f.record().SetNumber("CTL:CHURCH_NO", 1).ok());
        ASSERT_TRUE(f.record().SetText("CTL:NAME", "First Church").ok());
        ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
      }
      if (d == &dictionary::kVis) {
        ASSERT_TRUE(f.record().SetNumber("VIS:MBR_MEMBER", 7).ok());
        std::string note = "Visited at home; asked for the newsletter.";
        std::copy(note.begin(), note.end(), f.memo().begin());
        ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
      }
      ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    }
    AddMembers(data_, 1, members);
    std::ofstream(data_ / "KOVA.CFG") << "KOVA_PRINT_COMMAND = lp -d office\n";
    fs::permissions(data_ / "KOVA.CFG", fs::perms(0600));
  }

  Status Backup(const fs::path& archive) {
    BackupOptions o;
    o.owner_password = kPassword;
    return BackupDirectory(dictionary::AllFiles(), data_, archive, o);
  }
  Status Restore(const fs::path& archive, const fs::path& dir) {
    return RestoreDirectory(dictionary::AllFiles(), archive, dir);
  }

  const kova::testing::TempDir tmp_{"backup"};
  const fs::path root_ = tmp_.path();
  fs::path data_;
};

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BackupTest, RoundTripGivesTheSameRecordsInAStandardArchive) {
  MakeDataSet();
  const auto records = Records(data_);
  ASSERT_EQ(records.size(), 42u);
  for (const char* name : {"set.tar.gz", "set.tar"}) {
    SCOPED_TRACE(name);
    const fs::path archive = root_ / name, again = root_ / (std::string(name) + ".restored");
    ASSERT_TRUE(Backup(archive).ok());
    // Any tar opens it: the manifest first, then the files.
    const std::string list = (root_ / "list.txt").string();
    ASSERT_EQ(Shell("tar -tf '" + archive.string() + "' > '" + list + "'"), 0);
    const std::string names = ReadFile(list);
    EXPECT_EQ(names.substr(0, 9), "MANIFEST\n");
    for (const char* n : {"CTL_KOVA.DAT\n", "CTL_KOVA.K\n", "CTL_KOVA.T\n", "VIS_KOVA.M\n", "BANK_GL.DAT\n", "KOVA.CFG\n"})
      EXPECT_NE(names.find(n), std::string::npos) << n;
    fs::create_directories(again);
    ASSERT_TRUE(Restore(archive, again).ok());
    EXPECT_EQ(Records(again), records);
    for (const FileDecl* d : dictionary::AllFiles()) {
      std::string report;
      EXPECT_TRUE(CheckFile(*d, again, Opts(), &report).ok()) << d->file_name << report;
    }
    EXPECT_EQ(ReadFile(again / "KOVA.CFG"), ReadFile(data_ / "KOVA.CFG"));
    EXPECT_EQ(fs::status(again / "KOVA.CFG").permissions() & fs::perms::all, fs::perms(0600));
  }
  // An archive is never overwritten.
  EXPECT_EQ(Backup(root_ / "set.tar").code(), kBadArgument);
}

TEST_F(BackupTest, RestoreReplacesAChangedDirectoryAndItsStaleCompanions) {
  MakeDataSet();
  const auto records = Records(data_);
  ASSERT_TRUE(Backup(root_ / "set.tgz").ok());
  AddMembers(data_, 100, 5);
  WriteFile(data_ / "MBR_KOVA.J", "a journal of the newer file");
  WriteFile(data_ / "NOTES.TXT", "not ours");
  ASSERT_TRUE(Restore(root_ / "set.tgz", data_).ok());
  EXPECT_EQ(Records(data_), records);
  EXPECT_FALSE(fs::exists(data_ / "MBR_KOVA.J"));
  EXPECT_EQ(ReadFile(data_ / "NOTES.TXT"), "not ours");
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kova-restore-")) << e.path();
}

// One byte changed anywhere is found before anything is written.
TEST_F(BackupTest, DamagedArchiveIsRefusedBeforeAnythingIsTouched) {
  MakeDataSet();
  ASSERT_TRUE(Backup(root_ / "set.tar").ok());
  ASSERT_TRUE(Backup(root_ / "set.tar.gz").ok());
  const std::string plain = ReadFile(root_ / "set.tar"), packed = ReadFile(root_ / "set.tar.gz");
  AddMembers(data_, 100, 3);  // the directory differs from the archive
  const auto before = Snapshot(data_);
  struct Case {
    const char* what;
    const std::string* bytes;
    size_t at;
  };
  const size_t member_data = plain.find("KOVA-BACKUP") + 600 + 512;  // inside the first file
  const Case cases[] = {
      {"manifest", &plain, plain.find("FILE ") + 8},
      {"a member's header", &plain, 512 * 2 + 130},
      {"a member's data", &plain, member_data},
      {"the last member", &plain, plain.size() - 1024 - 3},
      {"the compressed stream", &packed, packed.size() / 2},
      {"the compressed trailer", &packed, packed.size() - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = *c.bytes;
    bad[c.at] = char(bad[c.at] ^ 0x20);
    WriteFile(root_ / "bad", bad);
    Status s = Restore(root_ / "bad", data_);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(Differ(Snapshot(data_), before), "");
  }
  WriteFile(root_ / "short", plain.substr(0, plain.size() / 2));
  EXPECT_EQ(Restore(root_ / "short", data_).code(), kDamaged);
  EXPECT_EQ(Differ(Snapshot(data_), before), "");
}

TEST_F(BackupTest, BackupOfADamagedFileIsRefusedAndLeavesNoArchive) {
  MakeDataSet();
  std::string mbr = ReadFile(data_ / "MBR_KOVA.DAT");
  mbr[mbr.size() - 100] = char(mbr[mbr.size() - 100] ^ 0x01);  // inside the last record
  WriteFile(data_ / "MBR_KOVA.DAT", mbr);
  Status s = Backup(root_ / "set.tar.gz");
  EXPECT_EQ(s.code(), kDamaged) << s.text();
  EXPECT_NE(s.text().find("MBR_KOVA.DAT"), std::string::npos) << s.text();
  EXPECT_FALSE(fs::exists(root_ / "set.tar.gz"));
  for (const auto& e : fs::directory_iterator(root_)) EXPECT_EQ(e.path().filename(), "data");
  EXPECT_EQ(BackupDirectory(dictionary::AllFiles(), root_ / "empty", root_ / "x.tar", {}).code(), kNoFile);

  // Kept before the files are replaced anyway, the damaged file goes in as
  // it was found, and comes back so.
  BackupOptions keep;
  keep.owner_password = kPassword;
  keep.keep_unchecked = true;
  BackupReport report;
  ASSERT_TRUE(BackupDirectory(dictionary::AllFiles(), data_, root_ / "kept.tar", keep, &report).ok());
  EXPECT_EQ(report.unchecked, std::vector<std::string>{"MBR_KOVA.DAT"});
  const fs::path again = root_ / "again";
  fs::create_directories(again);
  ASSERT_TRUE(RestoreDirectory(dictionary::AllFiles(), root_ / "kept.tar", again).ok());
  EXPECT_EQ(ReadFile(again / "MBR_KOVA.DAT"), mbr);
  EXPECT_EQ(ReadFile(again / "MBR_KOVA.K"), ReadFile(data_ / "MBR_KOVA.K"));
}

// A copy kept only when there is something to keep: files without records
// give no archive.
TEST_F(BackupTest, OnlyWithRecordsWritesNothingForEmptyFiles) {
  for (const FileDecl* d : dictionary::AllFiles()) {
    DataFile f(*d, data_);
    ASSERT_TRUE(f.Create(Opts()).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  BackupOptions o;
  o.owner_password = kPassword;
  o.only_with_records = true;
  BackupReport report;
  ASSERT_TRUE(BackupDirectory(dictionary::AllFiles(), data_, root_ / "x.tar", o, &report).ok());
  EXPECT_FALSE(report.written);
  EXPECT_FALSE(fs::exists(root_ / "x.tar"));
  AddMembers(data_, 1, 1);
  ASSERT_TRUE(BackupDirectory(dictionary::AllFiles(), data_, root_ / "x.tar", o, &report).ok());
  EXPECT_TRUE(report.written);
  EXPECT_EQ(report.records, 1u);
  EXPECT_TRUE(fs::exists(root_ / "x.tar"));
}

// A child that keeps MBR open (as a module does all day) and tells the
// parent each completed add through a pipe; adds until it is killed.
pid_t StartWriter(const fs::path& dir, int first, int* reader) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    ::close(p[0]);
    DataFile f(dictionary::kMbr, dir);
    if (!f.Open(Opts()).ok()) _exit(3);
    for (int i = first;; ++i) {
      f.ClearBuffer();
      (void)f.record().SetNumber("MBR:MEMBER_NO", i);
      (void)f.record().SetText("MBR:LAST_NAME", "LIVE" + std::to_string(i));
      if (!f.Add().ok()) _exit(4);
      if (::write(p[1], &i, sizeof i) != sizeof i) _exit(5);
    }
  }
  ::close(p[1]);
  *reader = p[0];
  return pid;
}

int ReadCount(int fd, int at_least) {
  int last = -1;
  while (last < at_least)
    if (::read(fd, &last, sizeof last) != sizeof last) return -1;
  return last;
}

TEST_F(BackupTest, BackupWhileAWriterAddsHoldsEveryRecordAddedBeforeIt) {
  MakeDataSet(10);
  int fd = -1;
  const pid_t writer = StartWriter(data_, 1000, &fd);
  ASSERT_GT(writer, 0);
  const int before = ReadCount(fd, 1050);  // every add up to this one has returned
  ASSERT_GE(before, 1050);
  const Status s = Backup(root_ / "live.tar.gz");
  // While it still runs, a restore over its directory is refused, untouched.
  const auto live_files = [&] {
    std::map<std::string, std::string> m;
    for (const char* n : {"CTL_KOVA.DAT", "FAM_KOVA.DAT", "FAM_KOVA.K"}) m[n] = ReadFile(data_ / n);
    return m;
  }();
  const Status refused = Restore(root_ / "live.tar.gz", data_);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  ::close(fd);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(refused.code(), kNoAccess) << refused.text();
  EXPECT_NE(refused.text().find("pid " + std::to_string(writer)), std::string::npos) << refused.text();
  for (const auto& [n, bytes] : live_files) EXPECT_EQ(ReadFile(data_ / n), bytes) << n;

  const fs::path again = root_ / "again";
  fs::create_directories(again);
  ASSERT_TRUE(Restore(root_ / "live.tar.gz", again).ok());
  std::string report;
  EXPECT_TRUE(CheckFile(dictionary::kMbr, again, Opts(), &report).ok()) << report;
  DataFile f(dictionary::kMbr, again);
  OpenOptions o = Opts();
  o.read_only = true;
  ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
  for (int i = 1000; i <= before; ++i) {
    f.ClearBuffer();
    ASSERT_TRUE(f.record().SetNumber("MBR:MEMBER_NO", i).ok());
    ASSERT_TRUE(f.Get("MBR:CHMKEY1").ok()) << "member " << i << " added before the backup is missing";
  }
}

// kovafile restore killed while it writes: the directory is as it was, and
// the next restore clears what the killed one left and completes.
TEST_F(BackupTest, RestoreKilledPartWayLeavesTheDirectoryAsItWas) {
  MakeDataSet(20000);  // a file large enough to be caught while it is written
  ASSERT_TRUE(Backup(root_ / "big.tar").ok());
  const auto records = Records(data_);
  AddMembers(data_, 30000, 2);
  const auto before = Snapshot(data_);
  int caught = 0;
  for (int attempt = 0; attempt < 20 && caught < 3; ++attempt) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(kKovafile.c_str(), "kovafile", "restore", (root_ / "big.tar").c_str(), data_.c_str(), nullptr);
      _exit(127);
    }
    // Wait until its work folder holds a file being written, then kill it.
    bool seen = false;
    for (int i = 0; i < 200000 && !seen; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(data_, ec))
        if (e.path().filename().string().starts_with(".kova-restore-") && !fs::is_empty(e.path(), ec) &&
            !fs::exists(e.path() / "PLAN", ec))
          seen = true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!seen) continue;
    ++caught;
    // Only the killed restore's work folder is new; the files are as they were.
    Snap after = Snapshot(data_);
    // (and the directory's replacement lock file, which the programs leave)
    std::erase_if(after, [](const auto& e) { return e.first.starts_with(".kova-restore-") || e.first == "REPLACE.LCK"; });
    EXPECT_EQ(Differ(after, before), "");
  }
  ASSERT_GT(caught, 0);
  ASSERT_TRUE(Restore(root_ / "big.tar", data_).ok());
  EXPECT_EQ(Records(data_), records);
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kova-restore-")) << e.path();
}

}  // namespace
}  // namespace kova
