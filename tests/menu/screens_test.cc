// Each screen of the menu program, opened on a headless display and compared
// cell by cell with its layout table.
#include <gtest/gtest.h>

#include <set>

#include "menu/screens.h"
#include "runtime/screen/help.h"
#include "menu_support.h"
#include "runtime/screen/screen.h"
#include "runtime/term/headless.h"

namespace kova::menu {
namespace {
using testing::Cells;
using testing::Ch;
using testing::CompareScreen;
using testing::Rep;

// GoogleTest builds a new fixture for each test, so no screen left open by one test shows on
// another's display. The terminal is declared before the run time because the run time is
// constructed over it and must be destroyed first.
class ScreensTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no screen is opened on a run time
  // that did not start.
  void SetUp() override { ASSERT_TRUE(rt_.Start().ok()); }
  HeadlessTerminal term_;
  Runtime rt_{term_};
};

// The two message screens share their frame's form and the contact lines,
// each centred between the frame's sides (columns 7 to 75).
std::vector<Cells> MessageBox(int top, int bottom, const std::vector<int>& contact_rows) {
  std::vector<Cells> t;
  // The blanks come first and the frame and texts later, over the same cells. The table relies on
  // the later entry standing for a cell listed twice, so the fill must stay ahead of the rest.
  for (int r = top; r <= bottom; ++r) t.push_back({r, 5, Rep(' ', 72), 0x4E});
  t.push_back({top, 6, Ch(0xC9) + Rep(0xCD, 69) + Ch(0xBB), 0x4E});
  for (int r = top + 1; r < bottom; ++r) {
    t.push_back({r, 6, Ch(0xBA), 0x4E});
    t.push_back({r, 76, Ch(0xBA), 0x4E});
  }
  t.push_back({bottom, 6, Ch(0xC8) + Rep(0xCD, 69) + Ch(0xBC), 0x4E});
  // Row i of contact_rows takes line i of kContactLines, so a caller may pass no more rows than
  // there are lines. A gap in the row numbers leaves a blank row.
  for (size_t i = 0; i < contact_rows.size(); ++i) {
    std::string_view line = kContactLines[i];
    // These are EXPECT and not ASSERT because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), 69u);
    // Integer division leaves the odd blank on the right: a line of 20 characters gives 7 + 49 / 2
    // = 31 and fills columns 31 to 50.
    t.push_back({contact_rows[i], 7 + (69 - static_cast<int>(line.size())) / 2, std::string(line),
                 0x4E});
  }
  return t;
}

TEST_F(ScreensTest, MissingFilesScreen) {
  rt_.OpenScreen(kMissingFilesScreen);
  std::vector<Cells> t = MessageBox(1, 25, {18, 19, 20, 21, 22});
  // The rows passed over, 6 and 12, keep the blanks that MessageBox has already listed for them.
  const std::pair<int, const char*> texts[] = {
      {2, "One or more files required to run KOVA have not been created. In"},
      {3, "order to quickly evaluating KOVA, a \"sample church\" is included."},
      {4, "Install the sample data by running DEMO1.EXE and DEMO2.EXE."},
      {5, "By doing this, you will quickly become familiar with the software."},
      {7, "Prior to entering actual data and \"going live\" with the system,"},
      {8, "the sample church data must be purged.  Run DATASEED.EXE to create"},
      {9, "empty data files.  See chapter 11 of the user's reference manual"},
      {10, "for more information on live implementation before building your"},
      {11, "actual data files."},
      {13, "KOVA compares with commercial church management systems costing"},
      {14, "several thousand dollars.  This is not a demo copy, but a fully"},
      {15, "functional church management system. If you do not appear to have"},
      {16, "the entire system or if you require additional assistance,"},
      {17, "please contact:"},
  };
  for (auto [row, text] : texts) t.push_back({row, 9, text, 0x4E});
  t.push_back({24, 30, "PRESS ANY KEY TO QUIT", 0x4E});
  EXPECT_EQ(CompareScreen(rt_.display(), {1, 1, 25, 80, 0x07}, t), 0);
  EXPECT_EQ(kMissingFilesScreen.help, "MISSINGFILES");
  // With no fields, the screen itself takes no key; the wait that its last line speaks of has to
  // come from the code that opens it.
  EXPECT_TRUE(kMissingFilesScreen.fields.empty());
}

TEST_F(ScreensTest, OldVersionScreen) {
  rt_.OpenScreen(kOldVersionScreen);
  // This box covers only rows 3 to 22, but the comparison below takes in the whole display, so
  // anything drawn above or below the box is caught too. Row 16 separates the third contact line
  // from the fourth.
  std::vector<Cells> t = MessageBox(3, 22, {13, 14, 15, 17, 18});
  const std::pair<int, const char*> texts[] = {
      {5, "The system has detected data files from a version of KOVA"},
      {6, "earlier than 3.2.  These files must be converted before"},
      {7, "proceeding.  If you are upgrading from an earlier version,"},
      {8, "please see the conversion information included with your"},
      {9, "upgrade package."},
      {11, "For additional assistance, contact:"},
  };
  for (auto [row, text] : texts) t.push_back({row, 12, text, 0x4E});
  t.push_back({20, 30, "PRESS ANY KEY TO QUIT", 0x4E});
  EXPECT_EQ(CompareScreen(rt_.display(), {1, 1, 25, 80, 0x07}, t), 0);
}

TEST_F(ScreensTest, FailureWindowWithItsMessage) {
  Screen& w = rt_.OpenScreen(kFailWindow);
  // The text is 49 characters and is stored without padding. The table expects it at the left of a
  // field of 60 with 11 blanks after it: storing does not centre, so a caller wanting a centred
  // message must pass it already padded.
  w.Store(kFailMessageVar, "The program you are attempting to load is missing");
  std::vector<Cells> t{
      {1, 1, Ch(0xC9) + Rep(0xCD, 64) + Ch(0xBB), 0x4F},
      {8, 1, Ch(0xC8) + Rep(0xCD, 64) + Ch(0xBC), 0x4F},
      {2, 4, "The program you are attempting to load is missing" + Rep(' ', 11), 0x4F},
      {4, 10, "See the user's manual for additional information.", 0x4F},
      {6, 22, "Press Any Key To Continue", 0x70},
  };
  // Rows and columns count from the window's own corner. With 8 rows and 66 columns, centring puts
  // that corner at display row 9, column 8, so the message at row 2, column 4 appears at row 10,
  // column 11.
  for (int r = 2; r <= 7; ++r) {
    t.push_back({r, 1, Ch(0xBA), 0x4F});
    t.push_back({r, 66, Ch(0xBA), 0x4F});
  }
  // Placed by the run time; the window is centred on the display.
  EXPECT_EQ(CompareScreen(rt_.display(), {9, 8, 8, 66, 0x4F}, t), 0);
  // The size is asserted first because the next line reads element 0.
  ASSERT_EQ(kFailWindow.fields.size(), 1u);
  EXPECT_EQ(kFailWindow.fields[0].kind, Field::kPause);
}

TEST_F(ScreensTest, IntroductionScreen) {
  rt_.OpenScreen(kIntroScreen);
  std::vector<Cells> t{
      {1, 1, Ch(0xD5) + Rep(0xCD, 14) + Ch(0xB5), 0x07},
      {1, 17, Rep(' ', 15) + "KOVA  Version 3.2" + Rep(' ', 16), 0x0E},
      {1, 65, Ch(0xC6) + Rep(0xCD, 14) + Ch(0xB8), 0x07},
      {3, 51, Rep(' ', 26), 0x30},
      {4, 51, Rep(' ', 26), 0x30}, {5, 51, Rep(' ', 26), 0x30}, {6, 51, Rep(' ', 26), 0x30},
      {7, 51, Rep(' ', 26), 0x30}, {8, 51, Rep(' ', 26), 0x30}, {9, 51, Rep(' ', 26), 0x30},
      {10, 52, Rep(0xB1, 26), 0x08},
      {12, 3, Ch(0xDA) + Rep(0xC4, 35) + Ch(0xBF), 0x0C},
      {19, 3, Ch(0xC0) + Rep(0xC4, 35) + Ch(0xD9), 0x0C},
      {13, 6, "Professional Church Management", 0x0C},
      {14, 8, "Software System Featuring:", 0x0C},
      {15, 5, "o Membership", 0x0C}, {15, 23, "o Donations", 0x0C},
      {16, 5, "o Visitation", 0x0C}, {16, 23, "o Attendance", 0x0C},
      {17, 5, "o Fund Accounting", 0x0C}, {17, 23, "o Set Up Module", 0x0C},
      {18, 5, "o Menu Driven", 0x0C}, {18, 23, "o On-line Help", 0x0C},
      {21, 5, "IMPORTANT - CONFIG.SYS must have a value of \"FILES = 40\" (or greater).", 0x07},
      {25, 1, Ch(0xD4) + Rep(0xCD, 12) + Ch(0xB5), 0x07},
      {25, 67, Ch(0xC6) + Rep(0xCD, 12) + Ch(0xBE), 0x07},
  };
  for (int r = 2; r <= 24; ++r) {
    t.push_back({r, 1, Ch(0xB3), 0x07});
    t.push_back({r, 80, Ch(0xB3), 0x07});
  }
  // The shadow lies one row down and one column right of the panel in rows 3 to 9, columns 51 to
  // 76. It therefore starts at row 4 in column 77, and at column 52 in row 10.
  for (int r = 4; r <= 9; ++r) t.push_back({r, 77, Ch(0xB1), 0x08});
  for (int r = 13; r <= 18; ++r) {
    t.push_back({r, 3, Ch(0xB3), 0x0C});
    t.push_back({r, 39, Ch(0xB3), 0x0C});
  }
  for (int i = 0; i < 5; ++i) {
    // The text starts at column 54, so 20 characters end at column 73 and leave three blank
    // columns of the panel on either side.
    ASSERT_LE(kIntroContactLines[static_cast<size_t>(i)].size(), 20u);
    t.push_back({4 + i, 54, std::string(kIntroContactLines[static_cast<size_t>(i)]), 0x30});
  }
  // The logo: whatever the drawing, rows 3 to 9 and columns 5 to 47 in 0x03,
  // holding only the listed box characters and blanks, on every row.
  const std::set<uint8_t> box{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 0xC2, 0xC1};
  for (int r = 3; r <= 9; ++r) {
    int drawn = 0;
    for (int c = 5; c <= 47; ++c) {
      Cell cell = At(rt_.display(), r, c);
      // The expected character is copied from the display itself, so for this area the final
      // comparison can only fail on the attribute. The drawing is held to its rules by the two
      // expectations in this loop instead.
      t.push_back({r, c, Ch(cell.ch), 0x03});
      if (cell.ch == ' ') continue;
      ++drawn;
      EXPECT_TRUE(box.count(cell.ch)) << "logo row " << r << " col " << c;
    }
    // At least five drawn cells are wanted on each row; without this a logo area left wholly blank
    // would pass.
    EXPECT_GT(drawn, 4) << "logo row " << r;
  }
  EXPECT_EQ(CompareScreen(rt_.display(), {1, 1, 25, 80, 0x07}, t), 0);
  EXPECT_EQ(kIntroScreen.help, "INTRO");
}

TEST_F(ScreensTest, MainMenuWithItsLines) {
  Screen& m = rt_.OpenScreen(kMainMenuScreen);
  // Both lines are stored at their full widths, 50 and 48 characters, with the centring already in
  // the text. They fill columns 16 to 65 of row 1 and 17 to 64 of row 25.
  m.Store(kChurchLineVar, "              Your Church Name Here               ");
  m.Store(kNoticeLineVar, "KOVA Church Administration - Manual in KOVA.DOC.");
  std::vector<Cells> t{
      {1, 1, Rep(' ', 14), 0x0F},
      {1, 16, "              Your Church Name Here               ", 0x0E},
      {1, 66, Rep(' ', 15), 0x0F},
      {2, 1, Ch(0xD5) + Rep(0xCD, 78) + Ch(0xB8), 0x07},
      {3, 3, "K O V A", 0x0F},
      {3, 32, "M A I N   M E N U   ", 0x0F},
      {3, 68, "Version 3.2", 0x0F},
      {4, 1, Ch(0xC6) + Rep(0xCD, 78) + Ch(0xB5), 0x07},
      {23, 2, " F2 - Print/View Manual", 0x0E},
      {24, 1, Ch(0xD4) + Rep(0xCD, 78) + Ch(0xBE), 0x07},
      {25, 3, "F1 - Help", 0x0F},
      {25, 17, "KOVA Church Administration - Manual in KOVA.DOC.", 0x0E},
  };
  // Rows 2, 4 and 24 are left out because their ends are corner or joining characters, which a
  // plain side listed later would replace.
  for (int r : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}) {
    t.push_back({r, 1, Ch(0xB3), 0x07});
    t.push_back({r, 80, Ch(0xB3), 0x07});
  }
  const char* items[] = {"A) Membership",  "B) Donations",       "C) Fund Accounting",
                         "D) Attendance",  "E) Visitation",      "F) Customize Setup",
                         "G) Additional Reports"};
  // The items stand on every second row, 6 to 18; C) is i = 2, on row 10. All are expected in
  // 0x07, the first included: opening the screen does not yet put the bar on an item.
  for (int i = 0; i < 7; ++i) t.push_back({6 + 2 * i, 31, items[i], 0x07});
  EXPECT_EQ(CompareScreen(rt_.display(), {1, 1, 25, 80, 0x07}, t), 0);

  EXPECT_EQ(kMainMenuScreen.help, "KOVAMENU");
  // The order of the fields matters as well as their number: the two hidden ones come before the
  // menu, and Esc at the menu goes back through them to leave.
  ASSERT_EQ(kMainMenuScreen.fields.size(), 3u);
  EXPECT_EQ(kMainMenuScreen.fields[0].kind, Field::kHidden);
  EXPECT_EQ(kMainMenuScreen.fields[1].kind, Field::kHidden);
  EXPECT_EQ(kMainMenuScreen.fields[0].row, 25);
  EXPECT_EQ(kMainMenuScreen.fields[0].col, 79);
  EXPECT_EQ(kMainMenuScreen.fields[2].kind, Field::kMenu);
  const char* programs[] = {"ROSTER.EXE", "GIFTS.EXE",  "LEDGER.EXE",  "PRESENT.EXE",
                            "CALLS.EXE",  "TAILOR.EXE", "LISTINGS.EXE"};
  // Position ties a program to its item, so C) must start LEDGER.EXE. Reordering one list without
  // the other would make a letter start the wrong program.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kMenuChoices[static_cast<size_t>(i)].program, programs[i]);
}

TEST_F(ScreensTest, WaitScreens) {
  struct {
    const ScreenSpec* spec;
    uint8_t bar;
    int col;
    const char* text;
  } cases[] = {
      {&kLaunchWaitScreen, 0xF0, 20, "Processing Your Selection - Please Stand By"},
      {&kReportWaitScreen, 0x70, 25, "Report Selection Now Being Loaded"},
  };
  for (const auto& c : cases) {
    Screen& s = rt_.OpenScreen(*c.spec);
    // The bar fills all 80 columns and the text is then laid over it in the same attribute.
    std::vector<Cells> t{{23, 1, Rep(' ', 80), c.bar}, {23, c.col, c.text, c.bar}};
    EXPECT_EQ(CompareScreen(rt_.display(), {1, 1, 25, 80, 0x07}, t), 0) << c.text;
    EXPECT_TRUE(c.spec->help.empty());
    EXPECT_TRUE(c.spec->fields.empty());
    // Each screen is closed before the next is opened, so the second is not compared while the
    // first still lies beneath it.
    rt_.CloseScreen(s);
  }
}

TEST_F(ScreensTest, ManualWindowWithItsShadow) {
  Screen& w = rt_.OpenScreen(kManualWindow);
  w.Store(kReportTitleVar, "      KOVA User's Reference Manual      ");
  w.Store(kDirectionVar, "PRINTER");
  // The frame is 52 columns by 10 rows, and the shadow adds one of each, which gives the 53 by 11
  // compared below. The shadow misses two corners of that rectangle, (1, 53) and (11, 1), so these
  // are listed as blanks in 0x00.
  std::vector<Cells> t{
      {1, 1, Ch(0xC9) + Rep(0xCD, 11) + Ch(0xB5) + Rep(' ', 27) + Ch(0xC6) + Rep(0xCD, 10) +
                 Ch(0xBB), 0x1F},
      {1, 15, "Confirm Report Initiation", 0x1F},
      {10, 1, Ch(0xC8) + Rep(0xCD, 50) + Ch(0xBC), 0x1F},
      {11, 2, Rep(0xB1, 52), 0x08},
      {1, 53, " ", 0x00},
      {11, 1, " ", 0x00},
      {3, 7, "The report you have selected to print is:", 0x1F},
      {4, 7, "      KOVA User's Reference Manual      ", 0x1E},
      {6, 6, "Report direction currently set for:", 0x1F},
      {6, 42, "PRINTER", 0x1E},
      {7, 14, "F2 ", 0x1E},
      {7, 17, "toggles report direction", 0x1F},
      {9, 4, "Press ESC to cancel - Any other key to proceed", 0x1F},
  };
  for (int r = 2; r <= 9; ++r) {
    t.push_back({r, 1, Ch(0xBA), 0x1F});
    t.push_back({r, 52, Ch(0xBA), 0x1F});
  }
  // The right side of the shadow starts one row below the frame's top; its bottom row, 11, is
  // already in the table.
  for (int r = 2; r <= 10; ++r) t.push_back({r, 53, Ch(0xB1), 0x08});
  EXPECT_EQ(CompareScreen(rt_.display(), {8, 14, 11, 53, 0x1F}, t), 0);
  EXPECT_EQ(kManualWindow.help, "CONFIRM");
}

// Every topic a screen of the program names is in the help file it ships,
// and so is the stop window's own.
TEST(HelpTopicsTest, EveryScreensTopicIsInTheHelpFile) {
  const std::filesystem::path file = std::filesystem::path(KOVA_SOURCE_DIR) / "docs" / "KOVA.HLP";
  std::vector<std::string_view> topics{"STOP"};
  for (const ScreenSpec* s : {&kMissingFilesScreen, &kOldVersionScreen, &kFailWindow, &kIntroScreen,
                              &kMainMenuScreen, &kLaunchWaitScreen, &kReportWaitScreen,
                              &kManualWindow})
    if (!s->help.empty()) topics.push_back(s->help);
  // STOP and five screens. The two wait screens name no topic, so a screen that gains or loses one
  // changes this count and cannot be skipped unnoticed by the filter above.
  EXPECT_EQ(topics.size(), 6u);
  for (std::string_view topic : topics) {
    // A fresh list for each topic keeps one topic's lines out of the next one's count.
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadHelpTopic(file, topic, &lines).ok()) << topic;
    EXPECT_GT(lines.size(), 3u) << topic;
    // The checks in this loop do not stop the test, so one run reports every missing topic and
    // every line over 66 characters.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 66u) << topic << ": " << line;
  }
}

}  // namespace
}  // namespace kova::menu
