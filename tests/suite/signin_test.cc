/*
 * Runs SignIn against a security file in a temporary directory and an in-memory control record,
 * with the passwords queued in a headless terminal beforehand. A test pushes its keys, calls Run,
 * then checks the status, the User that was filled in and, once Watch is on, the text of the
 * screens shown. The users are stored under the same owner password that Run hands to SignIn. The
 * last test needs no terminal: it holds the table of rights against the fields of the security
 * file.
 */
#include "suite/signin.h"

#include <gtest/gtest.h>

#include <string>

#include "dictionary/dictionary.h"
#include "runtime/core/text.h"
#include "runtime/term/headless.h"
#include "tests/suite/users_support.h"
#include "tests/screen/entry_fixture.h"

namespace kova::suite {
namespace {

using kova::testing::TempDir;
constexpr std::string_view kSecret = "QUINTAR";

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt.Start().ok());
    ASSERT_TRUE(sec.Create().ok());
    AddUser("PARSON", "ANN", "AP", "BRAX", true);
    // CLERK gets "Y" in every access flag and then loses SEC:SETUP, so a refusal of this user can
    // only come from that one right.
    AddUser("CLERK", "BOB", "BC", "SEXTON", false);
    ASSERT_TRUE(sec.Close().ok());
    ASSERT_TRUE(sec.Open().ok());
    ASSERT_TRUE(control.SetText("CTL:SECURITY", "Y").ok());
  }
  void AddUser(const char* last, const char* first, const char* inits, const char* password,
               bool setup) {
    testing::AddTestUser(sec, {last, first, inits, password, "Y", setup}, kSecret);
  }
  Status Run(User* user) {
    return SignIn(rt, control, sec, Module::kTailor, kSecret, user);
  }
  bool Seen(std::string_view text) const {
    return seen.find(text) != std::string::npos;
  }
  // The order of these members matters: sec is built from dir.path() and rt from term. Destruction
  // runs backwards, so the directory goes last.
  TempDir dir;
  DataFile sec{dictionary::kSec, dir.path()};
  Record control{dictionary::kCtlMenu};
  HeadlessTerminal term;
  Runtime rt{term};
  std::string seen;  // every screen shown, one after another
  // Appends each screen, so Seen also finds text that was painted over later. Without this call
  // `seen` stays empty and a check that something was not shown proves nothing.
  void Watch() {
    term.set_on_present([this](const Grid& g) { seen += DumpText(g); });
  }
};

TEST_F(SignInTest, WithSecurityOffNobodyIsAskedAndEveryRightIsGranted) {
  ASSERT_TRUE(control.SetText("CTL:SECURITY", "N").ok());
  User user;
  EXPECT_TRUE(Run(&user).ok());
  EXPECT_FALSE(user.signed_in());
  EXPECT_TRUE(user.Has("SEC:SETUP"));
  EXPECT_EQ(user.initials(), "   ");
  EXPECT_EQ(term.reads(), 0);
}

TEST_F(SignInTest, APasswordInAnyCaseFindsItsUserAndTheirInitials) {
  Watch();
  term.PushText("wrong\r");
  term.PushText("brax\r");
  User user;
  ASSERT_TRUE(Run(&user).ok());
  EXPECT_TRUE(user.signed_in());
  // Initials come back three wide, so "AP" gains a blank.
  EXPECT_EQ(user.initials(), "AP ");
  EXPECT_EQ(user.first_name(), "ANN");
  EXPECT_TRUE(Seen("That password is not known: 2 tries left"));
  EXPECT_FALSE(Seen("BRAX")) << "a password typed is never shown";
  EXPECT_FALSE(Seen("brax"));
}

TEST_F(SignInTest, ThreeUnknownPasswordsEndTheProgram) {
  Watch();
  term.PushText("one\rtwo\rthree\r");
  term.PushKey(' ');  // the message's key
  User user;
  EXPECT_EQ(Run(&user).code(), kNoAccess);
  EXPECT_FALSE(user.signed_in());
  EXPECT_TRUE(Seen("1 try left"));
  EXPECT_TRUE(Seen("Three passwords were not known. Customize Setup ends."));
  EXPECT_EQ(term.keys_left(), 0u);
}

TEST_F(SignInTest, AUserWithoutTheModulesRightIsTurnedAway) {
  Watch();
  term.PushText("sexton\r ");
  User user;
  EXPECT_EQ(Run(&user).code(), kNoAccess);
  EXPECT_TRUE(Seen("BOB CLERK may not use Customize Setup."));
  EXPECT_FALSE(user.Has("SEC:SETUP"));
}

TEST_F(SignInTest, EscLeavesWithoutATryAndAnEmptyPasswordIsNoTry) {
  // If empty passwords counted, these three would use up the tries and leave "ab" and Esc unread;
  // keys_left() being 0 shows that they did not.
  term.PushText("\r\r\r");
  term.PushText("ab");
  term.PushKey(kKeyEsc);
  User user;
  EXPECT_EQ(Run(&user).code(), kNoAccess);
  EXPECT_EQ(term.keys_left(), 0u);
}

TEST(RightsTest, EveryModuleNeedsAFlagTheSecurityFileHas) {
  for (const ModuleRight& r : kModuleRights) {
    EXPECT_GE(dictionary::kSec.field_index(r.flag), 0) << r.program;
    // Compares addresses, so RightOf must return the table's own row, and a second row for the
    // same module would fail.
    EXPECT_EQ(&RightOf(r.module), &r);
  }
  for (std::string_view flag : kAccessFlags) EXPECT_GE(dictionary::kSec.field_index(flag), 0);
  EXPECT_EQ(RightOf(Module::kTailor).flag, "SEC:SETUP");
}

}  // namespace
}  // namespace kova::suite
