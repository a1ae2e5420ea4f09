// Record files kept in memory: an Io with the semantics the engine relies
// on from the operating system (a rename replaces at once, a lock excludes
// other handles, a handle keeps a removed file's bytes), for tests and
// fuzzing. Nothing is ever on a disk; Sync and SyncDir do nothing here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/io.h"

namespace kova::files {

// A file in memory grows to 4 GiB at most; a write or cut beyond that is
// refused as by a full disk (kNoSpace). The fuzzing build allows 256 KiB: a
// journal can name any offset below its sizes, and what it asks the engine
// to write must stay far below the fuzzer's memory limit and cost an input
// little time (the check reads such a file slot by slot: a file of 13-byte
// slots costs an input over a second at 8 MiB, a fifth of one at 1 MiB);
// 256 KiB is still four times the largest input.
#ifdef KOVA_FUZZ_BUILD
inline constexpr uint64_t kMaxMemFile = uint64_t{1} << 18;
#else
inline constexpr uint64_t kMaxMemFile = uint64_t{1} << 32;
#endif

class MemIo : public Io {
 public:
  MemIo() = default;
  ~MemIo() override = default;

  Status Open(const std::filesystem::path& p, OpenMode mode, int* fd) override;
  void Close(int& fd) override;
  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) override;
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) override;
  Status Sync(int fd, const std::filesystem::path& path) override;
  uint64_t Size(int fd) override;
  uint64_t PathSize(const std::filesystem::path& p) override;
  Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) override;
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void Remove(const std::filesystem::path& p) override;
  Status SyncDir(const std::filesystem::path& file) override;
  void Lock(int fd, LockMode mode) override;
  bool TryLockExclusive(int fd, int* error) override;
  void Unlock(int fd) override;
  void Pause(int ms) override;
  uint64_t BootId() override;

  // For tests: a file's bytes (nullopt when there is none), putting a file
  // in place, the names there are, and forgetting every file.
  std::optional<std::string> Read(const std::filesystem::path& p) const;
  void Write(const std::filesystem::path& p, const std::string& bytes);
  std::vector<std::filesystem::path> Names() const;
  void Clear();
  // Handles open now (a test's check that nothing is left open).
  size_t open_handles() const;

  // For tests: a failure of the system. When a fault is set it is asked
  // before each of these calls, with the file's name (for a rename the
  // name replaced); a failure it returns is the call's, and nothing is done.
  enum class Call { kOpen, kWrite, kSync, kTruncate, kRename, kSyncDir };
  using Fault = std::function<Status(Call, const std::filesystem::path&)>;
  void SetFault(Fault fault);

 protected:
  struct Node {
    std::vector<uint8_t> data;
    int shared = 0;          // handles holding the shared lock
    int exclusive_fd = -1;   // the handle holding the exclusive lock
  };
  struct Handle {
    std::shared_ptr<Node> node;
    bool writable = false;
    LockMode lock{};
    bool locked = false;
  };
  static std::string Key(const std::filesystem::path& p) { return p.lexically_normal().string(); }
  // The handle, or null (then *s is the error). Under mu_.
  Handle* Find(int fd, const std::filesystem::path& path, Status* s);
  void DropLock(int fd, Handle& h);  // under mu_
  // What the fault set says of a call (ok when none is set). Not under mu_.
  Status Injected(Call call, const std::filesystem::path& p) const;
  // WriteAt and Truncate past the fault, under mu_.
  Status WriteHeld(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path);
  Status TruncateHeld(int fd, uint64_t size, const char* what, const std::filesystem::path& path);

  mutable std::mutex mu_;
  std::condition_variable lock_freed_;
  std::map<std::string, std::shared_ptr<Node>> dir_;
  std::map<int, Handle> handles_;
  int next_fd_ = 3;
  uint64_t boot_id_ = 1;
  Fault fault_;
};

}  // namespace kova::files
