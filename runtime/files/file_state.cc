#include "runtime/files/file_state.h"

namespace kova::files {

int FileState::FdOf(FileId f) const {
  return f == kData ? data_fd : f == kKeys ? key_fd : f == kMemo ? memo_fd : check_fd;
}

const std::filesystem::path& FileState::PathOf(FileId f) const {
  return f == kData ? paths.data : f == kKeys ? paths.keys : f == kMemo ? paths.memo : paths.tags;
}

void FileState::CloseAll() {
  key_worker.Wait();  // nothing of its work is wanted now
  pager.reset();
  trees.reset();
  DropView();
  DropWindow();
  DropAhead();
  io->Close(data_fd);
  io->Close(key_fd);
  io->Close(memo_fd);
  io->Close(journal_fd);
  io->Close(check_fd);
  state = kClosed;
  held = false;
  broken = false;
  current = -1;
  cursor.mode = kNone;
}

// The key plans and the trees: one per key, then the free slots.
Status FileState::Plan() {
  plans.clear();
  entry_sizes.clear();
  if (decl.keys.size() > kMaxKeys) return Status(kBadArgument, "too many keys declared");
  if (decl.record_size == 0) return Status(kBadArgument, "the declaration has an empty record");
  for (const auto& k : decl.keys) {
    KeyPlan p;
    Status s = PlanKey(decl, k, p);
    if (!s.ok()) return s;
    plans.push_back(p);
    entry_sizes.push_back(uint16_t(p.EntrySize()));
  }
  free_tree = int(plans.size());
  entry_sizes.push_back(4);
  tree_count = int(entry_sizes.size());
  return Status::OK();
}

void FileState::MakePager(bool write_back) {
  NonceSource ns = [this](uint32_t* c) { return NextNonce(c); };
  // Batch mode and create hold entries back (write_back): their memory comes out of the cache's.
  const size_t bytes = write_back ? HoldingCacheBytes() : opts.cache_bytes;
  pager = std::make_unique<Pager>(*io, key_fd, paths.keys, bytes, crypt ? &secrets : nullptr, ns, write_back);
  trees = std::make_unique<Trees>(*pager, roots, entry_sizes);
}

Status FileState::Writable() const {
  if (state == kClosed) return NotOpen(Name(final_paths.data));
  if (state == kNeedRebuild || broken)
    return MustRebuild(Name(final_paths.data));
  if (opts.read_only) return OpenForReading(Name(final_paths.data));
  return Status::OK();
}

// Why Readable refused: closed, or the keys to be rebuilt.
Status FileState::NotReadable() const {
  if (state == kClosed) return NotOpen(Name(final_paths.data));
  if (state == kNeedRebuild || broken)
    return MustRebuild(Name(final_paths.data));
  return Status::OK();
}

Status FileState::Break(Status s) {
  broken = true;
  return s;
}

// ---- locking: whole-file advisory locks, per operation unless held ----

void FileState::Lock::Take(bool exclusive) {
  f->io->Lock(f->data_fd, exclusive ? LockMode::kExclusive : LockMode::kShared);
  taken = true;
}

void FileState::Lock::Upgrade() {
  if (taken) f->io->Lock(f->data_fd, LockMode::kExclusive);
}

void FileState::Lock::Release() { f->io->Unlock(f->data_fd); }

}  // namespace kova::files
