// A batch session whose records go into space reserved ahead of them (the
// file longer than its slots, the rest zeros, cut off at Close), the power
// cut at each write of the session and of its Close in turn, the restart's
// choices tried over many seeds: a file that opens without a rebuild holds
// exactly the records of a Close that returned, its size its slots'; a
// rebuild never counts the reserved zeros as records and never gives a
// record that was not written.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova::testing {
namespace {

// Reservations extend the file with zeros, as a disk's do; nothing is
// mapped, so each record is written with calls into the reserved space.
// `concurrent`: called from several threads, as the real files are (the
// close's data sync and the keys' work then go beside the caller).
class ReservingPowerLossIo : public files::PowerLossIo {
 public:
  explicit ReservingPowerLossIo(bool concurrent) : concurrent_(concurrent) {}
  bool Concurrent() const override { return concurrent_; }
  Status Reserve(int fd, uint64_t off, uint64_t n, const std::filesystem::path& path) override {
    return Size(fd) < off + n ? Truncate(fd, off + n, "cannot reserve", path) : Status::OK();
  }

 private:
  bool concurrent_;
};

constexpr int kAdded = 40;
constexpr uint64_t kSlot = 32;  // the frame and the record
uint64_t SlotsStart(const FileDecl& d) { return 85 + 27 * d.fields.size() + 25 * d.keys.size(); }

std::string NameOf(int id) { return "n" + std::to_string(id); }

struct Session {
  const char* what;
  bool concurrent;
  int before;  // records before the batch (none: the keys' work goes on threads of its own)
};
void PrintTo(const Session& s, std::ostream* os) { *os << s.what; }

class BatchCutPowerLoss : public ::testing::TestWithParam<Session> {};

TEST_P(BatchCutPowerLoss, ASessionCutShortAnywhereNeverCountsTheReservedSpace) {
  const std::filesystem::path dir = "/batchcut";
  const int kBefore = GetParam().before;
  int clean_opens = 0, rebuilds = 0;
  // First no cut (0), which counts the session's writes, the Close's
  // last; then the cut at each of the first few, some between, and each
  // of the last 16.
  std::vector<uint64_t> cuts = {0};
  for (size_t i = 0; i < cuts.size(); ++i)
    for (uint64_t seed = 0; seed < 3; ++seed) {
      const uint64_t cut = cuts[i];
      SCOPED_TRACE("cut at write " + std::to_string(cut) + ", seed " + std::to_string(seed));
      ReservingPowerLossIo io(GetParam().concurrent);
      OpenOptions o;
      o.io = &io;
      {
        DataFile f(kTst, dir);
        ASSERT_TRUE(f.Create(o).ok());
        for (int id = 1; id <= kBefore; ++id) {
          Fill(f, {id, NameOf(id), "s"});
          ASSERT_TRUE(f.Add().ok());
        }
        ASSERT_TRUE(f.Close().ok());
      }
      io.LosePower(seed);  // all of it on the disk
      bool closed = false;
      {
        OpenOptions batch = o;
        batch.batch = true;
        DataFile f(kTst, dir);
        ASSERT_TRUE(f.Open(batch).ok()) << f.ErrorText();
        const uint64_t w0 = io.writes();
        io.CutPowerAfter(cut);
        bool added = true;
        for (int id = kBefore + 1; id <= kBefore + kAdded && added; ++id) {
          Fill(f, {id, NameOf(id), "s"});
          added = f.Add().ok();
        }
        closed = added && f.Close().ok();
        if (cut == 0 && seed == 0) {
          ASSERT_TRUE(closed) << f.ErrorText();
          const uint64_t total = io.writes() - w0;
          ASSERT_GT(total, 20u);
          cuts.insert(cuts.end(), {1, 2, 3, 4, total / 4, total / 2, 3 * total / 4});
          for (uint64_t c = total - 16; c <= total; ++c) cuts.push_back(c);
        }
      }
      io.LosePower(seed);
      DataFile f(kTst, dir);
      Status s = f.Open(o);
      bool damaged = false;  // records the loss tore, left out and said
      if (s.ok()) {
        ++clean_opens;
        // Clean: exactly what a session that closed left, or what was there before it.
        const size_t n = Order(f, "TST:K_ID").size();
        EXPECT_TRUE(n == size_t(kBefore + kAdded) || (!closed && n == size_t(kBefore))) << n;
        if (closed) {
          EXPECT_EQ(n, size_t(kBefore + kAdded));
        }
        EXPECT_EQ(f.Slots(), n);
        EXPECT_EQ(io.Read(DataFile::FileNames(kTst, dir).data)->size(), SlotsStart(kTst) + n * kSlot);
      } else {
        ASSERT_EQ(s.code(), kRebuildKeys) << s.text();
        EXPECT_FALSE(closed) << "a session that closed must open clean: " << s.text();
        ++rebuilds;
        s = f.RebuildKeys(o);
        ASSERT_TRUE(s.ok() || s.code() == kDamaged) << s.text();
        damaged = !s.ok();
        // Never a zero slot counted as a record, never a record not written.
        EXPECT_LE(f.Slots(), uint64_t(kBefore + kAdded));
        std::set<int> ids;
        ASSERT_TRUE(f.Set("TST:K_ID").ok());
        while (f.Next().ok()) {
          const int id = IdOf(f);
          EXPECT_TRUE(id >= 1 && id <= kBefore + kAdded) << id;
          EXPECT_EQ(f.record().Text("TST:NAME").substr(0, NameOf(id).size()), NameOf(id));
          ids.insert(id);
        }
        EXPECT_EQ(f.Records(), ids.size());
      }
      ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
      if (damaged) continue;
      std::string report;
      Status c = CheckFile(kTst, dir, o, &report);
      EXPECT_TRUE(c.ok()) << c.text() << "\n" << report;
    }
  EXPECT_GT(clean_opens, 0);
  EXPECT_GT(rebuilds, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, BatchCutPowerLoss,
                         ::testing::Values(Session{"one_thread", false, 5}, Session{"threads", true, 5},
                                           Session{"threads_from_empty", true, 0}),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace kova::testing
