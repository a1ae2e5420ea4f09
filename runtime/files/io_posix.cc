// The POSIX implementation of the record files' Io: the real files.
#include "runtime/files/io.h"
#include "runtime/files/mapped_view.h"

#include "runtime/core/safe_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kova::files {

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }

Status SysError(const std::string& what, const std::filesystem::path& p, int e) {
  int code = e == ENOSPC ? kNoSpace : (e == EACCES || e == EPERM || e == EROFS) ? kNoAccess : kIo;
  return Status(code, what + " " + Name(p) + ": " + std::strerror(e));
}

std::filesystem::path WithSuffix(const std::filesystem::path& p, const char* suffix) {
  return std::filesystem::path(p.string() + suffix);
}

Status NotAPlainFile(const std::filesystem::path& p, NameKind kind) {
  return Status(kNoAccess, RefusalText(Name(p), kind));
}

namespace {

bool Covers(int fd, Io::SharedView& v, uint64_t off, size_t n);

class Posix final : public Io {
 public:
  Status Open(const std::filesystem::path& p, OpenMode mode, int* fd) override {
    const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreatePrivate;
    switch (mode) {
      case OpenMode::kRead: *fd = OpenPlain(p, O_RDONLY); break;
      case OpenMode::kReadWrite: *fd = OpenPlain(p, O_RDWR); break;
      case OpenMode::kOpenOrCreate: *fd = OpenWork(p, O_RDWR | O_CREAT); break;
      case OpenMode::kCreate: *fd = CreateFresh(p, O_RDWR, 0644); break;
      case OpenMode::kCreatePrivate: *fd = CreateFresh(p, O_RDWR, 0600); break;
    }
    if (*fd >= 0) return Status::OK();
    const int e = errno;
    if (e == EMLINK && mode == OpenMode::kOpenOrCreate) return Status(kNoAccess, OtherNamesText(Name(p)));
    if (creates && (e == EEXIST || e == ELOOP)) {
      const std::string why = NotCreatedText(p);
      if (!why.empty()) return Status(kNoAccess, why);
    }
    const NameKind kind = KindAt(p);
    if (Refused(kind))
      return NotAPlainFile(p, kind);
    const bool existing = mode == OpenMode::kRead || mode == OpenMode::kReadWrite;
    if (existing && (e == ENOENT || e == ENOTDIR)) return Status(kNoFile, "cannot open " + Name(p) + ": " + std::strerror(e));
    return SysError(creates ? "cannot create" : "cannot open", p, e);
  }

  void Close(int& fd) override {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) override {
    while (n > 0) {
      ssize_t w = ::pwrite(fd, p, n, off_t(off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return SysError("cannot write", path, errno);
      }
      if (w == 0) return Status(kNoSpace, "cannot write " + Name(path) + ": disk full");
      p += w;
      n -= size_t(w);
      off += uint64_t(w);
    }
    return Status::OK();
  }

  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return SysError("cannot read", path, errno);
      }
      if (r == 0) break;
      done += size_t(r);
    }
    *got = done;
    return Status::OK();
  }

  Status Sync(int fd, const std::filesystem::path& path) override {
    if (fd >= 0 && ::fdatasync(fd) != 0) return SysError("cannot sync", path, errno);
    return Status::OK();
  }

  uint64_t Size(int fd) override {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  }

  uint64_t PathSize(const std::filesystem::path& p) override {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  }

  Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) override {
    if (::ftruncate(fd, off_t(size)) != 0) return SysError(what, path, errno);
    return Status::OK();
  }

  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return SysError("cannot replace", to, errno);
    return Status::OK();
  }

  void Remove(const std::filesystem::path& p) override { ::unlink(p.c_str()); }

  Status SyncDir(const std::filesystem::path& file) override {
    auto dir = file.parent_path();
    int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return SysError("cannot sync the folder of", file, errno);
    const int r = ::fsync(d), e = errno;
    ::close(d);
    // EINVAL: a file system whose folders need no sync.
    if (r != 0 && e != EINVAL) return SysError("cannot sync the folder of", file, e);
    return Status::OK();
  }

  void Lock(int fd, LockMode mode) override {
    while (::flock(fd, mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
  }

  bool TryLockExclusive(int fd, int* error) override {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    *error = errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    return false;
  }

  void Unlock(int fd) override { ::flock(fd, LOCK_UN); }

  void Pause(int ms) override { ::usleep(useconds_t(ms) * 1000); }

  uint64_t BootId() override {
    static const uint64_t id = [] {
      int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return uint64_t{0};
      char buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (n < 16) return uint64_t{0};
      uint64_t h = 14695981039346656037ull;  // FNV-1a
      for (ssize_t i = 0; i < n; ++i) h = (h ^ uint8_t(buf[i])) * 1099511628211ull;
      return h ? h : 1;
    }();
    return id;
  }

  void Map(int fd, uint64_t length, const uint8_t** view) override { *view = MapForReading(fd, length); }
  void Unmap(const uint8_t* view, uint64_t length) override { UnmapView(view, length); }
  bool CopyFromView(const uint8_t* from, uint8_t* to, size_t n) override { return CopyFromMapping(from, to, n); }
  void StartWriteback(int fd, uint64_t off, uint64_t n) override {
    (void)sync_file_range(fd, off_t(off), off_t(n), SYNC_FILE_RANGE_WRITE);
  }
  void DropCached(int fd, uint64_t off, uint64_t n) override {
    (void)posix_fadvise(fd, off_t(off), off_t(n), POSIX_FADV_DONTNEED);
    // Read back without a wait, in small pages, to the file's end.
    (void)posix_fadvise(fd, off_t(off), off_t(n), POSIX_FADV_WILLNEED);
  }
  Status Reserve(int fd, uint64_t off, uint64_t n, const std::filesystem::path& path) override {
    int r;
    while ((r = ::fallocate(fd, 0, off_t(off), off_t(n))) != 0 && errno == EINTR) {}
    if (r == 0) return Status::OK();
    if (errno == EOPNOTSUPP || errno == ENOSYS)
      return Status(kNotSupported, "the file system of " + Name(path) + " reserves no space ahead");
    return SysError("cannot reserve space in", path, errno);
  }
  uint8_t* MapWindow(int fd, uint64_t off, uint64_t n) override { return MapForAppending(fd, off, n); }
  void UnmapWindow(uint8_t* at, uint64_t off, uint64_t n) override { UnmapWindowAt(at, off, n); }
  void ReadyWindow(uint8_t* at, uint64_t n) override { ReadyForAppending(at, n); }
  bool Concurrent() const override { return true; }
  bool CopyToWindow(uint8_t* to, const uint8_t* from, size_t n) override { return AppendToMapping(to, from, n); }

  // Bytes past what the file is known to hold (a new page at its end) go
  // by a write without a look at its size first, once a size is known: the
  // write is right either way, and a look would cost more than a call. A file whose times were
  // looked at is stamped finely at its next change, which moves the clock
  // that the next write of any other file is stamped by: the data file's
  // time would change with its next record, and its sync (fdatasync) would
  // then write its inode as well as the record.
  Status WriteShared(int fd, SharedView& v, const uint8_t* p, size_t n, uint64_t off,
                     const std::filesystem::path& path) override {
    if ((v.known == 0 || off + n <= v.known) && Covers(fd, v, off, n) && v.writable) {
      if (CopyToMapping(v.base + off, p, n)) return Status::OK();
      v.known = 0;  // not what it was: looked at again
    }
    Status s = WriteAt(fd, p, n, off, path);
    if (s.ok() && off + n > v.known) v.known = off + n;
    return s;
  }

  Status ReadShared(int fd, SharedView& v, uint8_t* p, size_t n, uint64_t off, size_t* got,
                    const std::filesystem::path& path) override {
    if (Covers(fd, v, off, n)) {
      if (CopyFromMapping(v.base + off, p, n)) {
        *got = n;
        return Status::OK();
      }
      v.known = 0;
    }
    return ReadAt(fd, p, n, off, got, path);
  }

  void DropShared(SharedView& v) override {
    if (v.base) ::munmap(v.base, size_t(v.length));
    v = SharedView{};
  }
};

// Whether the n bytes at `off` can be copied through the mapping: held by
// the file as far as known (its size looked at again when they seem not to
// be), and mapped (made, or made anew and larger, with room to grow into,
// when the file has grown past it). A file open for reading only is mapped
// for reading.
bool Covers(int fd, Io::SharedView& v, uint64_t off, size_t n) {
  if (v.unavailable) return false;
  const uint64_t end = off + n;
  if (end <= v.known && end <= v.length && v.base) return true;
  if (end > v.known) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    v.known = uint64_t(st.st_size);
    if (end > v.known) return false;
  }
  if (end > v.length || !v.base) {
    if (v.base) ::munmap(v.base, size_t(v.length));
    constexpr uint64_t kRoom = uint64_t{64} << 20;
    v.length = (std::max(2 * v.known, v.known + kRoom) + kRoom - 1) / kRoom * kRoom;
    v.base = MapForWriting(fd, v.length);
    v.writable = v.base != nullptr;
    if (!v.base) v.base = const_cast<uint8_t*>(MapForReading(fd, v.length));
    if (!v.base) {
      v.length = 0;
      v.unavailable = true;
      return false;
    }
  }
  return true;
}

std::atomic<Io*> default_io{nullptr};

}  // namespace

Io& PosixIo() {
  static Posix posix;
  return posix;
}

Io& DefaultIo() {
  Io* io = default_io.load(std::memory_order_acquire);
  return io ? *io : PosixIo();
}

void SetDefaultIo(Io* io) { default_io.store(io, std::memory_order_release); }

}  // namespace kova::files
