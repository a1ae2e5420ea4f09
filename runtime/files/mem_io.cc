/*
 * Serves file calls from memory. Paths lead through dir_ to shared nodes that hold the bytes, and
 * open descriptors lead through handles_ to the same nodes, so renaming or removing a path leaves
 * an open descriptor working on its node. That state is guarded by mu_, and the calls that can be
 * made to fail ask the fault before they take mu_ for their own work. File locks are kept as
 * counts and owners in the nodes, with waiters sleeping on lock_freed_.
 */
#include "runtime/files/mem_io.h"

#include <algorithm>
#include <cstring>

namespace kova::files {

// Takes no lock itself: the caller holds mu_ and keeps it while it uses the handle. *s is written
// only on failure.
MemIo::Handle* MemIo::Find(int fd, const std::filesystem::path& path, Status* s) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) return &it->second;
  *s = Status(kIo, "cannot use " + Name(path) + ": not open");
  return nullptr;
}

Status MemIo::Injected(Call call, const std::filesystem::path& p) const {
  Fault fault;
  {
    // The fault is copied under mu_ but called after it is let go, so it may call back into this
    // object, which would otherwise block on mu_, and SetFault may replace it while it runs.
    std::lock_guard<std::mutex> g(mu_);
    fault = fault_;
  }
  return fault ? fault(call, p) : Status::OK();
}

void MemIo::SetFault(Fault fault) {
  std::lock_guard<std::mutex> g(mu_);
  fault_ = std::move(fault);
}

Status MemIo::Open(const std::filesystem::path& p, OpenMode mode, int* fd) {
  *fd = -1;
  if (Status s = Injected(Call::kOpen, p); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  auto it = dir_.find(Key(p));
  std::shared_ptr<Node> node;
  if (it != dir_.end()) {
    node = it->second;
    // Emptied in place, not replaced: descriptors already open on this file see it become empty
    // too.
    if (mode == OpenMode::kCreate || mode == OpenMode::kCreatePrivate) node->data.clear();
  } else if (mode == OpenMode::kRead || mode == OpenMode::kReadWrite) {
    return Status(kNoFile, "cannot open " + Name(p) + ": No such file or directory");
  } else {
    node = std::make_shared<Node>();
    dir_[Key(p)] = node;
  }
  *fd = next_fd_++;
  handles_[*fd] = Handle{node, mode != OpenMode::kRead};
  return Status::OK();
}

void MemIo::Close(int& fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  if (it != handles_.end()) {
    // The lock lives in the node, which can outlast this handle. Erasing the handle alone would
    // leave the lock held and its waiters asleep.
    DropLock(fd, it->second);
    handles_.erase(it);
  }
  fd = -1;
}

Status MemIo::WriteAt(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  if (Status s = Injected(Call::kWrite, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  return WriteHeld(fd, p, n, off, path);
}

Status MemIo::WriteHeld(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  Status s;
  Handle* h = Find(fd, path, &s);
  if (!h) return s;
  if (!h->writable) return Status(kIo, "cannot write " + Name(path) + ": Bad file descriptor");
  // The first test keeps the subtraction from wrapping, and the second avoids the sum off + n,
  // which could overflow. With a limit of 100, 20 bytes at 90 are refused, since only 10 are left.
  if (off > kMaxMemFile || n > kMaxMemFile - off)
    return Status(kNoSpace, "cannot write " + Name(path) + ": File too large");
  auto& d = h->node->data;
  // A gap before off reads as zeros: 4 bytes written at 20 into a file of 10 make it 24 long, with
  // 10 to 19 zero.
  if (d.size() < off + n) d.resize(off + n, 0);
  if (n) std::memcpy(d.data() + off, p, n);
  return s;
}

Status MemIo::ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) {
  std::lock_guard<std::mutex> g(mu_);
  *got = 0;
  Status s;
  Handle* h = Find(fd, path, &s);
  if (!h) return s;
  const auto& d = h->node->data;
  // A read across the end is cut short and still succeeds: 5 bytes asked at 8 of a file of 10 give
  // 2. At or past the end *got stays 0.
  if (off < d.size()) {
    *got = size_t(std::min<uint64_t>(n, d.size() - off));
    std::memcpy(p, d.data() + off, *got);
  }
  return s;
}

Status MemIo::Sync(int fd, const std::filesystem::path& path) {
  if (fd < 0) return Status::OK();
  if (Status s = Injected(Call::kSync, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  Status s;
  // There is nothing to flush; only a descriptor that is not open fails here.
  Find(fd, path, &s);
  return s;
}

uint64_t MemIo::Size(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  return it == handles_.end() ? 0 : it->second.node->data.size();
}

uint64_t MemIo::PathSize(const std::filesystem::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = dir_.find(Key(p));
  return it == dir_.end() ? 0 : it->second->data.size();
}

Status MemIo::Truncate(int fd, uint64_t size, const char* what, const std::filesystem::path& path) {
  if (Status s = Injected(Call::kTruncate, path); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  return TruncateHeld(fd, size, what, path);
}

Status MemIo::TruncateHeld(int fd, uint64_t size, const char* what, const std::filesystem::path& path) {
  Status s;
  Handle* h = Find(fd, path, &s);
  // Find's message is dropped for one that starts with the caller's `what`.
  if (!h) return Status(kIo, std::string(what) + " " + Name(path) + ": not open");
  if (!h->writable) return Status(kIo, std::string(what) + " " + Name(path) + ": Bad file descriptor");
  if (size > kMaxMemFile) return Status(kNoSpace, std::string(what) + " " + Name(path) + ": File too large");
  h->node->data.resize(size, 0);
  return s;
}

Status MemIo::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Status s = Injected(Call::kRename, to); !s.ok()) return s;
  std::lock_guard<std::mutex> g(mu_);
  auto it = dir_.find(Key(from));
  if (it == dir_.end()) return Status(kIo, "cannot replace " + Name(to) + ": No such file or directory");
  // Holds the node across the erase, so a rename onto the same name keeps its bytes.
  auto node = it->second;
  dir_.erase(it);
  dir_[Key(to)] = node;
  return Status::OK();
}

void MemIo::Remove(const std::filesystem::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  dir_.erase(Key(p));
}

Status MemIo::SyncDir(const std::filesystem::path& file) { return Injected(Call::kSyncDir, file); }

// The caller holds mu_. All waiters are woken because several shared ones may be able to go on at
// once.
void MemIo::DropLock(int fd, Handle& h) {
  if (!h.locked) return;
  if (h.lock == LockMode::kShared) --h.node->shared;
  else if (h.node->exclusive_fd == fd) h.node->exclusive_fd = -1;
  h.locked = false;
  lock_freed_.notify_all();
}

void MemIo::Lock(int fd, LockMode mode) {
  std::unique_lock<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  if (it == handles_.end()) return;
  Handle& h = it->second;
  if (h.locked && h.lock == mode) return;
  DropLock(fd, h);  // a change of mode lets go first, as flock does
  Node& n = *h.node;
  if (mode == LockMode::kShared) {
    lock_freed_.wait(g, [&] { return n.exclusive_fd < 0; });
    ++n.shared;
  } else {
    // This handle's own shared lock was dropped above, so it does not wait for itself. While it
    // waits, mu_ is free and another descriptor may lock and change the file.
    lock_freed_.wait(g, [&] { return n.exclusive_fd < 0 && n.shared == 0; });
    n.exclusive_fd = fd;
  }
  h.lock = mode;
  h.locked = true;
}

bool MemIo::TryLockExclusive(int fd, int* error) {
  std::lock_guard<std::mutex> g(mu_);
  *error = 0;
  auto it = handles_.find(fd);
  if (it == handles_.end()) {
    *error = EBADF;
    return false;
  }
  Handle& h = it->second;
  Node& n = *h.node;
  // The handle's own shared lock does not stand in its way: a count of 1 that is its own leaves 0
  // others, a count of 2 leaves 1 and refuses. A refusal leaves *error 0 and any lock already held
  // in place.
  const int others = n.shared - (h.locked && h.lock == LockMode::kShared ? 1 : 0);
  if ((n.exclusive_fd >= 0 && n.exclusive_fd != fd) || others > 0) return false;
  DropLock(fd, h);
  n.exclusive_fd = fd;
  h.lock = LockMode::kExclusive;
  h.locked = true;
  return true;
}

void MemIo::Unlock(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = handles_.find(fd);
  if (it != handles_.end()) DropLock(fd, it->second);
}

void MemIo::Pause(int) {}

uint64_t MemIo::BootId() {
  std::lock_guard<std::mutex> g(mu_);
  return boot_id_;
}

std::optional<std::string> MemIo::Read(const std::filesystem::path& p) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = dir_.find(Key(p));
  if (it == dir_.end()) return std::nullopt;
  const std::vector<uint8_t>& d = it->second->data;
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

void MemIo::Write(const std::filesystem::path& p, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  // A new node takes the name, so descriptors open on the old one keep the old bytes, unlike an
  // Open that creates. No fault is asked.
  auto node = std::make_shared<Node>();
  node->data.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(node->data.data(), bytes.data(), bytes.size());
  dir_[Key(p)] = node;
}

std::vector<std::filesystem::path> MemIo::Names() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::filesystem::path> names;
  for (const auto& [name, node] : dir_) names.emplace_back(name);
  return names;
}

void MemIo::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  // Only the names go; open descriptors keep their nodes and locks.
  dir_.clear();
}

size_t MemIo::open_handles() const {
  std::lock_guard<std::mutex> g(mu_);
  return handles_.size();
}

}  // namespace kova::files
