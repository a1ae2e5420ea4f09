// A writer killed at random instants: after each kill the file opens (after a
// rebuild when it asks for one) with every operation that had returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "runtime/files/format.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::ForkedChild;
using testing::TempDir;

// One message from the writer: an operation it begins, or the end of the last one.
struct Msg {
  char phase;  // 'B' begin, 'E' ended with success
  char op;     // 'A' add, 'P' change, 'D' delete
  int32_t id;
  int16_t shortv;
  char sort[7];
};

struct Value {
  int16_t shortv;
  std::string sort;
  bool operator==(const Value&) const = default;
};
using Model = std::map<int32_t, Value>;

std::string MemoFor(int32_t id, const std::string& sort) {
  std::string m = "memo of " + std::to_string(id) + " " + sort;
  m.resize(kTst.memo->size, ' ');
  return m;
}

void Apply(Model& m, const Msg& op) {
  if (op.op == 'D') m.erase(op.id);
  else m[op.id] = Value{op.shortv, op.sort};
}

// The writer: runs until killed (or out of operations).
[[noreturn]] void Writer(const std::filesystem::path& dir, bool batch, bool exclusive, unsigned seed, int out) {
  DataFile f(kTst, dir);
  OpenOptions o;
  o.batch = batch;
  o.exclusive = exclusive;
  if (!f.Open(o).ok()) _exit(3);
  std::vector<int32_t> live;
  f.Set("TST:K_ID");
  while (f.Next().ok()) live.push_back(IdOf(f));
  int32_t next = live.empty() ? 1 : live.back() + 1;
  std::mt19937 rng(seed);  // NOLINT
  for (int n = 0; n < (batch ? 400 : 100000); ++n) {
    Msg m{};
    m.phase = 'B';
    const auto r = rng() % 10;
    const bool big = live.size() > 1500;
    m.op = live.empty() || (!big && r < 5) ? 'A' : (r < 8 ? 'P' : 'D');
    size_t pick = live.empty() ? 0 : rng() % live.size();
    m.id = m.op == 'A' ? next++ : live[pick];
    m.shortv = int16_t(rng() % 2000 - 1000);
    std::string sort = rng() % 4 ? "s" + std::to_string(rng() % 50) : "";
    std::snprintf(m.sort, sizeof m.sort, "%s", sort.c_str());
    if (write(out, &m, sizeof m) != sizeof m) _exit(4);
    Status s;
    if (m.op == 'A') {
      Fill(f, {m.id, "n" + std::to_string(m.id), sort, m.shortv});
      std::string memo = MemoFor(m.id, sort);
      std::copy(memo.begin(), memo.end(), f.memo().begin());
      s = f.Add();
      live.push_back(m.id);
    } else {
      Fill(f, {m.id});
      s = f.Get("TST:K_ID");
      if (s.ok() && m.op == 'P') {
        Fill(f, {m.id, "n" + std::to_string(m.id), sort, m.shortv});
        std::string memo = MemoFor(m.id, sort);
        std::copy(memo.begin(), memo.end(), f.memo().begin());
        s = f.Put();
      } else if (s.ok()) {
        s = f.Delete();
        live.erase(live.begin() + long(pick));
      }
    }
    if (!s.ok()) _exit(5);
    m.phase = 'E';
    if (write(out, &m, sizeof m) != sizeof m) _exit(4);
  }
  f.Close();
  _exit(0);
}

// What the file holds, read in TST:K_ID order; memos checked on the way.
std::optional<Model> Read(DataFile& f, std::string* why) {
  Model m;
  Status s = f.Set("TST:K_ID");
  while (s.ok() && (s = f.Next()).ok()) {
    std::string sort(reinterpret_cast<const char*>(f.bytes().data()) + 14, 6);
    sort.erase(sort.find_last_not_of(' ') + 1);
    int16_t shortv = int16_t(f.bytes()[20] | f.bytes()[21] << 8);
    if (std::string(f.memo().begin(), f.memo().end()) != MemoFor(IdOf(f), sort)) {
      *why = "memo of " + std::to_string(IdOf(f)) + " does not match its record";
      return std::nullopt;
    }
    m[IdOf(f)] = Value{shortv, sort};
  }
  if (s.code() != kNoRecord) {
    *why = s.text();
    return std::nullopt;
  }
  return m;
}

TEST(CrashTest, KilledWritersNeverLoseACompletedOperation) {
  TempDir dir;
  {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok());
    ASSERT_TRUE(f.Close().ok());
  }
  Model model;
  // KOVA_CRASH_SEED picks other instants (the default keeps runs repeatable).
  const char* seed_env = std::getenv("KOVA_CRASH_SEED");
  std::mt19937 rng(seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 20261220u);
  int rebuilt = 0, in_flight_applied = 0;
  const int kKills = 200;
  for (int round = 0; round < kKills; ++round) {
    const bool batch = round % 4 == 3, exclusive = round % 4 == 1;  // held open from open to close
    ForkedChild writer([&](int out) { Writer(dir.path(), batch, exclusive, static_cast<unsigned>(round), out); });
    ASSERT_TRUE(writer.started());
    // Kill only once the writer is at work, at a random instant after that.
    writer.ReadUntil([](const std::string& out) { return out.size() >= sizeof(Msg); });
    usleep(useconds_t(rng() % (batch ? 3000 : 15000)));
    const int st = writer.Kill();
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0))
        << "writer failed with " << WEXITSTATUS(st) << " in round " << round;
    std::optional<Msg> pending;
    const std::string& log = writer.output();
    for (size_t at = 0; at + sizeof(Msg) <= log.size(); at += sizeof(Msg)) {
      Msg m;
      std::memcpy(&m, log.data() + at, sizeof m);
      if (m.phase == 'B') pending = m;
      else {
        Apply(model, m);
        pending.reset();
      }
    }

    DataFile f(kTst, dir.path());
    Status s = f.Open();
    if (s.code() == kRebuildKeys) {
      ++rebuilt;
      s = f.RebuildKeys();
    }
    ASSERT_TRUE(s.ok()) << "round " << round << ": " << s.text();
    std::string why;
    std::optional<Model> got = Read(f, &why);
    ASSERT_TRUE(got) << "round " << round << ": " << why;
    if (*got != model) {
      ASSERT_TRUE(pending) << "round " << round << ": the file differs from the completed operations";
      Apply(model, *pending);
      ASSERT_TRUE(*got == model) << "round " << round << ": the file is neither before nor after the last operation";
      ++in_flight_applied;
    }
    ASSERT_EQ(f.Records(), model.size());
    ASSERT_TRUE(f.Close().ok());
    std::string report;
    ASSERT_TRUE(CheckFile(kTst, dir.path(), {}, &report).ok()) << "round " << round << ":\n" << report;
  }
  // The instants must have fallen on both sides: some rounds asked for a rebuild.
  EXPECT_GT(rebuilt, 0);
  const std::string tool = std::string(KOVA_BIN_DIR) + "/kovafile";
  if (std::filesystem::exists(tool)) {
    const std::string cmd = "'" + tool + "' check '" + (dir.path() / "TST_KOVA.DAT").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "kovafile check disagrees";
  }
  std::cout << "kills " << kKills << ", rebuilds " << rebuilt << ", in-flight operations found done "
            << in_flight_applied << ", records " << model.size() << "\n";
}

// The key file's meta page (page 0, 4096 bytes): byte 52 tells its state,
// bytes 12..19 the boot of the system that marked it in use.
constexpr uint8_t kStateClean = 1, kStateInUse = 2;

std::vector<uint8_t> MetaPage(const std::filesystem::path& keys) {
  std::ifstream in(keys, std::ios::binary);
  std::vector<uint8_t> page(4096);
  in.read(reinterpret_cast<char*>(page.data()), std::streamsize(page.size()));
  return page;
}
uint8_t KeyState(const std::filesystem::path& keys) { return MetaPage(keys)[52]; }

// Changes the meta page in place, its page check made good.
void EditMeta(const std::filesystem::path& keys, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> page = MetaPage(keys);
  edit(page);
  const uint8_t pno[4] = {0, 0, 0, 0};
  files::Put32(page.data(), files::Crc32c(files::Crc32c(0, pno, 4), page.data() + 4, page.size() - 4));
  std::fstream out(keys, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
}

// As after the machine stopped and started again: the in-use mark names
// another boot.
void MarkOtherBoot(const std::filesystem::path& keys) {
  EditMeta(keys, [](std::vector<uint8_t>& page) {
    for (int i = 12; i < 20; ++i) page[size_t(i)] ^= 0x5A;
  });
}

std::string CheckReport(const std::filesystem::path& dir) {
  std::string report;
  Status s = CheckFile(kTst, dir, {}, &report);
  return s.ok() ? "ok" : s.text() + "\n" + report;
}

// In sync mode the key file is written but not synced per operation: marked
// in use while changed, clean again at Close. A writer that dies between its
// operations leaves keys that are in step; after the machine stopped they are
// rebuilt.
TEST(SyncModeKeys, AWriterKilledBetweenOperationsLeavesUsableKeysUnlessTheMachineStopped) {
  TempDir dir;
  const auto keys = DataFile::FileNames(kTst, dir.path()).keys;
  {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok()) << f.ErrorText();
    ASSERT_TRUE(f.Close().ok()) << f.ErrorText();
  }
  const int st = ForkedChild([&](int) {
    DataFile child(kTst, dir.path());
    if (!child.Open().ok()) _exit(1);
    for (int i = 0; i < 300; ++i) {
      Fill(child, {i, "n" + std::to_string(i), i % 3 ? "s" : ""});
      if (!child.Add().ok()) _exit(2);
    }
    Fill(child, {5, "", ""});
    if (!child.Get("TST:K_ID").ok() || !child.Delete().ok()) _exit(3);
    _exit(0);  // no Close: as good as killed between operations
  }).Wait();
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(KeyState(keys), kStateInUse);
  {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Open().ok()) << f.ErrorText();
    EXPECT_EQ(f.Records(), 299u);
    EXPECT_EQ(Order(f, "TST:K_ID").size(), 299u);
    ASSERT_TRUE(f.Close().ok());
  }
  EXPECT_EQ(CheckReport(dir.path()), "ok");

  MarkOtherBoot(keys);
  DataFile f(kTst, dir.path());
  EXPECT_EQ(f.Open().code(), kRebuildKeys) << f.ErrorText();
  ASSERT_TRUE(f.RebuildKeys().ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), 299u);
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(KeyState(keys), kStateClean);
  EXPECT_EQ(CheckReport(dir.path()), "ok");
}

// A writer killed during an operation, as it leaves the files: while its
// records were being written (state 3: the keys are as before it, a partial
// slot at the end is cut off, no rebuild) or its key pages (state 4: rebuild).
TEST(SyncModeKeys, AnOperationCutShortIsUndoneOrAsksForARebuild) {
  for (uint8_t cut_state : {uint8_t{3}, uint8_t{4}}) {
    SCOPED_TRACE(int(cut_state));
    TempDir dir;
    const auto paths = DataFile::FileNames(kTst, dir.path());
    {
      DataFile f(kTst, dir.path());
      ASSERT_TRUE(f.Create().ok());
      ASSERT_TRUE(f.Close().ok());
      ASSERT_TRUE(f.Open().ok());
      for (int i = 0; i < 10; ++i) {
        Fill(f, {i, "n" + std::to_string(i), "s"});
        ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
      }
      // The next addition's slot, half written, and the mark left behind.
      const auto data_size = std::filesystem::file_size(paths.data);
      std::filesystem::resize_file(paths.data, data_size + 7);
      EditMeta(paths.keys, [&](std::vector<uint8_t>& page) { page[52] = cut_state; });
      if (cut_state == 3) {
        DataFile g(kTst, dir.path());
        ASSERT_TRUE(g.Open().ok()) << g.ErrorText();
        EXPECT_EQ(std::filesystem::file_size(paths.data), data_size);
        EXPECT_EQ(g.Records(), 10u);
        Fill(g, {10, "ten", "s"});
        ASSERT_TRUE(g.Add().ok()) << g.ErrorText();
        ASSERT_TRUE(g.Close().ok());
      }
      ASSERT_TRUE(f.Close().ok());  // the first writer, still open, closes last
    }
    DataFile f(kTst, dir.path());
    Status s = f.Open();
    if (cut_state == 4) {
      ASSERT_EQ(s.code(), kRebuildKeys) << s.text();
      s = f.RebuildKeys();
    }
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(f.Records(), cut_state == 3 ? 11u : 10u);
    ASSERT_TRUE(f.Close().ok());
    EXPECT_EQ(KeyState(paths.keys), kStateClean);
    EXPECT_EQ(CheckReport(dir.path()), "ok");
  }
}

// Two programs with the file open (the menu keeps a file open while a module
// writes to it): one closing marks the keys clean after syncing them, and the
// other's next change marks them in use again, so a stop of the machine after
// it still asks for a rebuild.
TEST(SyncModeKeys, ACloseBesideAnotherWriterNeverLeavesItsLaterChangesMarkedClean) {
  TempDir dir;
  const auto keys = DataFile::FileNames(kTst, dir.path()).keys;
  DataFile a(kTst, dir.path()), b(kTst, dir.path());
  ASSERT_TRUE(a.Create().ok());
  ASSERT_TRUE(a.Close().ok());
  ASSERT_TRUE(a.Open().ok());
  EXPECT_EQ(KeyState(keys), kStateClean);
  Fill(a, {1, "one", "s"});
  ASSERT_TRUE(a.Add().ok()) << a.ErrorText();
  EXPECT_EQ(KeyState(keys), kStateInUse);

  ASSERT_TRUE(b.Open().ok()) << b.ErrorText();
  Fill(b, {1, "", ""});
  ASSERT_TRUE(b.Get("TST:K_ID").ok()) << b.ErrorText();
  Fill(b, {2, "two", "s"});
  ASSERT_TRUE(b.Add().ok()) << b.ErrorText();
  ASSERT_TRUE(b.Close().ok());
  EXPECT_EQ(KeyState(keys), kStateClean);

  Fill(a, {3, "three", "s"});
  ASSERT_TRUE(a.Add().ok()) << a.ErrorText();
  EXPECT_EQ(KeyState(keys), kStateInUse);
  MarkOtherBoot(keys);
  ASSERT_EQ(b.Open().code(), kRebuildKeys) << b.ErrorText();
  ASSERT_TRUE(b.RebuildKeys().ok()) << b.ErrorText();
  EXPECT_EQ(Order(b, "TST:K_ID"), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(b.Close().ok());
  ASSERT_TRUE(a.Close().ok());
  EXPECT_EQ(KeyState(keys), kStateClean);
  EXPECT_EQ(CheckReport(dir.path()), "ok");
}

}  // namespace
}  // namespace kova
