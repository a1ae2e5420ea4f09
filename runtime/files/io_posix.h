// Internal to the record files: every call the engine makes to the operating
// system for its files (open, read at, write at, sync, size, truncate,
// rename, remove, locks, directory sync) and the running system's boot
// number. Errors come back as Status values naming the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/core/status.h"

namespace kova::files {

// The file's name without its folder, as error texts give it.
std::string Name(const std::filesystem::path& p);
// `what` and the file's name, with the system's reason; kNoSpace for a full
// disk, kNoAccess for a refusal, otherwise kIo.
Status SysError(const std::string& what, const std::filesystem::path& p, int e);
// `p` with `suffix` added to its name ("MEMBERS.D" and "~" give "MEMBERS.D~").
std::filesystem::path WithSuffix(const std::filesystem::path& p, const char* suffix);

enum class OpenMode {
  kRead,            // an existing file, reading only
  kReadWrite,       // an existing file
  kOpenOrCreate,    // made empty if missing, kept if there
  kCreate,          // made empty, replacing any file of the name
  kCreatePrivate,   // as kCreate, readable by the owner only (work files)
};
// Opens `p` into *fd (-1 on failure). For kRead and kReadWrite a missing
// file is kNoFile; other failures are SysError codes.
Status OpenFd(const std::filesystem::path& p, OpenMode mode, int* fd);
// Closes fd when open and sets it to -1.
void CloseFd(int& fd);

// Writes all n bytes at `off`. kNoSpace, kNoAccess or kIo.
Status WriteAll(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path);
// Reads up to n bytes at `off`; *got tells how many (short at end of file). kIo.
Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path);
// The file's data on disk (a closed fd, -1, is fine). kIo.
Status Sync(int fd, const std::filesystem::path& path);
// The size of the open file, 0 when it cannot be told.
uint64_t FileSize(int fd);
// The size of the file at `p`, 0 when it is missing.
uint64_t PathSize(const std::filesystem::path& p);
// Cuts or extends the file to `size`; `what` begins the error text.
Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path);
// Puts `from` in place of `to` in one step. "cannot replace <to>" on failure.
Status Rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file if it is there; failures are ignored.
void Remove(const std::filesystem::path& p);
// Syncs the folder holding `file`, so names made or changed in it last.
void SyncDir(const std::filesystem::path& file);

// Whole-file advisory locks on an open file.
enum class LockMode { kShared, kExclusive };
// Waits for the lock.
void LockFd(int fd, LockMode mode);
// Takes the exclusive lock if it is free now: true when taken; false with
// *error 0 when another holds it, otherwise the system's error.
bool TryLockExclusive(int fd, int* error);
void UnlockFd(int fd);
// Sleeps for `ms` milliseconds (waiting for a lock).
void PauseMillis(int ms);

// A number for the running system's boot, 0 when it cannot be told. Pages
// written since a boot are in the operating system's cache; after another
// boot they may never have reached the disk.
uint64_t BootId();

}  // namespace kova::files
