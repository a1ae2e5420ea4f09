// The lmdb part of recfile_bench, as a program of its own (bench/child.h).
#include "bench/child.h"
#include "bench/lmdb_side.h"

int main(int argc, char** argv) {
  return bench::StoreMain<bench::Result>(
      argc, argv, bench::RunLmdb, [](const bench::Work& w) { return bench::LmdbSettings(w); });
}
