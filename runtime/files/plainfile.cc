/*
 * Keeps at most one read-only descriptor in fd_, where -1 means none: Open fills it, Size queries
 * it, Close and the destructor release it.
 */
#include "runtime/files/plainfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

PlainFile::~PlainFile() { Close(); }

Status PlainFile::Open(const std::filesystem::path& path) {
  Close();
  // O_NONBLOCK: a FIFO of that name must not hang the open; anything but a
  // regular file is refused below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    // Saved first, since building the message may change errno.
    int e = errno;
    // ENOTDIR: for "a/b" where "a" is a plain file, nothing can exist there.
    if (e == ENOENT || e == ENOTDIR)
      return Status(kNoFile, "File not found: " + path.filename().string());
    return Status(kNoAccess, "Cannot open " + path.filename().string() + ": " + std::strerror(e));
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder opens read-only without error, so it gets this far; closing leaves is_open() false.
    Close();
    return Status(kNoAccess, "Cannot open " + path.filename().string() + ": not a file");
  }
  return Status::OK();
}

int64_t PlainFile::Size() const {
  if (fd_ < 0) return -1;
  // Asked anew on each call, so growth since Open shows.
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Status PlainFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Without this, a second Close could close a reused descriptor number.
    fd_ = -1;
  }
  return Status::OK();
}

}  // namespace kova
