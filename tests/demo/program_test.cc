// demo1 and demo2 as programs: the same seed and day give the same records
// (compared through kovafile dump, since the control file is enciphered
// with a fresh salt each time), files that hold records are replaced only
// when the operator says so, and neither program touches the other's files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "dataseed/creation.h"
#include "dictionary/dictionary.h"
#include "tests/demo/fixture.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;
namespace fs = std::filesystem;

struct Result {
  // Stays -1 when the pipe cannot be opened or the shell did not exit normally; real exit statuses
  // are never negative.
  int code = -1;
  std::string out;  // standard output and error together
};

// Runs a program of the build in `dir` with no terminal: standard input
// from /dev/null, output to a pipe.
Result RunIn(const fs::path& dir, const std::string& command) {
  // The cd comes first so that relative file names fall in `dir`, and && keeps the program from
  // running elsewhere if the cd fails.
  const std::string line = "cd '" + dir.string() + "' && " KOVA_BIN_DIR "/" + command + " </dev/null 2>&1";
  Result r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Output is read to its end before this waits; a program with more output than the pipe holds
  // would otherwise block on its write and never exit.
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Joins the outputs in list order, so two directories are comparable only when dumped with the
// same list.
std::string Dumps(const fs::path& dir, std::span<const FileDecl* const> files) {
  std::string all;
  for (const FileDecl* f : files) {
    const Result r = RunIn(dir, "kovafile dump " + std::string(f->file_name));
    EXPECT_EQ(r.code, 0) << f->file_name << ": " << r.out;
    all += r.out;
  }
  return all;
}

// Matches by the name before the first dot, so companions with another extension count too:
// ACCT_GL.DAT gives the stem ACCT_GL and takes every ACCT_GL.* file. The dot added to the stem
// keeps out longer names that merely start alike.
std::map<std::string, std::string> Bytes(const fs::path& dir, std::span<const FileDecl* const> files) {
  std::map<std::string, std::string> out;
  const auto snap = testing::Snapshot(dir);
  for (const FileDecl* f : files) {
    const std::string stem(f->file_name.substr(0, f->file_name.find('.')));
    for (const auto& [name, bytes] : snap)
      if (name.rfind(stem + ".", 0) == 0) out[name] = bytes;
  }
  return out;
}

constexpr std::array<const FileDecl*, 1> kMembers{&dict::kMbr};
constexpr const char* kChurch = " --seed 5 --today 2026-06-14 --families 30";

// Directories a and b are built alike and c with seed 6 instead of 5; the last check shows that
// the seed really changes the members.
TEST(DemoProgram, TheSameSeedAndDayGiveTheSameRecords) {
  testing::TempDir a, b, c;
  for (const auto* d : {&a, &b}) {
    ASSERT_EQ(RunIn(d->path(), std::string("demo1") + kChurch).code, 0);
    ASSERT_EQ(RunIn(d->path(), std::string("demo2") + kChurch).code, 0);
  }
  ASSERT_EQ(RunIn(c.path(), "demo1 --seed 6 --today 2026-06-14 --families 30").code, 0);
  const std::string dump = Dumps(a.path(), dict::AllFiles());
  EXPECT_EQ(dump, Dumps(b.path(), dict::AllFiles()));
  // Keeps the comparison above from passing on two dumps that are equal only because both are
  // empty.
  EXPECT_NE(dump.find("Sample Church of KOVA"), std::string::npos);
  EXPECT_NE(Dumps(a.path(), kMembers), Dumps(c.path(), kMembers))
      << "another seed, another church";
}

TEST(DemoProgram, FilesThatHoldRecordsAreReplacedOnlyWithReplace) {
  testing::TempDir d;
  ASSERT_EQ(RunIn(d.path(), std::string("demo1") + kChurch).code, 0);
  ASSERT_EQ(RunIn(d.path(), std::string("demo2") + kChurch).code, 0);
  const auto before = testing::Snapshot(d.path());

  for (const char* program : {"demo1", "demo2"}) {
    SCOPED_TRACE(program);
    const Result r = RunIn(d.path(), std::string(program) + " --seed 9");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("--replace"), std::string::npos) << r.out;
    EXPECT_EQ(testing::Snapshot(d.path()), before) << "nothing is changed without --replace";
  }

  // Both baselines must be taken before demo1 runs again: the ledger as bytes, since it may not
  // change at all, the members as records, since those must differ.
  const auto ledger = Bytes(d.path(), dict::kFundAccountingFiles);
  const std::string members = Dumps(d.path(), kMembers);
  const Result r = RunIn(d.path(), "demo1 --replace --seed 9 --today 2026-06-14 --families 30");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(Dumps(d.path(), kMembers), members);
  EXPECT_EQ(Bytes(d.path(), dict::kFundAccountingFiles), ledger) << "demo1 never touches the ledger";

  // Taken after demo1 replaced the membership, so the new files are the baseline for demo2.
  const auto kova = Bytes(d.path(), dict::kMembershipDonationFiles);
  ASSERT_EQ(RunIn(d.path(), "demo2 --replace --seed 9").code, 0);
  EXPECT_EQ(Bytes(d.path(), dict::kMembershipDonationFiles), kova) << "demo2 never touches the membership";
}

TEST(DemoProgram, AFileInUseByAnotherProgramStopsTheBuildAndNothingChanges) {
  testing::TempDir d;
  ASSERT_EQ(RunIn(d.path(), std::string("demo1") + kChurch).code, 0);
  const auto before = testing::Snapshot(d.path());
  // Stays open until the test ends, so the file is still held while demo1 runs. With --replace
  // given, the refusal can't come from the records it holds.
  DataFile open_here(dict::kTrn, d.path());  // this test is the other program
  ASSERT_TRUE(open_here.Open().ok()) << open_here.ErrorText();
  const Result r = RunIn(d.path(), "demo1 --replace --seed 2");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("in use by another program"), std::string::npos) << r.out;
  EXPECT_EQ(testing::Snapshot(d.path()), before);
}

TEST(DemoProgram, EmptyFilesAreBuiltOverWithoutAsking) {
  testing::TempDir d;
  struct : dataseed::CreationDisplay {
    void SetProgressLine(std::string_view) override {}
    void ShowFailure(const dataseed::CreationFailure&) override {}
  } display;
  ASSERT_TRUE(dataseed::RunGroup(dataseed::Group::kFundAccounting, d.path(), testing::DefaultSettings(),
                                 {2026, 6, 14, 9, 0, 0}, display).ok());
  // Without --replace, exit code 0 shows that files holding no records do not cause the refusal
  // with code 3.
  const Result r = RunIn(d.path(), "demo2 --today 2026-06-14");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_GT(testing::ReadRows(dict::kTran, d.path()).size(), 100u);
}

TEST(DemoProgram, BadArgumentsChangeNothing) {
  testing::TempDir d;
  // Each case pairs arguments with a piece of the message they must produce; 2026-02-30 has the
  // right form but is no calendar day.
  const struct { const char* args; const char* says; } cases[] = {
      {"--families 40000", "32767"},
      {"--families 0", "32767"},
      {"--today 2026-02-30", "YYYY-MM-DD"},
      {"--seed", "whole number"},
      {"--colour blue", "unknown argument"},
  };
  for (const auto& c : cases) {
    const Result r = RunIn(d.path(), std::string("demo1 ") + c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  // The runs share one directory, so a single look at the end covers every case.
  EXPECT_TRUE(fs::is_empty(d.path()));
}

}  // namespace
}  // namespace kova::demo
