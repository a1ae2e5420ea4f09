// The work every store does, and what is measured of it. A Result crosses a
// pipe from the child that measured it, so it is plain bytes.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/member_gen.h"

namespace bench {

struct Work {
  int32_t n = 100000;       // records added in batch mode
  int32_t durable = 2000;   // records then added one durable add at a time
  int32_t gets = 100000;    // random gets by member number
  int cache_mib = 64;       // page-cache budget of each engine
};

struct Result {
  double add_s = 0, durable_s = 0, get_s = 0, scan_s = 0, rebuild_s = 0;
  int64_t scan_rows = 0;    // records seen in the name order
  int64_t get_hits = 0;     // gets that found their member
  int64_t size_bytes = 0;   // all files of the engine on disk, after close
  int64_t maxrss_kib = 0;   // filled in by the parent from the child's rusage
  // The child's peak resident memory so far, taken after each phase (KiB):
  // add, durable, get, scan, rebuild.
  int64_t hwm_kib[5] = {};
  // Where a store measures each phase on its own (the high-water mark reset
  // at the phase's start): the phase's peak resident memory, and the most of
  // it seen anonymous (the process's own heap) and file-backed (mapped
  // files), sampled every few milliseconds (KiB; 0 where not measured).
  int64_t phase_kib[5] = {}, phase_anon_kib[5] = {}, phase_file_kib[5] = {};
  double phase_cpu_s[5] = {};  // user + system time of each phase, where measured
  // The blocks the durable adds were made in, each in a turn of its own
  // beside the other stores' blocks (bench/durable_blocks.h).
  int32_t durable_blocks = 0;
  // The engine's durable adds taken in turn with bare appends, each a slot
  // written to the end of a file of its own in the same directory and
  // synced (bench/limits.h AppendSyncs), as many as the adds in each of its
  // blocks: the limit at the same moments, its wall-clock and processor
  // time (0 ops: not measured).
  int32_t durable_limit_ops = 0;
  double durable_limit_s = 0, durable_limit_cpu_s = 0, durable_limit_sys_s = 0;
  double durable_user_s = 0, durable_sys_s = 0;  // the engine's adds alone, user and system time
  int64_t run_peak_kib = 0;  // the child's peak over all phases, since the resets hide it from rusage
  char error[200] = {};     // empty when every phase succeeded and checked out

  void Fail(const std::string& what) {
    if (error[0] == 0) std::strncpy(error, what.c_str(), sizeof error - 1);
  }
};

// User and system time of the whole process so far.
struct CpuTimes {
  double user = 0, sys = 0;
  double total() const { return user + sys; }
};
inline CpuTimes ProcessCpu() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {sec(ru.ru_utime), sec(ru.ru_stime)};
}

// This process's peak resident memory so far, in KiB (VmHWM), 0 if unknown.
inline int64_t PeakKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atoll(line + 6);
  std::fclose(f);
  return kib;
}

// Bytes of the regular files directly in `dir`.
inline int64_t DirSize(const std::string& dir) {
  int64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) total += static_cast<int64_t>(e.file_size());
  return total;
}

class Stopwatch {
 public:
  Stopwatch() : t0_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  }

 private:
  std::chrono::steady_clock::time_point t0_;
};

// The member numbers looked up by the get phase: all present.
inline std::vector<int32_t> GetOrder(const Work& w) {
  std::vector<int32_t> v(static_cast<size_t>(w.gets));
  Rng rng(7);
  for (auto& x : v) x = 1 + static_cast<int32_t>(rng.Below(static_cast<uint64_t>(w.n + w.durable)));
  return v;
}

// Case-folded name order of the scan, as every store must give it (the
// names are ASCII).
inline int CompareNoCase(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : static_cast<unsigned char>(c); };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace bench
