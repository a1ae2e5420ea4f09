// build/bin/dataseed in tmux at 80x25, typed at as an operator would.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/initializer_support.h"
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
  for (int at = 0; at < 3; ++at) {  // the fund menu, the pause, the last chance
    SCOPED_TRACE(at);
    TmuxSession s;
    StartDataseed(s);
    ASSERT_TRUE(AnswerQuestion(s, {"y"}, kMembershipQuestion, Answered(true)));
    if (at >= 1) {
      ASSERT_TRUE(AnswerQuestion(s, {"n"}, kFundQuestion, Answered(false)));
    }
    if (at == 2) {
      ASSERT_TRUE(s.SendKey("Enter"));
      ASSERT_TRUE(s.WaitForText("LAST CHANCE!!! ESC to cancel")) << s.Capture();
    }
    ASSERT_TRUE(s.SendKey("Escape"));
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
    EXPECT_EQ(DataFiles(s.dir()), 0);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why;
  }
}

TEST(DataseedE2E, AnswersDecideWhatIsCreated) {
  struct Case {
    std::vector<std::string> membership_keys;
    bool membership, fund;
    int files;
  };
  const Case cases[] = {
      {{"n"}, false, false, 0},
      {{"Right", "Enter"}, false, true, 6},  // the bar moved to NO and chosen
      {{"y"}, true, true, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    TmuxSession s;
    StartDataseed(s);
    ASSERT_TRUE(AnswerQuestion(s, c.membership_keys, kMembershipQuestion, Answered(c.membership)));
    ASSERT_TRUE(AnswerQuestion(s, {c.fund ? "y" : "n"}, kFundQuestion, Answered(c.fund)));
    ASSERT_TRUE(s.SendKey("x"));
    ASSERT_TRUE(s.WaitForText("LAST CHANCE!!!")) << s.Capture();
    ASSERT_TRUE(s.SendKey("x"));
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
    EXPECT_EQ(DataFiles(s.dir()), c.files);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why;
  }
}

// Keys typed before the program showed its screen (here: waiting in the
// terminal while a shell still read its line) never answer its questions.
TEST(DataseedE2E, KeysTypedBeforeTheScreenAreDropped) {
  TmuxSession s;
  std::string error;
  ASSERT_TRUE(s.Start({.program = "sh", .args = {"-c", "read go; exec \"$0\"", kDataseed}}, &error)) << error;
  // One write: the shell's line, then what the operator typed ahead.
  ASSERT_TRUE(s.SendKeys({"g", "o", "Enter", "y", "y", "Enter", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Initial File Creation Program")) << s.Capture();
  ASSERT_TRUE(s.WaitForLineWith(kMembershipQuestion, "     YES NO")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  EXPECT_EQ(DataFiles(s.dir()), 0) << "the keys typed ahead replaced the files";
}

// A creation that fails shows the real file, the whole reason and what to
// do, waits for the key it asks for, and ends with exit code 1.
TEST(DataseedE2E, AFailedCreationIsShownWholeAndWaitsForAKey) {
  TmuxSession s;
  const fs::path mbr = fs::path(s.dir()) / "MBR_KOVA.DAT";
  fs::create_directory(mbr);  // a directory where a data file should be
  StartDataseed(s);
  ASSERT_TRUE(AnswerInitializer(s, true, false));
  ASSERT_TRUE(s.WaitForText("Press any key")) << s.Capture();
  const std::string shown = s.Capture();
  EXPECT_NE(shown.find("FILE CREATION FAILED"), std::string::npos) << shown;
  EXPECT_NE(shown.find("MBR_KOVA.DAT could not be created:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("MBR_KOVA.DAT is not a plain file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("No data file was changed"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('~'), std::string::npos) << shown;
  EXPECT_FALSE(s.HasExited());
  ASSERT_TRUE(s.SendKey("q"));
  EXPECT_EQ(s.WaitForExit(), 1) << s.Capture();
  EXPECT_EQ(DataFiles(s.dir()), 1);  // the directory alone
  EXPECT_TRUE(fs::is_directory(mbr));
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why;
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
