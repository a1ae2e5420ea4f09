#include "runtime/screen/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/core/text.h"
#include "runtime/term/headless.h"

namespace kova {
namespace {

// A base screen with content everywhere, so that uncovering can be checked.
constexpr Element kBaseElements[] = {
    Fill(1, 1, 25, 80, '.', 0x07),
    Text(1, 1, "BASE SCREEN", 0x0F),
    Paint(12, 30, 3, 20, 0x4E),
};
constexpr ScreenSpec kBase{.elements = kBaseElements};

constexpr Element kWindowElements[] = {Box(1, 1, 5, 20, kDoubleLine), Text(3, 3, "window", 0x1E)};
constexpr Var kWindowVars[] = {{.row = 2, .col = 2, .width = 10, .attr = 0x1F}};
constexpr ScreenSpec kWindow{.rows = 5, .cols = 20, .row = kPlaced, .col = kPlaced, .attr = 0x17,
                             .elements = kWindowElements, .vars = kWindowVars};
constexpr ScreenSpec kCorner{.rows = 3, .cols = 10, .row = 1, .col = 1, .attr = 0x20};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.Start().ok()); }
  HeadlessTerminal term;
  Runtime rt{term};
};

TEST_F(ScreenTest, OpeningDrawsAndClosingUncoversExactlyWhatLayBeneath) {
  ScreenGuard base(rt, kBase);
  const Grid before = term.grid();
  {
    ScreenGuard window(rt, kWindow);
    // Placed by the run time: centred, 5 x 20 at row 11, col 31.
    EXPECT_EQ(term.Row(11).substr(30, 20), "\xC9" + Repeat(0xCD, 18) + "\xBB");
    EXPECT_EQ(term.Row(13).substr(30, 20), "\xBA" " window" + std::string(11, ' ') + "\xBA");
    EXPECT_EQ(term.AttrRuns(13), "1-29:07 30:4E 31-32:17 33-38:1E 39-50:17 51-80:07");
    {
      ScreenGuard corner(rt, kCorner);
      EXPECT_EQ(term.Row(1).substr(0, 12), "          N.");
    }
    EXPECT_EQ(term.Row(1).substr(0, 11), "BASE SCREEN");
  }
  EXPECT_EQ(term.grid(), before);
}

TEST_F(ScreenTest, ClosingAScreenClosesTheScreensAboveIt) {
  const Grid blank = term.grid();
  Screen& window = rt.OpenScreen(kWindow);
  rt.OpenScreen(kCorner);
  rt.CloseScreen(window);
  EXPECT_EQ(rt.current_screen(), nullptr);
  EXPECT_EQ(term.grid(), blank);
  rt.CloseScreen(window);  // no longer open: nothing happens
  EXPECT_EQ(term.grid(), blank);
}

TEST_F(ScreenTest, ScreenVariableShowsAtOnceEvenUnderAnotherScreen) {
  ScreenGuard window(rt, kWindow);
  const int presents = term.presents();
  window->Store(0, "hello");
  EXPECT_EQ(term.presents(), presents + 1);
  EXPECT_EQ(term.Row(12).substr(31, 10), "hello     ");
  EXPECT_EQ(term.AttrRuns(12), "1-30:07 31:17 32-41:1F 42-50:17 51-80:07");
  {
    static constexpr ScreenSpec kCover{.rows = 1, .cols = 80, .row = 12, .col = 1, .attr = 0x70};
    ScreenGuard cover(rt, kCover);
    window->Store(0, "under it, cut");
    EXPECT_EQ(term.Row(12), std::string(80, ' '));
  }
  EXPECT_EQ(term.Row(12).substr(31, 10), "under it, ");
  EXPECT_EQ(window->Value(0), "under it, ");
}

TEST_F(ScreenTest, ShowAndBlankUseTheColourUntilCleared) {
  ScreenGuard base(rt, kBase);
  rt.Show(1, 1, "keeps");  // no colour: the cells keep their attribute
  EXPECT_EQ(term.AttrRuns(1), "1-11:0F 12-80:07");
  rt.SetColour(14, 1);
  rt.Show(1, 78, "cut here");  // cut at column 80
  EXPECT_EQ(term.Row(1).substr(77), "cut");
  EXPECT_EQ(term.AttrRuns(1), "1-11:0F 12-77:07 78-80:1E");
  rt.Blank(2, 1, 1, 80);
  EXPECT_EQ(term.Row(2), std::string(80, ' '));
  EXPECT_EQ(term.AttrRuns(2), "1-80:1E");
  rt.ClearColour();
  rt.Blank(3, 1, 1, 5);  // the screen's default attribute
  EXPECT_EQ(term.AttrRuns(3), "1-80:07");
}

TEST_F(ScreenTest, CursorIsPlacedAndHidden) {
  rt.SetCursor(25, 1);
  EXPECT_TRUE(term.cursor().visible);
  EXPECT_EQ(term.cursor().row, 25);
  rt.HideCursor();
  EXPECT_FALSE(term.cursor().visible);
}

// --- fields and the accept loop ------------------------------------------------

constexpr MenuItem kYesNo[] = {{3, 10, "YES"}, {3, 14, "NO"}};
constexpr MenuItem kModules[] = {
    {6, 31, "A) Membership"}, {8, 31, "B) Donations"}, {10, 31, "C) Fund Accounting"},
    {12, 31, "D) Attendance"}, {14, 31, "E) Visitation"}, {16, 31, "F) Customize Setup"},
    {18, 31, "G) Additional Reports"}};
constexpr MenuItem kSameLetter[] = {{2, 2, "Alpha"}, {3, 2, "Beta"}, {4, 2, "Apple"}};

// Like the main menu: two hidden fields before the menu.
constexpr Field kMenuFields[] = {Hidden(25, 79), Hidden(25, 79), Menu(1, 1, 0, kModules)};
constexpr ScreenSpec kMenuScreen{.fields = kMenuFields};

// A question, a pause and a last hidden field, like the initializer.
constexpr Field kFormFields[] = {Hidden(1, 1), Menu(3, 5, 3, kYesNo),
                                 Pause(5, 5, "Press a key", 0x70), Hidden(7, 1)};
constexpr ScreenSpec kForm{.fields = kFormFields};

TEST_F(ScreenTest, HiddenFieldsPassAtOnceAndEscBacksOutThroughThem) {
  ScreenGuard menu(rt, kMenuScreen);
  rt.Accept();
  EXPECT_EQ(rt.field(), 1);
  EXPECT_EQ(rt.key(), kNoKey);  // a hidden field leaves the last key as it was
  rt.Accept();
  EXPECT_EQ(rt.field(), 2);
  EXPECT_EQ(term.reads(), 0);   // no key was read for either

  term.PushKey(kKeyEsc);
  rt.Accept();  // on the menu: Esc moves back to the hidden field 2, which passes
  EXPECT_EQ(rt.field(), 2);
  EXPECT_EQ(rt.key(), kKeyEsc);
  rt.SelectPrevious();
  rt.Accept();
  EXPECT_EQ(rt.field(), 1);
  EXPECT_EQ(rt.key(), kKeyEsc);
}

TEST_F(ScreenTest, EscOnTheFirstFieldCompletesItAndEscElsewhereGoesBack) {
  static constexpr Field kFields[] = {Menu(3, 5, 3, kYesNo), Pause(5, 5, "Press a key")};
  static constexpr ScreenSpec kSpec{.fields = kFields};
  ScreenGuard s(rt, kSpec);
  term.PushKeys({'n', kKeyEsc, kKeyEsc});
  rt.Accept();
  EXPECT_EQ(rt.field(), 1);
  rt.Accept();  // Esc on the pause: back to the menu, which waits; Esc there ends field 1
  EXPECT_EQ(rt.field(), 1);
  EXPECT_EQ(rt.key(), kKeyEsc);
  EXPECT_EQ(rt.choice(), 0);
}

TEST_F(ScreenTest, AlertedKeyEndsTheAcceptAndInputResumesWhereItWas) {
  ScreenGuard menu(rt, kMenuScreen);
  rt.Alert(kKeyF2);
  rt.Alert(kKeyScreenCancel);
  rt.Accept();
  rt.Accept();
  rt.SelectNext();
  term.PushKeys({kKeyDown, kKeyF2, kKeyEnter});
  rt.Accept();
  EXPECT_EQ(rt.key(), kKeyF2);
  EXPECT_EQ(rt.field(), 0);
  EXPECT_EQ(term.AttrRuns(8), "1-30:07 31-42:70 43-80:07");  // the bar stays on B
  rt.Accept();
  EXPECT_EQ(rt.field(), 3);
  EXPECT_EQ(rt.choice(), 2);

  rt.ClearAlerts();
  term.PushKeys({kKeyF2, kKeyEsc});
  rt.Accept();  // field 1 passes
  rt.Accept();  // field 2 passes
  rt.Accept();  // F2 is no longer alerted: ignored on the menu; Esc backs out
  EXPECT_EQ(rt.field(), 2);
  EXPECT_EQ(rt.key(), kKeyEsc);
}

TEST_F(ScreenTest, MenuChoosesByLetterArrowsAndEnter) {
  struct Case {
    const char* name;
    std::initializer_list<int> keys;
    int choice;
  };
  const Case cases[] = {
      {"letter", {'c'}, 3},
      {"upper-case letter", {'G'}, 7},
      {"enter on the first item", {kKeyEnter}, 1},
      {"down twice", {kKeyDown, kKeyRight, kKeyEnter}, 3},
      {"up wraps to the last", {kKeyUp, kKeyEnter}, 7},
      {"end then left", {kKeyEnd, kKeyLeft, kKeyEnter}, 6},
      {"keys that are no item are ignored", {'z', ' ', kKeyF5, kKeyEnter}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string selection(32, ' ');
    ScreenGuard menu(rt, kMenuScreen, {{3, &selection}});
    rt.Select(3);
    term.PushKeys(c.keys);
    rt.Accept();
    EXPECT_EQ(rt.field(), 3);
    EXPECT_EQ(rt.choice(), c.choice);
    EXPECT_EQ(selection, Fit(kModules[c.choice - 1].text, 32));
    EXPECT_EQ(term.keys_left(), 0u);
  }
}

TEST_F(ScreenTest, SeveralItemsOfOneLetterMoveTheBarInsteadOfChoosing) {
  static constexpr Field kFields[] = {Menu(1, 1, 0, kSameLetter)};
  static constexpr ScreenSpec kSpec{.fields = kFields};
  ScreenGuard s(rt, kSpec);
  term.PushKeys({'a', 'a', kKeyEnter, 'b'});
  rt.Accept();
  EXPECT_EQ(rt.choice(), 1);  // the bar on Alpha: a -> Apple, a -> Alpha
  rt.Accept();
  EXPECT_EQ(rt.choice(), 2);  // the one B chooses at once
}

TEST_F(ScreenTest, MenuShowsItsVariableTheBarAndStartsOnTheItemNamed) {
  std::string answer = "   ";
  ScreenGuard form(rt, kForm, {{2, &answer}});
  rt.ShowFields();
  EXPECT_EQ(term.Row(3).substr(0, 16), "    " "   " "  YES NO ");
  rt.Accept();       // hidden field 1
  term.PushKey('n');
  term.PushIdle(10);  // look at the screen while the menu waits
  term.PushKey('x');
  rt.Accept();
  EXPECT_EQ(rt.choice(), 2);
  EXPECT_EQ(answer, "NO ");
  EXPECT_EQ(term.Row(3).substr(4, 3), "NO ");
  EXPECT_EQ(term.AttrRuns(3), "1-80:07");  // the bar went with the input
  EXPECT_EQ(term.AttrRuns(5), "1-4:07 5-15:70 16-80:07");  // the pause prompt
  rt.Accept();  // the pause field takes 'x'
  EXPECT_EQ(rt.field(), 3);
  EXPECT_EQ(rt.key(), 'x');
  rt.Accept();
  EXPECT_EQ(rt.field(), 4);

  // Back on the menu, the bar starts on what the variable names.
  rt.Select(2);
  term.PushKey(kKeyEnter);
  rt.Accept();
  EXPECT_EQ(rt.choice(), 2);
}

TEST_F(ScreenTest, BarIsDrawnInTheMenuColoursWhileInputWaitsOnTheMenu) {
  std::string answer;
  ScreenGuard form(rt, kForm, {{2, &answer}});
  rt.Accept();
  term.PushKeys({kKeyRight});
  term.PushIdle(10);  // the headless terminal keeps the grid of the last present
  rt.Alert('q');
  term.PushKey('q');
  rt.Accept();
  EXPECT_EQ(term.AttrRuns(3), "1-13:07 14-15:70 16-80:07");
  EXPECT_EQ(rt.key(), 'q');
}

TEST_F(ScreenTest, SelectPutsInputOnAGivenCurrentPreviousOrNextField) {
  std::string answer;
  ScreenGuard form(rt, kForm, {{2, &answer}});
  term.PushKeys({'y', kKeyEnter, 'k'});
  rt.Accept();
  rt.Accept();
  EXPECT_EQ(rt.field(), 2);
  rt.SelectCurrent();
  rt.Accept();
  EXPECT_EQ(rt.field(), 2);  // the same menu again, Enter on the bar: YES
  EXPECT_EQ(rt.choice(), 1);
  rt.SelectPrevious();
  rt.Accept();
  EXPECT_EQ(rt.field(), 1);
  rt.Select(3);
  rt.Accept();
  EXPECT_EQ(rt.field(), 3);
  EXPECT_EQ(rt.key(), 'k');
  rt.SelectNext();
  rt.Accept();
  EXPECT_EQ(rt.field(), 4);
  rt.Accept();  // after the last field input goes to the first
  EXPECT_EQ(rt.field(), 1);
}

TEST_F(ScreenTest, SelectAllCompletesEveryFieldInTurnWithoutKeys) {
  std::string answer = "NO ";
  ScreenGuard form(rt, kForm, {{2, &answer}});
  rt.Accept();
  rt.SelectNext();
  rt.SelectAll();
  int fields[3];
  for (int& f : fields) {
    rt.Accept();
    f = rt.field();
  }
  EXPECT_EQ(fields[0], 2);
  EXPECT_EQ(fields[1], 3);
  EXPECT_EQ(fields[2], 4);
  EXPECT_EQ(rt.key(), kKeyEnter);
  EXPECT_EQ(answer, "NO ");  // the menu took the item under its bar
  EXPECT_EQ(term.reads(), 0);
  term.PushKey(kKeyEnter);
  rt.Accept();  // all in turn is over: field 1 passes, then field 2 waits
  rt.Accept();
  EXPECT_EQ(term.reads(), 1);
}

TEST_F(ScreenTest, TakeCurrentStoresTheItemUnderTheBar) {
  std::string selection(32, ' ');
  ScreenGuard menu(rt, kMenuScreen, {{3, &selection}});
  rt.Alert(kKeyF2);
  rt.Select(3);
  term.PushKeys({kKeyDown, kKeyDown, kKeyF2});
  rt.Accept();
  rt.TakeCurrent();
  EXPECT_EQ(selection, Fit("C) Fund Accounting", 32));
}

TEST_F(ScreenTest, AcceptWithoutFieldsWaitsForOneKey) {
  ScreenGuard window(rt, kWindow);
  term.PushKey('z');
  rt.Accept();
  EXPECT_EQ(rt.key(), 'z');
  EXPECT_EQ(rt.field(), 0);
}

}  // namespace
}  // namespace kova
