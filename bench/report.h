// What recfile_bench prints: a table per N with every store side by side and
// the machine's limits, the ratio lines, and the per-record scale table.
#pragma once

#include <array>
#include <vector>

#include "bench/limits.h"
#include "bench/work.h"

namespace bench {

// The stores in the order of the columns; the engine is the last.
enum Store { kSqlite, kLmdb, kRocksdb, kKova, kStores };
inline constexpr const char* kStoreNames[kStores] = {"sqlite", "lmdb", "rocksdb", "kova"};

// The figures of one N: each store's (medians when it ran more than once).
struct Figures {
  Work work;
  std::array<Result, kStores> r;
  std::array<bool, kStores> ran{};
  Limits limits;
  bool limits_ran = false;
};

void PrintTable(const Figures& f);

// The three ratio lines of `f`: SQLite over the engine, the best peer over
// the engine (above 1 the engine is ahead of all), the engine over the limit
// (1 is the limit).
void PrintRatios(const Figures& f);

// Per record, for every N and every store that ran: each phase's time,
// the size and the peak memory after each phase.
void PrintScale(const std::vector<Figures>& all);

// The median of each figure of `runs` (errors: the first).
Result Median(const std::vector<Result>& runs);
Limits Median(const std::vector<Limits>& runs);

}  // namespace bench
