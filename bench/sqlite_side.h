// The same member work done with SQLite, tuned as a careful user would tune it.
#pragma once

#include <string>

#include "bench/work.h"

namespace bench {

// The settings used, one line, for the report.
std::string SqliteSettings(int cache_mib);

// Runs every phase of `w` on a new database in `dir`; fills `r` (r->error on
// failure).
void RunSqlite(const Work& w, const std::string& dir, Result* r);

}  // namespace bench
