// The services around waiting for a key: timer, help, stop and the ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/screen/help.h"
#include "runtime/screen/screen.h"
#include "runtime/term/headless.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

// Gives each test a started run time on a headless terminal with a clock of its own. Idle time is
// queued among the keys in milliseconds, so seconds pass without real waiting, and keys must be
// queued before the call that reads them.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.Start().ok()); }
  HeadlessTerminal term;
  Runtime rt{term};
};

TEST_F(WaitTest, TimerRunsOnlyWhileTheProgramWaitsForAKey) {
  int calls = 0;
  // The second argument is the interval in seconds.
  rt.SetTimer([&] { ++calls; }, 1);
  term.fake_clock().Advance(5000);  // time passes while the program works
  rt.Show(1, 1, "busy");
  EXPECT_EQ(calls, 0);

  term.PushIdle(3500);
  term.PushKey('x');
  EXPECT_EQ(rt.Ask(), 'x');
  EXPECT_EQ(calls, 4);  // at once as the wait starts, then after 1, 2 and 3 seconds

  // Sixty intervals are overdue when the next wait starts, yet the count rises by one, from 4 to
  // 5.
  term.fake_clock().Advance(60000);  // a child program ran for a minute
  term.PushKey('y');
  rt.Ask();
  EXPECT_EQ(calls, 5);  // one call brings it up to date, no burst

  rt.SetTimer(nullptr, 0);
  term.PushIdle(5000);
  term.PushKey('z');
  rt.Ask();
  EXPECT_EQ(calls, 5);
}

TEST_F(WaitTest, WhatTheTimerShowsReachesTheTerminalDuringTheWait) {
  int seconds = 0;
  // Calls at 0, 1 and 2 seconds show 0, 1 and 2, so the last digit left on the screen is 2.
  rt.SetTimer([&] { rt.Show(1, 73, std::to_string(seconds++)); }, 1);
  term.PushIdle(2000);
  term.PushKey('x');
  rt.Ask();
  EXPECT_EQ(term.Row(1).substr(72, 1), "2");
}

TEST_F(WaitTest, ResizeRepaintsAndIsNoKey) {
  // Ask handles the resize itself by presenting again and goes on waiting, so the caller gets the
  // a.
  term.PushKeys({kKeyResize, 'a'});
  const int presents = term.presents();
  EXPECT_EQ(rt.Ask(), 'a');
  EXPECT_GT(term.presents(), presents);
}

// --- help ---

constexpr ScreenSpec kWithTopic{.help = "KOVAMENU"};
constexpr ScreenSpec kNoTopic{};

using kova::testing::TempDir;

TEST_F(WaitTest, F1ShowsTheCurrentScreensTopicAndEscClosesIt) {
  TempDir dir;
  std::string text = ".TOPIC kovamenu\nThe main menu.\n";
  for (int i = 2; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  text += ".TOPIC OTHER\nnot this\n";
  std::ofstream(dir.path() / "kova.hlp") << text;
  rt.SetHelpFile(dir.path() / "KOVA.HLP");  // found whatever the case of its name

  ScreenGuard screen(rt, kWithTopic);
  const Grid before = term.grid();
  term.PushKey(kKeyF1);
  term.PushIdle(1000);
  term.PushKeys({kKeyPgDn, kKeyPgDn});
  term.PushIdle(1000);
  term.PushKeys({kKeyEsc, 'k'});
  // Peek at the window through the timer, which runs while help waits.
  std::vector<std::string> seen;
  // The first entry is taken as the wait starts, before F1 is read. The next one falls in the
  // first idle second, with help open, and the last one after both page downs.
  rt.SetTimer([&] { seen.push_back(term.Row(3) + "|" + term.Row(4)); }, 1);
  EXPECT_EQ(rt.Ask(), 'k');  // F1 and the help keys never reach the program
  EXPECT_EQ(term.grid(), before);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_NE(seen[1].find("Help: KOVAMENU"), std::string::npos);
  EXPECT_NE(seen[1].find("The main menu."), std::string::npos);
  // Two pages down stops at the last page: line 30 is the last body row.
  EXPECT_NE(seen.back().find("line 13"), std::string::npos);
}

TEST_F(WaitTest, NoTopicMissingFileOrMissingTopicShowANoHelpNotice) {
  TempDir dir;
  std::ofstream(dir.path() / "KOVA.HLP") << ".TOPIC INTRO\nhello\n";
  struct Case {
    const char* name;
    const ScreenSpec* screen;
    std::filesystem::path file;
    const char* notice;
  };
  const char* kNone = "No help is available for this screen.";
  const Case cases[] = {
      {"no topic", &kNoTopic, dir.path() / "KOVA.HLP", kNone},
      {"missing file", &kWithTopic, dir.path() / "NONE.HLP", "Help file NONE.HLP not found"},
      {"missing topic", &kWithTopic, dir.path() / "KOVA.HLP", kNone},
      {"no help file named", &kWithTopic, {}, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt.SetHelpFile(c.file);
    ScreenGuard screen(rt, *c.screen);
    const Grid before = term.grid();
    std::string shown;
    // Each call overwrites the text, so what remains is the screen one second into the wait, with
    // the notice up.
    rt.SetTimer([&] { shown = term.Dump(); }, 1);
    term.PushKey(kKeyF1);
    term.PushIdle(1500);
    // The a closes the notice and is used up by it; the b is the first key the program gets.
    term.PushKeys({'a', 'b'});
    EXPECT_EQ(rt.Ask(), 'b');  // any key closes the notice
    // The timer writes to a variable of this pass, so it must be off before the pass ends.
    rt.SetTimer(nullptr, 0);
    EXPECT_NE(shown.find(c.notice), std::string::npos) << shown;
    EXPECT_EQ(term.grid(), before);
  }
}

TEST_F(WaitTest, F1InAStopWindowTellsAboutTheScreenItStoppedAt) {
  TempDir dir;
  std::ofstream(dir.path() / "KOVA.HLP") << ".TOPIC KOVAMENU\nthe menu\n.TOPIC STOP\nthe stop\n";
  rt.SetHelpFile(dir.path() / "KOVA.HLP");
  // A screen with a topic of its own shows that topic even from the stop window; without one, the
  // topic STOP is used.
  for (const ScreenSpec* screen : {&kWithTopic, &kNoTopic}) {
    ScreenGuard guard(rt, *screen);
    std::string shown;
    rt.SetTimer([&] { shown = term.Dump(); }, 1);
    term.PushKey(kKeyF1);
    term.PushIdle(1500);
    // If Esc reached the stop window it would end the whole test process. Enter then closes that
    // window and lets Stop return.
    term.PushKeys({kKeyEsc, kKeyEnter});  // Esc closes the help, not the program
    rt.Stop("stopped");
    rt.SetTimer(nullptr, 0);
    EXPECT_NE(shown.find(screen == &kWithTopic ? "the menu" : "the stop"), std::string::npos)
        << shown;
  }
}

TEST(HelpFile, TopicsAreFoundAsTheFormatSays) {
  // Covers the format's edge cases: blanks around a topic name, CR LF line ends, tabs, blank lines
  // at the end of a topic, a name used twice and a topic without lines.
  const std::string text =
      "# a comment before the first topic\n"
      ".TOPIC  First \r\n"
      "one\r\n"
      "\ttabbed\tto 8\r\n"
      "\r\n"
      "   \r\n"
      ".TOPIC SECOND\n"
      "two\n"
      ".TOPIC first\n"
      "the second FIRST does not count\n"
      ".TOPIC EMPTY\n";
  struct Case {
    const char* name;
    bool found;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"FIRST", true, {"one", "        tabbed  to 8"}},
      {"second", true, {"two"}},
      {"EMPTY", true, {}},
      {"a comment before the first topic", false, {}},
      {"THIRD", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a leftover line to prove that the list is emptied, also when the topic is not
    // found.
    std::vector<std::string> lines{"stale"};
    EXPECT_EQ(FindHelpTopic(text, c.name, &lines), c.found);
    EXPECT_EQ(lines, c.lines);
  }
  TempDir dir;
  std::vector<std::string> lines;
  // A missing directory and a missing file give the same code.
  EXPECT_EQ(ReadHelpTopic(dir.path() / "none" / "KOVA.HLP", "FIRST", &lines).code(), kNoFile);
  EXPECT_EQ(ReadHelpTopic(dir.path() / "KOVA.HLP", "FIRST", &lines).code(), kNoFile);
}

// --- stop and the ends ---

TEST_F(WaitTest, StopShowsItsTextAndEnterGoesOn) {
  const Grid before = term.grid();
  std::string shown;
  rt.SetTimer([&] { shown = term.Dump(); }, 1);
  // The x is ignored: the window is still up for the timer to capture during the idle time that
  // follows.
  term.PushKeys({'x'});
  term.PushIdle(1500);
  term.PushKey(kKeyEnter);
  rt.Stop("Cannot Open CTL_KOVA.DAT");
  EXPECT_NE(shown.find("Cannot Open CTL_KOVA.DAT"), std::string::npos);
  EXPECT_NE(shown.find("Esc: end program     Enter: continue"), std::string::npos);
  EXPECT_EQ(term.grid(), before);
  EXPECT_TRUE(term.running());
}

TEST_F(WaitTest, StopBreaksALongTextAtABlank) {
  std::vector<std::string> rows;
  rt.SetTimer([&] { rows = {term.Row(11), term.Row(12)}; }, 1);
  term.PushIdle(1500);
  term.PushKey(kKeyEnter);
  // The first row ends after does, at 57 characters. Adding not would make 61, more than the 60
  // columns that StopText reads from a row.
  const std::string text = "Cannot Open CTL_KOVA.DAT - Error: the owner password does not open this file";
  rt.Stop(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find(" Cannot Open CTL_KOVA.DAT - Error: the owner password does "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(" not open this file "), std::string::npos) << rows[1];
}

// The text rows of the stop window on `grid`, trimmed and joined by blanks,
// and the number of rows they took.
std::string StopText(const HeadlessTerminal& term, int* rows) {
  std::string joined;
  *rows = 0;
  for (int r = 1; r <= kRows; ++r) {
    const std::string row = term.Row(r);
    // The length test comes first so that index 7 exists. The cast is needed because char may be
    // signed, and 0xBA would then compare as a negative number.
    if (row.size() < 73 || static_cast<uint8_t>(row[7]) != 0xBA) continue;  // a side of the frame
    std::string inner = row.substr(10, 60);
    // On a blank row the search finds nothing and npos erases the whole string. In the next line
    // npos + 1 wraps to 0, which is harmless on an empty string.
    inner.erase(0, inner.find_first_not_of(' '));
    inner.erase(inner.find_last_not_of(' ') + 1);
    // Leaves out the spacing rows and the row that names the keys, so neither is counted as text.
    if (inner.empty() || inner.find("Esc: end program") != std::string::npos) continue;
    joined += (joined.empty() ? "" : " ") + inner;
    ++*rows;
  }
  return joined;
}

TEST_F(WaitTest, StopShowsALongTextWholeInAWindowAsHighAsItNeeds) {
  const std::string text =
      "Cannot Open CTL_KOVA.DAT - Error: the record checks of CTL_KOVA.DAT (CTL_KOVA.T) are "
      "missing or damaged: its records cannot be verified. If its records are known to be good, "
      "\"kovafile rebuild --trust CTL_KOVA.DAT\" accepts them; read section 12 of KOVA.DOC first.";
  std::string shown;
  int rows = 0;
  std::string keys_row;
  // The lambda keeps the text, its row count and the row two below the keys, since the window is
  // gone when Stop returns.
  rt.SetTimer([&] {
    shown = StopText(term, &rows);
    for (int r = 1; r <= kRows; ++r)
      if (term.Row(r).find("Esc: end program     Enter: continue") != std::string::npos)
        keys_row = term.Row(r + 2);
  }, 1);
  const Grid before = term.grid();
  term.PushIdle(1500);
  term.PushKeys({kKeyScreenCancel, kKeyEnter});  // Ctrl-C is ignored here
  rt.Stop(text);
  // Joining the rows with single blanks gives back the text exactly, so no word was cut, lost or
  // repeated at a break.
  EXPECT_EQ(shown, text);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(static_cast<uint8_t>(keys_row[7]), 0xC8) << "the frame closes two rows below the keys";
  EXPECT_EQ(term.grid(), before);
}

TEST_F(WaitTest, StopWithEscEndsTheProgram) {
  // EXPECT_EXIT runs the block in a child process, so the key is queued there and the test itself
  // goes on. The pattern wants an empty stderr, so a Stop that returned would be caught by the
  // line printed after it.
  EXPECT_EXIT(
      {
        term.PushKey(kKeyEsc);
        rt.Stop("fatal");
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST_F(WaitTest, EndProgramRunsItsProcedureStopsTheTerminalAndDoesNotReturn) {
  EXPECT_EXIT(
      {
        rt.EndProgram([&] { std::fprintf(stderr, "ABORT running=%d\n", term.running()); }, 3);
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(3), "ABORT running=1\n$");
}

TEST_F(WaitTest, HangupWhileWaitingEndsTheProgram) {
  EXPECT_EXIT(
      {
        term.PushKey(kKeyHangup);
        rt.Ask();
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST_F(WaitTest, FinishRunsTheClosingProcedureOnceAndGivesTheTerminalBack) {
  int closings = 0;
  rt.SetClosing([&] { ++closings; });
  EXPECT_EQ(rt.Finish(), 0);
  // A second call must do no harm: the closing procedure has run once and the terminal has been
  // stopped once.
  EXPECT_EQ(rt.Finish(), 0);
  EXPECT_EQ(closings, 1);
  EXPECT_FALSE(term.running());
  EXPECT_EQ(term.stops(), 1);
}

TEST_F(WaitTest, RunChildSuspendsAndRepaintsAfterwards) {
  rt.Show(1, 1, "menu");
  const int presents = term.presents();
  // The child's result comes back unchanged. 17 means one suspend had happened before the child
  // ran; 7 would mean none.
  EXPECT_EQ(rt.RunChild([&] { return term.suspends() * 10 + 7; }), 17);
  EXPECT_GT(term.presents(), presents);
  EXPECT_EQ(term.Row(1).substr(0, 4), "menu");
}

}  // namespace
}  // namespace kova
