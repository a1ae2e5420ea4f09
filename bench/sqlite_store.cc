// The sqlite part of recfile_bench, as a program of its own (bench/child.h).
#include "bench/child.h"
#include "bench/sqlite_side.h"

int main(int argc, char** argv) {
  return bench::StoreMain<bench::Result>(
      argc, argv, bench::RunSqlite, [](const bench::Work& w) { return bench::SqliteSettings(w.cache_mib); });
}
