// The same member work done with LMDB: the record under its member number
// in one named database, each secondary key a sorted-duplicate database of
// its own mapping the key to member numbers.
#pragma once

#include <string>

#include "bench/work.h"

namespace bench {

// The settings used, one line, for the report.
std::string LmdbSettings(const Work& w);

// Runs every phase of `w` on a new environment in `dir`; fills `r`.
void RunLmdb(const Work& w, const std::string& dir, Result* r);

}  // namespace bench
