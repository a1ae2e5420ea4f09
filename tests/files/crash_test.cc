// A writer killed at random instants: after each kill the file opens (after a
// rebuild when it asks for one) with every operation that had returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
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
[[noreturn]] void Writer(const std::filesystem::path& dir, bool batch, unsigned seed, int out) {
  DataFile f(kTst, dir);
  OpenOptions o;
  o.batch = batch;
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
    const bool batch = round % 4 == 3;
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      Writer(dir.path(), batch, static_cast<unsigned>(round), pipefd[1]);
    }
    close(pipefd[1]);
    // Kill only once the writer is at work, at a random instant after that.
    Msg m;
    std::vector<Msg> msgs;
    if (read(pipefd[0], &m, sizeof m) == sizeof m) msgs.push_back(m);
    usleep(useconds_t(rng() % (batch ? 3000 : 15000)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0))
        << "writer failed with " << WEXITSTATUS(st) << " in round " << round;
    std::optional<Msg> pending;
    while (read(pipefd[0], &m, sizeof m) == sizeof m) msgs.push_back(m);
    for (const Msg& msg : msgs) {
      m = msg;
      if (m.phase == 'B') pending = m;
      else {
        Apply(model, m);
        pending.reset();
      }
    }
    close(pipefd[0]);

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

}  // namespace
}  // namespace kova
