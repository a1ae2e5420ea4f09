// A bulk load in batch mode whose keys outgrow the page cache: the cache
// fills, grows and evicts while pages are split, and every record must still
// be found through every key afterwards.
#include <gtest/gtest.h>

#include "dictionary/dictionary.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/stress/stress_support.h"

namespace stress {
namespace {

TEST(BulkLoad, KeysLargerThanTheCacheKeepEveryRecord) {
  const Kind& k = *FindKind("members");
  TempDir dir("bulk");
  const int n = static_cast<int>(EnvNumber("KOVA_BULK_RECORDS", 60000));
  kova::OpenOptions o;
  o.batch = true;
  o.cache_bytes = size_t{2} << 20;  // far below what the four keys take
  {
    kova::DataFile f(*k.decl, dir.path());
    ASSERT_TRUE(f.Create(o).ok());
    // Ids in a scrambled order, so that inserts land all over each tree.
    for (int i = 0; i < n; ++i) {
      int id = 1 + static_cast<int>((static_cast<uint64_t>(i) * 7919u) % static_cast<uint64_t>(n));
      ToBuffer(f, Make(k, id, 1));
      kova::Status s = f.Add();
      ASSERT_TRUE(s.ok()) << "add " << i << ": " << s.text();
    }
    ASSERT_TRUE(f.Close().ok());
  }
  kova::OpenOptions ro;
  ro.cache_bytes = size_t{2} << 20;
  kova::DataFile f(*k.decl, dir.path());
  ASSERT_TRUE(f.Open(ro).ok());
  EXPECT_EQ(f.Records(), static_cast<uint64_t>(n));
  // In member number order, every number once.
  ASSERT_TRUE(f.Set("MBR:CHMKEY1").ok());
  int expect = 1;
  while (f.Next().ok()) {
    int no = f.bytes()[0] | f.bytes()[1] << 8 | f.bytes()[2] << 16;
    ASSERT_EQ(no, expect);
    ++expect;
  }
  EXPECT_EQ(expect, n + 1);
  ASSERT_TRUE(f.Close().ok());
  std::string report;
  EXPECT_TRUE(kova::CheckFile(*k.decl, dir.path(), ro, &report).ok()) << report;
}

}  // namespace
}  // namespace stress
