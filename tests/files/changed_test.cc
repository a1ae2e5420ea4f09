// Two handles on one file, as two programs of the suite hold it: a change
// or delete of a record the other changed or deleted since it was read is
// refused with kChanged, and nothing of the other's change is lost.
#include <gtest/gtest.h>

#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::kTst;
using testing::TempDir;

class ChangedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok());
    Fill(f, {1, "one", "", 0, 0, ""});
    ASSERT_TRUE(f.Add().ok());
    Fill(f, {2, "two", "", 0, 0, ""});
    ASSERT_TRUE(f.Add().ok());
    ASSERT_TRUE(f.Close().ok());
    ASSERT_TRUE(a.Open().ok());
    ASSERT_TRUE(b.Open().ok());
    Read(a, 1);
    Read(b, 1);
  }
  static void Read(DataFile& f, int id) {
    f.ClearBuffer();
    ASSERT_TRUE(f.record().SetNumber("TST:ID", id).ok());
    ASSERT_TRUE(f.Get("TST:K_ID").ok());
  }
  TempDir dir;
  DataFile a{kTst, dir.path()}, b{kTst, dir.path()};
};

TEST_F(ChangedTest, AChangeOverAnotherHandlesChangeIsRefusedAndTheirsKept) {
  ASSERT_TRUE(b.record().SetText("TST:CODE", "B").ok());
  ASSERT_TRUE(b.Put().ok());
  ASSERT_TRUE(a.record().SetText("TST:CODE", "A").ok());
  EXPECT_EQ(a.Put().code(), kChanged);
  EXPECT_EQ(a.Delete().code(), kChanged);
  Read(a, 1);  // read again: as it now is, and then it may be changed
  EXPECT_EQ(a.record().Text("TST:CODE"), "B   ");
  ASSERT_TRUE(a.record().SetText("TST:CODE", "A").ok());
  EXPECT_TRUE(a.Put().ok());
  EXPECT_TRUE(a.Put().ok()) << "a handle's own change is what it last wrote";
  EXPECT_EQ(b.Put().code(), kChanged);
}

TEST_F(ChangedTest, ARecordDeletedMeanwhileIsNotWrittenBack) {
  ASSERT_TRUE(b.Delete().ok());
  ASSERT_TRUE(a.record().SetText("TST:CODE", "A").ok());
  const Status s = a.Put();
  EXPECT_EQ(s.code(), kChanged);
  EXPECT_NE(s.text().find("deleted by another user"), std::string::npos) << s.text();
  EXPECT_EQ(a.Records(), 1u);
  // The slot reused by a new record is not the record read either.
  Fill(b, {3, "three", "", 0, 0, ""});
  ASSERT_TRUE(b.Add().ok());
  EXPECT_EQ(a.Delete().code(), kChanged);
  EXPECT_EQ(a.Records(), 2u);
}

TEST_F(ChangedTest, ChangesToOtherRecordsDoNotMatter) {
  Read(b, 2);
  ASSERT_TRUE(b.record().SetText("TST:CODE", "B").ok());
  ASSERT_TRUE(b.Put().ok());
  ASSERT_TRUE(a.record().SetText("TST:CODE", "A").ok());
  EXPECT_TRUE(a.Put().ok());
}

}  // namespace
}  // namespace kova
