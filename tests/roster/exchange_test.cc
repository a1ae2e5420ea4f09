/*
 * Checks that membership data survives the way out to CSV files and back, and that an import is
 * done whole or not at all. Most tests write a CSV file, run it through Import and compare the
 * result's counts and messages with the records then in the files. The last two cover writes that
 * fail halfway, with the files held in memory, and an import of ten thousand rows.
 */
#include "roster/exchange.h"

#include <gtest/gtest.h>

#include <fstream>

#include "roster/rules.h"
#include "runtime/files/io.h"
#include "runtime/files/mem_io.h"
#include "tests/roster/church_support.h"
#include "tests/support/test_support.h"

namespace kova::roster {
namespace {
namespace fs = std::filesystem;
using testing::Church;

using kova::testing::ReadFile;

// Binary mode keeps line ends and code page bytes as given; the stream closes at the semicolon, so
// the file can be read at once.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Finds the files at the path first and stops there on an error, before anything is imported. The
// one mapping is given to each file found.
Status Import(Church& c, const fs::path& path, ImportResult* result,
              std::map<std::string, std::string> mapping = {}) {
  std::vector<ImportFile> files;
  Status s = ImportFilesAt(path, &files);
  if (!s.ok()) return s;
  for (ImportFile& f : files) f.mapping = mapping;
  return ImportMembership(c.m(), files, result);
}

// Sets a field of the current record of `f` and writes it back.
void Change(DataFile& f, const char* field, const char* text) {
  // Works on whatever record is current, so it has to follow the add or read of that record
  // directly.
  ASSERT_TRUE(f.record().SetText(field, text).ok()) << field;
  ASSERT_TRUE(f.Put().ok());
}

TEST(Exchange, ExportThenImportIntoEmptyFilesGivesTheSameRecordsByteForByte) {
  Church from;
  // The literal is split after \xe1 because a hex escape takes in all hex digits that follow, and
  // the "e" of "e 1" is one.
  from.Family(4, "M\x81ller", "Hauptstra\xe1" "e 1", "10115", "5559876543");
  // A comma and quotes inside a value, which the CSV has to quote to bring back unchanged.
  Change(from.m().fam, "FAM:ALTADDRESS1", "PO Box 7, \"North\"");
  from.Family(9, "Smith, John", "12 Oak St", "62701");
  Change(from.m().fam, "FAM:STATUS_CD", "I");
  from.Member(1, 4, "M\x81ller", "J\x94rg", "A-17");
  DataFile& mbr = from.m().mbr;
  // Dates are held as the number yyyymmdd: 20240315 is written to the CSV as 2024-03-15.
  mbr.record().SetReal("MBR:JOIN_DATE", 20240315);
  mbr.record().SetReal("MBR:VISIT_DATE", 20261201);
  mbr.record().SetDecimal("MBR:CONT_YTD", "1234.56");
  mbr.record().SetDecimal("MBR:LY_CONT_2", "-20.05");
  mbr.record().SetDecimal("MBR:PLEDGE_AMT", "99999.99");
  mbr.record().SetNumber("MBR:LAST_DONATE", 20261213);
  mbr.record().SetText("MBR:WORKPHONE", "5550001111");
  mbr.record().SetNumber("MBR:VISIT_ROUTE", 255);
  // The Put inside Change also writes the fields set above. Blanks, comma and line end must all
  // come back for the dumps to match.
  Change(mbr, "MBR:COMMENTS", "  leading blanks, a comma\nand a line end");
  from.Member(2, 9, "Smith", "John");
  // February 29 with year 0, a day that has to be accepted although no leap year is given.
  from.Date(1, 1, 2, 29, 0);
  from.Date(2, 2, 6, 1, 99);
  from.Organization(1, 2);
  // Church has no helper for skills, so this one goes through AddDetail.
  Record skill(from.m().skl.decl());
  skill.SetNumber("SKL:MEMBER_NO", 2);
  skill.SetNumber("SKL:DESC_NO", 1);
  skill.SetText("SKL:COMMENTS3", "piano");
  ASSERT_TRUE(AddDetail(from.m(), DetailKind::kSkill, skill).ok());

  fs::path out = from.dir() / "export";
  fs::create_directory(out);
  ASSERT_TRUE(ExportMembership(from.m(), out).ok());
  std::string members = ReadFile(out / "members.csv");
  EXPECT_EQ(members.substr(0, 40), "MEMBER_NO,FAMILY_NO,LAST_NAME,FIRST_NAME");
  EXPECT_NE(members.find("2026-12-01,255,2024-03-15"), std::string::npos) << members;
  EXPECT_NE(members.find("99999.99,0.00,0.00,0.00,0.00,0.00,1234.56,0.00,-20.05"), std::string::npos);
  EXPECT_NE(members.find("1,4,Müller,Jörg"), std::string::npos);  // UTF-8 for the spreadsheet
  // The description's text stands beside its number, and a missing year is written as 0.
  EXPECT_NE(ReadFile(out / "dates.csv").find("1,1,1,Birthday,2,29,0"), std::string::npos);

  Church to;
  ImportResult result;
  Status s = Import(to, out, &result);
  ASSERT_TRUE(s.ok()) << s.text() << (result.refused.empty() ? "" : result.refused[0]);
  // The four details are two dates, one organization and one skill.
  EXPECT_EQ(result.Summary(), "2 families added, 0 changed; 2 members added, 0 changed; 4 details added, 0 changed");
  // Compares the stored bytes, so a field that the CSV lost or rounded would show even if no check
  // above names it.
  for (auto files : {std::pair{&from.m().fam, &to.m().fam}, {&from.m().mbr, &to.m().mbr},
                     {&from.m().dat, &to.m().dat}, {&from.m().org, &to.m().org}, {&from.m().skl, &to.m().skl}}) {
    SCOPED_TRACE(files.first->FileName());
    EXPECT_EQ(from.Dump(*files.first), to.Dump(*files.second));
  }
  fs::path again = to.dir() / "again";
  fs::create_directory(again);
  ASSERT_TRUE(ExportMembership(to.m(), again).ok());
  for (const char* name : {"families.csv", "members.csv", "dates.csv", "organizations.csv", "skills.csv"})
    EXPECT_EQ(ReadFile(out / name), ReadFile(again / name)) << name;
}

TEST(Exchange, ARefusedRowImportsNothingAndEveryRefusedLineIsNamed) {
  Church c;
  c.Family(1, "Brown");
  fs::path csv = c.dir() / "people.csv";
  Write(csv,
        "LAST_NAME,FIRST_NAME,ADDRESS1,ZIP_CODE,JOIN_DATE,PLEDGE_AMT\n"
        "Smith,Ann,12 Oak St,62701,2024-01-31,10.00\n"
        "Smith,Bob,12 Oak St,62701,2024-02-30,\n"          // line 3: no such day
        "Jones,Eve,3 Elm Rd,62702,,\n"
        "Jones,Tom,3 Elm Rd,62702,,12.345\n"               // line 5: too many places
        ",,,,,\n"                                           // empty: passed over
        "\"Unclosed,Row,x,y,,\n");                          // line 7 to the end: not closed
  ImportResult result;
  Status s = Import(c, csv, &result);
  EXPECT_EQ(s.code(), kBadValue);
  EXPECT_EQ(s.text(), "3 rows were refused; nothing was imported");
  ASSERT_EQ(result.refused.size(), 3u);
  EXPECT_EQ(result.refused[0], "people.csv line 3: JOIN_DATE: \"2024-02-30\" is not a date that exists");
  EXPECT_EQ(result.refused[1], "people.csv line 5: PLEDGE_AMT: \"12.345\" has more than 2 decimal places");
  // The open quote swallows the rest of the file, so the message gives the line where it began.
  EXPECT_EQ(result.refused[2], "people.csv line 7: a quoted field opened on line 7 is not closed");
  EXPECT_EQ(c.m().mbr.Records(), 0u);
  EXPECT_EQ(c.m().fam.Records(), 1u);
}

TEST(Exchange, FamiliesAreMadeFromNameAndAddressAndMemberNumbersMatch) {
  Church c;
  c.Family(5, "Brown", "1 Hill Rd", "62700");
  fs::path csv = c.dir() / "people.csv";
  // "First Name" is taken as FIRST_NAME without help; "Surname" and "Notes" match no field and
  // need a mapping.
  Write(csv,
        "Surname,First Name,Address1,Zip Code,Phone No,Notes\n"
        "Smith,Ann,12 Oak St,62701,555-123-4567,x\n"
        "SMITH,Bob,12 oak st,62701,,\n"
        "Smith,Cy,9 Far Ln,62709,,\n"
        "Brown,Dee,1 Hill Rd,62700,,\n");
  ImportResult result;
  Status s = Import(c, csv, &result);
  EXPECT_EQ(s.code(), kBadArgument);
  EXPECT_NE(s.text().find("\"Surname\", \"Notes\""), std::string::npos) << s.text();
  // The keys are in capitals though the headings are not, and an empty target leaves the column
  // out.
  s = Import(c, csv, &result, {{"SURNAME", "LAST_NAME"}, {"NOTES", ""}});
  ASSERT_TRUE(s.ok()) << s.text() << (result.refused.empty() ? "" : result.refused[0]);
  // Ann and Bob share new family 6, since name and address match whatever their case. Cy's other
  // address makes family 7, and Dee joins Brown, number 5.
  EXPECT_EQ(result.Summary(), "2 families added, 0 changed; 4 members added, 0 changed; 0 details added, 0 changed");
  std::vector<Record> first = MembersOf(c.m(), 6), second = MembersOf(c.m(), 7), brown = MembersOf(c.m(), 5);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(brown.size(), 1u);
  c.m().fam.record().SetNumber("FAM:FAMILY_NO", 6);
  ASSERT_TRUE(c.m().fam.Get("FAM:KEY1").ok());
  EXPECT_EQ(Str(c.m().fam.record(), "FAM:SORTNAME"), "SMITH");
  // Typed as 555-123-4567: the punctuation of the input is not kept.
  EXPECT_EQ(Str(c.m().fam.record(), "FAM:PHONE_NO"), "(555) 123-4567");
  EXPECT_EQ(first[0].Number("MBR:MEMBER_NO"), 1);

  // A second file changes member 2 by number and adds one more.
  Write(csv, "MEMBER_NO,ENVELOPE_NO,LAST_NAME,FAMILY_NO\n2,B-2,,\n,,New,5\n");
  s = Import(c, csv, &result);
  ASSERT_TRUE(s.ok()) << s.text() << (result.refused.empty() ? "" : result.refused[0]);
  EXPECT_EQ(result.Summary(), "0 families added, 0 changed; 1 members added, 1 changed; 0 details added, 0 changed");
  c.m().mbr.record().SetNumber("MBR:MEMBER_NO", 2);
  ASSERT_TRUE(c.m().mbr.Get("MBR:CHMKEY1").ok());
  EXPECT_EQ(Str(c.m().mbr.record(), "MBR:ENVELOPE_NO"), "B-2");
  // The file has no FIRST_NAME column, so the stored name stays.
  EXPECT_EQ(Str(c.m().mbr.record(), "MBR:FIRST_NAME"), "Bob");
  EXPECT_EQ(c.m().mbr.Records(), 5u);
}

// The files of the test kept in memory, where writes can be made to fail.
struct InMemory {
  files::MemIo io;
  // The default is shared by the whole process, so the destructor has to put it back for the tests
  // that follow.
  InMemory() { files::SetDefaultIo(&io); }
  ~InMemory() { files::SetDefaultIo(nullptr); }
};

TEST(Exchange, AWriteThatFailsIsUndoneOrTheRecordsLeftAreNamed) {
  struct Case {
    const char* name;
    bool undo_fails;  // every write fails once the member file's has
  };
  for (const Case& k : {Case{"undone", false}, Case{"undo fails", true}}) {
    SCOPED_TRACE(k.name);
    // Declared before the Church so that it is destroyed after it: the Church still closes its
    // files through this memory.
    InMemory memory;
    Church c;
    c.Family(1, "Brown");
    fs::path csv = c.dir() / "people.csv";
    Write(csv, "LAST_NAME,FIRST_NAME,ADDRESS1,ZIP_CODE\nSmith,Ann,12 Oak St,62701\nJones,Eve,3 Elm Rd,62702\n");
    bool failing = false;
    // Writes to the family file pass until the first write to the member file, which fails and
    // sets the flag. From then on either the member file alone fails, so the families can be taken
    // back, or every write does, and the undo fails too.
    memory.io.SetFault([&](files::MemIo::Call call, const fs::path& p) {
      if (call != files::MemIo::Call::kWrite) return Status::OK();
      if (p.filename().string().rfind("MBR_KOVA", 0) == 0) failing = true;
      return failing && (k.undo_fails || p.filename().string().rfind("MBR_KOVA", 0) == 0)
                 ? Status(kIo, "cannot write " + p.filename().string() + ": Input/output error")
                 : Status::OK();
    });
    ImportResult result;
    Status s = Import(c, csv, &result);
    // Lifted before the files are closed and opened again, which may need to write.
    memory.io.SetFault(nullptr);
    EXPECT_EQ(s.code(), kIo);
    EXPECT_EQ(result.Summary(), "0 families added, 0 changed; 0 members added, 0 changed; 0 details added, 0 changed");
    c.m().Close();
    // Opened afresh, to judge by what the files hold and not by what the first Membership
    // remembers.
    Membership again(c.dir());
    ASSERT_TRUE(again.Open(testing::TestSettings()).ok());
    EXPECT_EQ(again.mbr.Records(), 0u);
    if (!k.undo_fails) {
      EXPECT_TRUE(s.text().starts_with("MBR_KOVA.DAT: ")) << s.text();
      EXPECT_TRUE(s.text().ends_with("; nothing was imported")) << s.text();
      // Only Brown: the two families written before the failure were taken out again.
      EXPECT_EQ(again.fam.Records(), 1u);
    } else {
      // Would be untrue here, as two families did reach the file.
      EXPECT_EQ(s.text().find("nothing was imported"), std::string::npos) << s.text();
      EXPECT_NE(s.text().find("the import could not be undone (FAM_KOVA.DAT: "), std::string::npos) << s.text();
      EXPECT_NE(s.text().find("): 2 records in FAM_KOVA.DAT may remain as the import wrote them. Correct the cause, "
                              "run kovafile check on FAM_KOVA.DAT, and look those records over before importing again"),
                std::string::npos)
          << s.text();
      // Brown with Smith and Jones, the two records that the message speaks of.
      EXPECT_EQ(again.fam.Records(), 3u);
    }
    again.Close();
  }
}

TEST(Exchange, TenThousandMembersImportInOneRun) {
  Church c;
  fs::path csv = c.dir() / "big.csv";
  std::string text = "LAST_NAME,FIRST_NAME,ADDRESS1,ZIP_CODE,ENVELOPE_NO,JOIN_DATE\n";
  // i / 3 puts three members in a family: 0 to 9999 gives the names 0 to 3333, so 3334 families,
  // and member 9999 is alone in the last.
  for (int i = 0; i < 10000; ++i)
    text += "Name" + std::to_string(i / 3) + ",First" + std::to_string(i) + "," + std::to_string(i / 3) +
            " Main St,6" + std::to_string(1000 + i / 3) + "," + std::to_string(i) + ",2020-01-0" +
            std::to_string(1 + i % 9) + "\n";
  Write(csv, text);
  c.Reopen(true);
  ImportResult result;
  Status s = Import(c, csv, &result);
  ASSERT_TRUE(s.ok()) << s.text() << (result.refused.empty() ? "" : result.refused[0]);
  // Opened again without batch, so the counts come from the files as the import left them.
  c.Reopen();
  EXPECT_EQ(c.m().mbr.Records(), 10000u);
  EXPECT_EQ(c.m().fam.Records(), 3334u);
  EXPECT_EQ(MembersOf(c.m(), 3334).size(), 1u);
}

}  // namespace
}  // namespace kova::roster
