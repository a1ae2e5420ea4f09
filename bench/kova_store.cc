// The kova part of recfile_bench, as a program of its own (bench/child.h).
#include "bench/child.h"
#include "bench/kova_side.h"

int main(int argc, char** argv) {
  return bench::StoreMain<bench::Result>(
      argc, argv, bench::RunKova, [](const bench::Work& w) { return bench::KovaSettings(w.cache_mib); });
}
