// Customize Setup's rules, driven through its screens with scripted keys
// over files of its own.
#include "tailor/tailor.h"

#include <gtest/gtest.h>

#include <string>

#include "dictionary/dictionary.h"
#include "runtime/core/text.h"
#include "runtime/term/headless.h"
#include "suite/rights.h"
#include "suite/signin.h"
#include "suite/start.h"
#include "tests/screen/entry_fixture.h"
#include "tests/suite/users_support.h"

namespace kova::tailor {
namespace {

using kova::testing::TempDir;
constexpr std::string_view kOwner = "QUINTAR";

// Works on three files in a directory of its own: the control file, the security file and the
// descriptions. A test queues every key a screen will ask for, runs one of the program's screens
// to its end, and then checks the records and the screens collected in `seen`.
class TailorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // These objects only create the files. Each is closed before the members below open the same
      // files with the owner password.
      DataFile c(dictionary::kCtl, dir.path());
      ASSERT_TRUE(c.Create({.owner_password = std::string(kOwner)}).ok());
      ASSERT_TRUE(c.record().SetNumber("CTL:CHURCH_NO", 1).ok());
      ASSERT_TRUE(c.record().SetText("CTL:NAME", "First Church").ok());
      for (const char* f : {"CTL:PRINTFLAG", "CTL:SECURITY", "CTL:NETWORK"})
        ASSERT_TRUE(c.record().SetText(f, "N").ok());
      ASSERT_TRUE(c.record().SetNumber("CTL:CURRENT_YEAR", 2026).ok());
      ASSERT_TRUE(c.record().SetNumber("CTL:CASH_YEAR", 2026).ok());
      ASSERT_TRUE(c.record().SetNumber("CTL:QUARTER_CD", 1).ok());
      ASSERT_TRUE(c.record().SetNumber("CTL:CASH_MONTH", 1).ok());
      // Stands for ADMIN, who is added further down. AddUser writes straight to the security file
      // and leaves this count alone.
      ASSERT_TRUE(c.record().SetNumber("CTL:USERS", 1).ok());
      ASSERT_TRUE(c.Add().ok());
      ASSERT_TRUE(c.Close().ok());
      DataFile s(dictionary::kSec, dir.path());
      ASSERT_TRUE(s.Create().ok());
      ASSERT_TRUE(s.Close().ok());
      DataFile d(dictionary::kDes, dir.path());
      ASSERT_TRUE(d.Create().ok());
      ASSERT_TRUE(d.Close().ok());
    }
    for (DataFile* f : {&ctl, &sec, &sec_lookup, &des, &des_lookup})
      ASSERT_TRUE(suite::OpenSuiteFile(*f, kOwner).ok());
    AddUser("ADMIN", "SYSTEM", "brax", true);
    ASSERT_TRUE(suite::ReadControl(ctl).ok());
    ASSERT_TRUE(rt.Start().ok());
    term.set_on_present([this](const Grid& g) { seen += DumpText(g); });
  }
  void AddUser(const char* last, const char* first, const char* password, bool setup) {
    // One letter fills every access flag, so a user made here has all the rights or none.
    suite::testing::AddTestUser(sec, {last, first, "XX", password, setup ? "Y" : "N", setup}, kOwner);
  }
  void SetSecurity(const char* on) {
    // Reads the record before changing it, so that Put writes the other fields back as they stand
    // in the file.
    ASSERT_TRUE(suite::ReadControl(ctl).ok());
    ASSERT_TRUE(ctl.record().SetText("CTL:SECURITY", on).ok());
    ASSERT_TRUE(ctl.Put().ok());
  }
  bool Seen(std::string_view text) {
    const bool found = seen.find(text) != std::string::npos;
    // Each call uses up the screens collected so far. A message from one step can't satisfy the
    // check of the next, but two checks of the same screens can't both succeed either.
    seen.clear();
    return found;
  }
  // Keys for a new user in the user form: names, initials, the ten flags
  // (setup or not), then the password twice.
  void PushNewUser(const char* last, const char* first, const char* pw1, const char* pw2,
                   bool setup = false) {
    term.PushKey(kKeyInsert);
    term.PushText(std::string(last) + "\t" + first + "\tAB\t");
    // Index 5, the sixth flag, is SEC:SETUP. A bare tab passes a flag without changing it.
    for (int i = 0; i < 10; ++i) term.PushText(i == 5 && setup ? "y\t" : "\t");
    term.PushText(std::string(pw1) + "\t" + pw2 + "\r");
  }
  int64_t Users() {
    // Reads the record again, so the count comes from the file and not from what ctl last held.
    EXPECT_TRUE(suite::ReadControl(ctl).ok());
    return ctl.record().Number("CTL:USERS");
  }

  TempDir dir;
  // The security and description files are each open twice. A search through a lookup object fills
  // that object's record and leaves the record of the other one as it was.
  DataFile ctl{dictionary::kCtlMenu, dir.path()}, sec{dictionary::kSec, dir.path()},
      sec_lookup{dictionary::kSec, dir.path()}, des{dictionary::kDes, dir.path()},
      des_lookup{dictionary::kDes, dir.path()};
  HeadlessTerminal term;
  Runtime rt{term};
  Tailor program{rt, {ctl, sec, sec_lookup, des, des_lookup}, std::string(kOwner)};
  std::string seen;
};

TEST_F(TailorTest, TheChurchsNameIsKeptInTheControlRecord) {
  term.PushKey(kKeyCtrlY);
  term.PushText("Grace Chapel");
  term.PushKey(kKeyScreenConfirm);
  program.ChurchInformation();
  // A separate object reads the name back, which proves it reached the file and not just the
  // program's own buffer.
  DataFile again(dictionary::kCtlMenu, dir.path());
  ASSERT_TRUE(suite::OpenSuiteFile(again, kOwner).ok());
  ASSERT_TRUE(suite::ReadControl(again).ok());
  EXPECT_EQ(Clip(again.record().Text("CTL:NAME")), "Grace Chapel");
}

TEST_F(TailorTest, SecurityGoesOnOnlyWithAUserWhoCanSignInToSetup) {
  // Nobody with the right: take it from the only user first.
  sec.ClearBuffer();
  // The name fields are filled in first because Get finds the record by the key they form; Put
  // then rewrites that record.
  ASSERT_TRUE(sec.record().SetText("SEC:LAST_NAME", "ADMIN").ok());
  ASSERT_TRUE(sec.record().SetText("SEC:FIRST_NAME", "SYSTEM").ok());
  ASSERT_TRUE(sec.Get("SEC:KEY").ok());
  ASSERT_TRUE(sec.record().SetText("SEC:SETUP", "N").ok());
  ASSERT_TRUE(sec.Put().ok());
  term.PushKeys({kKeyUp, kKeyUp, 'y', kKeyScreenConfirm});
  // The refused form stays open, so Esc and "n" are needed to leave it without keeping the change.
  term.PushKeys({kKeyEsc, 'n'});
  program.ChurchInformation();
  EXPECT_TRUE(Seen("First give a user the Customize Setup right and a password"));
  EXPECT_EQ(ctl.record().Text("CTL:SECURITY"), "N");

  // KEEPER has both the right and a password, so the same keys now go through. No Esc follows,
  // since a form that is accepted closes by itself.
  AddUser("KEEPER", "KAY", "sexton", true);
  term.PushKeys({kKeyUp, kKeyUp, 'y', kKeyScreenConfirm});
  program.ChurchInformation();
  EXPECT_EQ(ctl.record().Text("CTL:SECURITY"), "Y");
}

TEST_F(TailorTest, ANewUserIsKeptWithTheDigestOfTheirPasswordAndCounted) {
  PushNewUser("SMITH", "JOHN", "hymn", "hymn");
  term.PushKey(kKeyEsc);
  program.Users();
  EXPECT_EQ(Users(), 2);
  // The password was typed as "hymn" and is looked up as "HYMN", so its case must not matter.
  ASSERT_TRUE(suite::FindUser(sec_lookup, "HYMN", kOwner).ok());
  EXPECT_EQ(Clip(sec_lookup.record().Text("SEC:LAST_NAME")), "SMITH");
  // The plain password is padded to the eight characters of the field. Without the blanks the two
  // would differ even if it had been stored undigested.
  EXPECT_NE(sec_lookup.record().Text("SEC:PASSWORD"), "HYMN    ");
  EXPECT_EQ(sec_lookup.record().Text("SEC:SETUP"), "N");
}

TEST_F(TailorTest, EachRefusalOfANewUserSaysWhyAndKeepsNothing) {
  struct {
    const char* what;
    const char* last;
    const char* pw1;
    const char* pw2;
    const char* message;
  } cases[] = {
      {"passwords differ", "SMITH", "hymn", "hymm", "The two passwords differ"},
      {"no password", "SMITH", "", "", "A user needs a password"},
      {"a name another user has", "admin", "hymn", "hymn", "Another user already has this name"},
      {"a password another user has", "SMITH", "BRAX", "BRAX",
       "Another user already has this password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names have to match for the clash with ADMIN SYSTEM; lower case shows that the
    // comparison ignores case.
    const char* first = std::string_view(c.last) == "admin" ? "system" : "JOHN";
    PushNewUser(c.last, first, c.pw1, c.pw2);
    // Esc and "n" drop the refused form, and the last Esc leaves the list. Keys left over here
    // would run into the next case.
    term.PushKeys({kKeyEsc, 'n', kKeyEsc});
    program.Users();
    EXPECT_TRUE(Seen(c.message));
    EXPECT_EQ(sec.Records(), 1u);
    EXPECT_EQ(Users(), 1);
  }
}

TEST_F(TailorTest, TheLastUserWithSetupKeepsItAndStaysWhileSecurityIsOn) {
  SetSecurity("Y");
  // CLERK has no Setup right, which leaves ADMIN as the only user who has it.
  AddUser("CLERK", "BOB", "sexton", false);
  // ADMIN comes before CLERK in name order.
  term.PushKeys({kKeyEnter});
  // Three tabs pass the two names and the initials, and five more pass the flags before SEC:SETUP:
  // 3 + 5 = 8.
  for (int i = 0; i < 8; ++i) term.PushKey(kKeyTab);  // to SEC:SETUP
  term.PushKeys({'n', kKeyScreenConfirm, kKeyEsc, 'n'});
  term.PushKeys({kKeyDelete});
  term.PushKey(kKeyEsc);
  program.Users();
  EXPECT_TRUE(Seen("Security is on: the last Setup user keeps the right"));
  EXPECT_EQ(sec.Records(), 2u);

  // The Seen above threw away the screens of the first run, so the refused deletion is repeated to
  // check its message.
  term.PushKeys({kKeyDelete, kKeyEsc});
  program.Users();
  EXPECT_TRUE(Seen("Security is on: the last Setup user cannot be deleted"));
  EXPECT_EQ(sec.Records(), 2u);

  // Another user is deleted after a yes, and the count follows.
  term.PushKeys({kKeyDown, kKeyDelete, 'y', kKeyEsc});
  program.Users();
  EXPECT_TRUE(Seen("Delete the user BOB CLERK? (Y/N)"));
  EXPECT_EQ(sec.Records(), 1u);
  // AddUser never raised the count, so it was still 1 with two users. Taking one off would give 0;
  // the 1 expected here is the number of users left.
  EXPECT_EQ(Users(), 1);
}

TEST_F(TailorTest, DescriptionsAreNumberedWithinTheirTypeAndEventsFitAByte) {
  // Special dates: two added, numbered 1 and 2 unless told.
  term.PushText("1");
  term.PushKey(kKeyInsert);
  // The leading tab accepts the number the form offers.
  term.PushText("\tBirthday\r");
  term.PushKey(kKeyInsert);
  term.PushText("\tAnniversary\r");
  term.PushKey(kKeyInsert);
  term.PushKeys({kKeyCtrlY, '1'});
  term.PushText("\tAgain\r");  // number 1 is taken
  // Esc and "n" drop the refused entry, and the second Esc goes from the list back to the menu,
  // where "4" picks the next type.
  term.PushKeys({kKeyEsc, 'n', kKeyEsc});
  // Attendance events: at most 255.
  term.PushText("4");
  term.PushKey(kKeyInsert);
  term.PushText("300\tChoir practice\r");
  term.PushKeys({kKeyEsc, 'n', kKeyEsc, kKeyEsc});
  program.Descriptions();
  EXPECT_TRUE(Seen("Special dates (type 1)"));
  // Only Birthday and Anniversary were kept; the repeated number 1 and event 300 were both
  // refused.
  EXPECT_EQ(des.Records(), 2u);
  des_lookup.ClearBuffer();
  // The key is made of type and number, so both are set before Get. Finding Anniversary under 2
  // proves the number was given in order.
  ASSERT_TRUE(des_lookup.record().SetNumber("DES:REC_TYPE", 1).ok());
  ASSERT_TRUE(des_lookup.record().SetNumber("DES:DESC_NO", 2).ok());
  ASSERT_TRUE(des_lookup.Get("DES:DESKEY1").ok());
  EXPECT_EQ(Clip(des_lookup.record().Text("DES:DESC")), "Anniversary");
}

}  // namespace
}  // namespace kova::tailor

#include "runtime/screen/help.h"

namespace kova::tailor {
namespace {

// F1 on every screen of the program, and on every entry with a topic of its
// own, finds its topic in the help file the suite ships.
TEST(TailorHelpTest, EveryTopicTheScreensNameIsInTheHelpFile) {
  const std::filesystem::path help = std::filesystem::path(KOVA_SOURCE_DIR) / "docs/KOVA.HLP";
  std::vector<std::string_view> topics{kMainScreen.help,        kChurchForm.screen.help,
                                       kUserList.screen.help,   kUserForm.screen.help,
                                       kDescriptionMenu.help,   kDescriptionList.screen.help,
                                       kDescriptionForm.screen.help, "SIGNIN"};
  // Entries without a topic are skipped, as an empty name could not be looked up.
  for (const FormSpec* form : {&kChurchForm, &kUserForm, &kDescriptionForm, &kEventForm})
    for (const Entry& e : form->entries)
      if (!e.help.empty()) topics.push_back(e.help);
  for (std::string_view topic : topics) {
    std::vector<std::string> lines;
    // EXPECT lets the loop go on after a failure, so one run names every missing topic.
    EXPECT_TRUE(ReadHelpTopic(help, topic, &lines).ok()) << topic;
  }
}

}  // namespace
}  // namespace kova::tailor
