#include "bench/kova_side.h"

namespace bench {

std::string KovaSettings(int cache_mib) {
  return "kova: cache " + std::to_string(cache_mib) + " MiB";
}

void RunKova(const Work&, const std::string&, Result* r) { r->Fail("engine not yet available"); }

}  // namespace bench
