// Damaged files: bits flipped, files cut short or grown, bytes overwritten,
// a page copied over another, a whole page zeroed, in the data, key and memo
// files. Every open, read, get and check ends with an error code or good
// data: never a crash, never a hang, never a record that was not written or
// no longer is.
//
// The cases run in forked children with a watchdog, so that a crash or a
// hang is reported with the case that caused it. KOVA_DAMAGE_CASES sets how
// many damaged files are tried in all (300 by default; tests/stress/run.sh
// asks for many more under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace stress {
namespace {

namespace fs = std::filesystem;

std::string ReadAllBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAllBytes(const fs::path& p, const std::string& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// The pristine files of a fixture, by name.
struct Pristine {
  std::vector<std::pair<std::string, std::string>> files;
};

Pristine Snapshot(const fs::path& dir) {
  Pristine p;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) p.files.emplace_back(e.path().filename().string(), ReadAllBytes(e.path()));
  std::sort(p.files.begin(), p.files.end());
  return p;
}

// Damages one of the files at random; returns what was done, for the report.
std::string Damage(std::string& b, std::mt19937_64& rng) {
  std::ostringstream what;
  const size_t n = b.size();
  auto at = [&](size_t limit) { return limit ? static_cast<size_t>(rng() % limit) : 0; };
  switch (rng() % 8) {
    case 0:
    case 1: {  // a few bits flipped
      int flips = 1 + static_cast<int>(rng() % 4);
      what << "flip";
      for (int i = 0; i < flips && n; ++i) {
        size_t o = at(n);
        int bit = static_cast<int>(rng() % 8);
        b[o] = static_cast<char>(b[o] ^ (1 << bit));
        what << " " << o << "." << bit;
      }
      break;
    }
    case 2: {  // cut short
      size_t len = at(n);
      what << "truncate to " << len;
      b.resize(len);
      break;
    }
    case 3: {  // random bytes over a range
      size_t o = at(n), len = std::min<size_t>(1 + rng() % 64, n - std::min(o, n));
      what << "overwrite " << len << " random bytes at " << o;
      for (size_t i = 0; i < len; ++i) b[o + i] = static_cast<char>(rng());
      break;
    }
    case 4: {  // zeros or 0xFF over a range
      size_t o = at(n), len = std::min<size_t>(1 + rng() % 512, n - std::min(o, n));
      char fill = rng() % 2 ? '\0' : '\xff';
      what << "fill " << len << " bytes at " << o << " with " << (fill ? "0xFF" : "0");
      for (size_t i = 0; i < len; ++i) b[o + i] = fill;
      break;
    }
    case 5: {  // a block copied from elsewhere in the same file
      size_t len = std::min<size_t>(n / 2, 16 + rng() % 4096);
      if (len == 0) break;
      size_t from = at(n - len + 1), to = at(n - len + 1);
      what << "copy " << len << " bytes from " << from << " to " << to;
      std::string block = b.substr(from, len);
      b.replace(to, len, block);
      break;
    }
    case 6: {  // grown with garbage
      size_t len = 1 + rng() % 5000;
      what << "append " << len << " bytes";
      for (size_t i = 0; i < len; ++i) b.push_back(static_cast<char>(rng()));
      break;
    }
    default: {  // a whole 4 KiB page zeroed
      if (n < 4096) {
        what << "zero all " << n << " bytes";
        b.assign(n, '\0');
      } else {
        size_t page = at(n / 4096);
        what << "zero page " << page;
        std::fill(b.begin() + static_cast<long>(page * 4096), b.begin() + static_cast<long>(page * 4096 + 4096), '\0');
      }
    }
  }
  return what.str();
}

// One child: cases [first, last). Says "C i what" before each case and
// "W i what: why" for a wrong record; ends with "D".
[[noreturn]] void RunCases(const Kind& k, const Pristine& p, const Model& good, const fs::path& work,
                           uint64_t seed, long first, long last, int fd) {
  for (long i = first; i < last; ++i) {
    std::mt19937_64 rng(seed * 1000003u + static_cast<uint64_t>(i));
    fs::remove_all(work);
    fs::create_directories(work);
    size_t victim = static_cast<size_t>(rng() % p.files.size());
    std::string what;
    for (size_t j = 0; j < p.files.size(); ++j) {
      std::string b = p.files[j].second;
      if (j == victim) {
        what = p.files[j].first + ": " + Damage(b, rng);
        // Now and then a second blow to the same file.
        if (rng() % 6 == 0) what += " (and " + Damage(b, rng) + ")";
      }
      WriteAllBytes(work / p.files[j].first, b);
    }
    if (rng() % 20 == 0) {  // or a file gone
      size_t gone = static_cast<size_t>(rng() % p.files.size());
      fs::remove(work / p.files[gone].first);
      what += "; " + p.files[gone].first + " removed";
    }
    std::string line = "C " + std::to_string(i) + " " + what + "\n";
    if (write(fd, line.data(), line.size()) < 0) _exit(4);
    alarm(20);  // a hang ends the child with SIGALRM
    Outcome o = Exercise(k, work, good);
    alarm(0);
    std::string res = "R " + std::to_string(i) + " " + std::to_string(o.open_code) + " " +
                      std::to_string(o.rebuild_code) + " " + std::to_string(o.records_read) + "\n";
    if (!o.wrong.empty()) res = "W " + std::to_string(i) + " " + what + ": " + o.wrong + "\n" + res;
    if (write(fd, res.data(), res.size()) < 0) _exit(4);
  }
  fs::remove_all(work);
  _exit(0);
}

class DamageTest : public ::testing::TestWithParam<Kind> {};

TEST_P(DamageTest, DamagedFilesGiveErrorsOrGoodData) {
  const Kind& k = GetParam();
  const long total = EnvNumber("KOVA_DAMAGE_CASES", 300);
  // Each open of the enciphered file derives its key: it gets half a share.
  long cases = (total + 3) / 4;
  if (k.owner) cases = std::max(10L, cases / 2);
  TempDir dir(std::string("damage-") + k.name);
  Model good;
  BuildFixture(k, dir.path() / "fixture", 60, &good);
  ASSERT_GE(good.size(), 20u);
  const Pristine p = Snapshot(dir.path() / "fixture");
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("KOVA_STRESS_SEED", 1));

  long done = 0, crashed = 0, errors = 0, repaired = 0, records_read = 0;
  std::vector<std::string> wrong, died;
  const long per_child = 50;
  for (long first = 0; first < cases;) {
    long last = std::min(cases, first + per_child);
    ForkedChild child([&](int out) { RunCases(k, p, good, dir.path() / "work", seed, first, last, out); });
    ASSERT_TRUE(child.started());
    const int ws = child.Wait();
    const std::string log = child.output();
    std::istringstream in(log);
    std::string line, current;
    long next = first;
    while (std::getline(in, line)) {
      if (line[0] == 'C') {
        current = line.substr(2);
      } else if (line[0] == 'W') {
        wrong.push_back(line.substr(2));
      } else if (line[0] == 'R') {
        std::istringstream r(line.substr(2));
        long i, records;
        int open_code, rebuild_code;
        r >> i >> open_code >> rebuild_code >> records;
        ++done;
        next = i + 1;
        records_read += records;
        if (open_code != 0 && !(open_code == kova::kRebuildKeys && rebuild_code == 0)) ++errors;
        if (open_code == kova::kRebuildKeys && rebuild_code == 0) ++repaired;
        current.clear();
      }
    }
    if (!(WIFEXITED(ws) && WEXITSTATUS(ws) == 0)) {
      ++crashed;
      ++done;
      died.push_back((WIFSIGNALED(ws) ? (WTERMSIG(ws) == SIGALRM ? std::string("hang")
                                                                 : "signal " + std::to_string(WTERMSIG(ws)))
                                      : "exit " + std::to_string(WEXITSTATUS(ws))) +
                     " in case " + current);
      next = std::max(next + 1, first + 1);
    }
    first = next;
  }
  std::printf("[ damage %s ] damaged files tried: %ld, refused with an error: %ld, repaired by "
              "rebuilding keys: %ld, good records read: %ld, crashes or hangs: %ld, wrong records: %zu\n",
              k.name, done, errors, repaired, records_read, crashed, wrong.size());
  for (const std::string& d : died) ADD_FAILURE() << k.name << ": " << d;
  for (size_t i = 0; i < wrong.size() && i < 10; ++i) ADD_FAILURE() << k.name << ": wrong record after " << wrong[i];
}

// Named damages, each a small fixture of the fault it would show: a record's
// bytes altered while something else forces the keys to be rebuilt, and a
// whole slot of garbage added that claims to be live.
struct Named {
  const char* name;
  void (*apply)(const Kind& k, const fs::path& dir);
};

size_t SlotAt(const Kind& k, size_t slot) {
  const size_t start = 85 + 27 * k.decl->fields.size() + 25 * k.decl->keys.size();
  return start + slot * (5 + k.decl->record_size);
}

fs::path DataPath(const Kind& k, const fs::path& dir) { return kova::DataFile::FileNames(*k.decl, dir).data; }

void FlipInRecord(const Kind& k, const fs::path& dir, size_t slot) {
  std::string b = ReadAllBytes(DataPath(k, dir));
  size_t at = SlotAt(k, slot) + 5 + k.decl->record_size / 2;
  b[at] = static_cast<char>(b[at] ^ 0x10);
  WriteAllBytes(DataPath(k, dir), b);
}

const Named kNamed[] = {
    {"a live-looking slot of garbage appended",
     [](const Kind& k, const fs::path& dir) {
       std::string b = ReadAllBytes(DataPath(k, dir));
       std::mt19937_64 rng(5);
       b.push_back('L');
       for (size_t i = 1; i < size_t{5} + k.decl->record_size; ++i) b.push_back(static_cast<char>(rng()));
       WriteAllBytes(DataPath(k, dir), b);
     }},
    {"a record's byte altered and one byte appended",
     [](const Kind& k, const fs::path& dir) {
       FlipInRecord(k, dir, 2);
       std::string b = ReadAllBytes(DataPath(k, dir));
       WriteAllBytes(DataPath(k, dir), b + "x");
     }},
    {"a record's byte altered and the key file removed",
     [](const Kind& k, const fs::path& dir) {
       FlipInRecord(k, dir, 2);
       fs::remove(kova::DataFile::FileNames(*k.decl, dir).keys);
     }},
    {"a record's byte altered and every file but the data and memo files removed",
     [](const Kind& k, const fs::path& dir) {
       FlipInRecord(k, dir, 2);
       const auto names = kova::DataFile::FileNames(*k.decl, dir);
       for (const auto& e : fs::directory_iterator(dir))
         if (e.path() != names.data && e.path() != names.memo) fs::remove(e.path());
     }},
};

TEST_P(DamageTest, NamedDamagesGiveErrorsOrGoodData) {
  const Kind& k = GetParam();
  TempDir dir(std::string("named-") + k.name);
  Model good;
  BuildFixture(k, dir.path() / "fixture", 60, &good);
  for (const Named& n : kNamed) {
    fs::path work = dir.path() / "work";
    fs::remove_all(work);
    fs::copy(dir.path() / "fixture", work);
    n.apply(k, work);
    Outcome o = Exercise(k, work, good);
    EXPECT_EQ(o.wrong, "") << k.name << ", " << n.name << " (open gave " << o.open_code
                           << ", rebuild " << o.rebuild_code << ")";
  }
}

// The kinds whose files differ in form: plain, enciphered, with a memo.
std::vector<Kind> DamageKinds() {
  std::vector<Kind> v;
  for (const char* n : {"members", "control", "appointments", "visits"}) v.push_back(*FindKind(n));
  return v;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamageTest, ::testing::ValuesIn(DamageKinds()),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace stress
