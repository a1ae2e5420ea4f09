#include "runtime/files/power_loss_io.h"

#include <algorithm>
#include <random>

namespace kova::files {

namespace {
// One number from two, each bit of both spread over all of it.
uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a + 0x9e3779b97f4a7c15ull * (b + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
}  // namespace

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

uint64_t PowerLossIo::writes_beside() const {
  std::lock_guard<std::mutex> g(mu_);
  return beside_writes_;
}

uint64_t PowerLossIo::syncs() const {
  std::lock_guard<std::mutex> g(mu_);
  return syncs_;
}

void PowerLossIo::CutPowerAfter(uint64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  cut_at_ = n ? writes_ + n : 0;
  cut_beside_ = false;
  cutter_ = std::this_thread::get_id();
}

void PowerLossIo::CutPowerBeside(uint64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  cut_at_ = n ? beside_writes_ + n : 0;
  cut_beside_ = true;
  cutter_ = std::this_thread::get_id();
}

void PowerLossIo::CutPowerInSync(uint64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  cut_sync_at_ = n ? syncs_ + n : 0;
}

PowerLossIo::Cut PowerLossIo::cut() const {
  std::lock_guard<std::mutex> g(mu_);
  return cut_;
}

bool PowerLossIo::Counted(const std::string& file, uint64_t off, uint64_t n) {
  if (off_) return false;
  ++writes_;
  const bool beside = std::this_thread::get_id() != cutter_;
  if (beside) ++beside_writes_;
  if (!cut_at_ || (cut_beside_ ? !beside || beside_writes_ < cut_at_ : writes_ < cut_at_)) return true;
  off_ = true;
  cut_ = Cut{writes_, 0, file, off, n, beside};
  return false;
}

bool PowerLossIo::SyncCounted(const std::shared_ptr<Node>& node, const std::string& file, uint64_t off, uint64_t n) {
  if (off_) return false;
  if (++syncs_ != cut_sync_at_) return true;
  off_ = true;
  cut_ = Cut{0, syncs_, file, off, n, std::this_thread::get_id() != cutter_};
  if (node) DiskOf(node).in_sync = true;
  return false;
}

Status PowerLossIo::WriteKept(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  Status s;
  Handle* h = Find(fd, path, &s);
  if (!h) return s;
  DiskOf(h->node);  // its bytes before the write, when first touched
  s = WriteHeld(fd, p, n, off, path);
  if (s.ok()) DiskOf(h->node).pending.push_back({false, off, std::vector<uint8_t>(p, p + n)});
  return s;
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

// The write and what is kept aside of it in one step: writes of one place
// from two threads are kept in the order they were made.
Status PowerLossIo::WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!Counted(Name(path), off, n)) return Off(path);
  }
  if (Status s = Injected(Call::kWrite, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  return WriteKept(fd, p, n, off, path);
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
  if (!SyncCounted(h->node, Name(path), 0, 0)) return Off(path);
  Disk& d = DiskOf(h->node);
  d.synced = h->node->data;
  d.pending.clear();
  return s;
}

// Only a start: nothing is on the disk for it until a sync; but the power
// may go while its pages are on their way.
void PowerLossIo::StartWriteback(int fd, uint64_t off, uint64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  if (it == handles_.end()) return;
  std::string name;
  for (const auto& [key, node] : dir_)
    if (node == it->second.node) name = Name(key);
  (void)SyncCounted(it->second.node, name, off, n);
}

Status PowerLossIo::Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (off_) return Off(path);
  }
  if (Status s = Injected(Call::kTruncate, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  Status s;
  Handle* h = Find(fd, path, &s);
  if (!h) return Status(kIo, std::string(what) + " " + Name(path) + ": not open");
  DiskOf(h->node);
  s = TruncateHeld(fd, size, what, path);
  if (s.ok()) DiskOf(h->node).pending.push_back({true, size, {}});
  return s;
}

// Space reserved is the file made longer (zeros), as far as the disk goes:
// kept or not at a loss, as any cut is.
Status PowerLossIo::Reserve(int fd, uint64_t off, uint64_t n, const std::filesystem::path& path) {
  if (!threads_) return MemIo::Reserve(fd, off, n, path);
  return Size(fd) < off + n ? Truncate(fd, off + n, "cannot reserve", path) : Status::OK();
}

uint8_t* PowerLossIo::MapWindow(int fd, uint64_t off, uint64_t n) {
  if (!threads_) return nullptr;
  std::lock_guard<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  if (off_ || it == handles_.end() || it->second.node->data.size() < off + n) return nullptr;
  const auto& d = it->second.node->data;
  Window w{fd, off, {}, std::vector<uint8_t>(d.begin() + long(off), d.begin() + long(off + n))};
  for (const auto& [name, node] : dir_)
    if (node == it->second.node) w.path = name;
  uint8_t* at = w.bytes.data();
  windows_.emplace(at, std::move(w));
  return at;
}

void PowerLossIo::UnmapWindow(uint8_t* at, uint64_t, uint64_t) {
  std::lock_guard<std::mutex> g(mu_);
  windows_.erase(at);
}

// Written to the file as the real copy reaches it: the bytes after the
// first, then the first.
bool PowerLossIo::CopyToWindow(uint8_t* to, const uint8_t* from, size_t n) {
  if (!threads_) return MemIo::CopyToWindow(to, from, n);
  if (n == 0) return true;
  std::lock_guard<std::mutex> g(mu_);
  auto it = windows_.upper_bound(to);
  if (it == windows_.begin()) return false;
  Window& w = (--it)->second;
  const uint64_t at = uint64_t(to - w.bytes.data());
  if (at + n > w.bytes.size()) return false;
  const uint64_t off = w.off + at;
  const std::string name = Name(w.path);
  if (n > 1 && (!Counted(name, off + 1, n - 1) || !WriteKept(w.fd, from + 1, n - 1, off + 1, w.path).ok()))
    return false;
  if (!Counted(name, off, 1) || !WriteKept(w.fd, from, 1, off, w.path).ok()) return false;
  std::copy(from, from + n, to);
  return true;
}

Status PowerLossIo::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A rename writes the folder: the power may go at it as at a write.
    if (!Counted(Name(to), 0, 0)) return Off(to);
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
  if (!SyncCounted(nullptr, Name(file.parent_path()), 0, 0)) return Off(file);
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

// The disk's writing of a file stopped part way: its size after a leading
// part of its changes since the last sync, and of each page that differs
// from what was synced, the new bytes, the old, or each 512-byte sector
// one or the other. The old bytes are zeros past the smallest size that
// leading part went through (those were cut off). Each page's choice is
// made from the seed, the file's name and the page's place.
std::vector<uint8_t> PowerLossIo::AsSyncStopped(const Disk& d, const std::vector<uint8_t>& now, uint64_t file_seed) {
  constexpr uint64_t kPage = 4096, kSector = 512;
  std::mt19937_64 pick(Mix(file_seed, ~uint64_t{0}));
  uint64_t size = d.synced.size(), floor = size;
  const size_t lead = size_t(pick() % (d.pending.size() + 1));
  for (size_t i = 0; i < lead; ++i) {
    const Change& c = d.pending[i];
    size = c.cut ? c.off : std::max<uint64_t>(size, c.off + c.bytes.size());
    floor = std::min(floor, size);
  }
  std::vector<uint8_t> out(size, 0), fresh(size, 0);
  std::copy(d.synced.begin(), d.synced.begin() + long(std::min(floor, size)), out.begin());
  std::copy(now.begin(), now.begin() + long(std::min<uint64_t>(now.size(), size)), fresh.begin());
  for (uint64_t from = 0; from < size; from += kPage) {
    const uint64_t to = std::min(size, from + kPage);
    if (std::equal(out.begin() + long(from), out.begin() + long(to), fresh.begin() + long(from))) continue;
    pick.seed(Mix(file_seed, from / kPage));
    const unsigned choice = unsigned(pick() % 3);  // 0 old, 1 new, 2 torn
    for (uint64_t at = from; at < to && choice; at += kSector) {
      const uint64_t end = std::min(to, at + kSector);
      if (choice == 1 || pick() % 2) std::copy(fresh.begin() + long(at), fresh.begin() + long(end), out.begin() + long(at));
    }
  }
  return out;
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
  // With threads, each change's choices come from the seed, the file's
  // name and the change's place, not from what other files or places saw
  // before it; else from one sequence, change after change.
  std::mt19937_64 keyed;
  for (auto& [name, node] : names) {
    auto it = disks_.find(node.get());
    if (it == disks_.end()) continue;
    const uint64_t file_seed = Mix(seed, std::hash<std::string>{}(name));
    if (it->second.in_sync) {
      node->data = AsSyncStopped(it->second, node->data, file_seed);
      continue;
    }
    std::vector<uint8_t> data = it->second.synced;
    std::map<std::pair<bool, uint64_t>, uint64_t> seen;  // changes so far at each place
    for (const Change& c : it->second.pending) {
      if (threads_) keyed.seed(Mix(file_seed, Mix(c.off * 2 + c.cut, seen[{c.cut, c.off}]++)));
      std::mt19937_64& pick = threads_ ? keyed : rng;
      const unsigned choice = unsigned(pick() % 3);
      if (c.cut) {
        if (choice != 1) data.resize(c.off, 0);
        continue;
      }
      if (choice == 1) continue;
      // Whole, or torn: each of its 512-byte sectors on the disk or not.
      const uint64_t end = c.off + c.bytes.size();
      for (uint64_t at = c.off; at < end;) {
        const uint64_t next = choice == 0 ? end : std::min(end, (at / 512 + 1) * 512);
        if (choice == 0 || pick() % 2) {
          if (data.size() < next) data.resize(next, 0);
          std::copy(c.bytes.begin() + long(at - c.off), c.bytes.begin() + long(next - c.off), data.begin() + long(at));
        }
        at = next;
      }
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
  windows_.clear();
  off_ = false;
  cut_at_ = cut_sync_at_ = 0;
  cut_beside_ = false;
  cut_ = Cut{};
  boot_id_ = boot_id_ * 6364136223846793005ull + 1442695040888963407ull;
  if (boot_id_ == 0) boot_id_ = 1;
  lock_freed_.notify_all();
}

}  // namespace kova::files
