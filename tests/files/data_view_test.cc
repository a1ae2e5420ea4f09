// Records read through a mapping of the data file: the same records as read
// with calls, whether the view covers all of the file, part of it or none,
// and while another program makes the file grow past the view; a file cut
// short under the view gives an error, never a crash; a record read there
// is checked as it was copied. Each for a file with a memo and without one
// (read by the inline path).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/files/file_state.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::Row;
using testing::TempDir;

// kTst without its memo.
inline constexpr FileDecl kPlain{"TST_KOVA.DAT", "TST", kFileCreate | kFileReclaim, testing::kTstFields,
                                 testing::kTstKeys, nullptr, 27};
const FileDecl* const kDecls[] = {&kTst, &kPlain};

std::vector<int32_t> Ids(int32_t from, int32_t to) {
  std::vector<int32_t> ids(size_t(to - from + 1));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

// Adds records from..to in one batch session (fast: no sync per record).
void AddBatch(const FileDecl& d, const std::filesystem::path& dir, int32_t from, int32_t to) {
  DataFile w(d, dir);
  OpenOptions batch;
  batch.batch = true;
  ASSERT_TRUE(w.Open(batch).ok()) << w.ErrorText();
  for (int32_t id = from; id <= to; ++id) {
    Fill(w, {id, "n" + std::to_string(id), "s"});
    ASSERT_TRUE(w.Add().ok()) << w.ErrorText();
  }
  ASSERT_TRUE(w.Close().ok()) << w.ErrorText();
}

void MakeFile(const FileDecl& d, const std::filesystem::path& dir, int32_t records) {
  DataFile f(d, dir);
  ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
  ASSERT_TRUE(f.Close().ok());
  AddBatch(d, dir, 1, records);
}

TEST(DataViewTest, ReadsGiveTheSameRecordsWithAWholeViewAPartOneOrNone) {
  struct Case {
    const char* what;
    size_t map_bytes;
  } cases[] = {{"no view", 0}, {"a view of the first 16 KiB", 16 << 10}, {"a view of it all", OpenOptions{}.map_bytes}};
  for (const FileDecl* d : kDecls)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (d->memo ? ", with a memo" : ""));
    TempDir dir;
    MakeFile(*d, dir.path(), 3000);
    DataFile reader(*d, dir.path());
    OpenOptions o;
    o.map_bytes = c.map_bytes;
    ASSERT_TRUE(reader.Open(o).ok()) << reader.ErrorText();
    EXPECT_EQ(Order(reader, "TST:K_ID"), Ids(1, 3000));
    // Another program adds far more than the view had room for.
    AddBatch(*d, dir.path(), 3001, 20000);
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
  for (const FileDecl* d : kDecls)
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(std::string(exclusive ? "held open" : "shared") + (d->memo ? ", with a memo" : ""));
    TempDir dir;
    MakeFile(*d, dir.path(), 3000);
    DataFile reader(*d, dir.path());
    OpenOptions o;
    o.exclusive = exclusive;
    ASSERT_TRUE(reader.Open(o).ok()) << reader.ErrorText();
    EXPECT_EQ(Order(reader, "TST:K_ID").size(), 3000u);
    // Another program, heedless of the locks, cuts the data file to its
    // first few records.
    const auto data = DataFile::FileNames(*d, dir.path()).data;
    std::filesystem::resize_file(data, std::filesystem::file_size(data) - 2900 * 32);
    Fill(reader, {2990});
    EXPECT_EQ(reader.Get("TST:K_ID").code(), kDamaged) << reader.ErrorText();
    Fill(reader, {5});
    EXPECT_TRUE(reader.Get("TST:K_ID").ok()) << reader.ErrorText();
    reader.Close();
  }
}

// Slot `slot` of a file of n records (without its memo) changed in place:
// `change` given the frame and record, the frame sealed again after it
// where `seal` (so that only the keys can tell).
void ChangeSlot(const FileDecl& d, const std::filesystem::path& dir, int32_t n, uint32_t slot, bool seal,
                const std::function<void(uint8_t* frame)>& change) {
  const auto path = DataFile::FileNames(d, dir).data;
  std::string data = testing::ReadFile(path);
  const size_t ss = files::kFrameSize + d.record_size;
  auto* at = reinterpret_cast<uint8_t*>(data.data() + data.size() - size_t(n) * ss + slot * ss);
  change(at);
  if (seal) files::Put32(at + 1, files::FileState::FrameCrc(slot, at[0], at + files::kFrameSize, d.record_size));
  testing::WriteFile(path, data);
}

// A get checks the record as it copied it: a record spoilt, a slot freed
// under its entry or a record that holds another key value (sealed whole)
// is an error, with the buffer as it was; a record that holds its value
// in other letters (a key without case) or other fields changed is read.
TEST(DataViewTest, AGetChecksTheRecordItCopiedAndAFailureLeavesTheBufferAsItWas) {
  struct Case {
    const char* what;
    bool seal;
    std::function<void(uint8_t*)> change;
    const char* key;
    Row probe;
    int code;
    const char* name;  // the name read, where the get succeeds
    uint32_t slot = 4;  // the slot changed (4: id 5; 0: the first entry of a key all records share)
  } cases[] = {
      {"a byte spoilt", false, [](uint8_t* f) { f[files::kFrameSize + 6] ^= 0x20; }, "TST:K_ID", {5}, kDamaged, ""},
      {"freed", true, [](uint8_t* f) {
         std::memset(f, 0, files::kFrameSize + kTst.record_size);
         f[0] = files::kSlotFree;
       }, "TST:K_ID", {5}, kRebuildKeys, ""},
      {"another id", true, [](uint8_t* f) { f[files::kFrameSize] = 99; }, "TST:K_ID", {5}, kRebuildKeys, ""},
      {"another name", true, [](uint8_t* f) { f[files::kFrameSize + 5] = 'x'; }, "TST:K_NAME", {0, "n5"},
       kRebuildKeys, ""},
      {"its name in capitals", true, [](uint8_t* f) { f[files::kFrameSize + 4] = 'N'; }, "TST:K_NAME", {0, "n5"},
       kOk, "N5"},
      {"another code", true, [](uint8_t* f) { f[files::kFrameSize + 23] = 'Z'; }, "TST:K_ID", {5}, kOk, "n5"},
      // Past the first four bytes of a key field of six, and in the second
      // field of a key of two.
      {"another sort", true, [](uint8_t* f) { f[files::kFrameSize + 14 + 4] = 'q'; }, "TST:K_SORT", {0, "", "s"},
       kRebuildKeys, "", 0},
      {"another byte of a key of two fields", true, [](uint8_t* f) { f[files::kFrameSize + 22] = 7; }, "TST:K_NUM",
       {0}, kRebuildKeys, "", 0},
  };
  for (const FileDecl* d : kDecls)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (d->memo ? ", with a memo" : ""));
      TempDir dir;
      MakeFile(*d, dir.path(), 10);
      ChangeSlot(*d, dir.path(), 10, c.slot, c.seal, c.change);
      DataFile reader(*d, dir.path());
      ASSERT_TRUE(reader.Open().ok()) << reader.ErrorText();
      Fill(reader, c.probe);
      const std::vector<uint8_t> before(reader.bytes().begin(), reader.bytes().end());
      EXPECT_EQ(reader.Get(c.key).code(), c.code) << reader.ErrorText();
      if (c.code == kOk) {
        std::string name = c.name;
        name.resize(10, ' ');
        EXPECT_EQ(reader.record().Text("TST:NAME"), name);
        EXPECT_EQ(IdOf(reader), 5);
      } else {
        EXPECT_EQ(std::vector<uint8_t>(reader.bytes().begin(), reader.bytes().end()), before);
      }
      reader.Close();
    }
}

}  // namespace
}  // namespace kova
