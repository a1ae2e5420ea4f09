// The sample church as a newcomer meets it: `make run`'s script on a fresh
// directory makes the church and reaches its main menu; demo1 over files
// that hold records asks on the terminal before it replaces anything; a
// large church shows how far it has got.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/e2e/main_menu_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the demo programs in tmux the way a person would: start one, wait for text on the screen,
// answer with keys, then check its exit status and the files it left behind. Every test works in a
// temporary directory of its own, so what is on disk at the end came from that test alone. The
// second test is the one that depends on order, since it first needs records that a later run can
// ask about.
class DemoE2E : public ::testing::Test {
 protected:
  const kova::testing::TempDir tmp_{"demo-e2e"};
  const fs::path root_ = tmp_.path();
};

TEST_F(DemoE2E, MakeRunReachesTheMainMenuOfTheSampleChurch) {
  TmuxSession s;
  std::string error;
  // The script gets the build directory, the parent of the bin directory, and the name "demo",
  // which is relative to root_; hence the checks under root_/demo.
  const std::string build = fs::path(KOVA_BIN_DIR).parent_path().string();
  ASSERT_TRUE(s.Start({.program = "/bin/bash",
                       .args = {std::string(KOVA_SOURCE_DIR) + "/scripts/run-demo.sh", build, "demo"},
                       .cwd = root_.string()},
                      &error))
      << error;
  ASSERT_TRUE(WaitForMainMenu(s, 60000)) << s.Capture();
  const auto lines = s.CaptureLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Sample Church of KOVA"), std::string::npos) << lines[0];
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  EXPECT_TRUE(fs::exists(root_ / "demo" / "ACCT_GL.DAT")) << "demo2 ran too";
  EXPECT_TRUE(fs::exists(root_ / "demo" / "KOVA.DOC"));
}

TEST_F(DemoE2E, OverRecordsDemo1ListsThemAndAsksOnTheTerminal) {
  const std::string demo1 = std::string(KOVA_BIN_DIR) + "/demo1";
  ASSERT_EQ(std::system(("cd '" + root_.string() + "' && " + demo1 + " --families 20 >/dev/null").c_str()), 0);
  // The size with 20 families is the baseline for both answers below.
  const auto size = fs::file_size(root_ / "MBR_KOVA.DAT");
  // "no" has to come first: it must leave the 20 families in place, so that "YES" still meets
  // records to ask about.
  for (const char* answer : {"no", "YES"}) {
    SCOPED_TRACE(answer);
    TmuxSession s;
    std::string error;
    ASSERT_TRUE(s.Start({.program = demo1, .args = {"--families", "30"}, .cwd = root_.string()}, &error)) << error;
    ASSERT_TRUE(s.WaitForText("Type YES to replace them")) << s.Capture();
    EXPECT_TRUE(s.WaitForText("MBR_KOVA.DAT")) << s.Capture();
    ASSERT_TRUE(s.SendText(answer));
    ASSERT_TRUE(s.SendKey("Enter"));
    // Refusing ends with status 3, so a caller can tell it from a finished run, which ends with 0.
    EXPECT_EQ(s.WaitForExit(30000), answer[0] == 'n' ? 3 : 0) << s.Capture();
    if (answer[0] == 'n') {
      EXPECT_EQ(fs::file_size(root_ / "MBR_KOVA.DAT"), size) << "nothing replaced";
    }
  }
  EXPECT_NE(fs::file_size(root_ / "MBR_KOVA.DAT"), size) << "30 families replaced the 20";
}

TEST_F(DemoE2E, ALargeChurchShowsItsProgressOnTheTerminal) {
  TmuxSession s;
  std::string error;
  ASSERT_TRUE(s.Start({.program = std::string(KOVA_BIN_DIR) + "/demo1", .args = {"--families", "1500"},
                       .cwd = root_.string()},
                      &error))
      << error;
  // The text leaves out the running count, so it matches whichever count is on the screen at that
  // moment.
  EXPECT_TRUE(s.WaitForText("of 1500 families (", 60000)) << s.Capture();
  EXPECT_EQ(s.WaitForExit(120000), 0) << s.Capture();
  EXPECT_TRUE(s.WaitForText("1500 of 1500 families (100%)")) << s.Capture();
}

}  // namespace
}  // namespace kova::e2e
