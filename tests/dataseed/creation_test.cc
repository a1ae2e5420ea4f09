// The creation sequence over a temporary data directory: the files of each
// group, the two seed records, groups left alone, and a run that fails part
// way (a file that cannot be replaced, a full file system).
#include "dataseed/creation.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dataseed/notice.h"
#include "dictionary/dictionary.h"
#include "runtime/core/password.h"
#include "runtime/core/record.h"
#include "runtime/core/text.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"
#include "tests/support/test_support.h"

namespace kova::dataseed {
namespace {

namespace fs = std::filesystem;
namespace dict = kova::dictionary;

class FakeDisplay : public CreationDisplay {
 public:
  void SetProgressLine(std::string_view text) override { progress.emplace_back(text); }
  void ShowFailure(const CreationFailure& f) override { failures.push_back(f); }
  std::vector<std::string> progress;
  std::vector<CreationFailure> failures;
};

using Env = std::map<std::string, std::string, std::less<>>;

Settings SettingsOf(Env env, std::string_view cfg = "") {
  return Settings::FromText(cfg, [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

constexpr DateTime kToday{2026, 12, 20, 5, 30, 0};

std::string ProgressOf(const FileDecl& f) {
  std::string_view name = f.file_name.substr(0, f.file_name.size() - 4);  // without ".DAT"
  return Centre("Now Creating " + std::string(name), 60);
}

using kova::testing::ReadFile;

// Every regular file under `dir` with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
  return out;
}

// The part of a snapshot that belongs to `files`: data, key, memo and
// journal files (an empty journal says what no journal says, and counts as none).
std::map<std::string, std::string> Belonging(const std::map<std::string, std::string>& snap,
                                             std::span<const FileDecl* const> files) {
  std::map<std::string, std::string> out;
  for (const FileDecl* f : files) {
    const auto p = DataFile::FileNames(*f, ".");
    for (const fs::path& q : {p.data, p.keys, p.memo, p.journal, p.tags}) {
      auto it = snap.find(q.filename().string());
      if (it != snap.end() && !(q == p.journal && it->second.empty())) out.insert(*it);
    }
  }
  return out;
}

// Names of the files of `files` that differ between two snapshots (changed,
// made or gone): empty when the run left them as they were.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after,
                                 std::span<const FileDecl* const> files) {
  const auto a = Belonging(before, files), b = Belonging(after, files);
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) out.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

OpenOptions OptionsFor(const FileDecl& f, const Settings& s) {
  OpenOptions o;
  if (f.has(kFileOwner)) o.owner_password = s.OwnerPassword();
  return o;
}

class CreationTest : public ::testing::Test {
 protected:

  Status Run(Group g, const Settings& s) { return RunGroup(g, dir_, s, kToday, display_); }
  Status RunBoth(const Settings& s) {
    Status a = Run(Group::kMembershipDonation, s);
    if (!a.ok()) return a;
    return Run(Group::kFundAccounting, s);
  }

  // Adds a record with one field set, to make a file non-empty.
  void AddOne(const FileDecl& f, std::string_view field, int64_t value, const Settings& s) {
    DataFile df(f, dir_);
    ASSERT_TRUE(df.Open(OptionsFor(f, s)).ok()) << df.ErrorText();
    Record r(f);
    ASSERT_TRUE(r.SetNumber(field, value).ok());
    std::copy(r.bytes().begin(), r.bytes().end(), df.bytes().begin());
    ASSERT_TRUE(df.Add().ok()) << df.ErrorText();
    ASSERT_TRUE(df.Close().ok()) << df.ErrorText();
  }

  uint64_t CountOf(const FileDecl& f, const Settings& s) {
    DataFile df(f, dir_);
    Status st = df.Open(OptionsFor(f, s));
    EXPECT_TRUE(st.ok()) << f.file_name << ": " << st.text();
    uint64_t n = df.Records();
    df.Close();
    return n;
  }

  // The one control record, read by CTL:CHURCH_NO = 1 as the menu reads it.
  Record ReadControl(const Settings& s) {
    Record r(dict::kCtlMenu);
    DataFile df(dict::kCtlMenu, dir_);
    Status st = df.Open(OptionsFor(dict::kCtlMenu, s));
    EXPECT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(df.Records(), 1u);
    Record key(dict::kCtlMenu);
    EXPECT_TRUE(key.SetNumber("CTL:CHURCH_NO", 1).ok());
    std::copy(key.bytes().begin(), key.bytes().end(), df.bytes().begin());
    st = df.Get("CTL:CHCKEY1");
    EXPECT_TRUE(st.ok()) << st.text();
    std::copy(df.bytes().begin(), df.bytes().end(), r.bytes().begin());
    df.Close();
    return r;
  }

  // Finds the user whose typed password is `typed` through SEC:KEY2.
  Status FindUser(std::string_view typed, const Settings& s, Record* out) {
    DataFile df(dict::kSec, dir_);
    if (Status st = df.Open(); !st.ok()) return st;
    std::string digest;
    if (Status st = DigestUserPassword(typed, s.OwnerPassword(), &digest); !st.ok()) return st;
    Record key(dict::kSec);
    EXPECT_TRUE(key.SetText("SEC:PASSWORD", digest).ok());
    std::copy(key.bytes().begin(), key.bytes().end(), df.bytes().begin());
    Status st = df.Get("SEC:KEY2");
    if (st.ok() && out) std::copy(df.bytes().begin(), df.bytes().end(), out->bytes().begin());
    df.Close();
    return st;
  }

  const kova::testing::TempDir tmp_{"creation"};
  const fs::path dir_ = tmp_.path();
  FakeDisplay display_;
};

TEST_F(CreationTest, BothGroupsMakeTwentyOneFilesAndTheTwoSeedRecords) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());

  // Progress texts in the fixed order, centred in 60.
  std::vector<std::string> want;
  for (const FileDecl* f : dict::AllFiles()) want.push_back(ProgressOf(*f));
  EXPECT_EQ(display_.progress, want);
  EXPECT_EQ(display_.progress.back(), Centre("Now Creating BANK_GL", 60));
  EXPECT_EQ(display_.progress.back().size(), 60u);
  EXPECT_TRUE(display_.failures.empty());

  for (const FileDecl* f : dict::AllFiles()) {
    SCOPED_TRACE(std::string(f->file_name));
    EXPECT_TRUE(fs::exists(DataFile::FileNames(*f, dir_).data));
    const uint64_t n = (f == &dict::kCtl || f == &dict::kSec) ? 1 : 0;
    EXPECT_EQ(CountOf(*f, s), n);
  }
  // What the menu's installation check expects.
  EXPECT_EQ(fs::file_size(DataFile::FileNames(dict::kCtl, dir_).data), 1198u);

  // The control record, field by field.
  const Record c = ReadControl(s);
  const std::map<std::string_view, std::string> text = {
      {"CTL:RESERVED1", " "},
      {"CTL:NAME", Fit("Your Church Name Here", 50)},
      {"CTL:ADDRESS1", Fit("Address Line One", 40)},
      {"CTL:ADDRESS2", Fit("Address Line Two", 40)},
      {"CTL:ADDRESS3", Fit("Address Line Three", 40)},
      {"CTL:PASTOR", std::string(40, ' ')},
      {"CTL:PRINTFLAG", "Y"},
      {"CTL:RESERVED2", std::string(9, ' ')},
      {"CTL:NOTICE", std::string(kNoticeLine)},
      {"CTL:SECURITY", "N"},
      {"CTL:STATEMENTCD", " "},
      {"CTL:MEM1DESC", Fit("USERDESC1", 12)},
      {"CTL:MEM2DESC", Fit("USERDESC2", 12)},
      {"CTL:MEM5DESC", Fit("USERDESC5", 12)},
      {"CTL:MEM10DESC", Fit("USERDESC10", 12)},
      {"CTL:ATDESC1", Fit("ATDESC1", 15)},
      {"CTL:ATDESC2", Fit("ATDESC2", 15)},
      {"CTL:ATDESC3", Fit("ATDESC3", 15)},
      {"CTL:NETWORK", "N"},
  };
  const std::map<std::string_view, int64_t> number = {
      {"CTL:CHURCH_NO", 1}, {"CTL:COUNTER", 0},       {"CTL:QUARTER_CD", 1},
      {"CTL:CURRENT_YEAR", 2026}, {"CTL:CASH_YEAR", 2026}, {"CTL:CASH_MONTH", 1},
      {"CTL:USERS", 0},
  };
  ASSERT_EQ(text.size() + number.size(), dict::kCtl.fields.size());
  for (const auto& [field, value] : text) EXPECT_EQ(c.Text(field), value) << field;
  for (const auto& [field, value] : number) EXPECT_EQ(c.Number(field), value) << field;

  // The first user: every flag "Y", found from the typed password in any case.
  Record u(dict::kSec);
  ASSERT_TRUE(FindUser("brax", s, &u).ok());
  EXPECT_EQ(u.Text("SEC:LAST_NAME"), Fit(kFirstUserLastDefault, 12));
  EXPECT_EQ(u.Text("SEC:FIRST_NAME"), Fit(kFirstUserFirstDefault, 10));
  EXPECT_EQ(u.Text("SEC:USERINITS"), Fit(kFirstUserInitialsDefault, 3));
  EXPECT_NE(u.Text("SEC:PASSWORD"), Fit("BRAX", 8)) << "never the password itself";
  for (size_t i = 4; i < dict::kSec.fields.size(); ++i)
    EXPECT_EQ(u.Text(dict::kSec.fields[i].name), "Y") << dict::kSec.fields[i].name;
  EXPECT_EQ(FindUser("BRAXX", s, nullptr).code(), kNoRecord);

  // A second user with the same password, typed in another case, is refused.
  DataFile sec(dict::kSec, dir_);
  ASSERT_TRUE(sec.Open().ok());
  Record other(dict::kSec);
  std::string digest;
  ASSERT_TRUE(DigestUserPassword("Brax", s.OwnerPassword(), &digest).ok());
  ASSERT_TRUE(other.SetText("SEC:LAST_NAME", "OTHER").ok());
  ASSERT_TRUE(other.SetText("SEC:PASSWORD", digest).ok());
  std::copy(other.bytes().begin(), other.bytes().end(), sec.bytes().begin());
  EXPECT_EQ(sec.Add().code(), kDuplicate);
  EXPECT_EQ(sec.Records(), 1u);
  sec.Close();
}

TEST(CreationNotice, NoticeLineIsExactlyFortyEightCharacters) {
  EXPECT_EQ(kNoticeLine.size(), 48u);
}

TEST_F(CreationTest, FirstUserComesFromTheSettings) {
  // Environment before KOVA.CFG. A name wider than its field is cut here;
  // the program refuses it before it gets this far (CheckFirstUser).
  const Settings s = SettingsOf(
      {{"KOVA_FIRST_USER_LAST", "Featherstonehaugh"}, {"KOVA_FIRST_USER_PASSWORD", "Psalm23"}},
      "KOVA_FIRST_USER_FIRST = Margaret\nKOVA_FIRST_USER_INITIALS = MF\n"
      "KOVA_FIRST_USER_PASSWORD = ignored\nKOVA_OWNER_PASSWORD = Another Secret\n");
  ASSERT_TRUE(Run(Group::kMembershipDonation, s).ok());
  Record u(dict::kSec);
  ASSERT_TRUE(FindUser("PSALM23", s, &u).ok());
  EXPECT_EQ(u.Text("SEC:LAST_NAME"), "Featherstone");
  EXPECT_EQ(u.Text("SEC:FIRST_NAME"), Fit("Margaret", 10));
  EXPECT_EQ(u.Text("SEC:USERINITS"), "MF ");
  EXPECT_EQ(FindUser("BRAX", s, nullptr).code(), kNoRecord);
  // CTL is under the configured owner password, and refused under the default.
  EXPECT_EQ(ReadControl(s).Number("CTL:CHURCH_NO"), 1);
  DataFile df(dict::kCtlMenu, dir_);
  OpenOptions wrong;
  wrong.owner_password = std::string(kOwnerPasswordDefault);
  EXPECT_EQ(df.Open(wrong).code(), kBadPassword);
}

// One group alone never touches the other's files, and a second run over
// filled files leaves the state of the first.
TEST_F(CreationTest, GroupsLeaveEachOtherAloneAndRunsRepeat) {
  const Settings s = SettingsOf({});
  // Files of the other group with contents of their own ("old data").
  ASSERT_TRUE(Run(Group::kFundAccounting, s).ok());
  AddOne(dict::kAcct, "ACC:TYPE", 3, s);
  AddOne(dict::kBank, "BAN:NUM", 7, s);
  const auto ledger_before = Snapshot(dir_);
  ASSERT_GE(Belonging(ledger_before, dict::kFundAccountingFiles).size(), 6u);

  display_.progress.clear();
  ASSERT_TRUE(Run(Group::kMembershipDonation, s).ok());
  EXPECT_EQ(display_.progress.size(), 15u);
  EXPECT_EQ(display_.progress.back(), Centre("Now Creating ATO_KOVA", 60));
  EXPECT_EQ(Changed(ledger_before, Snapshot(dir_), dict::kFundAccountingFiles),
            std::vector<std::string>{});

  // Fill the first group, then run only the second: the fifteen stay as they are.
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 42, s);
  AddOne(dict::kApp, "APP:DATE", 20261220, s);
  const auto kova_before = Snapshot(dir_);
  display_.progress.clear();
  ASSERT_TRUE(Run(Group::kFundAccounting, s).ok());
  EXPECT_EQ(display_.progress.front(), Centre("Now Creating ACCT_GL", 60));
  EXPECT_EQ(Changed(kova_before, Snapshot(dir_), dict::kMembershipDonationFiles),
            std::vector<std::string>{});
  EXPECT_EQ(CountOf(dict::kAcct, s), 0u);
  EXPECT_EQ(CountOf(dict::kBank, s), 0u);

  // A second run of both over filled files: one control record, one user,
  // every other file empty again.
  ASSERT_TRUE(RunBoth(s).ok());
  for (const FileDecl* f : dict::AllFiles())
    EXPECT_EQ(CountOf(*f, s), (f == &dict::kCtl || f == &dict::kSec) ? 1u : 0u) << f->file_name;
  EXPECT_EQ(fs::file_size(DataFile::FileNames(dict::kCtl, dir_).data), 1198u);
  EXPECT_TRUE(FindUser("brax", s, nullptr).ok());
  // Nothing is left behind under temporary names; the replacement lock stays.
  std::set<std::string> expected = {"REPLACE.LCK"};
  for (const FileDecl* f : dict::AllFiles()) {
    const auto p = DataFile::FileNames(*f, dir_);
    for (const fs::path& q : {p.data, p.keys, p.memo, p.journal, p.tags}) expected.insert(q.filename());
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_TRUE(expected.count(e.path().filename().string())) << e.path().filename();
}

// After a failed run: every file of both groups is as it was, whichever file
// failed (nothing is put in place before all are made); the operator was
// told which file, the whole reason without temporary names, what to do.
void ExpectNothingChanged(const FakeDisplay& d, const Status& st, std::string_view file,
                          const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.text().find(file), std::string::npos) << st.text();
  ASSERT_EQ(d.failures.size(), 1u);
  const CreationFailure& f = d.failures[0];
  EXPECT_EQ(f.file, file);
  EXPECT_EQ(f.reason.code(), st.code());
  EXPECT_EQ(f.reason.text().find('~'), std::string::npos) << f.reason.text();
  EXPECT_NE(f.advice.find("run DATASEED again"), std::string::npos) << f.advice;
  EXPECT_FALSE(f.files_changed);
  EXPECT_EQ(Changed(before, after, dict::AllFiles()), std::vector<std::string>{});
  // Nothing of the run is left behind but its lock.
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(before.count(name) || name == "REPLACE.LCK") << name;
}

// The data file of `f` at `index` in the order of creation, or "".
std::string_view FailingFile(const FakeDisplay& d) {
  for (const FileDecl* f : dict::AllFiles())
    if (!d.progress.empty() && ProgressOf(*f) == d.progress.back()) return f->file_name;
  return "";
}

TEST_F(CreationTest, AFileThatIsNotAPlainFileStopsTheRunBeforeAnythingIsMade) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  AddOne(dict::kDat, "DAT:MEMBER_NO", 5, s);
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 6, s);
  // The member file's place is taken by a directory, which no file replaces.
  const fs::path mbr = DataFile::FileNames(dict::kMbr, dir_).data;
  fs::remove(mbr);
  fs::create_directory(mbr);
  std::ofstream(mbr / "keep") << "x";
  const auto before = Snapshot(dir_);

  display_ = FakeDisplay();
  const Status st = Run(Group::kMembershipDonation, s);
  ExpectNothingChanged(display_, st, "MBR_KOVA.DAT", before, Snapshot(dir_));
  EXPECT_TRUE(display_.progress.empty());
  EXPECT_TRUE(fs::is_directory(mbr));
  EXPECT_EQ(CountOf(dict::kDat, s), 1u);
}

// Links planted at the names a run may use - the temporaries of the older
// form (a bare ~), the replacement's record and its lock - never lead a
// write to the file they point at: the run either makes the files beside
// them or stops saying which name is in the way.
TEST_F(CreationTest, ALinkAtANameTheRunMayUseIsNeverWrittenThrough) {
  const Settings s = SettingsOf({});
  const struct {
    std::vector<const char*> planted;
    const char* refusal;  // nullptr: the run succeeds
  } cases[] = {
      {{"SEC_KOVA.DAT~", "SEC_KOVA.K~", "CTL_KOVA.DAT~"}, nullptr},
      {{"REPLACE.NEW"}, "REPLACE.NEW is a symbolic link"},
      {{"REPLACE.LCK"}, "REPLACE.LCK is a symbolic link"},
  };
  const Group both[] = {Group::kMembershipDonation, Group::kFundAccounting};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted[0]);
    const kova::testing::TempDir dir("planted"), elsewhere("elsewhere");
    const fs::path target = elsewhere.path() / "PRIVATE.TXT";
    const std::string kept = "the operator's own file\n";
    std::ofstream(target) << kept;
    for (const char* n : c.planted) fs::create_symlink(target, dir.path() / n);
    FakeDisplay d;
    const Status st = RunCreation(both, dir.path(), s, kToday, d);
    EXPECT_EQ(ReadFile(target), kept) << "written through a link";
    for (const char* n : c.planted) EXPECT_TRUE(fs::is_symlink(dir.path() / n)) << n;
    if (c.refusal) {
      EXPECT_FALSE(st.ok());
      EXPECT_NE(st.text().find(c.refusal), std::string::npos) << st.text();
      ASSERT_EQ(d.failures.size(), 1u);
      EXPECT_NE(d.failures[0].reason.text().find(c.refusal), std::string::npos) << d.failures[0].reason.text();
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "SEC_KOVA.DAT")));
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.text();
    for (const FileDecl* f : dict::AllFiles())
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(DataFile::FileNames(*f, dir.path()).data))) << f->file_name;
    DataFile sec(dict::kSec, dir.path());
    EXPECT_TRUE(sec.Open(OptionsFor(dict::kSec, s)).ok());
    EXPECT_EQ(sec.Records(), 1u);
  }
}

// Files run short part way through the run (a limit on open files): every
// run that fails, wherever it fails, leaves the old files, and the runs that
// fail after some files were made show that those were never put in place.
TEST_F(CreationTest, ARunThatFailsPartWayLeavesEveryOldFile) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  AddOne(dict::kCtl, "CTL:CHURCH_NO", 2, s);
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 6, s);
  AddOne(dict::kBank, "BAN:NUM", 7, s);
  const auto before = Snapshot(dir_);

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  const Group both[] = {Group::kMembershipDonation, Group::kFundAccounting};
  int late_failures = 0;
  bool completed = false;
  for (int spare = 0; spare < 80 && !completed; spare += 2) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
    FakeDisplay d;
    struct rlimit lim = old;
    lim.rlim_cur = static_cast<rlim_t>(open_now + spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    const Status st = RunCreation(both, dir_, s, kToday, d);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    if (st.ok()) {
      completed = true;
      break;
    }
    if (d.progress.size() > 1) ++late_failures;
    ExpectNothingChanged(d, st, d.failures.empty() ? "" : d.failures[0].file, before, Snapshot(dir_));
    if (!d.failures.empty() && !d.failures[0].file.empty() && !d.progress.empty()) {
      EXPECT_EQ(d.failures[0].file, FailingFile(d));
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(late_failures, 0) << "some run should have failed after making files";
  EXPECT_EQ(CountOf(dict::kMbr, s), 0u);
  EXPECT_EQ(CountOf(dict::kBank, s), 0u);
}

// A failure after every file was made (here: the hook before replacing)
// still replaces nothing; the hook sees every chosen file.
TEST_F(CreationTest, NothingIsReplacedUntilEveryFileIsMade) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 6, s);
  const auto before = Snapshot(dir_);
  const Group both[] = {Group::kMembershipDonation, Group::kFundAccounting};
  size_t seen = 0;
  display_ = FakeDisplay();
  const Status st = RunCreation(both, dir_, s, kToday, display_,
                                [&](const fs::path&, std::span<const FileDecl* const> files) {
                                  seen = files.size();
                                  return Status(kIo, "the copy failed");
                                });
  EXPECT_EQ(st.code(), kIo);
  EXPECT_EQ(seen, 21u);
  EXPECT_EQ(display_.progress.size(), 21u);
  ASSERT_EQ(display_.failures.size(), 1u);
  EXPECT_FALSE(display_.failures[0].files_changed);
  EXPECT_EQ(Changed(before, Snapshot(dir_), dict::AllFiles()), std::vector<std::string>{});
  EXPECT_EQ(CountOf(dict::kMbr, s), 1u);
}

// Another program beside the run: a file it has open, or another run of the
// creation in the same directory, stops the run before anything is made; the
// program that had the file open goes on with its records intact.
TEST_F(CreationTest, AFileInUseOrAnotherRunStopsTheRunAndNothingIsMade) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  const auto before = Snapshot(dir_);
  const Group both[] = {Group::kMembershipDonation, Group::kFundAccounting};
  {
    DataFile mbr(dict::kMbr, dir_);  // another program, adding members
    ASSERT_TRUE(mbr.Open().ok()) << mbr.ErrorText();
    FakeDisplay d;
    const Status st = RunCreation(both, dir_, s, kToday, d);
    EXPECT_EQ(st.code(), kNoAccess);
    ExpectNothingChanged(d, st, "MBR_KOVA.DAT", before, Snapshot(dir_));
    EXPECT_NE(st.text().find("MBR_KOVA.DAT is in use by another program"), std::string::npos) << st.text();
    EXPECT_NE(d.failures[0].advice.find("Leave every KOVA program"), std::string::npos);
    EXPECT_TRUE(d.progress.empty());
    Record r(dict::kMbr);
    for (int i = 1; i <= 20; ++i) {
      ASSERT_TRUE(r.SetNumber("MBR:MEMBER_NO", i).ok());
      std::copy(r.bytes().begin(), r.bytes().end(), mbr.bytes().begin());
      ASSERT_TRUE(mbr.Add().ok()) << mbr.ErrorText();
    }
    ASSERT_TRUE(mbr.Close().ok());
  }
  EXPECT_EQ(CountOf(dict::kMbr, s), 20u) << "the adds that returned success are all there";
  const auto with_members = Snapshot(dir_);
  {
    Replacement other(dir_);  // another run of the creation, at work here
    ASSERT_TRUE(other.Begin().ok());
    FakeDisplay d;
    const Status st = RunCreation(both, dir_, s, kToday, d);
    EXPECT_EQ(st.code(), kNoAccess);
    ExpectNothingChanged(d, st, "", with_members, Snapshot(dir_));
    EXPECT_NE(d.failures[0].advice.find("wait until it has finished"), std::string::npos);
  }
  EXPECT_TRUE(RunBoth(s).ok());
  EXPECT_EQ(CountOf(dict::kMbr, s), 0u);
}

// A program that opens a file while a run replaces it waits, and then opens
// the new file, never the old one that is going.
TEST_F(CreationTest, AnOpenDuringTheRunWaitsAndGetsTheNewFile) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 6, s);
  std::atomic<bool> opened{false};
  uint64_t records = 99;
  std::thread opener;
  const Group both[] = {Group::kMembershipDonation};
  const Status st = RunCreation(both, dir_, s, kToday, display_,
                                [&](const fs::path&, std::span<const FileDecl* const>) {
                                  opener = std::thread([&] {
                                    DataFile f(dict::kMbr, dir_);
                                    if (f.Open().ok()) records = f.Records();
                                    opened = true;
                                  });
                                  // The opener is held until the run is done.
                                  for (int i = 0; i < 200 && !opened; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  EXPECT_FALSE(opened);
                                  return Status::OK();
                                });
  ASSERT_TRUE(st.ok()) << st.text();
  opener.join();
  EXPECT_EQ(records, 0u);
}

// A rename that fails while the new files are put in place is the run's
// failure; the record of the renames stays, every open is refused until the
// cause is gone, and the next open then finishes the renames.
TEST_F(CreationTest, ARenameThatFailsIsReportedAndTheNextOpenFinishes) {
  const Settings s = SettingsOf({});
  ASSERT_TRUE(RunBoth(s).ok());
  AddOne(dict::kMbr, "MBR:MEMBER_NO", 6, s);
  // SEC's key file cannot be replaced: a directory with something in it.
  const fs::path sec_keys = DataFile::FileNames(dict::kSec, dir_).keys;
  fs::remove(sec_keys);
  fs::create_directory(sec_keys);
  std::ofstream(sec_keys / "keep") << "x";

  const Status st = Run(Group::kMembershipDonation, s);
  EXPECT_FALSE(st.ok());
  ASSERT_EQ(display_.failures.size(), 1u);
  EXPECT_TRUE(display_.failures[0].files_changed);
  EXPECT_NE(st.text().find("SEC_KOVA.K"), std::string::npos) << st.text();
  EXPECT_NE(display_.failures[0].advice.find("puts the rest in place"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "REPLACE.NEW"));
  {
    DataFile mbr(dict::kMbr, dir_);
    const Status open = mbr.Open();
    EXPECT_FALSE(open.ok()) << "no file opens while the replacement is unfinished";
    EXPECT_NE(open.text().find("SEC_KOVA.K"), std::string::npos) << open.text();
  }
  fs::remove_all(sec_keys);
  EXPECT_EQ(CountOf(dict::kMbr, s), 0u) << "the open finished the renames: the new, empty file";
  EXPECT_FALSE(fs::exists(dir_ / "REPLACE.NEW"));
  EXPECT_TRUE(FindUser("brax", s, nullptr).ok());
  EXPECT_EQ(ReadControl(s).Number("CTL:CHURCH_NO"), 1);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// A full file system: mounts a small tmpfs when the test may (root), else skips.
TEST_F(CreationTest, AFullFileSystemStopsTheRunAndKeepsTheOldFiles) {
  const kova::testing::SmallDisk disk(dir_ / "small", "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path& mnt = disk.path();

  const Settings s = SettingsOf({});
  FakeDisplay first;
  ASSERT_TRUE(RunGroup(Group::kMembershipDonation, mnt, s, kToday, first).ok());
  ASSERT_TRUE(RunGroup(Group::kFundAccounting, mnt, s, kToday, first).ok());

  // Fill every free block but a few, so that some file of a second run fails.
  disk.Fill();
  struct statvfs v {};
  ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
  ASSERT_LT(v.f_bavail, 2u) << "the file system should be full now";

  // Free one block at a time until a run succeeds; every run that fails
  // must fail cleanly, wherever it fails.
  bool completed = false;
  // The new files are made beside the old ones, so a run needs room for a
  // whole group: past the first blocks, eight are freed at a time.
  for (int freed = 0, step = 0; freed <= 400 && !completed; freed += step) {
    SCOPED_TRACE("blocks freed: " + std::to_string(freed));
    if (step > 0) disk.Free(static_cast<uintmax_t>(step));
    step = freed < 24 ? 1 : 8;
    const auto before = Snapshot(mnt);
    FakeDisplay d;
    Status st = RunGroup(Group::kMembershipDonation, mnt, s, kToday, d);
    if (st.ok()) {
      completed = true;
      EXPECT_TRUE(d.failures.empty());
      DataFile ctl(dict::kCtlMenu, mnt);
      ASSERT_TRUE(ctl.Open(OptionsFor(dict::kCtlMenu, s)).ok()) << ctl.ErrorText();
      EXPECT_EQ(ctl.Records(), 1u);
      EXPECT_EQ(fs::file_size(DataFile::FileNames(dict::kCtl, mnt).data), 1198u);
      continue;
    }
    ExpectNothingChanged(d, st, FailingFile(d), before, Snapshot(mnt));
    EXPECT_TRUE(st.code() == kNoSpace || st.code() == kIo) << st.code() << " " << st.text();
    EXPECT_NE(d.failures[0].reason.text().find("No space left on device"), std::string::npos)
        << d.failures[0].reason.text();
    EXPECT_NE(d.failures[0].advice.find("Free some disk space"), std::string::npos);
  }
  EXPECT_TRUE(completed) << "with room again, the run completes";
}

}  // namespace
}  // namespace kova::dataseed
