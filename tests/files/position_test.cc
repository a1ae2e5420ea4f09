// Reading on from one record among many with the same key value, as a list
// on screen does from the line it shows.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::TempDir;

TEST(PositionTest, FromTheCurrentRecordNextAndPreviousStepPastItAmongItsEquals) {
  TempDir dir;
  DataFile f(kTst, dir.path());
  ASSERT_TRUE(f.Create().ok());
  // Ids 1..9, all with one value of the duplicate key K_NUM but 7.
  for (int id = 1; id <= 9; ++id) {
    Fill(f, {id, "n" + std::to_string(id), "", int16_t(id == 7 ? 9 : 5), 0, ""});
    ASSERT_TRUE(f.Add().ok());
  }
  std::vector<int32_t> order;
  ASSERT_TRUE(f.Set("TST:K_NUM").ok());
  std::vector<int64_t> slots;
  while (f.Next().ok()) {
    order.push_back(IdOf(f));
    slots.push_back(f.Current());
  }
  ASSERT_EQ(order.size(), 9u);
  const int k = f.KeyIndex("TST:K_NUM");
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_TRUE(f.GetSlot(uint64_t(slots[i])).ok());
    ASSERT_TRUE(f.SetFromCurrent(k).ok());
    if (i + 1 < order.size()) {
      ASSERT_TRUE(f.Next().ok());
      EXPECT_EQ(IdOf(f), order[i + 1]);
    } else {
      EXPECT_EQ(f.Next().code(), kNoRecord);
    }
    ASSERT_TRUE(f.GetSlot(uint64_t(slots[i])).ok());
    ASSERT_TRUE(f.SetFromCurrent(k).ok());
    if (i > 0) {
      ASSERT_TRUE(f.Previous().ok());
      EXPECT_EQ(IdOf(f), order[i - 1]);
    } else {
      EXPECT_EQ(f.Previous().code(), kNoRecord);
    }
  }
  ASSERT_TRUE(f.Delete().ok());
  EXPECT_EQ(f.SetFromCurrent(k).code(), kNoRecord);
  ASSERT_TRUE(f.Close().ok());
}

}  // namespace
}  // namespace kova
