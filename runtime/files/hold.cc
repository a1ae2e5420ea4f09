/*
 * Opens the files first, then tries to lock them in list order, starting over after each pause
 * until one pass gets them all. Descriptors and paths are kept in parallel, so the index where a
 * pass stops names the file that stopped it.
 */
#include "runtime/files/hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/files/errors.h"
#include "runtime/files/io.h"

namespace kova {

using namespace files;

FileHold::~FileHold() { Release(); }

void FileHold::Release() {
  for (int& fd : fds_) {
    PosixIo().Unlock(fd);
    PosixIo().Close(fd);
  }
  fds_.clear();
  paths_.clear();
}

// The same whole-file lock as LockFd, tried without waiting.
static bool TryLock(int fd, HoldMode mode, int* error) {
  *error = 0;
  if (mode == HoldMode::kExclusive) return PosixIo().TryLockExclusive(fd, error);
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
  // An interrupted call counts as busy, so Take tries again instead of failing.
  if (errno != EWOULDBLOCK && errno != EINTR) *error = errno;
  return false;
}

Status FileHold::Take(const std::vector<std::filesystem::path>& data_files, HoldMode mode, int wait_ms) {
  Release();
  for (const auto& p : data_files) {
    int fd = -1;
    Status s = PosixIo().Open(p, OpenMode::kRead, &fd);
    if (s.code() == kNoFile) continue;
    if (!s.ok()) {
      Release();
      return s;
    }
    fds_.push_back(fd);
    paths_.push_back(p);
  }
  // Only the pauses are counted: a wait_ms of 12 gives tries at 0, 5, 10 and 15.
  for (int waited = 0;; waited += 5) {
    size_t taken = 0;
    int error = 0;
    while (taken < fds_.size() && TryLock(fds_[taken], mode, &error)) ++taken;
    if (taken == fds_.size()) return Status::OK();
    for (size_t i = 0; i < taken; ++i) PosixIo().Unlock(fds_[i]);
    // A copy, because Release() empties paths_ before the error text is made.
    const std::filesystem::path busy = paths_[taken];
    if (error != 0) {
      Release();
      return SysError("cannot lock", busy, error);
    }
    if (waited >= wait_ms) {
      Release();
      return InUse(Name(busy));
    }
    PosixIo().Pause(5);
  }
}

}  // namespace kova
