/*
 * Works out candidate directories from the running program's own location and probes them in a
 * fixed order, the data directory first.
 */
#include "runtime/core/installed.h"

#include <string>
#include <system_error>
#include <vector>

namespace kova {
namespace fs = std::filesystem;

fs::path ProgramDir() {
  std::error_code ec;
  // The link leads to the executable itself; a failed read becomes an empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path SharedFilesDir(const fs::path& program_dir) {
  if (program_dir.empty()) return {};
  return (program_dir / ".." / "share" / "kova").lexically_normal();
}

fs::path FindSuiteFile(std::string_view name, const fs::path& data_dir, const fs::path& named_dir,
                       const fs::path& program_dir) {
  std::vector<fs::path> places{data_dir};
  if (!named_dir.empty()) places.push_back(named_dir);
  if (!program_dir.empty()) {
    places.push_back(program_dir);
    places.push_back(program_dir / ".." / "docs");
    places.push_back(program_dir / ".." / ".." / "docs");
    places.push_back(SharedFilesDir(program_dir));
  }
  for (const fs::path& dir : places) {
    // With an error code the probe does not throw: a directory that cannot be read counts as not
    // holding the file.
    std::error_code ec;
    const fs::path p = dir / std::string(name);
    if (fs::is_regular_file(p, ec)) return p.lexically_normal();
  }
  return fs::path(std::string(name));
}

}  // namespace kova
