// The undo journal on its own: a journal left by an operation cut short is
// rolled back on the next open; one that is torn, damaged or another file's
// is set aside without touching the files; one whose checksum holds but
// whose entries do not fit is refused; one that cannot be rolled back now
// is kept, and every open fails until it can be.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/file_state.h"
#include "runtime/files/format.h"
#include "runtime/files/inspect.h"
#include "runtime/files/journal_format.h"
#include "runtime/files/mem_io.h"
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
    const Status s = f.Open();
    EXPECT_EQ(s.code(), kDamaged) << s.text();
    // The text names both files and the operator's next step; the journal
    // is left for whoever looks into it.
    for (const char* part : {"TST_KOVA.DAT: its journal TST_KOVA.J is damaged", "restore the directory from a backup",
                             "KOVA.DOC, section 3"})
      EXPECT_NE(s.text().find(part), std::string::npos) << s.text();
    EXPECT_EQ(ReadFile(paths_.journal), j.Bytes());
  }
}

// With too few descriptors left, each open fails somewhere; wherever it is,
// the journal stays until the originals are back, and the first open that
// gets all it needs restores the record.
TEST_F(JournalTest, TooFewOpenFilesNeverLoseTheJournal) {
  const std::string journal = journal_.Bytes();
  WriteFile(paths_.journal, journal);
  ForkedChild child([&](int out) {
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    for (rlim_t limit = rlim_t(lowest); limit < rlim_t(lowest) + 40; ++limit) {
      rlimit low = lim;
      low.rlim_cur = limit;
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) break;
      DataFile f(kTst, dir_.path());
      Status s = OpenAndGetThree(f);
      ::setrlimit(RLIMIT_NOFILE, &lim);
      const bool whole = ReadFile(paths_.journal) == journal;
      const bool restored = ReadFile(paths_.data).substr(SlotAt(2), kSlotSize) == slot2_;
      std::ostringstream line;
      line << (s.ok() ? "ok" : "failed") << " journal:" << (whole ? "kept" : "gone")
           << " record:" << (restored ? "back" : "torn") << " " << s.text() << "\n";
      const std::string text = line.str();
      (void)!::write(out, text.data(), text.size());
      if (s.ok()) break;
    }
    ::_exit(0);
  });
  ASSERT_TRUE(child.started());
  child.Wait();
  std::istringstream lines(child.output());
  std::string line, last;
  bool pending = false;
  while (std::getline(lines, line)) {
    last = line;
    if (line.rfind("failed", 0) != 0) continue;
    EXPECT_NE(line.find("journal:kept record:torn"), std::string::npos) << line;
    if (line.find("recovery pending") != std::string::npos) pending = true;
  }
  EXPECT_TRUE(pending) << child.output();
  EXPECT_EQ(last.rfind("ok journal:gone record:back", 0), 0u) << child.output();
}

// The same file in memory, where any call of the system can be made to fail.
class JournalRollBackFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    opts_.io = &io_;
    DataFile f(kTst, dir_);
    ASSERT_TRUE(f.Create(opts_).ok());
    for (int id = 1; id <= 5; ++id) {
      Fill(f, {id, "n" + std::to_string(id)});
      ASSERT_TRUE(f.Add().ok());
    }
    ASSERT_TRUE(f.Close().ok());
    paths_ = DataFile::FileNames(kTst, dir_);
    data_ = *io_.Read(paths_.data);
    Journal j;
    j.header.file_id = files::Get64(reinterpret_cast<const uint8_t*>(data_.data()) + 64);
    j.header.entries = 1;
    j.header.sizes[files::kData] = data_.size();
    j.header.sizes[files::kKeys] = io_.Read(paths_.keys)->size();
    j.header.sizes[files::kMemo] = io_.Read(paths_.memo)->size();
    j.entries.push_back({JournalEntry{files::kData, SlotAt(2), uint32_t(kSlotSize)}, data_.substr(SlotAt(2), kSlotSize)});
    journal_ = j.Bytes();
  }
  // Record 3 overwritten half way, its original in the journal.
  void CutShort() {
    std::string torn = data_;
    torn.replace(SlotAt(2) + 3, 12, std::string(12, 'x'));
    io_.Write(paths_.data, torn);
    io_.Write(paths_.journal, journal_);
  }
  // The n-th call of `call` on the file named `name` in each open fails
  // with errno `e`.
  void FailNth(files::MemIo::Call call, const std::string& name, int n, int e) {
    calls_.clear();
    io_.SetFault([this, call, name, n, e](files::MemIo::Call c, const std::filesystem::path& p) {
      if (c != call || files::Name(p) != name || ++calls_[name] != n) return Status::OK();
      return files::SysError("cannot use", p, e);
    });
  }

  files::MemIo io_;
  std::filesystem::path dir_ = "/church";
  OpenOptions opts_;
  DataFile::Paths paths_;
  std::string data_, journal_;
  std::map<std::string, int> calls_;
};

TEST_F(JournalRollBackFailure, TheJournalStaysAndEveryOpenFailsUntilTheOriginalsAreBack) {
  using Call = files::MemIo::Call;
  struct Case {
    const char* what;
    Call call;
    const char* file;
    int nth;
    int error;
  };
  const std::vector<Case> cases = {
      {"the journal cannot be opened", Call::kOpen, "TST_KOVA.J", 1, EMFILE},
      {"the data file cannot be opened to put the original back", Call::kOpen, "TST_KOVA.DAT", 2, EMFILE},
      {"the memo file cannot be opened to cut it back", Call::kOpen, "TST_KOVA.M", 1, EMFILE},
      {"the original cannot be written back", Call::kWrite, "TST_KOVA.DAT", 1, EIO},
      {"the data file cannot be synced", Call::kSync, "TST_KOVA.DAT", 1, EIO},
      {"the journal cannot be cleared", Call::kTruncate, "TST_KOVA.J", 1, EIO},
      {"the cleared journal cannot be synced", Call::kSync, "TST_KOVA.J", 1, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutShort();
    for (int attempt = 0; attempt < 2; ++attempt) {
      FailNth(c.call, c.file, c.nth, c.error);
      DataFile f(kTst, dir_);
      const Status s = f.Open(opts_);
      EXPECT_FALSE(s.ok());
      for (const std::string& part : std::vector<std::string>{"TST_KOVA.DAT: recovery pending", std::strerror(c.error),
                                                              "TST_KOVA.J is kept", "open the file again"})
        EXPECT_NE(s.text().find(part), std::string::npos) << s.text();
      EXPECT_EQ(io_.Read(paths_.journal), journal_);
    }
    io_.SetFault(nullptr);
    DataFile f(kTst, dir_);
    ASSERT_TRUE(f.Open(opts_).ok()) << f.ErrorText();
    Fill(f, {3});
    EXPECT_TRUE(f.Get("TST:K_ID").ok()) << f.ErrorText();
    EXPECT_EQ(io_.Read(paths_.data), data_);
    EXPECT_EQ(io_.Read(paths_.journal), "");
    EXPECT_TRUE(f.Close().ok());
  }
}

// A journal whose name may not last protects nothing: the change is refused
// before anything is overwritten.
TEST_F(JournalRollBackFailure, AChangeWhoseJournalNameCannotBeSyncedIsRefused) {
  DataFile f(kTst, dir_);
  ASSERT_TRUE(f.Open(opts_).ok());
  Fill(f, {3});
  ASSERT_TRUE(f.Get("TST:K_ID").ok());
  Fill(f, {3, "changed"});
  FailNth(files::MemIo::Call::kSyncDir, "TST_KOVA.J", 1, EIO);
  const Status s = f.Put();
  EXPECT_EQ(s.code(), kIo);
  EXPECT_NE(s.text().find("cannot use TST_KOVA.J: Input/output error"), std::string::npos) << s.text();
  EXPECT_EQ(io_.Read(paths_.data), data_);
  io_.SetFault(nullptr);
  Fill(f, {3});
  ASSERT_TRUE(f.Get("TST:K_ID").ok());
  Fill(f, {3, "changed"});
  EXPECT_TRUE(f.Put().ok()) << f.ErrorText();
}

// A change that fails and is undone from memory, but whose journal then
// cannot be cleared, says so; the file takes no more changes until the
// journal is dealt with, so the journal is never applied over later ones
// (its sizes would cut off a record added since).
TEST_F(JournalRollBackFailure, AnUndoneChangeWhoseJournalCannotBeClearedIsReported) {
  using Call = files::MemIo::Call;
  struct Case {
    const char* what;
    bool batch;
    Call first;  // the call that fails the change, once
    const char* file;
  };
  const std::vector<Case> cases = {
      {"the record cannot be written", false, Call::kWrite, "TST_KOVA.DAT"},
      {"the journal cannot be synced", false, Call::kSync, "TST_KOVA.J"},
      {"batch: the record cannot be written", true, Call::kWrite, "TST_KOVA.DAT"},
  };
  std::map<std::filesystem::path, std::string> fresh;
  for (const auto& name : io_.Names()) fresh[name] = *io_.Read(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io_.Clear();
    for (const auto& [name, bytes] : fresh) io_.Write(name, bytes);
    OpenOptions o = opts_;
    o.batch = c.batch;
    DataFile f(kTst, dir_);
    ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
    Fill(f, {3});
    ASSERT_TRUE(f.Get("TST:K_ID").ok());
    Fill(f, {3, "changed"});
    bool failed = false;
    io_.SetFault([&](Call call, const std::filesystem::path& p) {
      if (call == Call::kTruncate && files::Name(p) == "TST_KOVA.J") return files::SysError("cannot clear", p, EIO);
      if (call != c.first || files::Name(p) != c.file || failed) return Status::OK();
      failed = true;
      return files::SysError("cannot use", p, EIO);
    });
    const Status s = f.Put();
    EXPECT_FALSE(s.ok());
    for (const std::string& part : {"cannot use " + std::string(c.file), std::string("cannot clear TST_KOVA.J"),
                                    std::string("TST_KOVA.DAT could not be put back"), std::string("open it again")})
      EXPECT_NE(s.text().find(part), std::string::npos) << s.text();
    io_.SetFault(nullptr);
    Fill(f, {6, "n6"});
    EXPECT_FALSE(f.Add().ok()) << "a change over a journal left behind";
    // What a program does then: the keys rebuilt, which undoes the journal first.
    ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
    EXPECT_EQ(io_.Read(paths_.journal), "");
    Fill(f, {6, "n6"});
    ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
    DataFile g(kTst, dir_);
    ASSERT_TRUE(g.Open(opts_).ok()) << g.ErrorText();
    EXPECT_EQ(Order(g, "TST:K_ID"), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    Fill(g, {3});
    ASSERT_TRUE(g.Get("TST:K_ID").ok());
    EXPECT_EQ(g.record().Text("TST:NAME"), "n3" + std::string(8, ' '));
  }
}

}  // namespace
}  // namespace kova::testing
