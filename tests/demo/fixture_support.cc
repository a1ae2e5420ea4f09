/*
 * Captures a directory as a sorted map from bare file name to raw contents, so comparing two maps
 * detects added, removed and altered files.
 */
#include "tests/demo/fixture.h"

#include <fstream>
#include <sstream>

namespace kova::demo::testing {

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[e.path().filename().string()] = s.str();
  }
  return out;
}

}  // namespace kova::demo::testing
