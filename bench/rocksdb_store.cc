// The rocksdb part of recfile_bench, as a program of its own (bench/child.h).
#include "bench/child.h"
#include "bench/rocksdb_side.h"

int main(int argc, char** argv) {
  return bench::StoreMain<bench::Result>(
      argc, argv, bench::RunRocksdb, [](const bench::Work& w) { return bench::RocksdbSettings(w); });
}
