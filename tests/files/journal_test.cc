// The undo journal on its own: a journal left by an operation cut short is
// rolled back on the next open; one that is torn, damaged or another file's
// is set aside without touching the files; one whose checksum holds but
// whose entries do not fit is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/files/file_state.h"
#include "runtime/files/format.h"
#include "runtime/files/inspect.h"
#include "runtime/files/journal_format.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova::testing {
namespace {

using files::JournalEntry;
using files::JournalHeader;

// Where slot `i` of a TST file begins, and its size (frame and record).
constexpr size_t kSlotsStart = files::kHeaderSize + 6 * files::kFieldDefSize + 5 * files::kKeyDefSize;
constexpr size_t kSlotSize = files::kFrameSize + 27;
size_t SlotAt(size_t i) { return kSlotsStart + i * kSlotSize; }

struct Journal {
  JournalHeader header;
  std::vector<std::pair<JournalEntry, std::string>> entries;
  // The journal's bytes, sealed.
  std::string Bytes() const {
    std::vector<uint8_t> j(JournalHeader::kEncodedLength);
    for (const auto& [e, bytes] : entries) {
      size_t at = j.size();
      j.resize(at + JournalEntry::kEncodedLength + bytes.size());
      e.EncodeTo(&j[at]);
      std::copy(bytes.begin(), bytes.end(), j.begin() + long(at + JournalEntry::kEncodedLength));
    }
    JournalHeader h = header;
    if (h.size == 0) h.size = j.size();
    h.EncodeTo(j.data());
    JournalHeader::Seal(j);
    return std::string(j.begin(), j.end());
  }
};

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataFile f(kTst, dir_.path());
    ASSERT_TRUE(f.Create().ok());
    for (int id = 1; id <= 5; ++id) {
      Fill(f, {id, "n" + std::to_string(id)});
      ASSERT_TRUE(f.Add().ok());
    }
    ASSERT_TRUE(f.Close().ok());
    paths_ = DataFile::FileNames(kTst, dir_.path());
    const std::string data = ReadFile(paths_.data);
    slot2_ = data.substr(SlotAt(2), kSlotSize);
    file_id_ = files::Get64(reinterpret_cast<const uint8_t*>(data.data()) + 64);
    // An overwrite of record 3 (slot 2) cut short half way: torn bytes on
    // disk, the originals in the journal.
    Overwrite(paths_.data, SlotAt(2) + 3, std::string(12, 'x'));
    journal_.header.file_id = file_id_;
    journal_.header.entries = 1;
    journal_.header.sizes[files::kData] = data.size();
    journal_.header.sizes[files::kKeys] = ReadFile(paths_.keys).size();
    journal_.header.sizes[files::kMemo] = ReadFile(paths_.memo).size();
    journal_.entries.push_back({JournalEntry{files::kData, SlotAt(2), uint32_t(kSlotSize)}, slot2_});
  }

  // Opens the file and reads record 3 by its identity key.
  Status OpenAndGetThree(DataFile& f) {
    Status s = f.Open();
    if (!s.ok()) return s;
    Fill(f, {3});
    return f.Get("TST:K_ID");
  }

  TempDir dir_{"journal"};
  DataFile::Paths paths_;
  std::string slot2_;
  uint64_t file_id_ = 0;
  Journal journal_;
};

TEST_F(JournalTest, AWholeJournalIsRolledBackAndCleared) {
  WriteFile(paths_.journal, journal_.Bytes());
  DataFile f(kTst, dir_.path());
  ASSERT_TRUE(OpenAndGetThree(f).ok()) << f.ErrorText();
  EXPECT_EQ(IdOf(f), 3);
  EXPECT_EQ(ReadFile(paths_.data).substr(SlotAt(2), kSlotSize), slot2_);
  EXPECT_EQ(ReadFile(paths_.journal), "");
  std::string report;
  EXPECT_TRUE(CheckFile(kTst, dir_.path(), {}, &report).ok()) << report;
}

TEST_F(JournalTest, AnAdditionCutShortIsCutOffByTheSizesItRecorded) {
  // An addition of a sixth record whose slot reached the disk, but not the
  // keys: the journal holds no originals, only the sizes before it.
  const std::string data = ReadFile(paths_.data);
  Overwrite(paths_.data, SlotAt(2), slot2_);
  WriteFile(paths_.data, ReadFile(paths_.data) + std::string(kSlotSize, 'y'));
  journal_.entries.clear();
  journal_.header.entries = 0;
  WriteFile(paths_.journal, journal_.Bytes());
  DataFile f(kTst, dir_.path());
  ASSERT_TRUE(OpenAndGetThree(f).ok()) << f.ErrorText();
  EXPECT_EQ(ReadFile(paths_.data), data.substr(0, SlotAt(2)) + slot2_ + data.substr(SlotAt(3)));
  EXPECT_EQ(f.Records(), 5u);
}

TEST_F(JournalTest, ATornDamagedOrForeignJournalIsSetAsideAndTheFilesLeftAsTheyAre) {
  const std::string whole = journal_.Bytes();
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"its checksum changed", [](const auto& p) { FlipByte(p, 8); }},
      {"an original byte changed", [](const auto& p) { FlipByte(p, JournalHeader::kEncodedLength + 20); }},
      {"its magic changed", [](const auto& p) { FlipByte(p, 0); }},
      {"torn: its last byte missing", [&](const auto& p) { CutFile(p, whole.size() - 1); }},
      {"torn: only half its header", [](const auto& p) { CutFile(p, JournalHeader::kEncodedLength / 2); }},
      {"another file's", [&](const auto& p) {
         Journal other = journal_;
         other.header.file_id = file_id_ + 1;
         WriteFile(p, other.Bytes());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadFile(paths_.data);
    WriteFile(paths_.journal, whole);
    c.spoil(paths_.journal);
    DataFile f(kTst, dir_.path());
    // The torn record is reported as damaged, never handed out.
    EXPECT_EQ(OpenAndGetThree(f).code(), kDamaged) << f.ErrorText();
    EXPECT_EQ(ReadFile(paths_.data), before);
    EXPECT_EQ(ReadFile(paths_.journal), "");
    ASSERT_TRUE(f.Close().ok());
  }
}

TEST_F(JournalTest, AJournalWhoseEntriesDoNotFitItIsRefused) {
  struct Case {
    const char* what;
    std::function<void(Journal&)> spoil;
  };
  const std::vector<Case> cases = {
      {"more entries than it holds", [](Journal& j) { j.header.entries = 2; }},
      {"an entry for a fifth file", [](Journal& j) { j.entries[0].first.file = 7; }},
      {"an entry longer than the journal", [](Journal& j) { j.entries[0].first.length = 4096; }},
      // Originals come from within a file: one beyond its end is not the engine's.
      {"an entry beyond its file's end", [](Journal& j) { j.entries[0].first.off = j.header.sizes[files::kData] + 1; }},
      {"an entry far beyond any file", [](Journal& j) { j.entries[0].first.off = uint64_t{1} << 62; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Journal j = journal_;
    c.spoil(j);
    WriteFile(paths_.journal, j.Bytes());
    DataFile f(kTst, dir_.path());
    EXPECT_EQ(f.Open().code(), kDamaged) << f.ErrorText();
  }
}

}  // namespace
}  // namespace kova::testing
