// Power loss, not only kill -9: the files live in a PowerLossIo, which at a
// random write (or, one session in three, during a random sync) turns the
// power off and at the restart keeps, drops or tears each write made since
// its file's last sync (of the file being synced: each page, whole, absent
// or torn at a sector) and loses a part of the names made since the
// folder's last sync. The writer does adds, changes, deletes, re-creations
// (the initializer's create, add, close) and rebuilds on every kind of
// file, durable and in batch mode, and on the enciphered file held open.
// After each restart the file is opened as after a real one (rebuilding
// keys on 46) and compared with the log of the operations that had
// returned:
//   durable: nothing that returned is lost or wrong, the operation under way
//            is there whole or not at all, and the check of data against
//            keys passes;
//   batch:   every record read is one that was written, never a wrong one.
// KOVA_STRESS_LOSSES sets how many (500 here; make stress runs 50,000);
// KOVA_STRESS_SEED the choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "tests/stress/stress_support.h"

namespace stress {
namespace {

enum OpKind : char { kAdd = 'A', kPut = 'P', kDel = 'D', kCreate = 'C', kRebuild = 'R', kReopen = 'O' };

struct Tally {
  long losses = 0, in_sync = 0, ops = 0, in_flight = 0, rebuilt = 0, checks = 0, records = 0, remade = 0;
};

// The operation under way when the power went: what the file holds after
// it if it completed.
struct InFlight {
  bool any = false;
  char op = 0;
  Model after;
};

class PowerLossTest : public ::testing::TestWithParam<Kind> {
 protected:
  // One writer's session, from its open to the power cut (or its end).
  // Returns false when the power went; `model` follows what returned.
  bool Session(kova::DataFile& f, std::mt19937_64& rng, InFlight& flight);
  // After the restart: the file compared with the model.
  void Verify(long round, const InFlight& flight);
  std::optional<Model> ReadByIdentity(kova::DataFile& f);

  const Kind& k_ = GetParam();
  kova::files::PowerLossIo io_;
  std::filesystem::path dir_ = "/power-loss";
  kova::OpenOptions opts_ = [this] {
    kova::OpenOptions o = Options(GetParam());
    o.io = &io_;
    return o;
  }();
  kova::files::PowerLossIo::Cut cut_;  // where the power went last
  Model model_;
  std::map<int, std::set<uint32_t>> written_;  // every version of each id ever written
  uint32_t version_ = 1;
  Tally t_;
};

bool PowerLossTest::Session(kova::DataFile& f, std::mt19937_64& rng, InFlight& flight) {
  const int ident = f.KeyIndex(k_.identity_key);
  for (int n = 0; n < 40; ++n) {
    const unsigned roll = unsigned(rng() % 100);
    char op = roll < 40 ? kAdd : roll < 70 ? kPut : roll < 90 ? kDel : roll < 94 ? kCreate : roll < 97 ? kRebuild : kReopen;
    if ((op == kPut || op == kDel) && model_.empty()) op = kAdd;
    const uint32_t v = version_++;
    int id = 0;
    if (op == kAdd) {
      id = 1 + int(rng() % uint64_t(k_.max_id));
      if (model_.count(id)) op = kPut;
    } else if (op == kPut || op == kDel) {
      auto it = model_.begin();
      std::advance(it, long(rng() % model_.size()));
      id = it->first;
    }
    if (op == kAdd || op == kPut) written_[id].insert(v);
    // What the file holds if this operation completes.
    flight.any = true;
    flight.op = op;
    flight.after = op == kAdd || op == kPut ? AfterWrite(k_, model_, id, v) : model_;
    if (op == kDel) flight.after.erase(id);
    if (op == kCreate) flight.after.clear();
    kova::Status s;
    if (op == kAdd) {
      ToBuffer(f, Make(k_, id, v));
      s = f.Add();
    } else if (op == kPut || op == kDel) {
      f.ClearBuffer();
      SetIdentity(k_, f, id, model_[id].version);
      s = f.Get(ident);
      if (s.ok() && op == kPut) {
        ToBuffer(f, Make(k_, id, v));
        s = f.Put();
      } else if (s.ok()) {
        s = f.Delete();
      }
    } else if (op == kCreate) {
      s = f.Close();
      if (s.ok()) s = f.Create(opts_);
      if (s.ok()) s = f.Close();
      if (s.ok()) s = f.Open(opts_);
    } else if (op == kRebuild) {
      s = f.RebuildKeys(opts_);
    } else {
      s = f.Close();
      if (s.ok()) s = f.Open(opts_);
    }
    if (!io_.powered()) return false;
    // With the power on, only a unique key's refusal is an answer; and in
    // batch mode a rebuild that leaves out records an earlier loss damaged.
    int want = op == kAdd || op == kPut ? ExpectWrite(k_, model_, id, Make(k_, id, v)) : kova::kOk;
    if (k_.batch && op == kRebuild && s.code() == kova::kDamaged) want = kova::kDamaged;
    EXPECT_EQ(s.code(), want) << k_.name << ": " << op << " " << id << ": " << s.text();
    if (s.code() != want) return true;
    model_ = flight.after;
    flight.any = false;
    ++t_.ops;
  }
  return true;
}

std::string Where(const kova::files::PowerLossIo::Cut& c) {
  if (c.sync) return "the power went during sync " + std::to_string(c.sync) + " (of " + c.file + ")";
  if (c.write) return "the power went at write " + std::to_string(c.write) + " (" + c.file + " at " + std::to_string(c.off) + ")";
  return "the power went after the close";
}

std::optional<Model> PowerLossTest::ReadByIdentity(kova::DataFile& f) {
  Model m;
  if (!f.Set(k_.identity_key).ok()) return std::nullopt;
  while (f.Next().ok()) {
    Content c = InBuffer(f);
    auto who = Identify(k_, c);
    if (!who) return std::nullopt;
    m[who->first] = Entry{who->second, c};
  }
  return m;
}

void PowerLossTest::Verify(long round, const InFlight& flight) {
  kova::DataFile f(*k_.decl, dir_);
  kova::Status s = f.Open(opts_);
  if (s.code() == kova::kRebuildKeys) {
    ++t_.rebuilt;
    s = f.RebuildKeys(opts_);
  }
  // A batch file's records may be damaged by the loss: left out, and said.
  const bool batch = k_.batch;
  ASSERT_TRUE(s.ok() || (batch && s.code() == kova::kDamaged))
      << k_.name << " round " << round << ": open after the restart: " << s.code() << " " << s.text()
      << (flight.any ? std::string(" (under way: ") + flight.op + ")" : std::string(" (none under way)")) << "; "
      << Where(cut_);
  std::string why;
  // A batch file whose rebuild left records out (damaged, or a second holder
  // of a unique key's value) is read through its identity key alone, then
  // made anew from what it holds, as its operator would.
  const bool remake = batch && s.code() == kova::kDamaged;
  std::optional<Model> found = remake ? ReadByIdentity(f) : ReadAll(k_, f, &why);
  ASSERT_TRUE(found) << k_.name << " round " << round << ": " << why << " (open: " << s.text() << ")";
  if (batch) {
    for (const auto& [id, e] : *found) {
      ASSERT_TRUE(written_[id].count(e.version) && e.content == Make(k_, id, e.version))
          << k_.name << " round " << round << ": record " << id << " was never written so";
    }
  } else if (*found != model_) {
    ASSERT_TRUE(flight.any && *found == flight.after)
        << k_.name << " round " << round << ": " << found->size() << " records, neither the "
        << model_.size() << " of the operations that returned nor the state after the one under way; " << Where(cut_);
    ++t_.in_flight;
  }
  t_.records += long(found->size());
  model_ = std::move(*found);
  ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  if (remake) {
    // What was left out stays (not reused) and the check would name it.
    ++t_.remade;
    ASSERT_TRUE(f.Create(opts_).ok()) << f.ErrorText();
    for (const auto& [id, e] : model_) {
      ToBuffer(f, e.content);
      ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
    }
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  }
  if (!batch && (!k_.owner || round % 8 == 0)) {
    std::string report;
    s = kova::CheckFile(*k_.decl, dir_, opts_, &report);
    ASSERT_TRUE(s.ok()) << k_.name << " round " << round << ": check: " << s.text() << "; " << Where(cut_) << "\n"
                        << report;
    ++t_.checks;
  }
}

// The kinds of the other runs, and the enciphered file held open from open
// to close (its additions' records synced after their key pages, its
// memo-less slots wider than a sector).
const std::vector<Kind>& PowerKinds() {
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> k = Kinds();
    Kind held = *FindKind("control");
    held.name = "control_held";
    held.held = true;
    k.push_back(held);
    return k;
  }();
  return kinds;
}

TEST_P(PowerLossTest, EveryOperationThatReturnedSurvivesThePowerGoing) {
  const long total = EnvNumber("KOVA_STRESS_LOSSES", 500);
  // Each open of an enciphered file derives its key (tens of ms): each takes
  // a quarter share, the others share the rest.
  const long kinds = long(PowerKinds().size()), owner_rounds = std::max(10L, total / kinds / 4);
  const long owners = long(std::count_if(PowerKinds().begin(), PowerKinds().end(), [](const Kind& k) { return k.owner; }));
  const long rounds =
      k_.owner ? owner_rounds : (total - owners * owner_rounds + kinds - owners - 1) / (kinds - owners);
  std::mt19937_64 rng(uint64_t(EnvNumber("KOVA_STRESS_SEED", 1)) * 104729u + std::hash<std::string>{}(k_.name));
  {
    kova::DataFile f(*k_.decl, dir_);
    ASSERT_TRUE(f.Create(opts_).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  for (long round = 0; round < rounds; ++round) {
    InFlight flight;
    {
      kova::DataFile f(*k_.decl, dir_);
      kova::Status s = f.Open(opts_);
      ASSERT_TRUE(s.ok()) << k_.name << " round " << round << ": " << s.text();
      // The power goes at a write of this session, or (now and then) not
      // until after its close. A held file's first addition writes the
      // zeros ahead a page at a time (up to 768 writes) before its record:
      // its sessions get the writes past them too. One session in three
      // the power goes during a sync instead (batch mode syncs at its
      // close, a create, a rebuild; sync mode at each operation).
      if (rng() % 3 == 0) io_.CutPowerInSync(1 + rng() % (k_.batch ? 12 : 100));
      else io_.CutPowerAfter(1 + rng() % (k_.held ? 1200 : 120));
      if (Session(f, rng, flight) && io_.powered()) {
        // The close changes no record; the power may go during it.
        flight.any = false;
        kova::Status closed = f.Close();
        ASSERT_TRUE(closed.ok() || !io_.powered()) << closed.text();
      }
      if (HasFatalFailure()) return;
    }
    cut_ = io_.cut();
    if (cut_.sync) ++t_.in_sync;
    io_.LosePower(rng());
    ++t_.losses;
    Verify(round, flight);
    if (HasFatalFailure()) return;
  }
  std::printf("[ power %s ] losses: %ld (in a sync: %ld), operations returned: %ld, caught in flight: %ld, "
              "keys rebuilt: %ld, checks: %ld, records read: %ld, batch files made anew: %ld\n",
              k_.name, t_.losses, t_.in_sync, t_.ops, t_.in_flight, t_.rebuilt, t_.checks, t_.records, t_.remade);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerLossTest, ::testing::ValuesIn(PowerKinds()),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace stress
