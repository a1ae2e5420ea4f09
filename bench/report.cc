/*
 * Reduces repeated runs to medians and prints the figures as tables and ratio lines. The caller
 * folds the runs with Median into a Figures, marks in its `ran` flags which stores took part, and
 * hands it to PrintTable, then to PrintRatios or PrintScale. LimitsFor turns the measured machine
 * limits into the time the engine's work would take at those speeds, for both the table and the
 * ratios. A zero time stands for "not measured", so the helpers guard divisions by it and keep it
 * out of the best peer's figure. No state is kept between calls.
 */
#include "bench/report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace bench {
namespace {

// A phase without a time gives a rate of 0 instead of a division by zero.
double Rate(double count, double s) { return s > 0 ? count / s : 0; }

// Divides by the rows the scan really gave, so that scans of different lengths compare fairly.
double PerRow(const Result& r) { return r.scan_rows > 0 ? r.scan_s / static_cast<double>(r.scan_rows) : 0; }

// The engine's time for each phase at the machine's limit (0: not measured).
struct LimitTimes {
  double add = 0, durable = 0, get = 0, scan = 0;
};

// The durable adds' is the bare appends the engine's child took in turn
// with its adds, where it measured them: the same moments as the adds.
LimitTimes LimitsFor(const Figures& f) {
  LimitTimes t;
  const Result& k = f.r[kKova];
  // Scaled from the appends made to the adds asked for: 1000 appends in 0.5 s and 2000 adds give a
  // limit of 1.0 s.
  if (f.ran[kKova] && k.durable_limit_ops > 0) t.durable = k.durable_limit_s / k.durable_limit_ops * f.work.durable;
  // The durable limit set above is kept even when the limits' part did not run or failed; the
  // other three then stay 0.
  if (!f.limits_ran || f.limits.error[0]) return t;
  const Limits& l = f.limits;
  // The least time to write the engine's bytes on disk in one sequential stream: 100 MiB at 500
  // MiB/s gives 0.2 s.
  if (l.SeqBytesPerSecond() > 0) t.add = static_cast<double>(k.size_bytes) / l.SeqBytesPerSecond();
  // Falls back on the limits program's own appends when the engine's child timed none.
  if (t.durable == 0) t.durable = l.PerAppend() * f.work.durable;
  t.get = l.PerRead() * f.work.gets;
  // One random read for each record of the name order; without a row count from the engine, the
  // number of records added stands in.
  t.scan = l.PerScanRead() * static_cast<double>(k.scan_rows > 0 ? k.scan_rows : f.work.n + f.work.durable);
  return t;
}

// One row: a figure per store, the limit's, and how many times the engine
// is ahead of the best of the others.
void Row(const Figures& f, const char* what, const std::function<double(const Result&)>& get, double limit,
         const char* fmt, bool higher_is_better, bool ratio = true) {
  std::printf("  %-34s", what);
  // 0 means that no peer has a usable figure yet.
  double best = 0;
  for (int s = 0; s < kStores; ++s) {
    if (!f.ran[s]) {
      std::printf("%12s", "-");
      continue;
    }
    double v = get(f.r[s]);
    std::printf(fmt, v);
    // A failed store's figure is still printed in its column, but it cannot become the best, since
    // its work may have stopped early. Zeros are left out because a zero time would beat every
    // real one.
    if (s != kKova && v > 0 && !f.r[s].error[0])
      best = best == 0 ? v : (higher_is_better ? std::max(best, v) : std::min(best, v));
  }
  if (limit > 0) std::printf(fmt, limit);
  else std::printf("%12s", "-");
  double k = f.ran[kKova] ? get(f.r[kKova]) : 0;
  // The division is turned round for times, so that above 1 means the engine is ahead in both
  // kinds of row: 0.5 s against a peer's 2.0 s gives 4.00, and so does 4000/s against 1000/s.
  if (best > 0 && k > 0 && ratio) std::printf("   %6.2f", higher_is_better ? k / best : best / k);
  std::printf("\n");
}

void PrintLimits(const Limits& l) {
  if (l.error[0]) {
    std::printf("  limits FAILED: %s\n", l.error);
    return;
  }
  // The Per... figures are in seconds: times 1e6 they are microseconds, and the inverse of
  // PerAppend() is the rate, so 0.0005 s prints as 2000/s.
  std::printf("  limits: sequential write + fdatasync %.0f MiB/s (%.0f MiB in %.3f s); append %d bytes +"
              " fdatasync %.0f/s;\n          random pread of one record %.2f us (every record in random"
              " order %.2f us); from a mapping %.3f us\n",
              l.SeqBytesPerSecond() / 1048576.0, static_cast<double>(l.seq_bytes) / 1048576.0, l.seq_s,
              kSlotBytes, l.PerAppend() > 0 ? 1.0 / l.PerAppend() : 0.0, l.PerRead() * 1e6,
              l.PerScanRead() * 1e6, l.PerMappedRead() * 1e6);
}

// Each store's durable adds, taken in turns block by block.
void PrintDurableTurns(const Figures& f) {
  int32_t blocks = 0;
  for (int s = 0; s < kStores; ++s)
    if (f.ran[s]) blocks = std::max(blocks, f.r[s].durable_blocks);
  // Stores that took no turns leave nothing to print, and the check on `durable` guards the
  // division below.
  if (blocks == 0 || f.work.durable <= 0) return;
  std::printf("  durable adds taken in turns, %d blocks each (every store's block b before any's b+1, the order"
              " changed from block to block), us an add:", blocks);
  for (int s = 0; s < kStores; ++s)
    if (f.ran[s] && f.r[s].durable_blocks > 0)
      std::printf(" %s %.0f", kStoreNames[s], f.r[s].durable_s / f.work.durable * 1e6);
  std::printf("\n");
}

// The engine's durable adds and the bare appends taken in turn with them.
void PrintDurableInTurn(const Figures& f) {
  const Result& k = f.r[kKova];
  if (!f.ran[kKova] || k.durable_limit_ops <= 0 || f.work.durable <= 0) return;
  // Adds and appends are each divided by their own count, as the two may differ.
  const double ops = k.durable_limit_ops, adds = f.work.durable;
  std::printf("  durable adds in turn with bare appends (same process, %d blocks each): kova %.0f us an add"
              " (processor %.0f us, user %.0f + system %.0f); append %d bytes + fdatasync %.0f us (processor"
              " %.0f us, system %.0f), %.0f/s\n",
              k.durable_blocks, k.durable_s / adds * 1e6, k.phase_cpu_s[1] / adds * 1e6, k.durable_user_s / adds * 1e6,
              k.durable_sys_s / adds * 1e6, kSlotBytes, k.durable_limit_s / ops * 1e6,
              k.durable_limit_cpu_s / ops * 1e6, k.durable_limit_sys_s / ops * 1e6, Rate(ops, k.durable_limit_s));
}

// The five peaks are indexed in the order of the heading, 0 for add to 4 for rebuild. KiB become
// MiB by integer division, which rounds down: 2047 KiB prints as 1.
void PrintMemory(const Figures& f) {
  std::printf("  %-34s", "peak resident, MiB, after");
  std::printf("   add/durable/get/scan/rebuild:");
  for (int s = 0; s < kStores; ++s) {
    if (!f.ran[s]) continue;
    const Result& r = f.r[s];
    std::printf("  %s %lld/%lld/%lld/%lld/%lld", kStoreNames[s], static_cast<long long>(r.hwm_kib[0] / 1024),
                static_cast<long long>(r.hwm_kib[1] / 1024), static_cast<long long>(r.hwm_kib[2] / 1024),
                static_cast<long long>(r.hwm_kib[3] / 1024), static_cast<long long>(r.hwm_kib[4] / 1024));
  }
  std::printf("\n");
}

// A line with a figure for each of the five phases, for the stores that
// measured them (those with a phase peak): `cell` writes one phase's figure.
void PrintPhaseLine(const Figures& f, const char* label, const char* what,
                    const std::function<void(const Result&, int)>& cell) {
  std::printf("  %-34s   add/durable/get/scan/rebuild, %s:", label, what);
  for (int s = 0; s < kStores; ++s) {
    // A zero peak for the first phase marks a store without per-phase figures, which is left out
    // of the line.
    if (!f.ran[s] || f.r[s].phase_kib[0] == 0) continue;
    std::printf("  %s", kStoreNames[s]);
    for (int i = 0; i < 5; ++i) {
      // The separator is written here, so `cell` must print its figure alone, without a slash or a
      // newline.
      std::printf("%s", i ? "/" : " ");
      cell(f.r[s], i);
    }
  }
  std::printf("\n");
}

// Each phase's own peak (total=anonymous+file-backed) and processor time.
void PrintPhaseMemory(const Figures& f) {
  bool any = false;
  for (int s = 0; s < kStores; ++s) any = any || (f.ran[s] && f.r[s].phase_kib[0] > 0);
  if (!any) return;
  auto mib = [](int64_t kib) { return static_cast<long long>(kib / 1024); };
  // Each of the three figures is rounded down by itself, so the printed parts can add up to less
  // than the total: 2048 KiB made of 1536 and 512 prints as 2=1+0.
  PrintPhaseLine(f, "peak resident in each phase, MiB", "total=anon+file", [&](const Result& r, int i) {
    std::printf("%lld=%lld+%lld", mib(r.phase_kib[i]), mib(r.phase_anon_kib[i]), mib(r.phase_file_kib[i]));
  });
  PrintPhaseLine(f, "processor time in each phase, s", "user+system",
                 [](const Result& r, int i) { std::printf("%.3f", r.phase_cpu_s[i]); });
}

// Above 1 the engine needs less than the peer. 0 means that one of the two has no figure, not that
// the engine lost.
double Ratio(double peer, double kova) { return kova > 0 ? peer / kova : 0; }

// The best (least) of the peers' figures; 0 when none has one.
double BestPeer(const Figures& f, const std::function<double(const Result&)>& get) {
  // For figures where less is better, such as times and sizes; Row does its own search because it
  // also handles rates.
  double best = 0;
  for (int s = 0; s < kStores; ++s) {
    if (s == kKova || !f.ran[s] || f.r[s].error[0]) continue;
    double v = get(f.r[s]);
    if (v > 0 && (best == 0 || v < best)) best = v;
  }
  return best;
}

// `runs` must not be empty. The values are copied before sorting, so the runs keep their order.
// With an even count the upper of the two middle values is taken: 1, 2, 3, 4 gives 3.
template <typename T, typename F>
auto MedianOf(const std::vector<T>& runs, F field) {
  std::vector<decltype(field(runs[0]))> v;
  for (const T& r : runs) v.push_back(field(r));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

void PrintTable(const Figures& f) {
  const Work& w = f.work;
  const LimitTimes lim = LimitsFor(f);
  // The scan, the rebuild and the size cover the durable adds as well as the batch, so per-record
  // figures for them divide by both together.
  const double rows = static_cast<double>(w.n + w.durable);
  std::printf("\nN = %d (then %d durable adds, %d random gets)\n", w.n, w.durable, w.gets);
  std::printf("  %-34s", "");
  for (const char* name : kStoreNames) std::printf("%12s", name);
  std::printf("%12s   %s\n", "limit", "kova ahead x");
  // Makes a getter from a pointer to a member. The inner lambda copies `m`, because it outlives
  // the call that made it.
  auto sec = [](double Result::*m) { return [m](const Result& r) { return r.*m; }; };
  Row(f, "add N in batch, s", sec(&Result::add_s), lim.add, "%12.3f", false);
  // Only the N batch records count here, as add_s does not include the durable adds.
  Row(f, "add N in batch, records/s", [&](const Result& r) { return Rate(w.n, r.add_s); },
      Rate(w.n, lim.add), "%12.0f", true);
  Row(f, "durable adds, s", sec(&Result::durable_s), lim.durable, "%12.3f", false);
  Row(f, "durable adds, records/s", [&](const Result& r) { return Rate(w.durable, r.durable_s); },
      Rate(w.durable, lim.durable), "%12.0f", true);
  Row(f, "gets by member number, s", sec(&Result::get_s), lim.get, "%12.3f", false);
  Row(f, "gets by member number, gets/s", [&](const Result& r) { return Rate(w.gets, r.get_s); },
      Rate(w.gets, lim.get), "%12.0f", true);
  Row(f, "read all in name order, s", sec(&Result::scan_s), lim.scan, "%12.3f", false);
  Row(f, "read all in name order, records/s",
      [](const Result& r) { return Rate(static_cast<double>(r.scan_rows), r.scan_s); }, Rate(rows, lim.scan),
      "%12.0f", true);
  // No limit is measured for a rebuild, so 0 puts a dash in that column.
  Row(f, "rebuild all keys, s", sec(&Result::rebuild_s), 0, "%12.3f", false);
  // A count has no winner, so the last argument turns the ratio off.
  Row(f, "records in name order", [](const Result& r) { return static_cast<double>(r.scan_rows); }, 0,
      "%12.0f", true, false);
  // The limit is the bytes the limits program wrote: its sequential file plus one slot for each
  // append. int64_t makes that product 64 bits wide.
  Row(f, "size on disk, MiB", [](const Result& r) { return static_cast<double>(r.size_bytes) / 1048576.0; },
      f.limits_ran ? static_cast<double>(f.limits.seq_bytes + int64_t{kSlotBytes} * f.limits.appends) / 1048576.0
                   : 0,
      "%12.1f", false);
  Row(f, "size on disk, bytes/record", [&](const Result& r) { return static_cast<double>(r.size_bytes) / rows; },
      f.limits_ran ? kSlotBytes : 0, "%12.1f", false);
  Row(f, "peak resident memory, MiB", [](const Result& r) { return static_cast<double>(r.maxrss_kib) / 1024.0; },
      0, "%12.1f", false);
  PrintMemory(f);
  PrintPhaseMemory(f);
  if (f.limits_ran) PrintLimits(f.limits);
  PrintDurableTurns(f);
  PrintDurableInTurn(f);
  // Errors come after the table, since the columns above show a failed store's figures without a
  // mark.
  for (int s = 0; s < kStores; ++s)
    if (f.ran[s] && f.r[s].error[0]) std::printf("  %s FAILED: %s\n", kStoreNames[s], f.r[s].error);
  // Output to a pipe or file is buffered, so the flush lets each N be read before the next,
  // perhaps long, one starts.
  std::fflush(stdout);
}

void PrintRatios(const Figures& f) {
  // The engine must have run, as main checks before the call: every line here has its figure on
  // one side.
  const Result& s = f.r[kSqlite];
  const Result& k = f.r[kKova];
  if (f.work.n != 1000000) std::printf("\n(ratios below at N = %d)\n", f.work.n);
  if (f.ran[kSqlite])
    std::printf("ratio sqlite/kova: add=%.2f durable=%.2f get=%.2f scan=%.2f rebuild=%.2f size=%.2f\n",
              Ratio(s.add_s, k.add_s), Ratio(s.durable_s, k.durable_s), Ratio(s.get_s, k.get_s),
              Ratio(PerRow(s), PerRow(k)), Ratio(s.rebuild_s, k.rebuild_s),
              Ratio(static_cast<double>(s.size_bytes), static_cast<double>(k.size_bytes)));
  auto size = [](const Result& r) { return static_cast<double>(r.size_bytes); };
  // The best peer is picked for each figure separately, so one line can mix stores, such as LMDB
  // for get and RocksDB for add.
  if (f.ran[kSqlite] || f.ran[kLmdb] || f.ran[kRocksdb])
    std::printf("ratio best-peer/kova: add=%.2f durable=%.2f get=%.2f scan=%.2f rebuild=%.2f size=%.2f\n",
              Ratio(BestPeer(f, [](const Result& r) { return r.add_s; }), k.add_s),
              Ratio(BestPeer(f, [](const Result& r) { return r.durable_s; }), k.durable_s),
              Ratio(BestPeer(f, [](const Result& r) { return r.get_s; }), k.get_s),
              Ratio(BestPeer(f, PerRow), PerRow(k)),
              Ratio(BestPeer(f, [](const Result& r) { return r.rebuild_s; }), k.rebuild_s),
              Ratio(BestPeer(f, size), size(k)));
  const LimitTimes lim = LimitsFor(f);
  // Here the engine is the upper term, so less is better: 3 s against a limit of 2 s prints 1.50.
  // A limit that was not measured prints 0.00.
  std::printf("ratio kova/limit: add=%.2f durable=%.2f get=%.2f scan=%.2f\n", Ratio(k.add_s, lim.add),
              Ratio(k.durable_s, lim.durable), Ratio(k.get_s, lim.get), Ratio(k.scan_s, lim.scan));
}

void PrintScale(const std::vector<Figures>& all) {
  for (int s = 0; s < kStores; ++s) {
    // A store that ran at no N gets no table.
    bool any = false;
    for (const Figures& f : all) any = any || f.ran[s];
    if (!any) continue;
    std::printf("\nper record, %s (microseconds; the durable add and the get each one operation)\n",
                kStoreNames[s]);
    std::printf("  %10s %8s %8s %8s %8s %8s %10s   %s\n", "N", "add", "durable", "get", "scan", "rebuild",
                "bytes", "peak MiB after add/durable/get/scan/rebuild, whole run");
    for (const Figures& f : all) {
      if (!f.ran[s]) continue;
      const Result& r = f.r[s];
      const Work& w = f.work;
      const double rows = static_cast<double>(w.n + w.durable);
      // Each time is divided by the operations of its own phase and shown in microseconds: 100000
      // batch records in 0.5 s are 5.00 each, while with 2000 durable adds the rebuild is divided
      // by 102000.
      std::printf("  %10d %8.2f %8.1f %8.2f %8.2f %8.2f %10.1f   %lld/%lld/%lld/%lld/%lld, %lld%s\n", w.n,
                  r.add_s / w.n * 1e6, r.durable_s / w.durable * 1e6, r.get_s / w.gets * 1e6, PerRow(r) * 1e6,
                  r.rebuild_s / rows * 1e6, static_cast<double>(r.size_bytes) / rows,
                  static_cast<long long>(r.hwm_kib[0] / 1024), static_cast<long long>(r.hwm_kib[1] / 1024),
                  static_cast<long long>(r.hwm_kib[2] / 1024), static_cast<long long>(r.hwm_kib[3] / 1024),
                  static_cast<long long>(r.hwm_kib[4] / 1024), static_cast<long long>(r.maxrss_kib / 1024),
                  r.error[0] ? "  FAILED" : "");
    }
  }
  std::fflush(stdout);
}

Result Median(const std::vector<Result>& runs) {
  // Starts as a copy of the first run, so whatever is not listed below, such as scan_rows,
  // durable_blocks and durable_limit_ops, keeps that run's value. A new figure in Result needs a
  // place in one of these lists to become a median.
  Result m = runs[0];
  // One failed run marks the whole result as failed, even when the others went well.
  for (const Result& r : runs)
    if (r.error[0] && !m.error[0]) m.Fail(r.error);
  // Each figure gets its own median, so the figures of one result can come from different runs and
  // need not add up.
  for (double Result::*f : {&Result::add_s, &Result::durable_s, &Result::get_s, &Result::scan_s, &Result::rebuild_s,
                            &Result::durable_limit_s, &Result::durable_limit_cpu_s, &Result::durable_limit_sys_s,
                            &Result::durable_user_s, &Result::durable_sys_s})
    m.*f = MedianOf(runs, [f](const Result& r) { return r.*f; });
  for (int64_t Result::*f : {&Result::size_bytes, &Result::maxrss_kib})
    m.*f = MedianOf(runs, [f](const Result& r) { return r.*f; });
  for (int i = 0; i < 5; ++i) m.hwm_kib[i] = MedianOf(runs, [i](const Result& r) { return r.hwm_kib[i]; });
  // These members are arrays, one value a phase. The brackets in (m.*f)[i] are needed because []
  // binds tighter than .*.
  for (int64_t(Result::*f)[5] : {&Result::phase_kib, &Result::phase_anon_kib, &Result::phase_file_kib})
    for (int i = 0; i < 5; ++i) (m.*f)[i] = MedianOf(runs, [f, i](const Result& r) { return (r.*f)[i]; });
  for (int i = 0; i < 5; ++i) m.phase_cpu_s[i] = MedianOf(runs, [i](const Result& r) { return r.phase_cpu_s[i]; });
  return m;
}

Limits Median(const std::vector<Limits>& runs) {
  // As with the stores' results, only the five times below become medians; byte and operation
  // counts such as seq_bytes and appends stay those of the first run.
  Limits m = runs[0];
  for (const Limits& r : runs)
    if (r.error[0] && !m.error[0]) m.Fail(r.error);
  for (double Limits::*f : {&Limits::seq_s, &Limits::append_s, &Limits::pread_s, &Limits::scan_pread_s, &Limits::map_s})
    m.*f = MedianOf(runs, [f](const Limits& r) { return r.*f; });
  return m;
}

}  // namespace bench
