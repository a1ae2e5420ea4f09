// The Membership screens driven by keys through the headless terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dictionary/dictionary.h"
#include "roster/app.h"
#include "runtime/term/headless.h"
#include "tests/roster/church_support.h"

namespace kova::roster {
namespace {
namespace d = kova::dictionary;
namespace fs = std::filesystem;
using testing::Church;

// Whether any row of `g` holds `text`.
bool Shows(const Grid& g, const std::string& text) {
  // Rows count from 1, so the loop runs up to and including kRows.
  for (int r = 1; r <= kRows; ++r)
    if (RowText(g, r).find(text) != std::string::npos) return true;
  return false;
}

// Each test queues its whole script of keys and snapshot marks on term first, then calls one
// Roster screen, which works through the queue and returns. A mark captures the grid as it stands
// once the keys before it have been handled, so the position of PushSnapshot among the keys
// decides what a test sees.
class Screens : public ::testing::Test {
 protected:
  // The print command is a small shell script that copies its standard input to printed.txt, so a
  // test can read back exactly what was sent to the printer.
  void SetUp() override {
    ASSERT_TRUE(rt.Start().ok());
    printed = c.dir() / "printed.txt";
    fs::path printer = c.dir() / "printer";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is run.
    std::ofstream(printer) << "#!/bin/sh\ncat > '" << printed.string() << "'\n";
    // Without the execute bits the script could not be started as a command.
    fs::permissions(printer, fs::perms(0755));
    LaunchOptions o;
    o.current_dir = c.dir();
    o.print_command = printer.string();
    launcher = std::make_unique<Launcher>(o);
    app = std::make_unique<Roster>(rt, *launcher, c.m(), settings, term.clock());
  }
  // Reads one record by a key on a single numeric field. Clearing the buffer first keeps values of
  // an earlier read out of the key. A failed Get marks the test as failed but does not stop it,
  // and the caller still receives a copy of the buffer.
  Record Get(DataFile& f, const char* field, int64_t n, const char* key) {
    f.record().Clear();
    f.record().SetNumber(field, n);
    EXPECT_TRUE(f.Get(key).ok()) << field << " " << n;
    return f.record();
  }

  // The order of the fields matters: rt is bound to term, and app is built from objects declared
  // above it. Being last, app is destroyed first, while everything it was given still exists.
  Church c;
  HeadlessTerminal term;
  Runtime rt{term};
  Settings settings = testing::TestSettings();
  fs::path printed;
  std::unique_ptr<Launcher> launcher;
  std::unique_ptr<Roster> app;
};

// With family 7 on file the form offers 8. The first confirm only fills in the sort name, O'Brien
// becoming OBRIEN, and leaves the form open; the second one saves.
TEST_F(Screens, ANewFamilyIsOfferedTheNextNumberAndASortNameFromItsName) {
  c.Family(7, "Adams");
  term.PushKey(kKeyInsert);
  term.PushSnapshot();
  term.PushText("O'Brien");
  term.PushKey(kKeyScreenConfirm);  // the sort name is proposed, not yet saved
  term.PushSnapshot();
  term.PushKeys({kKeyScreenConfirm, kKeyEsc, kKeyEsc});
  app->Families();
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_NE(RowText(term.snapshots()[0], 3).find("Family no.      8"), std::string::npos)
      << RowText(term.snapshots()[0], 3);
  EXPECT_TRUE(Shows(term.snapshots()[1], "Sort name   OBRIEN"));
  EXPECT_TRUE(Shows(term.snapshots()[1], "Sort name proposed from the family name"));
  Record f = Get(c.m().fam, "FAM:FAMILY_NO", 8, "FAM:KEY1");
  EXPECT_EQ(Str(f, "FAM:SORTNAME"), "OBRIEN");
  EXPECT_EQ(c.m().fam.Records(), 2u);
}

// The first confirm is refused because only family 5 exists. F4 then opens the list of families,
// Enter takes its single line, and the second confirm saves the member with family 5 in place of
// the 9 that was typed. The member file was empty, so the new member is number 1.
TEST_F(Screens, AMemberIsRefusedAFamilyThatDoesNotExistAndChoosesOneFromTheList) {
  c.Family(5, "Smith");
  term.PushKey(kKeyInsert);
  term.PushText("9\t\tSmith\tAnn");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();
  term.PushKeys({kKeyF4, kKeyEnter, kKeyScreenConfirm, kKeyEsc, kKeyEsc});
  app->Members();
  ASSERT_EQ(term.snapshots().size(), 1u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "There is no family number 9: choose the family from the list"));
  ASSERT_EQ(c.m().mbr.Records(), 1u);
  Record r = Get(c.m().mbr, "MBR:MEMBER_NO", 1, "MBR:CHMKEY1");
  EXPECT_EQ(r.Number("MBR:FAMILY_NO"), 5);
  EXPECT_EQ(Str(r, "MBR:FIRST_NAME"), "Ann");
}

// The typed date, 4 and 1, differs from the stored 3 and 14, so it is the repeated description
// alone that causes the refusal.
TEST_F(Screens, ASecondDetailOfOneDescriptionIsRefusedOnTheForm) {
  c.Family(1, "Smith");
  c.Member(1, 1, "Smith", "Ann");
  c.Date(1, 1, 3, 14);
  // The form is called directly, without a list in front of it, so the test itself has to say
  // whose detail this is.
  Record fresh(d::kDat);
  fresh.SetNumber("DAT:MEMBER_NO", 1);
  term.PushText("B\t4\t1");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();
  // Esc and then n give the form up unsaved; DetailForm returns false and the file keeps its one
  // record.
  term.PushKeys({kKeyEsc, 'n'});
  EXPECT_FALSE(app->DetailForm(DetailKind::kDate, fresh, true));
  ASSERT_EQ(term.snapshots().size(), 1u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "Smith, Ann already has the date \"Birthday\""));
  EXPECT_EQ(c.m().dat.Records(), 1u);
}

// Ann has a date but no transaction, so she and the date are really deleted. Transaction 2 names
// Bob, so his record stays and only gets P in MBR:PURGE. That leaves one member record and no
// dates.
TEST_F(Screens, DeletingAMemberTakesItsDetailsOrMarksItWhenDonationsNameIt) {
  c.Family(1, "Smith");
  c.Member(1, 1, "Adams", "Ann");
  c.Member(2, 1, "Brown", "Bob");
  c.Date(1, 1, 3, 14);
  c.Transaction(2);
  // Built anew so that the Roster under test starts with these records already on file.
  app = std::make_unique<Roster>(rt, *launcher, c.m(), settings, term.clock());
  term.PushKey(kKeyDelete);  // Ann, the first by name
  term.PushSnapshot();
  term.PushKeys({'y', kKeyDown, kKeyDelete});  // then Bob
  term.PushSnapshot();
  term.PushKey('y');
  term.PushSnapshot();
  term.PushKey(kKeyEsc);
  app->Members();
  ASSERT_EQ(term.snapshots().size(), 3u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "Delete Ann Adams with 1 date, 0 organizations and 0 skills?"));
  EXPECT_TRUE(Shows(term.snapshots()[1], "Mark Bob Brown as removed?"));
  EXPECT_TRUE(Shows(term.snapshots()[2], "Brown, Bob is kept, marked P"));
  EXPECT_EQ(c.m().dat.Records(), 0u);
  ASSERT_EQ(c.m().mbr.Records(), 1u);
  EXPECT_EQ(Str(Get(c.m().mbr, "MBR:MEMBER_NO", 2, "MBR:CHMKEY1"), "MBR:PURGE"), "P");
}

// One press of F2 turns the direction to PRINTER, the first Enter sends the report, and the last
// one dismisses the message. The test reads the printed file as soon as Output returns, so it
// relies on the print command having finished by then.
TEST_F(Screens, AReportGoesToThePrintCommandWhenF2SaysPrinter) {
  term.PushKey(kKeyF2);
  term.PushSnapshot();
  term.PushKey(kKeyEnter);
  term.PushSnapshot();
  term.PushKey(kKeyEnter);
  app->Output("Member List", "page one\n");
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "Report direction currently set for: PRINTER"));
  EXPECT_TRUE(Shows(term.snapshots()[1], "The report was sent to the printer."));
  std::ifstream in(printed);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "page one\n");
}

}  // namespace
}  // namespace kova::roster

namespace kova::roster {
namespace {

// FIRST_NAME and the address columns carry names the import knows, while Surname has to be paired
// by hand. Name, address and zip code agree with family 1, so no family is added or changed and
// Ann joins the existing one.
TEST_F(Screens, AColumnOfAnotherTitleIsPairedOnTheImportScreen) {
  c.Family(1, "Smith", "12 Oak St", "62701");
  fs::path csv = c.dir() / "people.csv";
  std::ofstream(csv) << "Surname,FIRST_NAME,ADDRESS1,ZIP_CODE,Notes\nSmith,Ann,12 Oak St,62701,x\n";
  term.PushText(csv.string());
  term.PushKey(kKeyEnter);
  term.PushSnapshot();
  // Surname: three turns from "(leave it out)" to LAST_NAME; Notes stays out.
  term.PushText("   ");
  term.PushKey(kKeyScreenConfirm);
  term.PushKey('y');
  term.PushSnapshot();
  term.PushKey(kKeyEnter);
  app->Import();
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "Pair the columns of people.csv"));
  EXPECT_TRUE(Shows(term.snapshots()[0], "Notes"));
  EXPECT_TRUE(Shows(term.snapshots()[1], "Imported: 0 families added, 0 changed; 1 members added"))
      << RowText(term.snapshots()[1], 12);
  std::vector<Record> members = MembersOf(c.m(), 1);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(Str(members[0], "MBR:LAST_NAME"), "Smith");
}

}  // namespace
}  // namespace kova::roster

namespace kova::roster {
namespace {

// Two presses of F2 turn the direction to FILE. The same report is saved twice over an existing
// file: answering n leaves "old" in place, answering y replaces it.
TEST_F(Screens, AReportSavedToAFileReplacesAnExistingOneOnlyWhenAsked) {
  fs::path file = c.dir() / "list.txt";
  std::ofstream(file) << "old";
  term.PushKeys({kKeyF2, kKeyF2, kKeyEnter});  // FILE
  term.PushText(file.string());
  term.PushKey(kKeyEnter);
  term.PushSnapshot();
  term.PushKey('n');  // keep the old one
  app->Output("Member List", "new\n");
  std::ifstream kept(file);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old");
  ASSERT_EQ(term.snapshots().size(), 1u);
  EXPECT_TRUE(Shows(term.snapshots()[0], "Replace it? (Y/N)"));

  term.PushKeys({kKeyF2, kKeyF2, kKeyEnter});
  term.PushText(file.string());
  term.PushKeys({kKeyEnter, 'y'});
  term.PushSnapshot();
  term.PushKey(kKeyEnter);
  app->Output("Member List", "new\n");
  // A fresh stream is needed, since the first one has already been read to its end.
  std::ifstream replaced(file);
  text.assign(std::istreambuf_iterator<char>(replaced), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new\n");
  // Snapshots pile up over both calls of Output, so the one taken in the second call has index 1.
  EXPECT_TRUE(Shows(term.snapshots()[1], "The report was saved in"));
}

}  // namespace
}  // namespace kova::roster
