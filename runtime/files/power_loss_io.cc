#include "runtime/files/power_loss_io.h"

#include <random>

namespace kova::files {

Status PowerLossIo::Off(const std::filesystem::path& path) const {
  return Status(kIo, "cannot reach " + Name(path) + ": the power is off");
}

bool PowerLossIo::powered() const {
  std::lock_guard<std::mutex> g(mu_);
  return !off_;
}

uint64_t PowerLossIo::writes() const {
  std::lock_guard<std::mutex> g(mu_);
  return writes_;
}

void PowerLossIo::CutPowerAfter(uint64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  cut_at_ = n ? writes_ + n : 0;
}

PowerLossIo::Disk& PowerLossIo::DiskOf(const std::shared_ptr<Node>& node) {
  auto it = disks_.find(node.get());
  if (it != disks_.end()) return it->second;
  nodes_[node.get()] = node;
  return disks_[node.get()] = Disk{node->data, {}};  // untouched so far: on the disk as it is
}

Status PowerLossIo::Open(const std::filesystem::path& p, OpenMode mode, int* fd) {
  bool existed;
  {
    std::lock_guard<std::mutex> g(mu_);
    *fd = -1;
    if (off_) return Off(p);
    if (!names_known_) synced_names_ = dir_, names_known_ = true;
    auto it = dir_.find(Key(p));
    existed = it != dir_.end();
    if (existed) DiskOf(it->second);
  }
  Status s = MemIo::Open(p, mode, fd);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  auto node = handles_[*fd].node;
  if (!existed) {
    disks_[node.get()] = Disk{};
    nodes_[node.get()] = node;
    pending_names_.push_back({NameChange::kMake, "", Key(p), node});
  } else if (mode == OpenMode::kCreate || mode == OpenMode::kCreatePrivate) {
    DiskOf(node).pending.push_back({true, 0, {}});
  }
  return s;
}

Status PowerLossIo::WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (off_) return Off(path);
    ++writes_;
    if (cut_at_ && writes_ >= cut_at_) {
      off_ = true;
      return Off(path);
    }
    auto it = handles_.find(fd);
    if (it != handles_.end()) DiskOf(it->second.node);
  }
  Status s = MemIo::WriteAt(fd, p, n, off, path);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  DiskOf(handles_[fd].node).pending.push_back({false, off, std::vector<uint8_t>(p, p + n)});
  return s;
}

Status PowerLossIo::ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got,
                           const std::filesystem::path& path) {
  if (!powered()) {
    *got = 0;
    return Off(path);
  }
  return MemIo::ReadAt(fd, p, n, off, got, path);
}

Status PowerLossIo::Sync(int fd, const std::filesystem::path& path) {
  if (fd < 0) return Status::OK();
  if (Status s = Injected(Call::kSync, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  if (off_) return Off(path);
  Status s;
  Handle* h = Find(fd, path, &s);
  if (!h) return s;
  Disk& d = DiskOf(h->node);
  d.synced = h->node->data;
  d.pending.clear();
  return s;
}

Status PowerLossIo::Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (off_) return Off(path);
    auto it = handles_.find(fd);
    if (it != handles_.end()) DiskOf(it->second.node);
  }
  Status s = MemIo::Truncate(fd, size, what, path);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  DiskOf(handles_[fd].node).pending.push_back({true, size, {}});
  return s;
}

Status PowerLossIo::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (off_) return Off(to);
    // A rename writes the folder: the power may go at it as at a write.
    ++writes_;
    if (cut_at_ && writes_ >= cut_at_) {
      off_ = true;
      return Off(to);
    }
    if (!names_known_) synced_names_ = dir_, names_known_ = true;
    auto it = dir_.find(Key(from));
    if (it != dir_.end()) node = it->second;
  }
  Status s = MemIo::Rename(from, to);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  pending_names_.push_back({NameChange::kRename, Key(from), Key(to), node});
  return s;
}

void PowerLossIo::Remove(const std::filesystem::path& p) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (off_) return;
    if (!names_known_) synced_names_ = dir_, names_known_ = true;
    if (!dir_.count(Key(p))) return;
  }
  MemIo::Remove(p);
  std::lock_guard<std::mutex> g(mu_);
  pending_names_.push_back({NameChange::kRemove, "", Key(p), nullptr});
}

Status PowerLossIo::SyncDir(const std::filesystem::path& file) {
  if (Status s = Injected(Call::kSyncDir, file); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  if (off_) return Off(file);
  if (!names_known_) return Status::OK();
  const std::filesystem::path dir = std::filesystem::path(Key(file)).parent_path();
  std::vector<NameChange> later;
  for (NameChange& c : pending_names_) {
    if (std::filesystem::path(c.to).parent_path() != dir) {
      later.push_back(std::move(c));
      continue;
    }
    if (c.kind == NameChange::kRename) synced_names_.erase(c.from);
    if (c.kind == NameChange::kRemove) synced_names_.erase(c.to);
    else synced_names_[c.to] = c.node;
  }
  pending_names_.swap(later);
  return Status::OK();
}

void PowerLossIo::LosePower(uint64_t seed) {
  std::lock_guard<std::mutex> g(mu_);
  std::mt19937_64 rng(seed);
  // The names: those on the disk, then a leading part of the changes since.
  std::map<std::string, std::shared_ptr<Node>> names = names_known_ ? synced_names_ : dir_;
  const size_t kept = pending_names_.empty() ? 0 : size_t(rng() % (pending_names_.size() + 1));
  for (size_t i = 0; i < kept; ++i) {
    const NameChange& c = pending_names_[i];
    if (c.kind == NameChange::kRename) names.erase(c.from);
    if (c.kind == NameChange::kRemove) names.erase(c.to);
    else if (c.node) names[c.to] = c.node;
  }
  // Each file: as last synced, then each later change kept, dropped or torn.
  for (auto& [name, node] : names) {
    auto it = disks_.find(node.get());
    if (it == disks_.end()) continue;
    std::vector<uint8_t> data = it->second.synced;
    for (const Change& c : it->second.pending) {
      const unsigned choice = unsigned(rng() % 3);
      if (c.cut) {
        if (choice != 1) data.resize(c.off, 0);
        continue;
      }
      uint64_t end = c.off + c.bytes.size();
      if (choice == 1) continue;
      if (choice == 2) {
        // Torn: the part up to a 512-byte boundary inside the write.
        const uint64_t first = (c.off / 512 + 1) * 512;
        if (first < end) end = first + 512 * (rng() % ((end - first + 511) / 512));
        if (end > c.off + c.bytes.size()) end = c.off + c.bytes.size();
      }
      if (data.size() < end) data.resize(end, 0);
      std::copy(c.bytes.begin(), c.bytes.begin() + long(end - c.off), data.begin() + long(c.off));
    }
    node->data = std::move(data);
  }
  // The restart: no handle, no lock, every file on the disk as it now is.
  handles_.clear();
  dir_.clear();
  disks_.clear();
  nodes_.clear();
  for (auto& [name, node] : names) {
    auto fresh = std::make_shared<Node>();
    fresh->data = node->data;
    dir_[name] = fresh;
  }
  synced_names_ = dir_;
  pending_names_.clear();
  off_ = false;
  cut_at_ = 0;
  boot_id_ = boot_id_ * 6364136223846793005ull + 1442695040888963407ull;
  if (boot_id_ == 0) boot_id_ = 1;
  lock_freed_.notify_all();
}

}  // namespace kova::files
