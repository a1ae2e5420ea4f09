// The control file: its size as the version marker, the owner password and
// the cipher; and every declaration of the dictionary through the engine.
#include <gtest/gtest.h>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/files/plainfile.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

namespace dict = kova::dictionary;
using testing::ReadFile;
using testing::TempDir;

// The owner password the control file is created with, kept in capitals so that a lower-case copy
// can serve as a wrong one.
constexpr const char* kPassword = "QUINTAR";
constexpr const char* kChurch = "FIRST LUTHERAN CHURCH OF ELM";

OpenOptions WithPassword(const char* p) {
  OpenOptions o;
  o.owner_password = p;
  return o;
}

// Each test gets its own fixture object, and so a new directory with a closed control file holding
// one record, church number 1. Tests may therefore damage or remove the files freely, and can rely
// on that record lying in slot 0.
class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataFile f(dict::kCtl, dir_.path());
    ASSERT_TRUE(f.Create(WithPassword(kPassword)).ok()) << f.ErrorText();
    Record r(dict::kCtl);
    ASSERT_TRUE(r.SetNumber("CTL:CHURCH_NO", 1).ok());
    ASSERT_TRUE(r.SetText("CTL:NAME", kChurch).ok());
    ASSERT_TRUE(r.SetText("CTL:NOTICE", "Licensed to the parish office").ok());
    ASSERT_TRUE(r.SetNumber("CTL:CURRENT_YEAR", 2026).ok());
    // The expected bytes come from the Record before the engine sees them, so later comparisons
    // don't depend on what Add leaves in the file's own buffer.
    written_.assign(r.bytes().begin(), r.bytes().end());
    std::copy(written_.begin(), written_.end(), f.bytes().begin());
    // Create leaves the file open, so the record goes in without an Open between them.
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  }
  TempDir dir_;
  std::vector<uint8_t> written_;
};

TEST_F(CtlTest, OneRecordMakesA1198ByteFileReadBackByteForByteByChurchNumber) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  PlainFile raw;
  ASSERT_TRUE(raw.Open(paths.data).ok());
  // By the size formula in DictionaryFilesTest: 85 + 26 fields * 27 + 1 key * 25 makes a header of
  // 812 bytes, then one slot of 5 + 381 gives 1198.
  EXPECT_EQ(raw.Size(), 1198);
  raw.Close();
  // A closed PlainFile answers -1, which can't be mistaken for an empty file's 0.
  EXPECT_EQ(raw.Size(), -1);

  // The menu's declaration (no create attribute) reads what was written.
  DataFile menu(dict::kCtlMenu, dir_.path());
  ASSERT_TRUE(menu.Open(WithPassword(kPassword)).ok()) << menu.ErrorText();
  ASSERT_TRUE(menu.record().SetNumber("CTL:CHURCH_NO", 1).ok());
  ASSERT_TRUE(menu.Get("CTL:CHCKEY1").ok()) << menu.ErrorText();
  EXPECT_EQ(std::vector<uint8_t>(menu.bytes().begin(), menu.bytes().end()), written_);
  EXPECT_EQ(menu.record().Text("CTL:NAME").substr(0, std::string(kChurch).size()), kChurch);
  EXPECT_EQ(menu.Create(WithPassword(kPassword)).code(), kNotSupported);

  // The menu's handle is still open here, so the check also has to work beside another user of the
  // file.
  std::string report;
  EXPECT_TRUE(CheckFile(dict::kCtlMenu, dir_.path(), WithPassword(kPassword), &report).ok()) << report;
}

TEST_F(CtlTest, AnySecondRecordOrFreedSlotChangesTheSize) {
  const auto data = DataFile::FileNames(dict::kCtl, dir_.path()).data;
  DataFile f(dict::kCtl, dir_.path());
  ASSERT_TRUE(f.Open(WithPassword(kPassword)).ok());
  // Byte 0 is the low byte of CTL:CHURCH_NO. The new record is church 2, so its key differs from
  // that of the record SetUp stored.
  f.bytes()[0] = 2;
  ASSERT_TRUE(f.Add().ok());
  // 386 is one slot: 5 bytes ahead of the record and the 381 of the record itself.
  EXPECT_EQ(std::filesystem::file_size(data), 1198u + 386u);
  // Delete acts on the record Add has just stored, with no Get between them.
  ASSERT_TRUE(f.Delete().ok());
  EXPECT_EQ(std::filesystem::file_size(data), 1198u + 386u);  // the freed slot stays
}

TEST_F(CtlTest, AnotherOwnerPasswordIsRefused) {
  // The wrong ones differ by case, by being empty, by one trailing blank and altogether: the
  // password is compared exactly, neither folded nor trimmed.
  for (const char* wrong : {"quintar", "", "QUINTAR ", "SOMETHING ELSE"}) {
    SCOPED_TRACE(wrong);
    DataFile f(dict::kCtlMenu, dir_.path());
    Status s = f.Open(WithPassword(wrong));
    EXPECT_EQ(s.code(), kBadPassword);
    EXPECT_NE(s.text().find("owner password"), std::string::npos) << s.text();
    // A refused Open must leave the object closed, not half open.
    EXPECT_FALSE(f.is_open());
  }
}

TEST_F(CtlTest, NoBytesOnDiskHoldThePasswordOrAnyFieldText) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  for (const auto& p : {paths.data, paths.keys, paths.tags}) {
    const std::string bytes = ReadFile(p);
    // The church name is also sought by its first words alone, so a file holding only part of the
    // text is caught too.
    for (const char* secret : {kPassword, kChurch, "FIRST LUTHERAN", "parish office"})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << p.filename() << " holds " << secret;
  }
  // Rewriting the record with the same text gives other bytes (a fresh counter).
  const std::string before = ReadFile(paths.data);
  DataFile f(dict::kCtl, dir_.path());
  ASSERT_TRUE(f.Open(WithPassword(kPassword)).ok());
  f.bytes()[0] = 1;
  // Get fills the buffer with the stored record and makes it the current one, so Put writes back
  // the very same text.
  ASSERT_TRUE(f.Get("CTL:CHCKEY1").ok());
  ASSERT_TRUE(f.Put().ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok());
  const std::string after = ReadFile(paths.data);
  ASSERT_EQ(after.size(), before.size());
  // Only the last 381 bytes are compared, the record itself from offset 817. A change confined to
  // the header or the slot's first 5 bytes would not pass for a new encipherment.
  EXPECT_NE(after.substr(1198 - 381), before.substr(1198 - 381));
}

TEST_F(CtlTest, AnEncipheredRecordChangedOnDiskIsReportedDamaged) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  std::string bytes = ReadFile(paths.data);
  // Offset 998 falls inside the record, which runs from 817 to 1197, so a single bit of enciphered
  // data changes and the header stays whole.
  bytes[1198 - 200] ^= 0x20;
  testing::WriteFile(paths.data, bytes);
  DataFile f(dict::kCtl, dir_.path());
  // Open still succeeds, since the damage comes to light only when the record is read.
  ASSERT_TRUE(f.Open(WithPassword(kPassword)).ok());
  f.bytes()[0] = 1;
  EXPECT_EQ(f.Get("CTL:CHCKEY1").code(), kDamaged) << f.ErrorText();
}

TEST_F(CtlTest, RecordChecksOutliveTheKeysSoARebuildNeverAcceptsAnAlteredRecord) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  std::string bytes = ReadFile(paths.data);
  bytes[1198 - 100] ^= 0x01;
  testing::WriteFile(paths.data, bytes);
  std::filesystem::remove(paths.keys);
  DataFile f(dict::kCtl, dir_.path());
  EXPECT_EQ(f.Open(WithPassword(kPassword)).code(), kRebuildKeys);
  Status s = f.RebuildKeys(WithPassword(kPassword));
  // The rebuild reports the damage but leaves the file open, and the calls below depend on that.
  EXPECT_EQ(s.code(), kDamaged) << s.text();
  EXPECT_NE(s.text().find("1 damaged record"), std::string::npos) << s.text();
  ASSERT_TRUE(f.record().SetNumber("CTL:CHURCH_NO", 1).ok());
  // The damaged record was given no key, so a search by church number doesn't find it. Reading
  // slot 0 by position still reaches it and reports the damage.
  EXPECT_EQ(f.Get("CTL:CHCKEY1").code(), kNoRecord);
  EXPECT_EQ(f.GetSlot(0).code(), kDamaged);
  ASSERT_TRUE(f.Close().ok());

}

TEST_F(CtlTest, LostRecordChecksAreRefusedUntilTheOperatorTrustsTheRecords) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  std::filesystem::remove(paths.tags);
  // Nothing could tell an altered record now: refused, whether or not the keys are there.
  for (bool keys_too : {false, true}) {
    if (keys_too) std::filesystem::remove(paths.keys);
    DataFile f(dict::kCtlMenu, dir_.path());
    EXPECT_EQ(f.Open(WithPassword(kPassword)).code(), kDamaged) << f.ErrorText();
    EXPECT_NE(f.ErrorText().find("cannot be verified"), std::string::npos) << f.ErrorText();
    EXPECT_EQ(f.RebuildKeys(WithPassword(kPassword)).code(), kDamaged) << f.ErrorText();
  }
  OpenOptions trust = WithPassword(kPassword);
  trust.trust_unchecked = true;
  DataFile f(dict::kCtlMenu, dir_.path());
  ASSERT_TRUE(f.RebuildKeys(trust).ok()) << f.ErrorText();
  ASSERT_TRUE(f.record().SetNumber("CTL:CHURCH_NO", 1).ok());
  ASSERT_TRUE(f.Get("CTL:CHCKEY1").ok()) << f.ErrorText();
  EXPECT_EQ(std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()), written_);
  ASSERT_TRUE(f.Close().ok());
  // The checks made anew serve every later open.
  EXPECT_TRUE(f.Open(WithPassword(kPassword)).ok()) << f.ErrorText();
}

TEST_F(CtlTest, AMissingKeyFileIsRebuiltAndTheRecordFoundAgain) {
  const auto paths = DataFile::FileNames(dict::kCtl, dir_.path());
  std::filesystem::remove(paths.keys);
  // The menu's declaration may not create the file, yet it may rebuild its keys.
  DataFile f(dict::kCtlMenu, dir_.path());
  EXPECT_EQ(f.Open(WithPassword(kPassword)).code(), kRebuildKeys);
  ASSERT_TRUE(f.RebuildKeys(WithPassword(kPassword)).ok()) << f.ErrorText();
  f.bytes()[0] = 1;
  ASSERT_TRUE(f.Get("CTL:CHCKEY1").ok()) << f.ErrorText();
  EXPECT_EQ(std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()), written_);
  EXPECT_EQ(std::filesystem::file_size(paths.data), 1198u);
}

// Every declaration of the suite creates, takes a fresh record, and keeps
// its layout on disk.
TEST(DictionaryFilesTest, EveryDeclarationCreatesOpensAndStoresItsLayout) {
  TempDir dir;
  for (const FileDecl* d : dict::AllFiles()) {
    SCOPED_TRACE(std::string(d->file_name));
    DataFile f(*d, dir.path());
    ASSERT_TRUE(f.Create(WithPassword(kPassword)).ok()) << f.ErrorText();
    f.bytes()[0] = 1;  // a first key component that is not blank
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    const auto data = DataFile::FileNames(*d, dir.path()).data;
    // The header takes 85 bytes, 27 for each field and 25 for each key; the one slot adds 5 and
    // the record. A memo adds nothing here, as its text is not kept in this file.
    EXPECT_EQ(std::filesystem::file_size(data),
              85 + d->fields.size() * 27 + d->keys.size() * 25 + 5 + d->record_size);
    ASSERT_TRUE(f.Open(WithPassword(kPassword)).ok()) << f.ErrorText();
    EXPECT_EQ(f.Records(), 1u);
    StoredLayout layout;
    // The layout is read without a password, while the file is open, so the descriptions of fields
    // and keys don't depend on the owner password.
    ASSERT_TRUE(ReadStoredLayout(data, layout).ok());
    EXPECT_EQ(layout.decl.record_size, d->record_size);
    ASSERT_EQ(layout.fields.size(), d->fields.size());
    for (size_t i = 0; i < d->fields.size(); ++i) {
      EXPECT_EQ(layout.fields[i].name, d->fields[i].name);
      EXPECT_EQ(layout.fields[i].offset, d->fields[i].offset);
    }
    ASSERT_EQ(layout.keys.size(), d->keys.size());
    for (size_t i = 0; i < d->keys.size(); ++i) EXPECT_EQ(layout.keys[i].components, d->keys[i].components);
    EXPECT_EQ(layout.decl.memo != nullptr, d->memo != nullptr);
    if (d->memo) {
      EXPECT_EQ(layout.memo.name, d->memo->name);
    }
  }
}

// The design's key cases on the real declarations.
TEST(DictionaryFilesTest, SuiteKeysBehaveAsDeclared) {
  TempDir dir;
  {  // APP:DATE_KEY: unique, and a date of 0 is left out.
    DataFile app(dict::kApp, dir.path());
    ASSERT_TRUE(app.Create().ok());
    Record r(dict::kApp);
    for (int64_t date : {0, 0, 20260101}) {
      ASSERT_TRUE(r.SetNumber("APP:DATE", date).ok());
      std::copy(r.bytes().begin(), r.bytes().end(), app.bytes().begin());
      EXPECT_TRUE(app.Add().ok()) << app.ErrorText();
    }
    // The buffer still holds the record dated 20260101, so adding it again collides in the unique
    // key. The two records dated 0 did not collide, having no entry there: one key entry, three
    // records.
    EXPECT_EQ(app.Add().code(), kDuplicate);
    EXPECT_EQ(testing::Order(app, "APP:DATE_KEY").size(), 1u);
    EXPECT_EQ(app.Records(), 3u);
  }
  {  // MBR:KEY4: many members of one family together; CHMKEY3 leaves blank envelopes out.
    DataFile mbr(dict::kMbr, dir.path());
    ASSERT_TRUE(mbr.Create().ok());
    Record r(dict::kMbr);
    for (int i = 1; i <= 50; ++i) {
      ASSERT_TRUE(r.SetNumber("MBR:MEMBER_NO", i).ok());
      // Odd members go to family 7 and even ones to -7, 25 each. Only members 10, 20, 30, 40 and
      // 50 get an envelope number, hence the 5 entries in CHMKEY3.
      ASSERT_TRUE(r.SetNumber("MBR:FAMILY_NO", i % 2 ? 7 : -7).ok());
      ASSERT_TRUE(r.SetText("MBR:ENVELOPE_NO", i % 10 ? "" : std::to_string(i)).ok());
      std::copy(r.bytes().begin(), r.bytes().end(), mbr.bytes().begin());
      ASSERT_TRUE(mbr.Add().ok()) << mbr.ErrorText();
    }
    // The family number is a signed 16-bit value, low byte first, at offset 4. Compared as raw
    // bytes, 7 (07 00) would come before -7 (F9 FF), so finding -7 in front shows that the key
    // orders by signed value.
    std::vector<int32_t> fam;
    ASSERT_TRUE(mbr.Set("MBR:KEY4").ok());
    while (mbr.Next().ok()) fam.push_back(int16_t(mbr.bytes()[4] | mbr.bytes()[5] << 8));
    ASSERT_EQ(fam.size(), 50u);
    EXPECT_EQ(fam.front(), -7);
    EXPECT_EQ(fam.back(), 7);
    EXPECT_TRUE(std::is_sorted(fam.begin(), fam.end()));
    EXPECT_EQ(testing::Order(mbr, "MBR:CHMKEY3").size(), 5u);
    EXPECT_EQ(testing::Order(mbr, "MBR:CHMKEY1").size(), 50u);
  }
  {  // ACC:KEY: the same account number under two types is two accounts.
    DataFile acc(dict::kAcct, dir.path());
    ASSERT_TRUE(acc.Create().ok());
    Record r(dict::kAcct);
    for (int type : {1, 2, 1}) {
      ASSERT_TRUE(r.SetNumber("ACC:TYPE", type).ok());
      ASSERT_TRUE(r.SetText("ACC:NUM", "1000").ok());
      std::copy(r.bytes().begin(), r.bytes().end(), acc.bytes().begin());
      Status s = acc.Add();
      // Records() is read after the Add. Type 1 gives 1 record and kOk; type 2 gives 2 records but
      // is not type 1, so kOk; type 1 again still finds 2 records, so kDuplicate is expected.
      EXPECT_EQ(s.code(), acc.Records() == 2 && type == 1 ? kDuplicate : kOk);
    }
    EXPECT_EQ(acc.Records(), 2u);
  }
}

}  // namespace
}  // namespace kova
