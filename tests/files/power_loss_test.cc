// Faults a power loss found, each on its own: files in a PowerLossIo, the
// power cut at each write of one operation in turn, and during each of its
// syncs, the restart's choices of what reached the disk tried over many
// seeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova::testing {
namespace {

// The test file enciphered, its records wider than a disk's sector (the
// fields in their first bytes, the rest left blank): every slot crosses a
// sector boundary, so that the disk can write one in part.
inline constexpr FileDecl kWideSecret{"TST_KOVA.DAT", "TST",
                                      kFileCreate | kFileReclaim | kFileMemo | kFileOwner | kFileEncrypted,
                                      kTstFields, kTstKeys, &kTstMemo, 600};

class PowerLossFaults : public ::testing::Test {
 protected:
  void Fresh() { io_holder_ = std::make_unique<files::PowerLossIo>(); }
  void Make(bool batch) {
    opts_.io = &io();
    opts_.batch = batch;
    DataFile f(*decl_, dir_);
    ASSERT_TRUE(f.Create(opts_).ok());
    for (int id = 1; id <= 3; ++id) {
      SetTwo(f, "n" + std::to_string(id));
      Fill(f, {id, "n" + std::to_string(id), "s"});
      ASSERT_TRUE(f.Add().ok());
    }
    ASSERT_TRUE(f.Close().ok());
  }
  // Record 2's name and memo, "name|memo".
  static void SetTwo(DataFile& f, const std::string& name) {
    Fill(f, {2, name, "s"});
    std::string memo = "memo of " + name;
    memo.resize(f.memo().size(), ' ');
    std::copy(memo.begin(), memo.end(), f.memo().begin());
  }
  // After the restart: record 2 as "name|memo", with the file in step with its keys.
  std::string NameOfTwo() {
    DataFile f(kTst, dir_);
    Status s = f.Open(opts_);
    if (s.code() == kRebuildKeys) s = f.RebuildKeys(opts_);
    EXPECT_TRUE(s.ok()) << s.text();
    Fill(f, {2});
    s = f.Get("TST:K_ID");
    EXPECT_TRUE(s.ok()) << s.text();
    std::string name = f.record().Text("TST:NAME");
    name.erase(name.find_last_not_of(' ') + 1);
    std::string memo(f.memo().begin(), f.memo().end());
    memo.erase(memo.find_last_not_of(' ') + 1);
    name += "|" + memo;
    EXPECT_TRUE(f.Close().ok());
    std::string report;
    EXPECT_TRUE(CheckFile(kTst, dir_, opts_, &report).ok()) << report;
    return name;
  }

  // Where the power goes: at the n-th write from now, or during the n-th sync.
  struct Cut {
    bool in_sync;
    uint64_t n;
  };
  void CutPower(Cut c) {
    if (c.in_sync) io().CutPowerInSync(c.n);
    else io().CutPowerAfter(c.n);
  }
  static std::vector<Cut> Cuts(uint64_t writes, uint64_t syncs) {
    std::vector<Cut> cuts;
    for (uint64_t n = 1; n <= writes; ++n) cuts.push_back({false, n});
    for (uint64_t n = 1; n <= syncs; ++n) cuts.push_back({true, n});
    return cuts;
  }
  static std::string Where(Cut c, uint64_t seed) {
    return std::string(c.in_sync ? "cut in sync " : "cut at write ") + std::to_string(c.n) + ", seed " +
           std::to_string(seed);
  }

  std::unique_ptr<files::PowerLossIo> io_holder_ = std::make_unique<files::PowerLossIo>();
  files::PowerLossIo& io() { return *io_holder_; }
  const FileDecl* decl_ = &kTst;
  std::filesystem::path dir_ = "/faults";
  OpenOptions opts_;
};

// The journal of a change was synced, but its name was never made to last:
// a loss that took the name back left the change's torn bytes with nothing
// to undo them.
TEST_F(PowerLossFaults, AChangeCutShortAtAnyWriteIsUndoneOrWhole) {
  for (const Cut cut : Cuts(12, 6))
    for (uint64_t seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(Where(cut, seed));
      Fresh();  // a new file each time, without a journal yet
      Make(false);
      io().LosePower(seed);  // all on the disk
      {
        DataFile f(kTst, dir_);
        ASSERT_TRUE(f.Open(opts_).ok());
        Fill(f, {2});
        ASSERT_TRUE(f.Get("TST:K_ID").ok());
        SetTwo(f, "changed");
        CutPower(cut);
        (void)f.Put();
      }
      io().LosePower(seed);
      const std::string name = NameOfTwo();
      EXPECT_TRUE(name == "n2|memo of n2" || name == "changed|memo of changed") << name;
    }
}

// A batch session cleared its journal after each overwrite without syncing
// the clearing; the close marked the keys clean. A loss afterwards brought
// the old journal back, and the next open rolled the record back under keys
// that said otherwise.
TEST_F(PowerLossFaults, ABatchSessionClosedStaysAsItWasClosed) {
  Make(true);
  for (uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string next = "v" + std::to_string(seed);
    {
      DataFile f(kTst, dir_);
      ASSERT_TRUE(f.Open(opts_).ok());
      Fill(f, {2});
      ASSERT_TRUE(f.Get("TST:K_ID").ok());
      SetTwo(f, next);
      ASSERT_TRUE(f.Put().ok());
      ASSERT_TRUE(f.Close().ok());
    }
    io().LosePower(seed);
    EXPECT_EQ(NameOfTwo(), next + "|memo of " + next);
  }
}

// An addition to a file held open writes its record, then its key pages,
// then syncs the record: the power could go with the record written only
// in part, and the rebuild at the next open took the addition that never
// returned for a damaged record. And it wrote its memo frame (and check)
// and its record before syncing the memo: the power going during that
// sync could find the record on the disk, its memo not (damage again).
TEST_F(PowerLossFaults, AnAdditionCutShortWhileHeldOpenIsWholeOrAbsent) {
  struct Case {
    const FileDecl* decl;
    std::vector<Cut> cuts;
    uint64_t seeds;
  } cases[] = {
      {&kTst, Cuts(10, 3), 24},
      {&kWideSecret, Cuts(0, 4), 6},  // the memo's sync, the check's, the record's start and sync
  };
  for (const Case& c : cases)
    for (const Cut cut : c.cuts)
      for (uint64_t seed = 0; seed < c.seeds; ++seed) {
        SCOPED_TRACE(std::string(c.decl == &kTst ? "" : "enciphered, ") + Where(cut, seed));
        Fresh();
        decl_ = c.decl;
        opts_.owner_password = "QUINTAR";
        Make(false);
        io().LosePower(seed);
        {
          OpenOptions held = opts_;
          held.exclusive = true;
          DataFile f(*decl_, dir_);
          ASSERT_TRUE(f.Open(held).ok());
          Fill(f, {4, "n4", "s"});
          ASSERT_TRUE(f.Add().ok());
          Fill(f, {5, "n5", "s"});
          CutPower(cut);
          (void)f.Add();
        }
        io().LosePower(seed);
        DataFile f(*decl_, dir_);
        Status s = f.Open(opts_);
        if (s.code() == kRebuildKeys) s = f.RebuildKeys(opts_);
        ASSERT_TRUE(s.ok()) << s.text();
        EXPECT_TRUE(f.Records() == 4 || f.Records() == 5) << f.Records();
        EXPECT_EQ(Order(f, "TST:K_ID").size(), f.Records());
        ASSERT_TRUE(f.Close().ok());
        std::string report;
        EXPECT_TRUE(CheckFile(*decl_, dir_, opts_, &report).ok()) << report;
      }
}

// After the power went under a file held open, only its last slot, failing
// its check and holding a piece of zeros, is taken for the addition cut
// short; any other spoilt slot is damage. An enciphered slot carries no
// check of its own: its tag in the check file is its check (a torn one was
// kept, and failed its tag as damage).
TEST_F(PowerLossFaults, OnlyTheLastSlotCanBeTheAdditionCutShort) {
  constexpr size_t kAll = ~size_t{0};  // to the slot's end
  constexpr size_t kSector = ~size_t{0} - 1;  // from the slot's first sector boundary
  struct Case {
    const char* what;
    const FileDecl* decl;
    uint64_t slot;  // of 0-4
    size_t from, to;  // the bytes of the slot spoilt
    bool zero;        // zeros, or else the bytes turned over
    int code;
    uint64_t records;
  } cases[] = {
      {"the last slot zeroed", &kTst, 4, 0, kAll, true, 0, 4},
      {"the last slot with a byte turned over", &kTst, 4, 9, 10, false, kDamaged, 4},
      {"the slot before it zeroed", &kTst, 3, 0, kAll, true, kDamaged, 4},
      {"enciphered: the last slot torn at a sector", &kWideSecret, 4, kSector, kAll, true, 0, 4},
      {"enciphered: the last slot with a byte turned over", &kWideSecret, 4, 9, 10, false, kDamaged, 4},
      {"enciphered: the slot before it torn at a sector", &kWideSecret, 3, kSector, kAll, true, kDamaged, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    decl_ = c.decl;
    opts_.owner_password = "QUINTAR";
    Make(false);
    io().LosePower(0);
    OpenOptions held = opts_;
    held.exclusive = true;
    {
      DataFile f(*decl_, dir_);
      ASSERT_TRUE(f.Open(held).ok());
      for (int id : {4, 5}) {
        Fill(f, {id, "n" + std::to_string(id), "s"});
        ASSERT_TRUE(f.Add().ok());
      }
      io().CutPowerAfter(1);  // every record synced, the keys in use
    }
    io().LosePower(0);
    const auto data = DataFile::FileNames(*decl_, dir_).data;
    int fd = -1;
    ASSERT_TRUE(io().Open(data, files::OpenMode::kReadWrite, &fd).ok());
    const uint64_t slot_size = 5 + decl_->record_size;
    const uint64_t start = io().Size(fd) - (5 - c.slot) * slot_size;
    const uint64_t from = c.from == kSector ? (start / 512 + 1) * 512 - start : c.from;
    const uint64_t to = c.to == kAll ? slot_size : c.to;
    ASSERT_LT(from, to);
    std::vector<uint8_t> bytes(to - from);
    size_t got = 0;
    ASSERT_TRUE(io().ReadAt(fd, bytes.data(), bytes.size(), start + from, &got, data).ok());
    for (uint8_t& b : bytes) b = c.zero ? 0 : uint8_t(~b);
    ASSERT_TRUE(io().WriteAt(fd, bytes.data(), bytes.size(), start + from, data).ok());
    ASSERT_TRUE(io().Sync(fd, data).ok());
    io().Close(fd);
    DataFile f(*decl_, dir_);
    EXPECT_EQ(f.Open(opts_).code(), kRebuildKeys) << f.ErrorText();
    EXPECT_EQ(f.RebuildKeys(opts_).code(), c.code) << f.ErrorText();
    EXPECT_EQ(f.Records(), c.records);
  }
}

}  // namespace
}  // namespace kova::testing
