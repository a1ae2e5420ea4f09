// Files in memory that can lose their power. Every write, cut and new name
// since the last sync of its file (or of the folder, for names) is kept
// aside; LosePower() then decides, by a seeded random choice, what of it
// had reached the disk: each unsynced write kept, dropped, or kept in part
// (torn: each of its 512-byte sectors kept or not, in any order), each
// unsynced cut kept or not, and a leading part of the unsynced changes of
// names (creations, renames and removals, in their order). Afterwards the files are as after a restart:
// no handle is open, no lock held, and the boot number has changed.
//
// CutPowerAfter(n) lets the n-th write from now fail and every call after
// it: the machine is off until LosePower(). A rename counts as a write (of
// its folder).
//
// CutPowerInSync(n) lets the power go during the n-th sync from now (a
// file's Sync, the start of its writeback, a folder's sync): the call
// fails, or for a writeback the calls after it. Of the file being synced
// the restart keeps not its writes but its pages as the disk writes them:
// each 4 KiB page changed since the file's last sync reached the disk
// whole, not at all, or torn (each of its 512-byte sectors new or old),
// each page chosen on its own (so in any order), and the file's size is
// the one after a leading part of its changes (the bytes of a page that
// did not reach the disk read as they were, or as zeros where the file
// had been cut below them or had not reached them).
//
// Made with `threads`, it is called from several threads at once, as the
// real files are (Concurrent()), and reserves space ahead and gives windows
// for appending: a copy into a window is kept aside as two writes, its
// bytes after the first, then the first (the order the real copy makes),
// each counted for the cut. With threads, which call the n-th write is
// depends on the threads' order; cut() tells where it fell. The choices at
// the restart do not depend on that order: each write's is made from the
// seed, its file's name, and its place (its offset and how many writes to
// that offset came before it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/files/mem_io.h"

namespace kova::files {

class PowerLossIo : public MemIo {
 public:
  explicit PowerLossIo(bool threads = false) : threads_(threads) {}

  Status Open(const std::filesystem::path& p, OpenMode mode, int* fd) override;
  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) override;
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) override;
  Status Sync(int fd, const std::filesystem::path& path) override;
  Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) override;
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void Remove(const std::filesystem::path& p) override;
  Status SyncDir(const std::filesystem::path& file) override;
  bool Concurrent() const override { return threads_; }
  Status Reserve(int fd, uint64_t off, uint64_t n, const std::filesystem::path& path) override;
  uint8_t* MapWindow(int fd, uint64_t off, uint64_t n) override;
  void UnmapWindow(uint8_t* at, uint64_t off, uint64_t n) override;
  bool CopyToWindow(uint8_t* to, const uint8_t* from, size_t n) override;
  void StartWriteback(int fd, uint64_t off, uint64_t n) override;

  // The power goes at the n-th write from now (n >= 1); 0: never.
  void CutPowerAfter(uint64_t n);
  // The power goes at the n-th write from now made on another thread than
  // the caller's (a worker's; n >= 1); 0: never.
  void CutPowerBeside(uint64_t n);
  // The power goes during the n-th sync from now, on any thread (n >= 1);
  // 0: never. It goes at whichever cut comes first.
  void CutPowerInSync(uint64_t n);
  bool powered() const;
  // Writes and renames made so far (the counter CutPowerAfter counts on),
  // and those of them on other threads than the last cut's setter's.
  uint64_t writes() const;
  uint64_t writes_beside() const;
  // Syncs begun so far (the counter CutPowerInSync counts on).
  uint64_t syncs() const;
  // The restart: see above. `seed` makes the choices.
  void LosePower(uint64_t seed);

  // Where the power went: the write it went at (counted as writes() counts;
  // 0 while it has not gone, or when it went during a sync) or the sync it
  // went during (counted as syncs() counts, else 0), the file's name, the
  // offset and length (of a writeback: its range, else 0), and whether on
  // another thread than the one that set the cut.
  struct Cut {
    uint64_t write = 0;
    uint64_t sync = 0;
    std::string file;
    uint64_t off = 0;
    uint64_t n = 0;
    bool beside = false;
    bool went() const { return write || sync; }
  };
  Cut cut() const;

 private:
  struct Change {
    bool cut;  // a truncation to `off`, else a write of `bytes` at `off`
    uint64_t off;
    std::vector<uint8_t> bytes;
  };
  struct NameChange {
    enum Kind { kMake, kRename, kRemove } kind;
    std::string from, to;  // kMake and kRemove: `to` only
    std::shared_ptr<Node> node;
  };
  // A file's bytes as they are on the disk, and its changes since its last sync.
  struct Disk {
    std::vector<uint8_t> synced;
    std::vector<Change> pending;
    bool in_sync = false;  // the power went during its sync
  };
  // A window for appending: its bytes, and where they are in which file.
  struct Window {
    int fd;
    uint64_t off;
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
  };
  Status Off(const std::filesystem::path& path) const;
  Disk& DiskOf(const std::shared_ptr<Node>& node);  // under mu_
  // Counts a write of n bytes at `off` of `file`; false when the power goes
  // at it or has gone. Under mu_.
  bool Counted(const std::string& file, uint64_t off, uint64_t n);
  // Counts a sync of `node` (null: a folder's); false when the power goes
  // during it or has gone. Under mu_.
  bool SyncCounted(const std::shared_ptr<Node>& node, const std::string& file, uint64_t off, uint64_t n);
  // What the disk holds of a file whose sync the power stopped, now its bytes.
  static std::vector<uint8_t> AsSyncStopped(const Disk& d, const std::vector<uint8_t>& now, uint64_t file_seed);
  // A write through fd kept aside as well (the power on). Under mu_.
  Status WriteKept(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path);

  const bool threads_;
  bool off_ = false;
  uint64_t writes_ = 0, cut_at_ = 0;
  uint64_t beside_writes_ = 0;  // those of other threads than the cutter's
  bool cut_beside_ = false;     // cut_at_ counts those
  uint64_t syncs_ = 0, cut_sync_at_ = 0;
  std::thread::id cutter_;
  Cut cut_;
  std::map<const uint8_t*, Window> windows_;  // by the address of their first byte
  std::map<Node*, Disk> disks_;
  std::map<Node*, std::weak_ptr<Node>> nodes_;
  // The names as they are on the disk, and their changes since.
  std::map<std::string, std::shared_ptr<Node>> synced_names_;
  std::vector<NameChange> pending_names_;
  bool names_known_ = false;
};

}  // namespace kova::files
