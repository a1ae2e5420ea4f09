// Two handles on one file in sync mode, as two programs hold it, while one
// rebuilds the keys (a new key file renamed over the old) or the key file
// is cut or grown under the other's view of it: the other goes over to the
// new key file at its next operation (never adding through the old keys
// over a record of the new), and never dies of a bus error; every failure
// is a status. The same for the record checks of an enciphered file,
// which a rebuild makes anew when they are lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::TempDir;

std::string Name(int i) { return "n" + std::to_string(i); }

Status AddRow(DataFile& f, int id) {
  Fill(f, {id, Name(id), "s" + std::to_string(id % 7), int16_t(id % 5), 0, ""});
  return f.Add();
}

Status GetId(DataFile& f, int id) {
  f.ClearBuffer();
  (void)f.record().SetNumber("TST:ID", id);
  return f.Get("TST:K_ID");
}

class TwoHandlesTest : public ::testing::Test {
 protected:
  // `rows` records made in one create, then both handles open, a with the
  // smallest page cache (its pages read through its view of the file).
  void Make(int rows) {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok());
    for (int i = 1; i <= rows; ++i) ASSERT_TRUE(AddRow(f, i).ok());
    ASSERT_TRUE(f.Close().ok());
    OpenOptions small;
    small.cache_bytes = 0;
    ASSERT_TRUE(a.Open(small).ok());
    ASSERT_TRUE(b.Open().ok());
    ASSERT_TRUE(GetId(a, 5).ok());  // a's view of the key file is made
    ASSERT_TRUE(AddRow(a, rows + 1).ok());
  }
  void ExpectAllOf(DataFile& f, int last) {
    for (int i = 1; i <= last; ++i) ASSERT_TRUE(GetId(f, i).ok()) << i << ": " << f.ErrorText();
    EXPECT_EQ(f.Records(), uint64_t(last));
  }
  // Both handles closed, the file checked whole and opened again in `c`.
  void CloseBothCheckAndReopen(DataFile& c) {
    ASSERT_TRUE(a.Close().ok());
    ASSERT_TRUE(b.Close().ok());
    std::string report;
    Status s = CheckFile(kTst, dir.path(), {}, &report);
    EXPECT_TRUE(s.ok()) << s.text() << "\n" << report;
    ASSERT_TRUE(c.Open().ok()) << c.ErrorText();
  }
  void ExpectCleanAfterClose(int last) {
    DataFile c(kTst, dir.path());
    CloseBothCheckAndReopen(c);
    ExpectAllOf(c, last);
  }
  TempDir dir;
  DataFile a{kTst, dir.path()}, b{kTst, dir.path()};
};

TEST_F(TwoHandlesTest, ARebuildByTheOtherIsSeenAndNothingGoesToTheOldKeyFile) {
  Make(300);
  ASSERT_TRUE(b.RebuildKeys().ok()) << b.ErrorText();
  ASSERT_TRUE(AddRow(b, 302).ok()) << b.ErrorText();
  ASSERT_TRUE(GetId(a, 302).ok()) << "a must see b's addition: " << a.ErrorText();
  ASSERT_TRUE(AddRow(a, 303).ok()) << a.ErrorText();
  ASSERT_TRUE(GetId(b, 303).ok()) << "b must see a's addition: " << b.ErrorText();
  ExpectAllOf(a, 303);
  ExpectAllOf(b, 303);
  ExpectCleanAfterClose(303);
}

// The key file cut under a's view of it (by another program, or damage):
// a's reads and writes give statuses, never a bus error, never a record
// through a page the file no longer holds; a rebuild mends it.
TEST_F(TwoHandlesTest, AKeyFileCutUnderTheViewGivesErrorsNotASignal) {
  Make(30000);  // trees of many pages, far more than a's cache
  ASSERT_TRUE(GetId(a, 15000).ok());
  const auto keys = std::filesystem::path(dir.path()) / "TST_KOVA.K";
  ASSERT_TRUE(std::filesystem::exists(keys)) << "key file name";
  const auto size = std::filesystem::file_size(keys);
  std::filesystem::resize_file(keys, 2 * 4096);
  int failed = 0;
  for (int i = 1; i <= 30000; i += 7) failed += !GetId(a, i).ok();
  for (int i = 30002; i <= 30050; ++i) failed += !AddRow(a, i).ok();
  EXPECT_GT(failed, 0) << "the cut went unnoticed";
  std::filesystem::resize_file(keys, size + 40 * 4096);  // grown again, zeros where pages were
  for (int i = 1; i <= 30000; i += 7) failed += !GetId(a, i).ok();
  (void)a.Close();  // its keys are known to be damaged: nothing marked clean
  (void)b.Close();
  DataFile c(kTst, dir.path());
  Status r = c.RebuildKeys();
  ASSERT_TRUE(r.ok()) << r.text();
  for (int i = 1; i <= 30001; ++i) ASSERT_TRUE(GetId(c, i).ok()) << i;
}

// What the old keys let through: a took a unique value b had added after
// its rebuild, into the slot of b's record (the old keys' count), and the
// file opened clean with b's record gone.
TEST_F(TwoHandlesTest, AUniqueValueAddedAfterTheOthersRebuildIsRefused) {
  Make(300);
  ASSERT_TRUE(b.RebuildKeys().ok()) << b.ErrorText();
  ASSERT_TRUE(AddRow(b, 302).ok()) << b.ErrorText();
  Fill(a, {302, "other", "", 0, 0, ""});
  EXPECT_EQ(a.Add().code(), kDuplicate) << a.ErrorText();
  DataFile c(kTst, dir.path());
  CloseBothCheckAndReopen(c);
  c.ClearBuffer();
  (void)c.record().SetText("TST:NAME", Name(302));
  EXPECT_TRUE(c.Get("TST:K_NAME").ok()) << "b's record: " << c.ErrorText();
  EXPECT_EQ(c.Records(), 302u);
}

// The record checks of an enciphered file lost under a (their header
// damaged) and made anew by b's rebuild, renamed over the old check file.
class TwoHandlesChecksTest : public ::testing::Test {
 protected:
  static constexpr const FileDecl& kSecret = testing::kTstSecret;
  void SetUp() override {
    pw.owner_password = "QUINTAR";
    ASSERT_TRUE(a.Create(pw).ok()) << a.ErrorText();
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(AddRow(a, i).ok()) << a.ErrorText();
    ASSERT_TRUE(a.Close().ok());
    ASSERT_TRUE(a.Open(pw).ok()) << a.ErrorText();
    ASSERT_TRUE(GetId(a, 7).ok()) << a.ErrorText();
    testing::FlipByte(tags, 0);
    ASSERT_EQ(b.Open(pw).code(), kDamaged) << b.ErrorText();
    OpenOptions trust = pw;
    trust.trust_unchecked = true;
    ASSERT_TRUE(b.RebuildKeys(trust).ok()) << b.ErrorText();
  }
  TempDir dir;
  OpenOptions pw;
  DataFile a{kSecret, dir.path()}, b{kSecret, dir.path()};
  const std::filesystem::path tags = DataFile::FileNames(kSecret, dir.path()).tags;
};

// a goes over to the new check file with the new keys. On the old one, a
// found b's addition damaged, and wrote the check of its own addition where
// no later open looks (the record then damaged for good).
TEST_F(TwoHandlesChecksTest, ChecksMadeAnewByTheOthersRebuildServeBothHandles) {
  ASSERT_TRUE(AddRow(b, 51).ok()) << b.ErrorText();
  ASSERT_TRUE(GetId(a, 51).ok()) << "a must check b's addition against the new checks: " << a.ErrorText();
  ASSERT_TRUE(AddRow(a, 52).ok()) << a.ErrorText();
  ASSERT_TRUE(GetId(b, 52).ok()) << "a's check must go to the new check file: " << b.ErrorText();
  ASSERT_TRUE(a.Close().ok());
  ASSERT_TRUE(b.Close().ok());
  std::string report;
  Status s = CheckFile(kSecret, dir.path(), pw, &report);
  EXPECT_TRUE(s.ok()) << s.text() << "\n" << report;
  DataFile c(kSecret, dir.path());
  ASSERT_TRUE(c.Open(pw).ok()) << c.ErrorText();
  for (int i = 1; i <= 52; ++i) ASSERT_TRUE(GetId(c, i).ok()) << i << ": " << c.ErrorText();
}

// The new checks lost as well before a follows: a's keys must be rebuilt,
// but its rebuild does not vouch for the records unless the operator does.
TEST_F(TwoHandlesChecksTest, ChecksLostAgainAreNotMadeAnewWithoutTheOperatorsWord) {
  ASSERT_TRUE(b.Close().ok());
  testing::FlipByte(tags, 0);
  EXPECT_EQ(GetId(a, 7).code(), kRebuildKeys) << a.ErrorText();
  EXPECT_EQ(a.RebuildKeys().code(), kDamaged) << a.ErrorText();
  EXPECT_NE(a.ErrorText().find("cannot be verified"), std::string::npos) << a.ErrorText();
  (void)a.Close();
  OpenOptions trust = pw;
  trust.trust_unchecked = true;
  ASSERT_TRUE(a.RebuildKeys(trust).ok()) << a.ErrorText();
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(GetId(a, i).ok()) << i << ": " << a.ErrorText();
}

}  // namespace
}  // namespace kova
