// Membership end to end: started from the main menu in tmux and used as a
// church office would, on files dataseed made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "tests/e2e/main_menu_support.h"
#include "tests/e2e/seeded_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {
namespace {
namespace fs = std::filesystem;
namespace d = kova::dictionary;

// Drives the membership program and judges it twice: by what the terminal shows and by what the
// data files hold when opened directly through DataFile. The fixture's tests start from freshly
// seeded files and wait for a text on the screen before typing on, so that keys reach the form
// they are meant for. Direct changes to the files are made and closed before a program is started
// over them, and records are counted after it has exited. The round trip needs no terminal: it
// runs the programs through the shell and compares the records of two directories.
const std::string kBin = KOVA_BIN_DIR;

using kova::testing::ReadFile;

// Adds to the seeded directory one date description and two helpers that reach the files behind
// the programs' backs, one to count records and one to alter a field.
class RosterE2E : public SeededE2E {
 protected:
  void SetUp() override {
    SeededE2E::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would go on without seeded files.
    if (HasFatalFailure()) return;
    // The descriptions Customize Setup would keep: special date 1 Birthday.
    DataFile des(d::kDes, data_);
    ASSERT_TRUE(des.Open().ok());
    des.record().SetNumber("DES:REC_TYPE", 1);
    des.record().SetNumber("DES:DESC_NO", 1);
    des.record().SetText("DES:DESC", "Birthday");
    ASSERT_TRUE(des.Add().ok());
    ASSERT_TRUE(des.Close().ok());
  }

  // Opens read-only, so counting cannot alter what is being checked. A failed open is reported
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  uint64_t Records(const FileDecl& decl) {
    DataFile f(decl, data_);
    OpenOptions o;
    o.read_only = true;
    EXPECT_TRUE(f.Open(o).ok());
    return f.Records();
  }

  // Sets `field` of the first record of `decl` to `text`.
  void Change(const FileDecl& decl, const char* field, const char* text) {
    DataFile f(decl, data_);
    OpenOptions o;
    o.owner_password = "QUINTAR";  // dataseed's default
    ASSERT_TRUE(f.Open(o).ok());
    // Set(0) goes to the start in the order of the first key and Next reads the first record
    // there. Put then writes that same record back, so the record must have been read before its
    // field is set.
    ASSERT_TRUE(f.Set(0).ok());
    ASSERT_TRUE(f.Next().ok());
    ASSERT_TRUE(f.record().SetText(field, text).ok());
    ASSERT_TRUE(f.Put().ok());
    ASSERT_TRUE(f.Close().ok());
  }
};

TEST_F(RosterE2E, WithSecurityOnAUserSignsInAndNeedsTheMembershipRight) {
  // Must come before the program starts, since the password is asked for at startup.
  Change(d::kCtl, "CTL:SECURITY", "Y");
  {
    TmuxSession s;
    ASSERT_TRUE(s.Start({.program = kBin + "/roster", .cwd = data_.string()}));
    ASSERT_TRUE(s.WaitForText("Password:")) << s.Capture();
    s.SendText("BRAX");
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText("M E M B E R S H I P")) << s.Capture();
    s.SendKey("Escape");
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  }
  // The seeded security file holds one user, so the first record is the one BRAX signs in as. The
  // password stays valid and only the right is taken away, which is why the next session gets past
  // the prompt and is then refused with exit status 1.
  Change(d::kSec, "SEC:MEMBERSHIP", "N");
  {
    TmuxSession s;
    ASSERT_TRUE(s.Start({.program = kBin + "/roster", .cwd = data_.string()}));
    ASSERT_TRUE(s.WaitForText("Password:")) << s.Capture();
    s.SendText("BRAX");
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText("may not use Membership")) << s.Capture();
    s.SendKey("Enter");
    EXPECT_EQ(s.WaitForExit(), 1) << s.Capture();
  }
  // The command line does not go around the sign-in.
  TmuxSession s;
  // The export is aimed at root_, outside the data directory, so the absence of members.csv there
  // shows that the refusal came before anything was written.
  ASSERT_TRUE(s.Start({.program = kBin + "/roster", .args = {"--export", root_.string()}, .cwd = data_.string()}));
  EXPECT_EQ(s.WaitForExit(), 1);
  EXPECT_NE(s.Capture().find("security is on"), std::string::npos) << s.Capture();
  EXPECT_FALSE(fs::exists(root_ / "members.csv"));
}

TEST_F(RosterE2E, AFamilyTwoMembersABirthdayItsReportAndADeleteFromTheMenu) {
  TmuxSession s;
  ASSERT_TRUE(StartMainMenu(s));
  ASSERT_TRUE(WaitForMainMenu(s)) << s.Capture();
  // Kept from before the module opens, to be compared with the menu that returns at the end.
  const std::string menu = s.Capture();
  s.SendKey("a");
  ASSERT_TRUE(s.WaitForText("M E M B E R S H I P")) << s.Capture();

  // A family, with the sort name it is offered.
  s.SendKey("a");
  ASSERT_TRUE(s.WaitForText("No families yet")) << s.Capture();
  s.SendKey("IC");
  ASSERT_TRUE(s.WaitForText("Family name")) << s.Capture();
  s.SendText("Lindqvist");
  // The first Ctrl-S does not save yet: it fills in a sort name and leaves the form open. The
  // second one accepts the proposal and saves.
  s.SendKey("C-s");
  ASSERT_TRUE(s.WaitForText("Sort name proposed")) << s.Capture();
  s.SendKey("C-s");
  ASSERT_TRUE(s.WaitForText("Family saved")) << s.Capture();
  // Its two members, added from the family's form.
  s.SendKey("F4");
  ASSERT_TRUE(s.WaitForText("No members in this family")) << s.Capture();
  for (const char* first : {"Karin", "Erik"}) {
    s.SendKey("IC");
    ASSERT_TRUE(s.WaitForText("Member no.")) << s.Capture();
    // The tab moves from the last name to the first name.
    s.SendText(std::string("Lindqvist\t") + first);
    s.SendKey("C-s");
    ASSERT_TRUE(s.WaitForText("Member saved")) << s.Capture();
    s.SendKey("Escape");
    ASSERT_TRUE(s.WaitForText(std::string("Lindqvist       ") + first)) << s.Capture();
  }
  // One Escape each for the member list, the family form and the family list, which leads back to
  // the Membership menu.
  s.SendKeys({"Escape", "Escape", "Escape"});
  ASSERT_TRUE(s.WaitForText("C) Find by Part of a Name")) << s.Capture();

  // Erik found by typing the first letters of the name, and his birthday.
  std::time_t now = std::time(nullptr);
  // tm_mon counts from 0, so March gives 2 + 1 = 3. The birthday is put in the current month
  // because the report below is run with the month it offers.
  int month = std::localtime(&now)->tm_mon + 1;
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("by name")) << s.Capture();
  s.SendText("Lind");
  // Both members match "Lind", and Enter opens the first in name order: Erik comes before Karin
  // although he was added second.
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Erik")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Member no.")) << s.Capture();
  s.SendKey("F5");
  ASSERT_TRUE(s.WaitForText("Details of Erik Lindqvist")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("None yet")) << s.Capture();
  s.SendKey("IC");
  ASSERT_TRUE(s.WaitForText("Year (two digits)")) << s.Capture();
  // B picks the Birthday description that SetUp added; the tabs then lead through month, day and
  // year.
  s.SendText("B\t" + std::to_string(month) + "\t14\t85");
  s.SendKey("C-s");
  ASSERT_TRUE(s.WaitForText("Birthday      ")) << s.Capture();
  s.SendKeys({"Escape", "Escape", "Escape", "Escape"});
  ASSERT_TRUE(s.WaitForText("C) Find by Part of a Name")) << s.Capture();

  // Both found by a part of the name.
  s.SendKey("c");
  ASSERT_TRUE(s.WaitForText("Part of the name")) << s.Capture();
  // These letters are in the middle of Lindqvist, so a search by first letters would not find
  // them.
  s.SendText("dqv");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("2 names hold \"dqv\"")) << s.Capture();
  EXPECT_NE(s.Capture().find("Lindqvist, Karin"), std::string::npos);
  s.SendKey("Escape");

  // The birthdays of this month, printed.
  s.SendKey("d");
  ASSERT_TRUE(s.WaitForText("Birthdays and Anniversaries")) << s.Capture();
  s.SendKeys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s.WaitForText("Month (1 to 12)")) << s.Capture();
  // Enter on the unchanged field takes the month offered, and the next Enter takes all special
  // dates.
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("All special dates")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("Report direction currently set for: SCREEN")) << s.Capture();
  // The report is set for the screen at first; F2 switches it to the printer, so that it reaches
  // the printer double and can be read from printed_.
  s.SendKey("F2");
  ASSERT_TRUE(s.WaitForText("Report direction currently set for: PRINTER")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForText("The report was sent to the printer.")) << s.Capture();
  std::string printed = ReadFile(printed_);
  char day[16];
  // The month is padded to two digits, so a birthday in March is looked for as "03/14".
  std::snprintf(day, sizeof day, "%02d/14", month);
  EXPECT_NE(printed.find(std::string(day) + " Lindqvist, Erik"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Birthday"), std::string::npos);
  EXPECT_NE(printed.find("Page 1"), std::string::npos);
  s.SendKeys({"Enter", "Escape"});
  ASSERT_TRUE(s.WaitForText("C) Find by Part of a Name")) << s.Capture();

  // Erik deleted, and his birthday with him.
  s.SendKey("b");
  ASSERT_TRUE(s.WaitForText("by name")) << s.Capture();
  s.SendText("Lind");
  // Delete acts on the row found by the typed letters, again Erik, without opening his form. The
  // question names his one date, which shows that the dependent record was counted.
  s.SendKey("DC");
  ASSERT_TRUE(s.WaitForText("Delete Erik Lindqvist with 1 date")) << s.Capture();
  s.SendKey("y");
  ASSERT_TRUE(s.WaitForText("the member's details are deleted")) << s.Capture();
  s.SendKeys({"Escape", "Escape"});

  // The main menu comes back as it was.
  ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();
  ASSERT_TRUE(s.WaitForTextGone("M E M B E R S H I P")) << s.Capture();
  std::string back = s.Capture();
  // Both captures are cut at their first line break, so everything below the top row must be
  // identical.
  EXPECT_EQ(back.substr(back.find('\n')), menu.substr(menu.find('\n')));  // the clock's row aside
  s.SendKey("Escape");
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  // Two members less Erik leave one, his single date is gone, and the family stays because Karin
  // is still in it.
  EXPECT_EQ(Records(d::kMbr), 1u);
  EXPECT_EQ(Records(d::kDat), 0u);
  EXPECT_EQ(Records(d::kFam), 1u);
}

// Every record of `decl` in `dir`, in its first key's order, as bytes.
std::string Dump(const FileDecl& decl, const fs::path& dir) {
  DataFile f(decl, dir);
  OpenOptions o;
  o.read_only = true;
  EXPECT_TRUE(f.Open(o).ok()) << decl.file_name;
  std::string out;
  // A failed Set skips the loop, and the first Next that finds no further record ends it. Reading
  // by key makes the result independent of where the records lie within the file.
  for (Status s = f.Set(0); s.ok() && f.Next().ok();)
    out.append(reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size());
  return out;
}

TEST(RosterRoundTrip, TheSampleChurchExportedAndImportedIntoEmptyFilesIsTheSameByteForByte) {
  const kova::testing::TempDir tmp("roster-trip");
  const fs::path& root = tmp.path();
  const fs::path from = root / "from", to = root / "to", out = root / "out";
  for (const fs::path& p : {from, to, out}) fs::create_directories(p);
  // The log name is relative and so lands in dir after the cd. A failed cd also gives a nonzero
  // result, as && then skips the command.
  auto run = [](const fs::path& dir, const std::string& command) {
    return std::system(("cd '" + dir.string() + "' && " + command + " > run.log 2>&1").c_str());
  };
  ASSERT_EQ(run(from, kBin + "/demo1"), 0) << ReadFile(from / "run.log");
  ASSERT_EQ(run(from, kBin + "/roster --export '" + out.string() + "'"), 0) << ReadFile(from / "run.log");
  // Empty membership files beside the sample's control, users and descriptions.
  for (const auto& e : fs::directory_iterator(from)) {
    std::string name = e.path().filename().string();
    // rfind with position 0 matches only at the start of the name, so this is a prefix test;
    // run.log and the membership files are left behind.
    if (name.rfind("CTL_", 0) == 0 || name.rfind("SEC_", 0) == 0 || name.rfind("DES_", 0) == 0)
      fs::copy(e.path(), to / name);
  }
  for (const FileDecl* decl : {&d::kFam, &d::kMbr, &d::kDat, &d::kOrg, &d::kSkl}) {
    DataFile f(*decl, to);
    ASSERT_TRUE(f.Create().ok());
    ASSERT_TRUE(f.Close().ok());
  }
  ASSERT_EQ(run(to, kBin + "/roster --import '" + out.string() + "'"), 0) << ReadFile(to / "run.log");
  for (const FileDecl* decl : {&d::kFam, &d::kMbr, &d::kDat, &d::kOrg, &d::kSkl}) {
    std::string a = Dump(*decl, from), b = Dump(*decl, to);
    // Two empty dumps would be equal, so each file must hold records for the comparison to prove
    // anything.
    EXPECT_GT(a.size(), 0u) << decl->file_name;
    // Comparing inside EXPECT_TRUE makes a failure print the two sizes instead of the raw record
    // bytes.
    EXPECT_TRUE(a == b) << decl->file_name << ": " << a.size() << " bytes against " << b.size();
  }
}

}  // namespace
}  // namespace kova::e2e
