// The same member work done with RocksDB: the record under its member number
// in the default column family, each secondary key a column family of its
// own holding key bytes followed by the member number.
#pragma once

#include <string>

#include "bench/work.h"

namespace bench {

// The settings used, one line, for the report.
std::string RocksdbSettings(const Work& w);

// Runs every phase of `w` on a new database in `dir`; fills `r`.
void RunRocksdb(const Work& w, const std::string& dir, Result* r);

}  // namespace bench
