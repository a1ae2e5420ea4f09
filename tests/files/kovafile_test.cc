// The kovafile tool, run as an operator would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

namespace dict = kova::dictionary;
using testing::TempDir;

// Runs the kovafile binary through a shell and checks its exit code and printed text against data
// files built with the engine. The fixture makes a one-record encrypted control file in a
// temporary directory, with the password in a configuration file beside it, and closes it before
// the tool opens it from another process. The tests then list, dump, check and rebuild that file,
// provoke errors, and damage a second file of their own.
struct ToolRun {
  int code;
  std::string out;
};

// The env text goes in front of the command, so it may be an assignment or an "env -u NAME"
// prefix. Callers quote paths in args themselves. The code stays -1 if the pipe can't be opened or
// the tool dies by a signal, so a crash never passes for an exit code.
ToolRun Kovafile(const std::string& args, const std::string& env = "") {
  const std::string bin = std::string(KOVA_BIN_DIR) + "/kovafile";
  std::string cmd = env + " '" + bin + "' " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called only after reading to end of file, so the tool is never cut off while writing. The
  // result is a wait status, which must be unpacked to get the exit code.
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class KovafileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(std::string(KOVA_BIN_DIR) + "/kovafile")) GTEST_SKIP() << "kovafile not built";
    DataFile f(dict::kCtl, dir_.path());
    OpenOptions o;
    o.owner_password = "ELSEWHERE";
    ASSERT_TRUE(f.Create(o).ok());
    Record r(dict::kCtl);
    ASSERT_TRUE(r.SetNumber("CTL:CHURCH_NO", 1).ok());
    // The quotes in the name let the dumps show both forms: doubled in CSV, as they are in plain
    // output.
    ASSERT_TRUE(r.SetText("CTL:NAME", "GRACE \"CHAPEL\"").ok());
    // The record's bytes must be in the file's buffer before Add stores them.
    std::copy(r.bytes().begin(), r.bytes().end(), f.bytes().begin());
    ASSERT_TRUE(f.Add().ok());
    ASSERT_TRUE(f.Close().ok());
    // The tool takes the password from the directory's configuration.
    testing::WriteFile(dir_.path() / "KOVA.CFG", "KOVA_OWNER_PASSWORD = ELSEWHERE\n");
    std::filesystem::permissions(dir_.path() / "KOVA.CFG", std::filesystem::perms(0600));
    ctl_ = (dir_.path() / "CTL_KOVA.DAT").string();
  }
  TempDir dir_;
  std::string ctl_;
  // Drops any password inherited from the caller's environment, so that KOVA.CFG has to supply it.
  const std::string no_env_ = "env -u KOVA_OWNER_PASSWORD";
};

TEST_F(KovafileTest, InfoDumpCheckAndRebuild) {
  ToolRun info = Kovafile("info '" + ctl_ + "'", no_env_);
  EXPECT_EQ(info.code, 0) << info.out;
  for (const char* want : {"CTL:CHCKEY1", "owner password, encrypted", "records     1", "free slots  0",
                           "CTL:CURRENT_YEAR LONG     width   4 offset 276"})
    EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;

  ToolRun dump = Kovafile("dump '" + ctl_ + "' --key CTL:CHCKEY1 --csv", no_env_);
  EXPECT_EQ(dump.code, 0) << dump.out;
  EXPECT_EQ(dump.out.substr(0, 33), "\"CTL:CHURCH_NO\",\"CTL:COUNTER\",\"CT");
  // The leading newline ties the match to the start of a row.
  EXPECT_NE(dump.out.find("\n\"1\",\"0\",\"\",\"GRACE \"\"CHAPEL\"\"\""), std::string::npos) << dump.out;
  ToolRun plain = Kovafile("dump '" + ctl_ + "'", no_env_);
  EXPECT_NE(plain.out.find("CTL:NAME = GRACE \"CHAPEL\"\n"), std::string::npos) << plain.out;

  ToolRun check = Kovafile("check '" + ctl_ + "'", no_env_);
  EXPECT_EQ(check.code, 0) << check.out;

  // With the key file gone the check must fail; the rebuild has to restore it from the data file
  // alone.
  std::filesystem::remove(dir_.path() / "CTL_KOVA.K");
  check = Kovafile("check '" + ctl_ + "'", no_env_);
  EXPECT_NE(check.code, 0);
  EXPECT_NE(check.out.find("error 46"), std::string::npos) << check.out;
  ToolRun rebuild = Kovafile("rebuild '" + ctl_ + "'", no_env_);
  EXPECT_EQ(rebuild.code, 0) << rebuild.out;
  check = Kovafile("check '" + ctl_ + "'", no_env_);
  EXPECT_EQ(check.code, 0) << check.out;
}

TEST_F(KovafileTest, ErrorsExitNonZero) {
  // KOVA.CFG still holds the right password, so this failure shows that the environment wins over
  // it.
  ToolRun wrong = Kovafile("info '" + ctl_ + "'", "KOVA_OWNER_PASSWORD=QUINTAR");
  EXPECT_NE(wrong.code, 0);
  EXPECT_NE(wrong.out.find("error 48"), std::string::npos) << wrong.out;
  EXPECT_EQ(Kovafile("dump '" + ctl_ + "' --key CTL:NOKEY", no_env_).code, 1);
  // An unknown command exits with 2, while a command that fails on its file or key exits with 1.
  EXPECT_EQ(Kovafile("frobnicate '" + ctl_ + "'").code, 2);
  EXPECT_EQ(Kovafile("info '" + (dir_.path() / "NONE.DAT").string() + "'").code, 1);
}

// A file the dictionary does not know is read through its stored definitions,
// and a record changed behind the engine's back fails the check.
TEST_F(KovafileTest, UnknownFilesAndDisagreeingKeys) {
  DataFile f(testing::kTst, dir_.path());
  ASSERT_TRUE(f.Create().ok());
  for (int i = 1; i <= 3; ++i) {
    testing::Fill(f, {i, "n" + std::to_string(i), "s"});
    ASSERT_TRUE(f.Add().ok());
  }
  ASSERT_TRUE(f.Close().ok());
  const std::string tst = (dir_.path() / "TST_KOVA.DAT").string();
  ToolRun dump = Kovafile("dump '" + tst + "' --key TST:K_NAME --csv");
  EXPECT_EQ(dump.code, 0) << dump.out;
  EXPECT_NE(dump.out.find("\"2\",\"n2\",\"s\""), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("\"TST:NOTE\""), std::string::npos) << dump.out;
  // Passing here first means the later failure comes from the edited byte.
  EXPECT_EQ(Kovafile("check '" + tst + "'").code, 0);

  // Change one record behind the keys' back: its NAME no longer matches K_NAME.
  std::string data = testing::ReadFile(tst);
  // This comes to 372, so slot1 is 404 and the byte changed is 414. The file keeps its length.
  const size_t start = 85 + 6 * 27 + 5 * 25;
  const size_t slot1 = start + 32;
  data[slot1 + 5 + 4 + 1] = 'X';
  testing::WriteFile(tst, data);
  ToolRun check = Kovafile("check '" + tst + "'");
  EXPECT_EQ(check.code, 1) << check.out;  // the frame check finds the change
  EXPECT_NE(check.out.find("record 1 of TST_KOVA.DAT is damaged"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace kova
