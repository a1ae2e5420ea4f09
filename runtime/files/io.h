// The record files' way to the operating system: every call the engine
// makes for its files goes through an Io (open, read at, write at, sync,
// size, truncate, rename, remove, locks, directory sync) and the running
// system's boot number. PosixIo, the default, is the real one; MemIo keeps
// files in memory (tests, fuzzing) and PowerLossIo over it can lose what
// was not synced, as a machine that loses its power does. PosixIo also
// maps files for reading (views); the others read with ReadAt only.
//
// Open files are small integer handles that the Io hands out (for PosixIo
// they are the descriptors themselves). Errors come back as Status values
// naming the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/core/safe_open.h"
#include "runtime/core/status.h"

namespace kova::files {

// On the real files no mode follows a symbolic link at the name or opens
// anything but a plain file (a FIFO, a device, a folder), and the creating
// modes make a new file: a plain file of this user left at the name is
// removed first (never cut: another name may lead to it), anything else
// there is refused.
enum class OpenMode {
  kRead,            // an existing file, reading only
  kReadWrite,       // an existing file
  kOpenOrCreate,    // the journal: made empty if missing, kept if there;
                    // as it is written whatever it holds, a file that has
                    // another name too (a hard link) is refused
  kCreate,          // made new and empty in place of a stale file of ours
  kCreatePrivate,   // as kCreate, readable by the owner only (work files)
};

enum class LockMode { kShared, kExclusive };

class Io {
 public:
  virtual ~Io() = default;
  // Opens `p` into *fd (-1 on failure). For kRead and kReadWrite a missing
  // file is kNoFile; a link or a name that is not a plain file is kNoAccess
  // (NotAPlainFile); other failures are kNoAccess, kNoSpace or kIo.
  virtual Status Open(const std::filesystem::path& p, OpenMode mode, int* fd) = 0;
  // Closes fd when open and sets it to -1.
  virtual void Close(int& fd) = 0;
  // Writes all n bytes at `off`. kNoSpace, kNoAccess or kIo.
  virtual Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) = 0;
  // Reads up to n bytes at `off`; *got tells how many (short at end of file). kIo.
  virtual Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got,
                        const std::filesystem::path& path) = 0;
  // The file's data on disk (a closed fd, -1, is fine). kIo.
  virtual Status Sync(int fd, const std::filesystem::path& path) = 0;
  // The size of the open file, 0 when it cannot be told.
  virtual uint64_t Size(int fd) = 0;
  // The size of the file at `p`, 0 when it is missing.
  virtual uint64_t PathSize(const std::filesystem::path& p) = 0;
  // Cuts or extends the file to `size`; `what` begins the error text.
  virtual Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) = 0;
  // Puts `from` in place of `to` in one step. "cannot replace <to>" on failure.
  virtual Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes the file if it is there; failures are ignored.
  virtual void Remove(const std::filesystem::path& p) = 0;
  // Syncs the folder holding `file`, so names made or changed in it last.
  // "cannot sync the folder of <file>": kIo or kNoAccess.
  virtual Status SyncDir(const std::filesystem::path& file) = 0;
  // Whole-file advisory locks: Lock waits; TryLockExclusive takes the lock
  // if it is free now (true), else false with *error 0 when another holds it.
  virtual void Lock(int fd, LockMode mode) = 0;
  virtual bool TryLockExclusive(int fd, int* error) = 0;
  virtual void Unlock(int fd) = 0;
  // Waits `ms` milliseconds (for a lock another program holds).
  virtual void Pause(int ms) = 0;
  // A number for the running system's boot, 0 when it cannot be told.
  // Pages written since a boot are in the operating system's cache; after
  // another boot they may never have reached the disk.
  virtual uint64_t BootId() = 0;

  // Views, for reading an open file without a call per read. Map gives a
  // read-only view of the first `length` bytes of fd in *view (the length
  // may run past the end of the file, for it to grow into: only bytes the
  // file holds may be read), or null when this Io gives no views (the
  // files in memory): the caller then reads with ReadAt. Unmap lets a view
  // go. CopyFromView copies n bytes of a view and is false, having copied
  // nothing usable, when the file no longer holds them (another program
  // cut it short since its size was looked at).
  virtual void Map(int fd, uint64_t length, const uint8_t** view) {
    (void)fd, (void)length;
    *view = nullptr;
  }
  virtual void Unmap(const uint8_t* view, uint64_t length) { (void)view, (void)length; }
  virtual bool CopyFromView(const uint8_t* from, uint8_t* to, size_t n) {
    std::copy(from, from + n, to);
    return true;
  }
  // Asks for n bytes at `off`, written already, to start on their way to
  // the disk, without waiting for them: a later Sync then has less left to
  // write. Nothing is promised about them; it may do nothing.
  virtual void StartWriteback(int fd, uint64_t off, uint64_t n) { (void)fd, (void)off, (void)n; }
  // Asks the system to let go of the n bytes at `off` of fd that it holds
  // in memory and that are on disk already (so that what is written there
  // next is held in pages of its own making), and to read what the file
  // holds of them back ahead, in pages of that making too (reads there
  // then find them in memory, not on the disk). Only a hint: nothing is
  // lost or changed; it may do nothing.
  virtual void DropCached(int fd, uint64_t off, uint64_t n) { (void)fd, (void)off, (void)n; }

  // Writes and reads in place at any offset of a file (the key file's
  // pages) with WriteAt's and ReadAt's meaning and codes, where the Io can
  // without a call each: PosixIo copies into and out of a shared writable
  // mapping of fd, which reaches the operating system as a write does (a
  // program killed after the copy loses none of it; a Sync of fd puts it on
  // disk). What it needs to know of the mapping is kept in `shared`, one
  // per open file, let go with DropShared before fd is closed. Bytes the
  // file does not hold yet, a mapping that cannot be made and a copy the
  // file no longer holds (a bus error: cut short, or no room on the disk
  // for a page) go by WriteAt and ReadAt. The other Ios write and read.
  struct SharedView {
    uint8_t* base = nullptr;
    uint64_t length = 0;  // bytes mapped, from the start; may run past the file's end
    uint64_t known = 0;   // bytes the file is known to hold
    bool writable = false;     // mapped for writing (else for reading only)
    bool unavailable = false;  // none to be had: calls only
  };
  virtual Status WriteShared(int fd, SharedView& shared, const uint8_t* p, size_t n, uint64_t off,
                             const std::filesystem::path& path) {
    (void)shared;
    return WriteAt(fd, p, n, off, path);
  }
  virtual Status ReadShared(int fd, SharedView& shared, uint8_t* p, size_t n, uint64_t off, size_t* got,
                            const std::filesystem::path& path) {
    (void)shared;
    return ReadAt(fd, p, n, off, got, path);
  }
  virtual void DropShared(SharedView& shared) { shared = SharedView{}; }

  // The append window, for additions at a file's end that cost a copy
  // rather than a call: the space is reserved first, then the part just
  // ahead of the end mapped writable and the additions copied into it. A
  // copy reaches the operating system as a write does (the program's end
  // loses nothing of it; a Sync writes it out).
  //
  // Reserve makes the file hold at least off + n bytes, those past its end
  // zeros, with the disk space for them taken: a full disk is the
  // reservation's failure (kNoSpace), never a later copy's. kNotSupported
  // where the Io or the file system reserves nothing (the default: the
  // caller then writes with WriteAt); kNoSpace, kNoAccess, kIo.
  virtual Status Reserve(int fd, uint64_t off, uint64_t n, const std::filesystem::path& path) {
    (void)fd, (void)off, (void)n;
    return Status(kNotSupported, "no space is reserved ahead in " + path.filename().string());
  }
  // A writable view of bytes [off, off + n) of fd, which the file must hold
  // (reserved): the address of byte `off`, or null when this Io gives none
  // (the caller then writes with WriteAt). UnmapWindow lets it go.
  virtual uint8_t* MapWindow(int fd, uint64_t off, uint64_t n) {
    (void)fd, (void)off, (void)n;
    return nullptr;
  }
  virtual void UnmapWindow(uint8_t* at, uint64_t off, uint64_t n) { (void)at, (void)off, (void)n; }
  // Makes a window's pages ready for the copies into it (each found in
  // memory and writable, so that a copy takes no fault); a hint, which may
  // do nothing. The bytes stay as they are.
  virtual void ReadyWindow(uint8_t* at, uint64_t n) { (void)at, (void)n; }
  // Whether two threads may call this Io at once for different files or
  // different places of a mapping (PosixIo: yes; the Ios of the tests keep
  // state of their own and are called from one thread at a time).
  virtual bool Concurrent() const { return false; }
  // Copies n bytes into a window, the first byte last (a program ended in
  // the middle leaves that byte as it was); false, the bytes in doubt, when
  // the file no longer holds them.
  virtual bool CopyToWindow(uint8_t* to, const uint8_t* from, size_t n) {
    if (n == 0) return true;
    std::copy(from + 1, from + n, to + 1);
    to[0] = from[0];
    return true;
  }
};

// The POSIX implementation (the real files), shared by every DataFile
// whose options name no other.
Io& PosixIo();
// The Io of files opened without one in their options: PosixIo() unless a
// test has set another (SetDefaultIo(nullptr) goes back to it).
Io& DefaultIo();
void SetDefaultIo(Io* io);

// The file's name without its folder, as error texts give it.
std::string Name(const std::filesystem::path& p);
// `what` and the file's name, with the system's reason (errno `e`);
// kNoSpace for a full disk, kNoAccess for a refusal, otherwise kIo.
Status SysError(const std::string& what, const std::filesystem::path& p, int e);
// The refusal of `p`, a link or not a plain file (`kind`), saying what to do.
Status NotAPlainFile(const std::filesystem::path& p, NameKind kind);
// `p` with `suffix` added to its name ("MEMBERS.D" and "~" give "MEMBERS.D~").
std::filesystem::path WithSuffix(const std::filesystem::path& p, const char* suffix);

}  // namespace kova::files
