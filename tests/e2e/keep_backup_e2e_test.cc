// dataseed run over files that hold records, in tmux: after its screen it
// names the archive it kept and the command that restores it, and that
// command gives the old records back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "tests/e2e/initializer_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kDataseed = std::string(KOVA_BIN_DIR) + "/dataseed";
const std::string kKovafile = std::string(KOVA_BIN_DIR) + "/kovafile";

OpenOptions Opts() {
  OpenOptions o;
  o.owner_password = "QUINTAR";
  return o;
}

uint64_t Members(const fs::path& dir) {
  DataFile f(dictionary::kMbr, dir);
  OpenOptions o = Opts();
  o.read_only = true;
  EXPECT_TRUE(f.Open(o).ok()) << f.ErrorText();
  return f.Records();
}

// One run of dataseed answered YES to the membership files; the pane as
// the program left it.
std::string Seed(const fs::path& dir) {
  TmuxSession s;
  std::string error;
  EXPECT_TRUE(s.Start({.program = kDataseed, .cwd = dir.string(), .env = {{"KOVA_OWNER_PASSWORD", "QUINTAR"}}},
                      &error))
      << error;
  EXPECT_TRUE(AnswerInitializer(s, true, false));
  EXPECT_EQ(s.WaitForExit(30000), 0) << s.Capture();
  return s.Capture();
}

TEST(KeepBackupE2E, ReplacedRecordsAreKeptAndTheNamedCommandRestoresThem) {
  const kova::testing::TempDir tmp("kept-e2e");
  const fs::path& data = tmp.path();
  EXPECT_EQ(Seed(data).find("kovafile restore"), std::string::npos);  // nothing to keep yet
  {
    DataFile f(dictionary::kMbr, data);
    ASSERT_TRUE(f.Open(Opts()).ok()) << f.ErrorText();
    for (int i = 1; i <= 3; ++i) {
      f.ClearBuffer();
      ASSERT_TRUE(f.record().SetNumber("MBR:MEMBER_NO", i).ok());
      ASSERT_TRUE(f.Add().ok());
    }
  }
  const std::string pane = Seed(data);
  std::smatch m;
  // One line of the pane, not broken by the terminal.
  const std::regex line("(?:^|\n)Old files kept; to undo: kovafile restore (KOVA-BACKUP-[0-9]{8}-[0-9]{6}\\.tar\\.gz) \\.\n");
  ASSERT_TRUE(std::regex_search(pane, m, line)) << pane;
  EXPECT_TRUE(fs::exists(data / m[1].str()));
  EXPECT_EQ(Members(data), 0u);
  const std::string restore = "cd '" + data.string() + "' && '" + kKovafile + "' restore " + m[1].str() + " . >/dev/null";
  ASSERT_EQ(std::system(restore.c_str()), 0);
  EXPECT_EQ(Members(data), 3u);
}

}  // namespace
}  // namespace kova::e2e
