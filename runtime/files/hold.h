// Holding several record files still at once: the lock that every
// operation of the record files takes on a data file, taken on a set of
// them together and kept until Release(). Shared, it lets other programs
// read but makes every writer wait, so copies taken meanwhile are one
// consistent moment of the whole set; exclusive, it keeps every other
// program's operations out (a restore about to replace the files).
//
// Taking the set never waits while holding part of it: it tries every file,
// and when one is busy it lets go of all and tries again, until the time
// allowed has passed. So it cannot deadlock with a program that holds one
// file and waits for another.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/status.h"

namespace kova {

enum class HoldMode { kShared, kExclusive };

class FileHold {
 public:
  FileHold() = default;
  ~FileHold();  // releases
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  // Takes the lock of each data file in `data_files` (missing files are
  // skipped), waiting up to `wait_ms` for all of them to be free together.
  // kNoAccess, naming a file that stayed busy ("... is in use by another
  // program"), or the system's error for a file that cannot be opened;
  // nothing is held then.
  Status Take(const std::vector<std::filesystem::path>& data_files, HoldMode mode, int wait_ms);
  void Release();
  // The files held, in the order given.
  const std::vector<std::filesystem::path>& held() const { return paths_; }

 private:
  std::vector<int> fds_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace kova
