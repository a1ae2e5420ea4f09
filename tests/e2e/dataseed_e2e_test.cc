// build/bin/dataseed in tmux at 80x25, typed at as an operator would.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/tmux_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDataseed = std::string(KOVA_BIN_DIR) + "/dataseed";

void StartDataseed(TmuxSession& s) {
  std::string error;
  // A UTF-8 locale, so the frame is drawn in box characters.
  ASSERT_TRUE(s.Start({.program = kDataseed, .env = {{"LC_ALL", "C.UTF-8"}}}, &error)) << error;
  ASSERT_TRUE(s.WaitForText("Initial File Creation Program")) << s.Capture();
}

int DataFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".DAT") ++n;
  return n;
}

TEST(DataseedE2E, ShowsTheScreenAndEscEndsItAtOnce) {
  TmuxSession s;
  StartDataseed(s);
  const auto lines = s.CaptureLines();
  ASSERT_EQ(lines.size(), 25u) << s.Capture();
  EXPECT_EQ(lines[0].substr(0, 3), "\u2554");  // the double frame, drawn as Unicode
  EXPECT_NE(lines[0].find("\u2557"), std::string::npos);
  EXPECT_NE(lines[14].find("Create Membership and Donation Files?"), std::string::npos);
  EXPECT_NE(lines[14].find("YES NO"), std::string::npos);
  EXPECT_NE(lines[18].find("Press ESC to cancel - any other key to continue"), std::string::npos);
  EXPECT_NE(lines[23].find("KOVA Church Administration - Manual in KOVA.DOC."), std::string::npos);
  EXPECT_EQ(s.Query("#{alternate_on}"), "1");
  EXPECT_EQ(s.Query("#{cursor_flag}"), "0");

  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(3000), 0) << s.Capture();
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
  EXPECT_EQ(DataFiles(s.dir()), 0);
}

TEST(DataseedE2E, EscWhereverOfferedCreatesNothing) {
  const std::vector<std::vector<std::string>> ways = {
      {"y", "Escape"},                 // on the fund menu
      {"y", "n", "Escape"},            // on the pause field
      {"y", "y", "Enter", "Escape"},   // at the last chance
  };
  for (const auto& keys : ways) {
    SCOPED_TRACE(keys.size());
    TmuxSession s;
    StartDataseed(s);
    for (size_t i = 0; i + 1 < keys.size(); ++i) ASSERT_TRUE(s.SendKey(keys[i]));
    if (keys.size() == 4) {
      ASSERT_TRUE(s.WaitForText("LAST CHANCE!!! ESC to cancel")) << s.Capture();
    }
    ASSERT_TRUE(s.SendKey(keys.back()));
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
    EXPECT_EQ(DataFiles(s.dir()), 0);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why;
  }
}

TEST(DataseedE2E, AnswersDecideWhatIsCreated) {
  struct Case {
    std::vector<std::string> keys;
    int files;
  };
  const Case cases[] = {
      {{"n", "n", "Enter", "Enter"}, 0},
      {{"Right", "Enter", "y", "x", "x"}, 6},
      {{"y", "y", "Enter", "Enter"}, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    TmuxSession s;
    StartDataseed(s);
    ASSERT_TRUE(s.SendKeys(c.keys));
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
    EXPECT_EQ(DataFiles(s.dir()), c.files);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why;
  }
}

TEST(DataseedE2E, F1ShowsANoHelpNoticeThatAnyKeyCloses) {
  TmuxSession s;
  StartDataseed(s);
  ASSERT_TRUE(s.SendKey("F1"));
  ASSERT_TRUE(s.WaitForText("No help is available for this screen.")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));  // closes the notice, does not end the program
  ASSERT_TRUE(s.WaitForTextGone("No help is available")) << s.Capture();
  EXPECT_FALSE(s.HasExited());
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
}

TEST(DataseedE2E, TerminalRestoredWhenKilled) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TmuxSession s;
    StartDataseed(s);
    ASSERT_TRUE(s.Signal(sig));
    EXPECT_EQ(s.WaitForExit(), 128 + sig);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
    EXPECT_EQ(DataFiles(s.dir()), 0);
  }
}

}  // namespace
}  // namespace kova::e2e
