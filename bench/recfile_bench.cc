// The record-file engine and SQLite side by side on the same member work.
//
//   recfile_bench [--n 100000,1000000] [--dir DIR] [--cache-mib 64]
//                 [--only kova|sqlite] [--durable 2000] [--gets 100000]
//
// Each engine's part runs in a forked child, so that its peak resident memory
// (ru_maxrss) is its own; the parts run one after the other, never together.
// Prints a table per N and, last, the ratios at the largest N.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/kova_side.h"
#include "bench/sqlite_side.h"
#include "bench/work.h"

namespace {

using bench::Result;
using bench::Work;

using RunFn = void (*)(const Work&, const std::string&, Result*);

// Runs `fn` in a child on a fresh directory; the child's Result comes back
// through a pipe, its peak memory from wait4.
Result RunInChild(RunFn fn, const Work& w, const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Result r;
  int fds[2];
  if (pipe(fds) != 0) {
    r.Fail("pipe failed");
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result mine;
    fn(w, dir, &mine);
    const char* p = reinterpret_cast<const char*>(&mine);
    size_t left = sizeof mine;
    while (left > 0) {
      ssize_t k = write(fds[1], p, left);
      if (k <= 0) _exit(2);
      p += k;
      left -= static_cast<size_t>(k);
    }
    _exit(0);
  }
  close(fds[1]);
  char* p = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof r) {
    ssize_t k = read(fds[0], p + got, sizeof r - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  close(fds[0]);
  int wstatus = 0;
  struct rusage ru {};
  wait4(pid, &wstatus, 0, &ru);
  if (got != sizeof r) {
    r = Result();
    r.Fail(WIFSIGNALED(wstatus) ? "child killed by signal " + std::to_string(WTERMSIG(wstatus))
                                : std::string("child gave no result"));
  }
  r.maxrss_kib = ru.ru_maxrss;
  std::filesystem::remove_all(dir);
  return r;
}

double Rate(double count, double s) { return s > 0 ? count / s : 0; }

// The last column: how many times the engine is ahead (above 1) or behind.
void Row(const char* what, double a, double b, const char* fmt, bool higher_is_better) {
  std::printf("  %-34s", what);
  std::printf(fmt, a);
  std::printf(fmt, b);
  if (a > 0 && b > 0) std::printf("   %6.2f", higher_is_better ? b / a : a / b);
  std::printf("\n");
}

void PrintTable(const Work& w, const Result& s, const Result& k) {
  std::printf("\nN = %d (then %d durable adds, %d random gets)\n", w.n, w.durable, w.gets);
  std::printf("  %-34s%14s%14s   %6s\n", "", "sqlite", "kova", "kova ahead x");
  Row("add N in batch, s", s.add_s, k.add_s, "%14.3f", false);
  Row("add N in batch, records/s", Rate(w.n, s.add_s), Rate(w.n, k.add_s), "%14.0f", true);
  Row("durable adds, s", s.durable_s, k.durable_s, "%14.3f", false);
  Row("durable adds, records/s", Rate(w.durable, s.durable_s), Rate(w.durable, k.durable_s),
      "%14.0f", true);
  Row("gets by member number, s", s.get_s, k.get_s, "%14.3f", false);
  Row("gets by member number, gets/s", Rate(w.gets, s.get_s), Rate(w.gets, k.get_s), "%14.0f", true);
  Row("read all in name order, s", s.scan_s, k.scan_s, "%14.3f", false);
  Row("read all in name order, records/s", Rate(static_cast<double>(s.scan_rows), s.scan_s),
      Rate(static_cast<double>(k.scan_rows), k.scan_s), "%14.0f", true);
  Row("rebuild all keys, s", s.rebuild_s, k.rebuild_s, "%14.3f", false);
  std::printf("  %-34s%14lld%14lld\n", "records in name order", static_cast<long long>(s.scan_rows),
              static_cast<long long>(k.scan_rows));
  std::printf("  %-34s%14.1f%14.1f\n", "size on disk, MiB", static_cast<double>(s.size_bytes) / 1048576.0,
              static_cast<double>(k.size_bytes) / 1048576.0);
  std::printf("  %-34s%14.1f%14.1f\n", "size on disk, bytes/record",
              static_cast<double>(s.size_bytes) / (w.n + w.durable),
              static_cast<double>(k.size_bytes) / (w.n + w.durable));
  std::printf("  %-34s%14.1f%14.1f\n", "peak resident memory, MiB",
              static_cast<double>(s.maxrss_kib) / 1024.0, static_cast<double>(k.maxrss_kib) / 1024.0);
  std::printf("  %-20s", "peak resident, MiB");
  for (const Result* r : {&s, &k}) {
    char t[128];
    std::snprintf(t, sizeof t, "%lld/%lld/%lld/%lld/%lld", static_cast<long long>(r->hwm_kib[0] / 1024),
                  static_cast<long long>(r->hwm_kib[1] / 1024), static_cast<long long>(r->hwm_kib[2] / 1024),
                  static_cast<long long>(r->hwm_kib[3] / 1024), static_cast<long long>(r->hwm_kib[4] / 1024));
    std::printf(" %21s", t);
  }
  std::printf("   after add/durable/get/scan/rebuild\n");
  if (s.error[0]) std::printf("  sqlite FAILED: %s\n", s.error);
  if (k.error[0]) std::printf("  kova FAILED: %s\n", k.error);
  std::fflush(stdout);
}

double Ratio(double sqlite_figure, double kova_figure) {
  return kova_figure > 0 ? sqlite_figure / kova_figure : 0;
}

std::vector<int32_t> ParseList(const char* s) {
  std::vector<int32_t> v;
  std::string t(s);
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    if (comma == std::string::npos) comma = t.size();
    if (comma > pos) v.push_back(static_cast<int32_t>(std::atol(t.substr(pos, comma - pos).c_str())));
    pos = comma + 1;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> ns = {100000, 1000000};
  std::string dir = std::filesystem::temp_directory_path().string() + "/kova-bench-" +
                    std::to_string(getpid());
  std::string only;
  Work base;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--n") ns = ParseList(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--cache-mib") base.cache_mib = std::atoi(argv[i + 1]);
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--durable") base.durable = std::atoi(argv[i + 1]);
    else if (a == "--gets") base.gets = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::printf("page-cache budget: %d MiB each\n", base.cache_mib);
  std::printf("%s\n", bench::SqliteSettings(base.cache_mib).c_str());
  std::printf("%s\n", bench::KovaSettings(base.cache_mib).c_str());
  std::printf("work directory: %s (files on the same disk, warm OS cache for both)\n", dir.c_str());

  Work last = base;
  Result last_s, last_k;
  bool failed = false;
  for (int32_t n : ns) {
    Work w = base;
    w.n = n;
    Result s, k;
    if (only != "kova") s = RunInChild(bench::RunSqlite, w, dir + "/sqlite");
    if (only != "sqlite") k = RunInChild(bench::RunKova, w, dir + "/kova");
    PrintTable(w, s, k);
    failed = failed || s.error[0] || k.error[0];
    last = w;
    last_s = s;
    last_k = k;
  }
  std::filesystem::remove_all(dir);
  if (last.n != 1000000) std::printf("\n(ratios below at N = %d)\n", last.n);
  std::printf("ratio sqlite/kova: add=%.2f durable=%.2f get=%.2f scan=%.2f rebuild=%.2f size=%.2f\n",
              Ratio(last_s.add_s, last_k.add_s), Ratio(last_s.durable_s, last_k.durable_s),
              Ratio(last_s.get_s, last_k.get_s),
              Ratio(last_s.scan_s / static_cast<double>(std::max<int64_t>(last_s.scan_rows, 1)),
                    last_k.scan_s / static_cast<double>(std::max<int64_t>(last_k.scan_rows, 1))),
              Ratio(last_s.rebuild_s, last_k.rebuild_s),
              Ratio(static_cast<double>(last_s.size_bytes), static_cast<double>(last_k.size_bytes)));
  return failed ? 1 : 0;
}
