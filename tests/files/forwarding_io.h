// The real files behind an Io that a test changes in one or two places: every
// call goes on to the system's Io, except the key file's shared mapping (the
// base's WriteShared and ReadShared go by WriteAt and ReadAt, so a test that
// refuses or spoils those reaches the key pages too). It may be called from
// several threads, as the system's Io may.
#pragma once

#include <filesystem>

#include "runtime/files/io.h"

namespace kova::testing {

class ForwardingIo : public files::Io {
 public:
  using Path = std::filesystem::path;
  Status Open(const Path& p, files::OpenMode m, int* fd) override { return real_.Open(p, m, fd); }
  void Close(int& fd) override { real_.Close(fd); }
  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const Path& path) override {
    return real_.WriteAt(fd, p, n, off, path);
  }
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const Path& path) override {
    return real_.ReadAt(fd, p, n, off, got, path);
  }
  Status Sync(int fd, const Path& path) override { return real_.Sync(fd, path); }
  uint64_t Size(int fd) override { return real_.Size(fd); }
  uint64_t PathSize(const Path& p) override { return real_.PathSize(p); }
  Status Truncate(int fd, uint64_t size, const char* what, const Path& path) override {
    return real_.Truncate(fd, size, what, path);
  }
  Status Rename(const Path& from, const Path& to) override { return real_.Rename(from, to); }
  void Remove(const Path& p) override { real_.Remove(p); }
  Status SyncDir(const Path& file) override { return real_.SyncDir(file); }
  void Lock(int fd, files::LockMode mode) override { real_.Lock(fd, mode); }
  bool TryLockExclusive(int fd, int* error) override { return real_.TryLockExclusive(fd, error); }
  void Unlock(int fd) override { real_.Unlock(fd); }
  void Pause(int ms) override { real_.Pause(ms); }
  uint64_t BootId() override { return real_.BootId(); }
  void Map(int fd, uint64_t length, const uint8_t** view) override { real_.Map(fd, length, view); }
  void Unmap(const uint8_t* view, uint64_t length) override { real_.Unmap(view, length); }
  bool CopyFromView(const uint8_t* from, uint8_t* to, size_t n) override { return real_.CopyFromView(from, to, n); }
  void StartWriteback(int fd, uint64_t off, uint64_t n) override { real_.StartWriteback(fd, off, n); }
  void DropCached(int fd, uint64_t off, uint64_t n) override { real_.DropCached(fd, off, n); }
  Status Reserve(int fd, uint64_t off, uint64_t n, const Path& path) override { return real_.Reserve(fd, off, n, path); }
  uint8_t* MapWindow(int fd, uint64_t off, uint64_t n) override { return real_.MapWindow(fd, off, n); }
  void UnmapWindow(uint8_t* at, uint64_t off, uint64_t n) override { real_.UnmapWindow(at, off, n); }
  bool CopyToWindow(uint8_t* to, const uint8_t* from, size_t n) override { return real_.CopyToWindow(to, from, n); }
  void ReadyWindow(uint8_t* at, uint64_t n) override { real_.ReadyWindow(at, n); }
  bool Concurrent() const override { return true; }

 private:
  files::Io& real_ = files::PosixIo();
};

// The real files, taking one thread's calls only (the engine's
// one-thread paths on a real disk).
class OneThreadIo : public ForwardingIo {
 public:
  bool Concurrent() const override { return false; }
};

}  // namespace kova::testing
