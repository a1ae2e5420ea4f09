#include "runtime/core/installed.h"

#include <system_error>

namespace kova {
namespace fs = std::filesystem;

fs::path ProgramDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path SharedFilesDir(const fs::path& program_dir) {
  if (program_dir.empty()) return {};
  return (program_dir / ".." / "share" / "kova").lexically_normal();
}

}  // namespace kova
