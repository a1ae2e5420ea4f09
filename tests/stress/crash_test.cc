// Killed at any instant: a child adds, changes, deletes, reads and now and
// then re-creates records of one kind of file, logging each operation to a
// pipe before it starts and after it returns; the parent kills it with
// SIGKILL at a random moment, then opens the file (rebuilding the keys when
// it reports 46) and holds it against the log. Every completed operation is
// there; the one in flight is there wholly or not at all; nothing returned
// was wrong; every key holds what it should; the file's own check passes.
//
// KOVA_STRESS_KILLS sets the number of kills shared among the kinds (200 by
// default; tests/stress/run.sh asks for 10,000).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/stress/stress_support.h"

namespace stress {
namespace {

constexpr int kMaxOpsPerRound = 400;

enum OpKind : char { kAdd = 'A', kPut = 'P', kDel = 'D', kGet = 'G', kCreate = 'C' };

void Say(int fd, const std::string& line) {
  std::string l = line + "\n";
  ssize_t ignored = write(fd, l.data(), l.size());
  (void)ignored;
}

std::string Line(char what, char op, int id, uint32_t version, int code = 0) {
  char buf[64];
  if (what == 'E')
    std::snprintf(buf, sizeof buf, "%c %c %d %u %d", what, op, id, version, code);
  else
    std::snprintf(buf, sizeof buf, "%c %c %d %u", what, op, id, version);
  return buf;
}

// The child: works on the file until killed (or kMaxOpsPerRound are done).
// It starts from the model the parent verified, inherited through fork().
[[noreturn]] void Child(const Kind& k, const std::filesystem::path& dir, Model model,
                        uint32_t version, uint64_t seed, int fd) {
  std::mt19937_64 rng(seed);
  auto fail = [&](const std::string& why) {
    Say(fd, "X " + why);
    _exit(3);
  };
  kova::DataFile f(*k.decl, dir);
  const kova::OpenOptions opts = Options(k);
  if (kova::Status s = f.Open(opts); !s.ok()) fail("open: " + std::to_string(s.code()) + " " + s.text());
  const int ident = f.KeyIndex(k.identity_key);
  Say(fd, "R");  // open: the parent may start the clock

  auto get = [&](int id, uint32_t v) -> kova::Status {
    f.ClearBuffer();
    SetIdentity(k, f, id, v);
    return f.Get(ident);
  };
  auto pick_present = [&]() {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    return it->first;
  };
  auto pick_absent = [&]() -> int {
    for (int tries = 0; tries < 50; ++tries) {
      int id = 1 + static_cast<int>(rng() % static_cast<uint64_t>(k.max_id));
      if (!model.count(id)) return id;
    }
    return 0;
  };

  for (int n = 0; n < kMaxOpsPerRound; ++n) {
    unsigned roll = static_cast<unsigned>(rng() % 1000);
    bool fuller = model.size() > static_cast<size_t>(k.max_id) * 2 / 3;
    char op = roll < (fuller ? 250u : 400u) ? kAdd
              : roll < 700 ? kPut
              : roll < 880 ? kDel
              : roll < 996 ? kGet
                           : kCreate;
    if ((op == kPut || op == kDel) && model.empty()) op = kAdd;
    const uint32_t v = version++;
    if (op == kAdd) {
      int id = pick_absent();
      if (id == 0) continue;
      Content c = Make(k, id, v);
      int want = ExpectWrite(k, model, id, c);
      Say(fd, Line('B', op, id, v));
      ToBuffer(f, c);
      kova::Status s = f.Add();
      if (s.code() != want)
        fail("add " + std::to_string(id) + ": got " + std::to_string(s.code()) + " " + s.text() +
             ", expected " + std::to_string(want));
      if (s.ok()) model[id] = Entry{v, c};
      Say(fd, Line('E', op, id, v, s.code()));
    } else if (op == kPut || op == kDel) {
      int id = pick_present();
      Say(fd, Line('B', op, id, v));
      kova::Status s = get(id, model[id].version);
      if (!s.ok()) fail("get before change of " + std::to_string(id) + ": " + s.text());
      if (InBuffer(f) != model[id].content) fail("get before change of " + std::to_string(id) + ": wrong record");
      if (op == kPut) {
        Content c = Make(k, id, v);
        int want = ExpectWrite(k, model, id, c);
        ToBuffer(f, c);
        s = f.Put();
        if (s.code() != want)
          fail("put " + std::to_string(id) + ": got " + std::to_string(s.code()) + " " + s.text() +
               ", expected " + std::to_string(want));
        if (s.ok()) model[id] = Entry{v, c};
      } else {
        s = f.Delete();
        if (!s.ok()) fail("delete " + std::to_string(id) + ": " + s.text());
        model.erase(id);
      }
      Say(fd, Line('E', op, id, v, s.code()));
    } else if (op == kGet) {
      bool present = !model.empty() && rng() % 2 == 0;
      int id = present ? pick_present() : pick_absent();
      if (id == 0) continue;
      kova::Status s = get(id, present ? model[id].version : 1);
      if (present && (!s.ok() || InBuffer(f) != model[id].content))
        fail("get " + std::to_string(id) + ": " + (s.ok() ? "wrong record" : s.text()));
      if (!present && s.code() != kova::kNoRecord)
        fail("get of absent " + std::to_string(id) + " gave " + std::to_string(s.code()));
    } else {
      Say(fd, Line('B', op, 0, v));
      kova::Status s = f.Close();
      if (s.ok()) s = f.Create(opts);
      if (s.ok()) s = f.Close();
      if (s.ok()) s = f.Open(opts);
      if (!s.ok()) fail("re-create: " + s.text());
      model.clear();
      Say(fd, Line('E', op, 0, v, 0));
    }
  }
  if (kova::Status s = f.Close(); !s.ok()) fail("close: " + s.text());
  Say(fd, "Q");
  _exit(0);
}

// The model after op `line` ("B A 12 345") had completed, as far as the
// parent can tell without the child.
Model Apply(const Kind& k, Model m, char op, int id, uint32_t v) {
  if (op == kCreate) return {};
  if (op == kDel) {
    m.erase(id);
    return m;
  }
  return AfterWrite(k, std::move(m), id, v);
}

std::string Kovafile() {
#ifdef KOVA_BIN_DIR
  std::string p = std::string(KOVA_BIN_DIR) + "/kovafile";
  if (access(p.c_str(), X_OK) == 0) return p;
#endif
  return "";
}

struct Tally {
  long kills = 0, rebuilt = 0, in_flight = 0, ops = 0, tool_checks = 0;
};

class CrashTest : public ::testing::TestWithParam<Kind> {};

TEST_P(CrashTest, EveryCompletedOperationSurvivesKill9) {
  const Kind& k = GetParam();
  const long total = EnvNumber("KOVA_STRESS_KILLS", 200);
  const long kills = (total + static_cast<long>(Kinds().size()) - 1) / static_cast<long>(Kinds().size());
  TempDir dir(std::string("crash-") + k.name);
  const kova::OpenOptions opts = Options(k);
  {
    kova::DataFile f(*k.decl, dir.path());
    ASSERT_TRUE(f.Create(opts).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  std::mt19937_64 rng(static_cast<uint64_t>(EnvNumber("KOVA_STRESS_SEED", 1)) * 7919u +
                      std::hash<std::string>{}(k.name));
  Model model;
  uint32_t version = 1;
  Tally t;
  const std::string tool = Kovafile();
  const std::string data_path = kova::DataFile::FileNames(*k.decl, dir.path()).data.string();

  // How long after the open a kill may land (KOVA_STRESS_WINDOW_MS, 60 ms).
  const uint64_t window_us = static_cast<uint64_t>(std::max(1L, EnvNumber("KOVA_STRESS_WINDOW_MS", 60))) * 1000;
  for (long round = 0; round < kills; ++round) {
    // (The child draws its seed from its own copy of rng.)
    ForkedChild child([&](int out) { Child(k, dir.path(), model, version, rng(), out); });
    ASSERT_TRUE(child.started());
    // One kill in eight lands anywhere from the start, the open included
    // (opening the enciphered file derives its key, which takes a while);
    // the others somewhere in the first few dozen operations after the open.
    if (rng() % 8 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    } else {
      child.ReadUntil([](const std::string& out) {
        return out.find("R\n") != std::string::npos || out.find('X') != std::string::npos;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % window_us));
    }
    child.Kill();
    const std::string log = child.output();
    ++t.kills;

    // Replay what the child said.
    std::istringstream in(log);
    std::string line;
    bool open_op = false;
    char op = 0;
    int id = 0;
    uint32_t v = 0;
    while (std::getline(in, line)) {
      ASSERT_NE(line[0], 'X') << k.name << " round " << round << ": the child saw " << line.substr(2);
      if (line[0] == 'Q' || line[0] == 'R') continue;
      std::istringstream l(line);
      char what;
      int code = 0;
      l >> what >> op >> id >> v;
      version = std::max(version, v + 1);
      if (what == 'B') {
        open_op = true;
      } else {
        l >> code;
        ASSERT_TRUE(open_op);
        open_op = false;
        ++t.ops;
        if (code == 0) model = Apply(k, model, op, id, v);
      }
    }

    // The file as it stands now.
    kova::DataFile f(*k.decl, dir.path());
    kova::Status s = f.Open(opts);
    if (s.code() == kova::kRebuildKeys) {
      ++t.rebuilt;
      s = f.RebuildKeys(opts);
    }
    ASSERT_TRUE(s.ok()) << k.name << " round " << round << ": open after kill: " << s.code() << " "
                        << s.text();
    std::string why;
    std::optional<Model> found = ReadAll(k, f, &why);
    ASSERT_TRUE(found) << k.name << " round " << round << ": " << why;
    bool before = *found == model;
    if (!before && open_op) {
      Model after = Apply(k, model, op, id, v);
      ASSERT_TRUE(*found == after)
          << k.name << " round " << round << ": the file holds neither the state before nor after "
          << op << " " << id << " (" << found->size() << " records, expected " << model.size()
          << " or " << after.size() << ")";
      ++t.in_flight;
    } else {
      ASSERT_TRUE(before) << k.name << " round " << round << ": " << found->size()
                          << " records, the log says " << model.size();
    }
    model = std::move(*found);
    ASSERT_TRUE(f.Close().ok());

    std::string report;
    s = kova::CheckFile(*k.decl, dir.path(), opts, &report);
    ASSERT_TRUE(s.ok()) << k.name << " round " << round << ": check: " << report;
    if (!tool.empty() && round % 25 == 0) {
      const std::string out = (dir.path() / "kovafile.out").string();
      std::string cmd = "KOVA_OWNER_PASSWORD='" + std::string(kPassword) + "' '" + tool +
                        "' check '" + data_path + "' > '" + out + "' 2>&1";
      int rc = std::system(cmd.c_str());
      std::ifstream said(out);
      std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
      std::filesystem::remove(out);
      ASSERT_EQ(rc, 0) << k.name << " round " << round << ": kovafile check failed: " << text;
      ++t.tool_checks;
    }
  }
  std::printf("[ crash %s ] kills survived: %ld, operations completed: %ld, caught in flight: %ld, "
              "keys rebuilt: %ld, kovafile checks: %ld\n",
              k.name, t.kills, t.ops, t.in_flight, t.rebuilt, t.tool_checks);
  RecordProperty("kills", static_cast<int>(t.kills));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace stress
