// A batch whose held entries went into the trees several times (each time
// spread over every leaf, which splits most of them) ends with a key file
// written anew from the trees: its pages are those a rebuild writes from
// the same records, and reads, scans and the check find every record. A
// batch of a few additions to a large file leaves its key file as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"
#include "tests/files/forwarding_io.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;

constexpr const FileDecl& kSecret = testing::kTstSecret;
constexpr std::string_view kKeys[] = {"TST:K_ID", "TST:K_NAME", "TST:K_SORT", "TST:K_NUM", "TST:K_CODE"};

// A unique code of four letters and digits.
std::string CodeOf(int32_t id) {
  std::string code(4, '0');
  for (int i = 3; i >= 0; --i, id /= 36) code[size_t(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[id % 36];
  return code;
}

testing::Row RowOf(int32_t id) {
  std::string sort(1, char('A' + id % 26));
  sort += std::to_string(id % 997);
  return {id, "n" + std::to_string(id), id % 7 ? sort : "", int16_t(id % 500), uint8_t(id % 3),
          id % 2 ? CodeOf(id) : ""};
}

std::vector<uint8_t> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Case {
  const char* name;
  const FileDecl* decl;
  int32_t before;  // records added in sync mode first (0: the batch creates the file)
  bool one_thread = false;  // the files take one thread's calls: the trees written one after another
};

class BatchRepackTest : public ::testing::TestWithParam<Case> {
 protected:
  kova::testing::TempDir dir_{"repack"};
  mutable testing::OneThreadIo one_thread_;
  OpenOptions Options(bool batch) const {
    OpenOptions o;
    o.batch = batch;
    if (GetParam().one_thread) o.io = &one_thread_;
    o.cache_bytes = 0;  // the held entries go into the trees every 128 KiB: many times here
    if (GetParam().decl == &kSecret) o.owner_password = "QUINTAR";
    return o;
  }
};

TEST_P(BatchRepackTest, LeavesEndAsFullAsARebuildMakesThem) {
  const Case& c = GetParam();
  const fs::path keys = DataFile::FileNames(*c.decl, dir_.path()).keys;
  std::vector<int32_t> ids(12000);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  DataFile f(*c.decl, dir_.path());
  size_t i = 0;
  if (c.before > 0) {
    ASSERT_TRUE(f.Create(Options(false)).ok()) << f.ErrorText();
    for (; i < size_t(c.before); ++i) {
      Fill(f, RowOf(ids[i]));
      ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    }
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Open(Options(true)).ok()) << f.ErrorText();
  } else {
    ASSERT_TRUE(f.Create(Options(true)).ok()) << f.ErrorText();
  }
  for (; i < ids.size(); ++i) {
    Fill(f, RowOf(ids[i]));
    ASSERT_TRUE(f.Add().ok()) << i << ": " << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  const std::vector<uint8_t> closed = Bytes(keys);

  ASSERT_TRUE(f.Open(Options(false)).ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), ids.size());
  std::vector<std::vector<int32_t>> orders;
  for (std::string_view k : kKeys) orders.push_back(Order(f, k));
  for (int32_t id : {ids.front(), ids[ids.size() / 2], ids.back()}) {
    Fill(f, RowOf(id));
    ASSERT_TRUE(f.Get("TST:K_NAME").ok()) << id << ": " << f.ErrorText();
    EXPECT_EQ(IdOf(f), id);
  }
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(testing::CheckReport(*c.decl, dir_.path(), Options(false)), "ok");
  EXPECT_EQ(orders[0].size(), ids.size());

  ASSERT_TRUE(f.RebuildKeys(Options(false)).ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok());
  const std::vector<uint8_t> rebuilt = Bytes(keys);
  ASSERT_EQ(closed.size(), rebuilt.size()) << "key pages after the batch against a rebuild's";
  // The pages after the meta page, byte for byte (sealed anew under other
  // counters where the file is enciphered).
  if (c.decl != &kSecret)
    EXPECT_TRUE(std::equal(closed.begin() + 4096, closed.end(), rebuilt.begin() + 4096));
  ASSERT_TRUE(f.Open(Options(false)).ok()) << f.ErrorText();
  for (size_t k = 0; k < std::size(kKeys); ++k) EXPECT_EQ(Order(f, kKeys[k]), orders[k]) << kKeys[k];
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchRepackTest,
                         ::testing::Values(Case{"Created", &kTst, 0}, Case{"OpenedOnRecords", &kTst, 2000},
                                           Case{"Enciphered", &kSecret, 0}, Case{"OnOneThread", &kTst, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A few additions to a large file: its keys go in as before, the key
// file not written anew.
TEST(BatchRepack, FewAdditionsLeaveTheKeyFileInPlace) {
  kova::testing::TempDir dir("repack");
  const fs::path keys = DataFile::FileNames(kTst, dir.path()).keys;
  DataFile f(kTst, dir.path());
  OpenOptions batch;
  batch.batch = true;
  batch.cache_bytes = 0;
  ASSERT_TRUE(f.Create(batch).ok()) << f.ErrorText();
  for (int32_t id = 1; id <= 20000; ++id) {
    Fill(f, RowOf(id * 7919 % 20011));
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  const ino_t made = Inode(keys);
  ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
  for (int32_t id = 30000; id < 30010; ++id) {
    Fill(f, RowOf(id));
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
  }
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  EXPECT_EQ(Inode(keys), made);
  EXPECT_EQ(testing::CheckReport(kTst, dir.path()), "ok");
}

}  // namespace
}  // namespace kova
