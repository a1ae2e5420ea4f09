// Files in memory that can lose their power. Every write, cut and new name
// since the last sync of its file (or of the folder, for names) is kept
// aside; LosePower() then decides, by a seeded random choice, what of it
// had reached the disk: each unsynced write kept, dropped, or kept in part
// (torn at a 512-byte boundary), each unsynced cut kept or not, and a
// leading part of the unsynced changes of names (creations, renames and
// removals, in their order). Afterwards the files are as after a restart:
// no handle is open, no lock held, and the boot number has changed.
//
// CutPowerAfter(n) lets the n-th write from now fail and every call after
// it: the machine is off until LosePower(). A rename counts as a write (of
// its folder).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/files/mem_io.h"

namespace kova::files {

class PowerLossIo : public MemIo {
 public:
  Status Open(const std::filesystem::path& p, OpenMode mode, int* fd) override;
  Status WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) override;
  Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) override;
  Status Sync(int fd, const std::filesystem::path& path) override;
  Status Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) override;
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void Remove(const std::filesystem::path& p) override;
  Status SyncDir(const std::filesystem::path& file) override;

  // The power goes at the n-th write from now (n >= 1); 0: never.
  void CutPowerAfter(uint64_t n);
  bool powered() const;
  // Writes and renames made so far (the counter CutPowerAfter counts on).
  uint64_t writes() const;
  // The restart: see above. `seed` makes the choices.
  void LosePower(uint64_t seed);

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
  };
  Status Off(const std::filesystem::path& path) const;
  Disk& DiskOf(const std::shared_ptr<Node>& node);  // under mu_

  bool off_ = false;
  uint64_t writes_ = 0, cut_at_ = 0;
  std::map<Node*, Disk> disks_;
  std::map<Node*, std::weak_ptr<Node>> nodes_;
  // The names as they are on the disk, and their changes since.
  std::map<std::string, std::shared_ptr<Node>> synced_names_;
  std::vector<NameChange> pending_names_;
  bool names_known_ = false;
};

}  // namespace kova::files
