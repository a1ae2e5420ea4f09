// Records read through a mapping of the data file: the same records as read
// with calls, whether the view covers all of the file, part of it or none,
// and while another program makes the file grow past the view; a file cut
// short under the view gives an error, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::TempDir;

std::vector<int32_t> Ids(int32_t from, int32_t to) {
  std::vector<int32_t> ids(size_t(to - from + 1));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

// Adds records from..to in one batch session (fast: no sync per record).
void AddBatch(const std::filesystem::path& dir, int32_t from, int32_t to) {
  DataFile w(kTst, dir);
  OpenOptions batch;
  batch.batch = true;
  ASSERT_TRUE(w.Open(batch).ok()) << w.ErrorText();
  for (int32_t id = from; id <= to; ++id) {
    Fill(w, {id, "n" + std::to_string(id), "s"});
    ASSERT_TRUE(w.Add().ok()) << w.ErrorText();
  }
  ASSERT_TRUE(w.Close().ok()) << w.ErrorText();
}

void MakeFile(const std::filesystem::path& dir, int32_t records) {
  DataFile f(kTst, dir);
  ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok());
  AddBatch(dir, 1, records);
}

TEST(DataViewTest, ReadsGiveTheSameRecordsWithAWholeViewAPartOneOrNone) {
  struct Case {
    const char* what;
    size_t map_bytes;
  } cases[] = {{"no view", 0}, {"a view of the first 16 KiB", 16 << 10}, {"a view of it all", OpenOptions{}.map_bytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeFile(dir.path(), 3000);
    DataFile reader(kTst, dir.path());
    OpenOptions o;
    o.map_bytes = c.map_bytes;
    ASSERT_TRUE(reader.Open(o).ok()) << reader.ErrorText();
    EXPECT_EQ(Order(reader, "TST:K_ID"), Ids(1, 3000));
    // Another program adds far more than the view had room for.
    AddBatch(dir.path(), 3001, 20000);
    EXPECT_EQ(Order(reader, "TST:K_ID"), Ids(1, 20000));
    for (int32_t id : {1, 2999, 3001, 19999}) {
      Fill(reader, {id});
      ASSERT_TRUE(reader.Get("TST:K_ID").ok()) << id << ": " << reader.ErrorText();
      std::string name = "n" + std::to_string(id);
      name.resize(10, ' ');
      EXPECT_EQ(reader.record().Text("TST:NAME"), name);
      EXPECT_EQ(IdOf(reader), id);
    }
    ASSERT_TRUE(reader.Close().ok());
  }
}

TEST(DataViewTest, AFileCutShortUnderTheViewGivesAnErrorNotACrash) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "held open" : "shared");
    TempDir dir;
    MakeFile(dir.path(), 3000);
    DataFile reader(kTst, dir.path());
    OpenOptions o;
    o.exclusive = exclusive;
    ASSERT_TRUE(reader.Open(o).ok()) << reader.ErrorText();
    EXPECT_EQ(Order(reader, "TST:K_ID").size(), 3000u);
    // Another program, heedless of the locks, cuts the data file to its
    // first few records.
    const auto data = DataFile::FileNames(kTst, dir.path()).data;
    std::filesystem::resize_file(data, std::filesystem::file_size(data) - 2900 * 32);
    Fill(reader, {2990});
    EXPECT_EQ(reader.Get("TST:K_ID").code(), kDamaged) << reader.ErrorText();
    Fill(reader, {5});
    EXPECT_TRUE(reader.Get("TST:K_ID").ok()) << reader.ErrorText();
    reader.Close();
  }
}

}  // namespace
}  // namespace kova
