// Plain byte files: open by name, size in bytes, close. The menu's
// installation check measures the control file this way.
#pragma once

#include <cstdint>
#include <filesystem>

#include "runtime/core/status.h"

namespace kova {

class PlainFile {
 public:
  PlainFile() = default;
  ~PlainFile();
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  // Opens `path` for reading. kNoFile when it does not exist, kNoAccess when
  // the system refuses; a file already open is closed first.
  Status Open(const std::filesystem::path& path);
  // Size in bytes of the open file, or -1 when none is open.
  int64_t Size() const;
  Status Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kova
