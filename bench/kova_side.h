// The member work done with the suite's record-file engine.
#pragma once

#include <string>

#include "bench/work.h"

namespace bench {

// The engine settings used, one line, for the report.
std::string KovaSettings(int cache_mib);

// Runs every phase of `w` on a new member file in `dir`; fills `r` (r->error
// on failure or when a record read back is not the one written).
void RunKova(const Work& w, const std::string& dir, Result* r);

}  // namespace bench
