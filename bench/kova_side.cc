#include "bench/kova_side.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/durable_blocks.h"
#include "bench/limits.h"
#include "bench/member_chunks.h"
#include "bench/member_record.h"
#include "dictionary/dictionary.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"

namespace bench {
namespace {

using kova::DataFile;
using kova::OpenOptions;
using kova::Status;

const kova::FileDecl& Decl() { return kova::dictionary::kMbr; }

// The peak resident memory of one phase, with the most of it seen
// anonymous and file-backed: the high-water mark is reset at the start
// (clear_refs), and a thread samples RssAnon and RssFile every 5 ms. Also
// the phase's processor time (user and system), which the machine's load
// moves far less than its wall-clock time.
class PhaseMemory {
 public:
  PhaseMemory(Result* r, int phase) : r_(r), phase_(phase) {
    std::ofstream("/proc/self/clear_refs") << "5";
    cpu0_ = CpuSeconds();
    Sample();
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Sample();
      }
    });
  }
  // Processor time of the phase that is not the store's (the making of its records).
  void TakeOff(double cpu_s) { off_cpu_s_ = cpu_s; }
  // Called at the phase's end: also keeps the existing figure (the peak so
  // far in the run) as it was before the resets.
  ~PhaseMemory() {
    stop_.store(true);
    sampler_.join();
    Sample();
    const int64_t peak = PeakKib();
    r_->phase_kib[phase_] = peak;
    r_->phase_anon_kib[phase_] = anon_;
    r_->phase_file_kib[phase_] = file_;
    r_->phase_cpu_s[phase_] = CpuSeconds() - cpu0_ - off_cpu_s_;
    r_->run_peak_kib = std::max(r_->run_peak_kib, peak);
    r_->hwm_kib[phase_] = r_->run_peak_kib;
  }

 private:
  void Sample() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "RssAnon:", 8) == 0) anon_ = std::max<int64_t>(anon_, std::atoll(line + 8));
      if (std::strncmp(line, "RssFile:", 8) == 0) file_ = std::max<int64_t>(file_, std::atoll(line + 8));
    }
    std::fclose(f);
  }
  static double CpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
  }
  Result* r_;
  int phase_;
  double cpu0_ = 0, off_cpu_s_ = 0;
  int64_t anon_ = 0, file_ = 0;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

bool Check(const Status& s, const char* what, Result* r) {
  if (s.ok()) return true;
  r->Fail(std::string("kova ") + what + ": " + std::to_string(s.code()) + " " + s.text());
  return false;
}

// Every member of `chunks` added, each copied into the record buffer.
bool AddChunks(MemberChunks& chunks, DataFile& file, const char* what, Result* r) {
  while (chunks.Next()) {
    for (int32_t i = 0; i < chunks.size(); ++i) {
      const auto rec = chunks.record(i);
      std::memcpy(file.bytes().data(), rec.data(), rec.size());
      if (!Check(file.Add(), what, r)) return false;
    }
  }
  if (!chunks.fits()) r->Fail("kova: value does not fit");
  return chunks.fits();
}

// All N in batch mode, in shuffled order, synced at close.
bool AddBatch(const Work& w, const std::string& dir, const OpenOptions& opts, Result* r) {
  DataFile file(Decl(), dir);
  OpenOptions batch = opts;
  batch.batch = true;
  MemberChunks chunks(AddOrder(w.n), MemberChunks::Form::kRecords);
  PhaseMemory memory(r, 0);
  Stopwatch sw;
  if (!Check(file.Create(batch), "create", r)) return false;
  if (!AddChunks(chunks, file, "add", r)) return false;
  if (!Check(file.Close(), "close after batch", r)) return false;
  r->add_s = sw.Seconds() - chunks.off().wall_s;
  memory.TakeOff(chunks.off().cpu_s);
  return true;
}

// Every add synced before it returns, in blocks taken in turns with the
// other stores' (DurableBlocks), each block in its turn with as many bare
// appends of a slot, each synced, to a file of their own in the same
// directory (AppendSyncs, the limit's own loop): this disk's sync time moves
// by a factor of two from minute to minute, so the limit the adds are held
// against is measured at the same moments, in the same process. The bare
// block goes first every other time. Their times are taken off the blocks'
// and kept apart; their file is removed after. The phase's processor time is
// the adds' own, inside the blocks.
bool AddDurable(const Work& w, const std::string& dir, DataFile& file, Result* r) {
  const std::string side = dir + "/durable-limit.dat";
  const int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0) {
    r->Fail("kova durable: cannot make the file of the bare appends");
    return false;
  }
  DurableBlocks blocks(w, MemberChunks::Form::kRecords, r);
  double bare_s = 0;
  CpuTimes bare_cpu;
  bool ok = true;
  auto bare = [&](int32_t count) {
    const CpuTimes c0 = ProcessCpu();
    Stopwatch b;
    if (ok && !AppendSyncs(fd, count)) {
      r->Fail(std::string("kova durable: bare append + fdatasync: ") + std::strerror(errno));
      ok = false;
    }
    bare_s += b.Seconds();
    const CpuTimes c1 = ProcessCpu();
    bare_cpu.user += c1.user - c0.user;
    bare_cpu.sys += c1.sys - c0.sys;
    r->durable_limit_ops += count;
  };
  {
    PhaseMemory memory(r, 1);
    while (ok && blocks.Next()) {
      if (blocks.index() % 2 == 1) bare(blocks.size());
      for (int32_t i = 0; ok && i < blocks.size(); ++i) {
        const auto rec = blocks.record(i);
        std::memcpy(file.bytes().data(), rec.data(), rec.size());
        ok = Check(file.Add(), "durable add", r);
      }
      if (ok && blocks.index() % 2 == 0) bare(blocks.size());
    }
    if (ok && !blocks.fits()) r->Fail("kova: value does not fit");
  }
  r->durable_s = blocks.seconds() - bare_s;
  r->durable_limit_s = bare_s;
  r->durable_limit_cpu_s = bare_cpu.total();
  r->durable_limit_sys_s = bare_cpu.sys;
  r->durable_user_s = blocks.cpu().user - bare_cpu.user;
  r->durable_sys_s = blocks.cpu().sys - bare_cpu.sys;
  r->phase_cpu_s[1] = r->durable_user_s + r->durable_sys_s;
  close(fd);
  unlink(side.c_str());
  return ok && blocks.fits() && !r->error[0];
}

// Random gets by member number, every record's bytes read.
bool Gets(const Work& w, DataFile& file, Result* r) {
  const int key = file.KeyIndex("MBR:CHMKEY1");
  std::vector<int32_t> nos = GetOrder(w);
  uint64_t sum = 0;
  PhaseMemory memory(r, 2);
  Stopwatch sw;
  for (int32_t no : nos) {
    auto rec = file.bytes();
    for (int b = 0; b < 4; ++b)
      rec[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<uint32_t>(no) >> (8 * b));
    if (!Check(file.Get(key), "get", r)) return false;
    ++r->get_hits;
    sum += Touch(file.bytes());
    if (no % 97 == 0 && !LastNameMatches(file.bytes(), no)) {
      r->Fail("kova get: wrong record for member " + std::to_string(no));
      return false;
    }
  }
  r->get_s = sw.Seconds();
  if (sum == 1) r->Fail("unlikely checksum");
  return true;
}

// Everything in name order: the 27 bytes of last and first name are the
// key, compared with letters folded.
bool Scan(DataFile& file, Result* r) {
  if (!Check(file.Set("MBR:CHMKEY2"), "set", r)) return false;
  const size_t at = Layout().last_name_at;
  std::string prev, cur;
  uint64_t sum = 0;
  PhaseMemory memory(r, 3);
  Stopwatch sw;
  Status s;
  while ((s = file.Next()).ok()) {
    auto rec = file.bytes();
    sum += Touch(rec);
    cur.assign(reinterpret_cast<const char*>(rec.data()) + at, 27);
    if (CompareNoCase(prev, cur) > 0) {
      r->Fail("kova scan: out of order at " + cur);
      return false;
    }
    prev.swap(cur);
    ++r->scan_rows;
  }
  r->scan_s = sw.Seconds();
  if (s.code() != kova::kNoRecord) return Check(s, "scan", r);
  if (sum == 1) r->Fail("unlikely checksum");
  return true;
}

}  // namespace

std::string KovaSettings(int cache_mib) {
  return "kova: key page cache " + std::to_string(cache_mib) +
         " MiB (OpenOptions::cache_bytes), exclusive open; batch mode for the bulk load, default sync "
         "(fdatasync per operation) for the durable adds";
}

void RunKova(const Work& w, const std::string& dir, Result* r) {
  OpenOptions opts;
  opts.cache_bytes = static_cast<size_t>(w.cache_mib) << 20;
  opts.exclusive = true;  // held for the whole run, as the other stores hold theirs
  if (!AddBatch(w, dir, opts, r)) return;

  DataFile file(Decl(), dir);
  if (!Check(file.Open(opts), "open", r)) return;
  if (!AddDurable(w, dir, file, r) || !Gets(w, file, r) || !Scan(file, r)) return;
  {
    PhaseMemory memory(r, 4);
    Stopwatch sw;
    if (!Check(file.RebuildKeys(opts), "rebuild keys", r)) return;
    r->rebuild_s = sw.Seconds();
  }
  if (!Check(file.Close(), "close", r)) return;
  r->size_bytes = DirSize(dir);

  std::string report;
  if (!kova::CheckFile(Decl(), dir, opts, &report).ok()) r->Fail("kova check: " + report.substr(0, 150));
}

}  // namespace bench
