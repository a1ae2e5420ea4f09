// The machine's limits for recfile_bench, as a program of its own
// (bench/child.h).
#include "bench/child.h"
#include "bench/limits.h"

int main(int argc, char** argv) {
  return bench::StoreMain<bench::Limits>(argc, argv, bench::RunLimits,
                                         [](const bench::Work&) { return std::string(); });
}
