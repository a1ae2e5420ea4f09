// Customize Setup end to end: started from the main menu in tmux at 80x25
// and used as a church office would, on files dataseed made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/main_menu_support.h"
#include "tests/e2e/seeded_support.h"
#include "tests/e2e/tmux_support.h"

namespace kova::e2e {
namespace {

class TailorE2E : public SeededE2E {
 protected:
  // The main menu, with the module programs found on PATH.
  void StartMenu(TmuxSession& s) {
    ASSERT_TRUE(StartMainMenu(s));
    ASSERT_TRUE(WaitForMainMenu(s)) << s.Capture();
  }
  // The menu below its top line (which holds the clock).
  static std::vector<std::string> Body(const TmuxSession& s) {
    std::vector<std::string> lines = s.CaptureLines();
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  void OpenSetup(TmuxSession& s) {
    ASSERT_TRUE(s.SendKey("f"));
    ASSERT_TRUE(s.WaitForText("C U S T O M I Z E   S E T U P")) << s.Capture();
  }
  void BackToMenu(TmuxSession& s, const std::vector<std::string>& menu) {
    ASSERT_TRUE(s.WaitForTextGone("C U S T O M I Z E")) << s.Capture();
    // The menu redraws line by line after the module: wait for the whole of it.
    s.WaitForLines([&](const std::vector<std::string>& lines) {
      return lines.size() > 1 && std::vector<std::string>(lines.begin() + 1, lines.end()) == menu;
    });
    EXPECT_EQ(Body(s), menu) << s.Capture();
  }
};

TEST_F(TailorE2E, TheChurchNameTypedIsOnTheMenusTopLineAtTheNextStart) {
  {
    TmuxSession s;
    StartMenu(s);
    const std::vector<std::string> menu = Body(s);
    OpenSetup(s);
    s.SendKey("a");
    ASSERT_TRUE(s.WaitForText("Member codes")) << s.Capture();
    s.SendKey("C-y");
    s.SendText("Grace Chapel of the Hills");
    s.SendKey("C-s");
    ASSERT_TRUE(s.WaitForTextGone("Member codes")) << s.Capture();
    ASSERT_TRUE(s.WaitForText("Grace Chapel of the Hills")) << s.Capture();
    s.SendKey("Escape");
    BackToMenu(s, menu);
    s.SendKey("Escape");
    ASSERT_EQ(s.WaitForExit(), 0) << s.Capture();
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why;
  }
  TmuxSession again;
  StartMenu(again);
  const std::string top = again.CaptureLines().at(0);
  // Centred in the 50 columns from column 16.
  const std::string name = "Grace Chapel of the Hills";
  EXPECT_EQ(top.substr(15 + (50 - name.size()) / 2, name.size()), name) << top;
}

TEST_F(TailorE2E, WithSecurityOnOnlyAKnownPasswordWithTheRightGetsIn) {
  TmuxSession s;
  StartMenu(s);
  const std::vector<std::string> menu = Body(s);
  // A clerk without the setup right, with a password of their own.
  OpenSetup(s);
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("Last name    First name")) << s.Capture();
  s.SendKey("IC");
  ASSERT_TRUE(s.WaitForText("Password again")) << s.Capture();
  s.SendText("CLERK\tBOB\tBC\t");
  for (int i = 0; i < 10; ++i) s.SendKey("Tab");
  s.SendText("hymn\thymn");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("CLERK        BOB         BC")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForTextGone("Last name    First name")) << s.Capture();
  // Security on: the first user dataseed made has the right and a password.
  s.SendKey("a");
  ASSERT_TRUE(s.WaitForText("Member codes")) << s.Capture();
  s.SendKeys({"Up", "Up", "y", "C-s"});
  ASSERT_TRUE(s.WaitForTextGone("Member codes")) << s.Capture();
  s.SendKey("Escape");
  BackToMenu(s, menu);

  // Three wrong passwords end the module.
  OpenSetup(s);
  ASSERT_TRUE(s.WaitForText("Sign In")) << s.Capture();
  for (const char* wrong : {"psalm", "hymnal", "organ"}) {
    s.SendText(wrong);
    s.SendKey("Enter");
  }
  ASSERT_TRUE(s.WaitForText("Three passwords were not known. Customize Setup ends.")) << s.Capture();
  s.SendKey("Enter");
  BackToMenu(s, menu);

  // A known user without the right is turned away.
  OpenSetup(s);
  ASSERT_TRUE(s.WaitForText("Sign In")) << s.Capture();
  s.SendText("hymn");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("BOB CLERK may not use Customize Setup.")) << s.Capture();
  s.SendKey("Enter");
  BackToMenu(s, menu);

  // The first user gets in.
  OpenSetup(s);
  ASSERT_TRUE(s.WaitForText("Sign In")) << s.Capture();
  s.SendText("brax");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForTextGone("Sign In")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("A) Church Information")) << s.Capture();
  s.SendKey("Escape");
  BackToMenu(s, menu);
}

}  // namespace
}  // namespace kova::e2e
