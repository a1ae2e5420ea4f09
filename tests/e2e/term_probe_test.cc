// The real terminal in tmux, through a small probe program: it draws, answers
// keys, and gives the terminal back on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/e2e/tmux_support.h"

namespace kova::e2e {
namespace {

const std::string kProbe = std::string(KOVA_BIN_DIR) + "/term_probe";

void StartProbe(TmuxSession& s) {
  std::string error;
  ASSERT_TRUE(s.Start({.program = kProbe}, &error)) << error;
  ASSERT_TRUE(s.WaitForText("TERM PROBE")) << s.Capture();
}

TEST(TermProbe, DrawsAnswersKeysAndEndsCleanly) {
  TmuxSession s;
  StartProbe(s);
  const auto lines = s.CaptureLines();
  ASSERT_EQ(lines.size(), 25u) << s.Capture();
  EXPECT_NE(lines[2].find("\u2554\u2550\u2550\u2557 caf\u00e9 \u2591\u2592\u2593"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[24].substr(0, 4), "LAST");
  EXPECT_EQ(lines[24].substr(lines[24].size() - 4), "END!") << "cell 25,80 written without scrolling";
  EXPECT_EQ(s.Query("#{alternate_on}"), "1");
  EXPECT_EQ(s.Query("#{cursor_flag}"), "0");

  static const struct {
    const char* key;
    const char* shows;
  } kKeys[] = {
      {"F1", "KEY 2049"}, {"F2", "KEY 2050"}, {"C-c", "KEY 279"}, {"C-s", "KEY 280"},
      {"Down", "KEY 2101"}, {"Enter", "KEY 13"}, {"y", "KEY 121"},
  };
  for (const auto& k : kKeys) {
    ASSERT_TRUE(s.SendKey(k.key));
    EXPECT_TRUE(s.WaitForText(k.shows)) << k.key << "\n" << s.Capture();
  }
  // Esc alone ends the probe: it must be taken as Esc after the short delay,
  // not held waiting for the rest of a sequence.
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
}

TEST(TermProbe, TerminalRestoredOnEveryWayOut) {
  static const struct {
    const char* how;
    int signal;        // sent from outside, or 0
    const char* key;   // typed, or null
    int status;        // as the shell reports it
  } kWays[] = {
      {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP},
      {"SIGINT from outside", SIGINT, nullptr, 128 + SIGINT},
      {"exit() without Stop", 0, "q", 0},
      {"abort()", 0, "a", 128 + SIGABRT},
  };
  for (const auto& w : kWays) {
    SCOPED_TRACE(w.how);
    TmuxSession s;
    StartProbe(s);
    if (w.signal != 0) {
      ASSERT_TRUE(s.Signal(w.signal));
    } else {
      ASSERT_TRUE(s.SendKey(w.key));
    }
    EXPECT_EQ(s.WaitForExit(), w.status);
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
  }
}

// The harness itself must see a terminal left broken: SIGKILL allows no
// restoring.
TEST(TermProbe, HarnessSeesATerminalLeftBroken) {
  TmuxSession s;
  StartProbe(s);
  ASSERT_TRUE(s.Signal(SIGKILL));
  EXPECT_EQ(s.WaitForExit(), 128 + SIGKILL);
  std::string why;
  EXPECT_FALSE(s.TerminalRestored(&why));
  EXPECT_NE(why.find("alternate screen"), std::string::npos) << why;
  EXPECT_NE(why.find("echo off"), std::string::npos) << why;
}

TEST(TermProbe, TakesTheTerminalBackFromAChild) {
  TmuxSession s;
  StartProbe(s);
  ASSERT_TRUE(s.SendKey("c"));  // the child leaves the terminal raw, cursor hidden, red
  ASSERT_TRUE(s.WaitForText("RESUMED")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("TERM PROBE"));
  EXPECT_EQ(s.Query("#{alternate_on}"), "1");
  ASSERT_TRUE(s.SendKey("F2"));
  EXPECT_TRUE(s.WaitForText("KEY 2050")) << "raw input again after the child";
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
}

TEST(TermProbe, GivesTheTerminalBackWhileStopped) {
  // Under a job-control shell, as from a login shell: the probe has a process
  // group of its own, so SIGTSTP really stops it. The shell continues it
  // once the test has seen the stopped state (the file "go").
  TmuxSession s;
  std::string error;
  ASSERT_TRUE(s.Start({.program = "sh",
                       .args = {"-c",
                                "set -m; \"$0\"; s=$?; if [ $s -eq 148 ]; then "
                                "while [ ! -e go ]; do sleep 0.05; done; fg; s=$?; fi; exit $s",
                                kProbe}},
                      &error))
      << error;
  ASSERT_TRUE(s.WaitForText("TERM PROBE")) << s.Capture();
  ASSERT_TRUE(s.SendKey("z"));
  EXPECT_TRUE(s.WaitForQuery("#{alternate_on}", "0"));
  EXPECT_EQ(s.Query("#{cursor_flag}"), "1");
  { std::ofstream go(s.dir() + "/go"); }
  EXPECT_TRUE(s.WaitForQuery("#{alternate_on}", "1"));
  EXPECT_TRUE(s.WaitForText("TERM PROBE")) << "repainted after going on";
  ASSERT_TRUE(s.SendKey("F2"));
  EXPECT_TRUE(s.WaitForText("KEY 2050")) << "raw input again";
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
}

TEST(TermProbe, StopIgnoredInAnOrphanedGroupKeepsTheTerminal) {
  // Straight under the wrapper the probe's group is orphaned: the kernel
  // drops the stop, and the probe must carry on with its terminal.
  TmuxSession s;
  StartProbe(s);
  ASSERT_TRUE(s.SendKey("z"));
  ASSERT_TRUE(s.SendKey("F2"));
  EXPECT_TRUE(s.WaitForText("KEY 2050")) << s.Capture();
  EXPECT_EQ(s.Query("#{alternate_on}"), "1");
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
}

TEST(TermProbe, AsksToEnlargeASmallTerminalAndComesBack) {
  TmuxSession s;
  StartProbe(s);
  ASSERT_TRUE(s.Resize(60, 20));
  EXPECT_TRUE(s.WaitForText("enlarge the terminal")) << s.Capture();
  EXPECT_EQ(s.Capture().find("TERM PROBE"), std::string::npos);
  ASSERT_TRUE(s.Resize(80, 25));
  EXPECT_TRUE(s.WaitForText("TERM PROBE")) << s.Capture();
  EXPECT_TRUE(s.WaitForTextGone("enlarge"));
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0);
}

}  // namespace
}  // namespace kova::e2e
