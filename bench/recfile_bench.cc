// The record-file engine beside SQLite, LMDB and RocksDB on the same member
// work, and beside the machine's own limits.
//
//   recfile_bench [--n 100000,1000000] [--dir DIR] [--cache-mib 64]
//                 [--only kova,sqlite,lmdb,rocksdb,limits] [--durable 2000]
//                 [--gets 100000] [--runs 1] [--scale]
//
// Each store's part is a program of its own (STORE_store beside this one,
// bench/child.h), so that its peak resident memory is its own. The stores'
// programs are started together and take turns (bench/turns.h): each runs
// its batch add alone, then their durable adds go block by block, one store
// at a time, so that all are timed at the same moments of the disk, then
// each runs the rest alone (the last to add the first); the limits' part
// runs after them. A store whose
// program was not built (its library missing) is left out. --runs K runs
// every part K times, in turn, and reports each figure's median. --scale
// runs N = 100,000, 1,000,000 and 10,000,000 (the engine and the limits
// unless --only says otherwise) and ends with the per-record table. Prints
// a table per N and, last, the ratio lines at the largest N.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/report.h"

namespace {

using bench::Figures;
using bench::Limits;
using bench::Result;
using bench::Work;

struct Options {
  std::vector<int32_t> ns = {100000, 1000000};
  std::string dir;
  std::string only = "kova,sqlite,lmdb,rocksdb,limits";
  Work base;
  int runs = 1;
  bool scale = false;
};

std::vector<int32_t> ParseList(const std::string& t) {
  std::vector<int32_t> v;
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    if (comma == std::string::npos) comma = t.size();
    if (comma > pos) v.push_back(static_cast<int32_t>(std::atol(t.substr(pos, comma - pos).c_str())));
    pos = comma + 1;
  }
  return v;
}

bool Selected(const Options& o, const std::string& name) {
  return ("," + o.only + ",").find("," + name + ",") != std::string::npos;
}

bool Parse(int argc, char** argv, Options* o) {
  bool only_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scale") {
      o->scale = true;
      o->ns = {100000, 1000000, 10000000};
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--n") o->ns = ParseList(v);
    else if (a == "--dir") o->dir = v;
    else if (a == "--cache-mib") o->base.cache_mib = std::atoi(v.c_str());
    else if (a == "--only") o->only = v, only_given = true;
    else if (a == "--durable") o->base.durable = std::atoi(v.c_str());
    else if (a == "--gets") o->base.gets = std::atoi(v.c_str());
    else if (a == "--runs") o->runs = std::max(1, std::atoi(v.c_str()));
    else return false;
  }
  if (o->scale && !only_given) o->only = "kova,limits";
  if (o->dir.empty())
    o->dir = std::filesystem::temp_directory_path().string() + "/kova-bench-" + std::to_string(getpid());
  return !o->ns.empty();
}

std::string Program(const std::string& store) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / (store + "_store")).string();
}

bool Available(const std::string& store) { return access(Program(store).c_str(), X_OK) == 0; }

// Checks what every store must have seen: each record in the name order,
// each get a hit.
void CheckCounts(const Work& w, Result* r) {
  if (r->error[0]) return;
  if (r->scan_rows != w.n + w.durable)
    r->Fail("the name order gave " + std::to_string(r->scan_rows) + " records of " + std::to_string(w.n + w.durable));
  else if (r->get_hits != w.gets)
    r->Fail(std::to_string(r->get_hits) + " of " + std::to_string(w.gets) + " gets found their member");
}

// The order of the stores' turns: the batch adds in this order, the rests
// after the durable adds in the reverse. The engine last and LMDB, whose
// reads are closest to it, before it: the two wait least between their
// phases, as they did when each store ran alone.
constexpr int kTurnOrder[] = {bench::kSqlite, bench::kRocksdb, bench::kLmdb, bench::kKova};
static_assert(std::size(kTurnOrder) == bench::kStores);

Figures RunOne(const Options& o, const Work& w) {
  Figures f;
  f.work = w;
  std::vector<Result> runs[bench::kStores];
  std::vector<Limits> limits;
  std::vector<int> stores;
  std::vector<std::string> programs, dirs;
  for (int s : kTurnOrder) {
    const std::string name = bench::kStoreNames[s];
    if (!Selected(o, name) || !Available(name)) continue;
    stores.push_back(s);
    programs.push_back(Program(name));
    dirs.push_back(o.dir + "/" + name);
  }
  for (int k = 0; k < o.runs; ++k) {
    std::vector<Result> rs = bench::RunInTurns(programs, dirs, w);
    for (size_t i = 0; i < stores.size(); ++i) {
      CheckCounts(w, &rs[i]);
      runs[stores[i]].push_back(rs[i]);
    }
    if (Selected(o, "limits") && Available("limits"))
      limits.push_back(bench::RunStore<Limits>(Program("limits"), w, o.dir + "/limits"));
  }
  for (int s = 0; s < bench::kStores; ++s)
    if ((f.ran[s] = !runs[s].empty())) f.r[s] = bench::Median(runs[s]);
  if ((f.limits_ran = !limits.empty())) f.limits = bench::Median(limits);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: recfile_bench [--n N,N] [--dir DIR] [--cache-mib MIB] [--only STORE,STORE]"
                 " [--durable N] [--gets N] [--runs K] [--scale]\n");
    return 2;
  }
  std::printf("page-cache budget: %d MiB each, where the store has one\n", o.base.cache_mib);
  for (const char* name : bench::kStoreNames) {
    if (!Selected(o, name)) continue;
    std::string line = bench::StoreSettings(Program(name), o.base);
    std::printf("%s\n", line.empty() ? (std::string(name) + ": not built (its library was not found)").c_str()
                                     : line.c_str());
  }
  std::printf("work directory: %s (files on the same disk, warm OS cache for all)%s\n", o.dir.c_str(),
              o.runs > 1 ? (", medians of " + std::to_string(o.runs) + " runs").c_str() : "");

  std::vector<Figures> all;
  bool failed = false;
  for (int32_t n : o.ns) {
    Work w = o.base;
    w.n = n;
    all.push_back(RunOne(o, w));
    bench::PrintTable(all.back());
    for (int s = 0; s < bench::kStores; ++s) failed = failed || (all.back().ran[s] && all.back().r[s].error[0]);
    failed = failed || (all.back().limits_ran && all.back().limits.error[0]);
  }
  std::filesystem::remove_all(o.dir);
  if (o.scale) bench::PrintScale(all);
  std::printf("\n");
  if (all.back().ran[bench::kKova]) bench::PrintRatios(all.back());
  return failed ? 1 : 0;
}
