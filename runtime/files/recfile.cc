// The record-file engine's operations (add, change, delete, reading by key
// and in a key's order) and the commit protocol that puts an operation's
// writes on disk.
#include "runtime/files/recfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/files/file_state.h"

namespace kova {
namespace files {

// ---- the commit protocol -----------------------------------------------------------

// A change or delete of an existing record: its data-side writes and its
// key work (`tree_work`), committed as the mode asks. In sync mode the keys
// change in the cache first and a failure forgets the cache; otherwise the
// records are written first and a failing key change marks the file broken.
Status FileState::CommitChange(const std::vector<Write>& writes, uint64_t new_live,
                               const std::function<Status()>& tree_work) {
  ++tree_version;
  Status s;
  if (sync_mode()) {
    if (!(s = tree_work()).ok()) {
      pager->DropAll();
      (void)ReloadMeta();
      return s;
    }
    return CommitSync(writes, slot_count, new_live);
  }
  if (!(s = CommitWrites(writes)).ok()) return s;
  live_count = new_live;
  if (!(s = tree_work()).ok()) return Break(s);
  return s;
}

// The changes of one operation in sync mode; the trees were changed in the
// cache only. The key file can always be rebuilt from the records, so it
// is never journaled or synced per operation: it is marked in use (synced
// once, when it was clean) and busy while an operation writes it, and
// marked clean again at Close. The records are the commit: an addition at
// the end costs one sync of each file it writes; an overwrite keeps the
// originals in the journal (synced) until the new bytes are on disk.
Status FileState::CommitSync(const std::vector<Write>& writes, uint64_t new_slots, uint64_t new_live) {
  bool overwrite = false;
  for (const auto& w : writes)
    if (w.off < end_of(w.file)) overwrite = true;
  // Held in memory in any case: it cuts an addition's files back on failure.
  std::vector<uint8_t> j;
  Status s = BuildJournal(writes, {}, j);
  if (s.ok() && overwrite) {
    s = OpenJournal();
    if (s.ok()) s = WriteAll(journal_fd, j.data(), j.size(), 0, paths.journal);
    if (s.ok()) s = Sync(journal_fd, paths.journal);
  }
  std::vector<uint8_t> meta(kPageSize);
  if (s.ok()) s = pager->ReadPage(0, meta.data());
  bool busy = false, keys_touched = false;
  if (s.ok()) {
    const bool was_clean = meta[52] == kKeysClean;
    meta[52] = kKeysBusy;
    Put64(&meta[kMetaBootAt], BootId());
    busy = true;  // a failed write may have left any of it
    s = pager->WritePage(0, meta.data());
    if (s.ok() && was_clean) s = Sync(key_fd, paths.keys);
    if (s.ok()) wrote_keys = true;
  }
  if (s.ok()) {
    s = ApplyWrites(writes);
    // The record last: its slot makes the addition.
    if (s.ok() && memo_fd >= 0) s = Sync(memo_fd, paths.memo);
    if (s.ok() && check_fd >= 0) s = Sync(check_fd, paths.tags);
    if (s.ok()) s = Sync(data_fd, paths.data);
    if (s.ok()) {
      meta[52] = kKeysWriting;
      s = pager->WritePage(0, meta.data());
    }
    if (s.ok() && overwrite) s = ClearJournal(true);
  }
  const uint64_t old_slots = slot_count, old_live = live_count;
  if (s.ok()) {
    slot_count = new_slots;
    live_count = new_live;
    ++generation;
    keys_touched = true;
    s = pager->Flush();
    if (s.ok()) s = WriteMeta(kKeysInUse);
    if (s.ok()) return s;
  }
  // Undo: the originals back (from memory), the cache forgotten. Once key
  // pages may have been written the key file stays marked as being written:
  // the next open rebuilds it (from the records as they were).
  if (keys_touched) {
    slot_count = old_slots;
    live_count = old_live;
    --generation;
  }
  pager->DropAll();
  ++tree_version;
  if (busy) {
    Status r = ApplyJournal(j);
    if (r.ok() && overwrite) r = ClearJournal(true);
    if (r.ok() && !keys_touched) {
      meta[52] = kKeysInUse;
      r = pager->WritePage(0, meta.data());
    }
    if (!r.ok() || keys_touched) broken = true;  // a journal left is rolled back by the next open
  } else if (overwrite && journal_fd >= 0) {
    (void)ClearJournal(false);
  }
  if (!broken) {
    Status r = ReloadMeta();
    if (!r.ok()) broken = true;
  }
  return s;
}

// Batch and create: overwrites are journaled (without syncing) so a kill
// never destroys the previous version; appends need no journal.
Status FileState::CommitWrites(const std::vector<Write>& writes) {
  // Slots below the count exist on disk: writing there overwrites.
  bool overwrite = false;
  for (const auto& w : writes)
    if (w.off < end_of(w.file)) overwrite = true;
  if (!overwrite || creating) return ApplyWrites(writes);
  std::vector<uint8_t> j;
  Status s = OpenJournal();
  if (s.ok()) s = BuildJournal(writes, {}, j);
  if (s.ok()) s = WriteAll(journal_fd, j.data(), j.size(), 0, paths.journal);
  if (!s.ok()) return s;
  s = ApplyWrites(writes);
  if (!s.ok()) {
    Status r = ApplyJournal(j);
    if (r.ok()) (void)ClearJournal(false);
    return s;
  }
  return ClearJournal(false);
}

Status FileState::ApplyWrites(const std::vector<Write>& writes) {
  for (const auto& w : writes) {
    Status s = WriteAll(FdOf(w.file), w.bytes.data(), w.bytes.size(), w.off, PathOf(w.file));
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// Before an operation (unless the lock is held for the whole open): roll
// back what a dead writer left, and forget the cache if another process
// has changed the file.
Status FileState::Refresh(Lock& lock, bool exclusive) {
  if (held) return Status::OK();
  if (PathSize(paths.journal) > 0) {
    if (!exclusive) lock.Upgrade();
    Status s = Recover();
    if (!s.ok()) return s;
  }
  // The generation and the key file's state first: unchanged means nothing
  // to do. (Under our lock no writer is half way; a dead one left its mark.)
  uint8_t head[64];
  size_t got = 0;
  if (ReadAt(key_fd, head, sizeof head, 0, &got, paths.keys).ok() && got == sizeof head &&
      Get64(head + 44) == generation && KeysUsable(head[52], Get64(head + kMetaBootAt)) &&
      Get64(head + 36) == hdr.file_id)
    return Status::OK();
  std::vector<uint8_t> page(kPageSize);
  Status s = pager->ReadPage(0, page.data());
  Meta m;
  if (s.ok()) s = DecodeMeta(page.data(), FileSize(key_fd), m);
  if (s.ok() && CanRepair(m)) {
    // Under the exclusive lock, and as things are then (the lock may have
    // been let go while it was taken).
    if (!exclusive) lock.Upgrade();
    s = Recover();
    if (s.ok()) s = pager->ReadPage(0, page.data());
    if (s.ok()) s = DecodeMeta(page.data(), FileSize(key_fd), m);
    if (s.ok() && CanRepair(m) && (s = RepairCutShort(m)).ok()) m.state = kKeysInUse;
  }
  if (!s.ok() || !KeysUsable(m.state, m.boot)) {
    state = kNeedRebuild;
    return Status(kRebuildKeys, "the keys of " + Name(paths.data) + " must be rebuilt: " +
                                    (!s.ok()                    ? s.text()
                                     : m.state == kKeysUnclean ? std::string("changed in batch mode by another program")
                                                               : KeysUnusableWhy(m.state)));
  }
  if (m.generation != generation) {
    pager->DropAll();
    ++tree_version;
    generation = m.generation;
    slot_count = m.slots;
    live_count = m.live;
    roots = m.roots;
    pager->set_page_count(m.pages);
  }
  return Status::OK();
}
// ---- key entries of a record ------------------------------------------------------

// Key entries of a record: entries[k] (entry size) and whether it is in key k.
void FileState::Entries(std::span<const uint8_t> rec, uint32_t slot, std::vector<std::vector<uint8_t>>& e,
             std::vector<char>& in) const {
  e.resize(plans.size());
  in.resize(plans.size());
  for (size_t k = 0; k < plans.size(); ++k) {
    e[k].resize(plans[k].EntrySize());
    in[k] = EncodeKey(plans[k], rec, e[k].data());
    PutBE32(e[k].data() + plans[k].length, slot);
  }
}

// Is there an entry in key k with this key value whose record is not `self`?
Status FileState::Taken(size_t k, const uint8_t* entry, int64_t self, bool* taken) {
  *taken = false;
  const size_t len = plans[k].length, es = plans[k].EntrySize();
  std::vector<uint8_t> probe(entry, entry + es), got(es);
  std::memset(probe.data() + len, 0, 4);
  TreePos pos;
  Status s = trees->Seek(int(k), probe.data(), &pos);
  for (int i = 0; s.ok() && pos.valid && i < 2; ++i) {
    if (!(s = trees->Read(int(k), pos, got.data())).ok()) break;
    if (std::memcmp(got.data(), entry, len) != 0) break;
    if (int64_t(GetBE32(got.data() + len)) != self) {
      *taken = true;
      break;
    }
    s = trees->Step(int(k), &pos, 1);
  }
  return s;
}

// A record read through key k must carry the value its entry holds;
// anything else means the key file no longer describes the records.
Status FileState::Matches(size_t k, std::span<const uint8_t> rec, const uint8_t* entry) const {
  std::vector<uint8_t> mine(plans[k].EntrySize());
  bool in = EncodeKey(plans[k], rec, mine.data());
  if (in && std::memcmp(mine.data(), entry, plans[k].length) == 0) return Status::OK();
  return Status(kRebuildKeys, "the keys of " + Name(final_paths.data) + " must be rebuilt: " +
                                  std::string(decl.keys[k].name) + " disagrees with a record");
}

Status FileState::Duplicate(size_t k) const {
  return Status(kDuplicate, "Duplicate key: " + std::string(decl.keys[k].name) + " already holds this value");
}
}  // namespace files

using namespace files;

// ---- DataFile ------------------------------------------------------------------

Status DataFile::Remember(Status s) {
  last_ = s;
  return s;
}

bool DataFile::is_open() const { return impl_ && impl_->state == FileState::kOpen; }
uint64_t DataFile::Records() const { return impl_ && impl_->state != FileState::kClosed ? impl_->live_count : 0; }
int64_t DataFile::Current() const { return impl_ ? impl_->current : -1; }
uint64_t DataFile::Slots() const { return impl_ && impl_->state != FileState::kClosed ? impl_->slot_count : 0; }

int DataFile::KeyIndex(std::string_view key_name) const {
  for (size_t i = 0; i < decl_.keys.size(); ++i)
    if (decl_.keys[i].name == key_name) return int(i);
  return -1;
}


// ---- writing -------------------------------------------------------------------

namespace {
// The current record as this handle now knows it: its record then its memo.
void HoldImage(FileState& f, std::span<const uint8_t> rec, std::span<const uint8_t> memo) {
  f.current_image.assign(rec.begin(), rec.end());
  f.current_image.insert(f.current_image.end(), memo.begin(), memo.end());
}
// Another program may have changed or deleted the current record since this
// handle read it; writing over it would lose that change without a word.
// Reads the slot under the write lock into `old` and compares.
Status StillAsRead(FileState& f, uint32_t slot, std::vector<uint8_t>& old) {
  std::vector<uint8_t> memo;
  Status s = f.ReadSlot(slot, old, f.decl.memo ? &memo : nullptr);
  const std::string name(f.decl.file_name);
  if (s.code() == kNoRecord)
    return Status(kChanged, "The record of " + name + " was deleted by another user since it was read");
  if (!s.ok()) return s;
  const size_t n = old.size();
  if (f.current_image.size() != n + memo.size() ||
      !std::equal(old.begin(), old.end(), f.current_image.begin()) ||
      !std::equal(memo.begin(), memo.end(), f.current_image.begin() + long(n)))
    return Status(kChanged, "The record of " + name + " was changed by another user since it was read");
  return s;
}
}  // namespace

Status DataFile::Add() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  uint64_t slot = f.slot_count;
  bool reuse = false;
  if (decl_.has(kFileReclaim)) {
    TreePos pos;
    uint8_t fe[4];
    if (!(s = f.trees->First(f.free_tree, &pos)).ok()) return Remember(s);
    if (pos.valid) {
      if (!(s = f.trees->Read(f.free_tree, pos, fe)).ok()) return Remember(s);
      slot = GetBE32(fe);
      reuse = true;
    }
  }
  if (slot >= std::numeric_limits<uint32_t>::max())
    return Remember(Status(kNoSpace, std::string(decl_.file_name) + " holds as many records as it can"));
  std::vector<std::vector<uint8_t>>& e = f.scratch_entries;
  std::vector<char>& in = f.scratch_in_key;
  f.Entries(record_.bytes(), uint32_t(slot), e, in);

  // The keys first: each unique key is searched and entered in one descent;
  // a duplicate takes back what this addition entered and writes nothing.
  int dup_key = -1;
  auto tree_work = [&]() -> Status {
    Status t;
    size_t entered = 0;
    for (size_t k = 0; k < e.size(); ++k) {
      if (!f.plans[k].unique || !in[k]) continue;
      bool dup = false;
      if (!(t = f.trees->InsertUnique(int(k), e[k].data(), f.plans[k].length, &dup)).ok()) return t;
      if (dup) {
        dup_key = int(k);
        bool found;
        for (size_t j = 0; j < k && t.ok(); ++j)
          if (f.plans[j].unique && in[j] && entered-- > 0) t = f.trees->Erase(int(j), e[j].data(), &found);
        return t;
      }
      ++entered;
    }
    uint8_t fe[4];
    PutBE32(fe, uint32_t(slot));
    bool found;
    if (reuse && !(t = f.trees->Erase(f.free_tree, fe, &found)).ok()) return t;
    for (size_t k = 0; k < e.size(); ++k)
      if (!f.plans[k].unique && in[k] && !(t = f.trees->Insert(int(k), e[k].data())).ok()) return t;
    return t;
  };
  auto seal_and_tag = [&](std::vector<Write>& writes) -> Status {
    std::vector<uint8_t> frame, mframe;
    uint8_t tag[8];
    Status t = f.SealRecord(uint32_t(slot), record_.bytes(), memo_, frame, mframe, tag);
    if (!t.ok()) return t;
    if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), std::move(mframe)});
    if (f.crypt) writes.push_back({kTags, f.tag_off(slot), f.TagEntry(frame, tag)});
    writes.push_back({kData, f.slot_off(slot), std::move(frame)});
    return t;
  };
  const uint64_t slots = reuse ? f.slot_count : f.slot_count + 1;
  ++f.tree_version;
  std::vector<Write> writes;
  if (f.sync_mode()) {
    // Nothing reaches the disk before the commit: a failure forgets the cache.
    s = tree_work();
    if (s.ok() && dup_key < 0) s = seal_and_tag(writes);
    if (!s.ok() || dup_key >= 0) {
      f.pager->DropAll();
      (void)f.ReloadMeta();
      return Remember(s.ok() ? f.Duplicate(size_t(dup_key)) : s);
    }
    if (!(s = f.CommitSync(writes, slots, f.live_count + 1)).ok()) return Remember(s);
  } else {
    if (!(s = tree_work()).ok()) return Remember(f.Break(s));
    if (dup_key >= 0) return Remember(f.Duplicate(size_t(dup_key)));
    if (!(s = seal_and_tag(writes)).ok()) return Remember(f.Break(s));
    // The keys already name the record: if it cannot be written they must be rebuilt.
    if (!(s = f.CommitWrites(writes)).ok()) return Remember(f.Break(s));
    f.slot_count = slots;
    f.live_count++;
  }
  f.current = int64_t(slot);
  HoldImage(f, record_.bytes(), memo_);
  return Remember(Status::OK());
}

Status DataFile::Put() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  if (f.current < 0) return Remember(Status(kNoRecord, "no current record to change"));
  FileState::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  std::vector<uint8_t> old;
  if (!(s = StillAsRead(f, slot, old)).ok()) return Remember(s);
  std::vector<std::vector<uint8_t>> oe, ne;
  std::vector<char> oin, nin;
  f.Entries(old, slot, oe, oin);
  f.Entries(record_.bytes(), slot, ne, nin);
  for (size_t k = 0; k < f.plans.size(); ++k) {
    if (!f.plans[k].unique || !nin[k]) continue;
    if (oin[k] && oe[k] == ne[k]) continue;
    bool taken;
    if (!(s = f.Taken(k, ne[k].data(), slot, &taken)).ok()) return Remember(s);
    if (taken) return Remember(f.Duplicate(k));
  }
  std::vector<uint8_t> frame, mframe;
  uint8_t tag[8];
  if (!(s = f.SealRecord(slot, record_.bytes(), memo_, frame, mframe, tag)).ok()) return Remember(s);
  std::vector<Write> writes;
  if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), std::move(mframe)});
  if (f.crypt) writes.push_back({kTags, f.tag_off(slot), f.TagEntry(frame, tag)});
  writes.push_back({kData, f.slot_off(slot), std::move(frame)});
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k) {
      if (oin[k] == nin[k] && oe[k] == ne[k]) continue;
      if (oin[k] && !(t = f.trees->Erase(int(k), oe[k].data(), &found)).ok()) return t;
      if (nin[k] && !(t = f.trees->Insert(int(k), ne[k].data())).ok()) return t;
    }
    return t;
  };
  if (!(s = f.CommitChange(writes, f.live_count, tree_work)).ok()) return Remember(s);
  HoldImage(f, record_.bytes(), memo_);
  return Remember(s);
}

Status DataFile::Delete() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  if (f.current < 0) return Remember(Status(kNoRecord, "no current record to delete"));
  FileState::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  std::vector<uint8_t> old;
  if (!(s = StillAsRead(f, slot, old)).ok()) return Remember(s);
  std::vector<std::vector<uint8_t>> oe;
  std::vector<char> oin;
  f.Entries(old, slot, oe, oin);
  std::vector<Write> writes;
  if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), f.FreeFrame(slot, f.memo_size())});
  if (f.crypt) writes.push_back({kTags, f.tag_off(slot), std::vector<uint8_t>(kTagSize, 0)});
  writes.push_back({kData, f.slot_off(slot), f.FreeFrame(slot, decl_.record_size)});
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k)
      if (oin[k] && !(t = f.trees->Erase(int(k), oe[k].data(), &found)).ok()) return t;
    if (decl_.has(kFileReclaim)) {
      uint8_t fe[4];
      PutBE32(fe, slot);
      if (!(t = f.trees->Insert(f.free_tree, fe)).ok()) return t;
    }
    return t;
  };
  if (!(s = f.CommitChange(writes, f.live_count - 1, tree_work)).ok()) return Remember(s);
  f.current = -1;
  return Remember(Status::OK());
}

// ---- reading -------------------------------------------------------------------

namespace {
Status NoKey(const FileDecl& d, std::string_view name) {
  return Status(kBadArgument, "no key " + std::string(name) + " in " + std::string(d.file_name));
}
}  // namespace

Status DataFile::Get(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : Get(k);
}
Status DataFile::Set(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : Set(k);
}
Status DataFile::SetFromBuffer(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : SetFromBuffer(k);
}

Status DataFile::Get(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  const KeyPlan& plan = f.plans[key];
  std::vector<uint8_t> probe(plan.EntrySize(), 0), got(plan.EntrySize());
  std::string kname(decl_.keys[key].name);
  if (!EncodeKey(plan, record_.bytes(), probe.data()))
    return Remember(Status(kNoRecord, "No record found by " + kname + " (the key is blank)"));
  FileState::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return Remember(s);
  TreePos pos;
  if (!(s = f.trees->Seek(key, probe.data(), &pos)).ok()) return Remember(s);
  if (pos.valid) s = f.trees->Read(key, pos, got.data());
  if (!s.ok()) return Remember(s);
  if (!pos.valid || std::memcmp(got.data(), probe.data(), plan.length) != 0)
    return Remember(Status(kNoRecord, "No record found by " + kname));
  uint32_t slot = GetBE32(got.data() + plan.length);
  std::vector<uint8_t> rec, memo;
  if (!(s = f.ReadSlot(slot, rec, &memo)).ok()) return Remember(s.code() == kNoRecord ? Status(kRebuildKeys, "the keys of " + std::string(decl_.file_name) + " must be rebuilt: a key names a deleted record") : s);
  if (!(s = f.Matches(size_t(key), rec, got.data())).ok()) return Remember(s);
  std::copy(rec.begin(), rec.end(), record_.bytes().begin());
  if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  f.current = slot;
  HoldImage(f, rec, memo);
  f.cursor.key = key;
  f.cursor.mode = FileState::kAfter;
  f.cursor.entry = got;
  f.cursor.pos = pos;
  f.cursor.tree_version = f.tree_version;
  return Remember(Status::OK());
}

Status DataFile::GetSlot(uint64_t slot) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return Remember(s);
  std::vector<uint8_t> rec, memo;
  if (!(s = f.ReadSlot(slot, rec, &memo)).ok()) return Remember(s);
  std::copy(rec.begin(), rec.end(), record_.bytes().begin());
  if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  f.current = int64_t(slot);
  HoldImage(f, rec, memo);
  return Remember(Status::OK());
}

Status DataFile::Set(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  f.cursor.key = key;
  f.cursor.mode = FileState::kEnds;
  return Remember(Status::OK());
}

Status DataFile::SetFromBuffer(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  const KeyPlan& plan = f.plans[key];
  f.cursor.entry.assign(plan.EntrySize(), 0);
  EncodeKey(plan, record_.bytes(), f.cursor.entry.data());
  f.cursor.key = key;
  f.cursor.mode = FileState::kAtProbe;
  return Remember(Status::OK());
}

// Reads the next (dir 1) or previous (dir -1) record in the cursor's key order.
static Status Step(FileState& f, int dir, std::vector<uint8_t>& rec, std::vector<uint8_t>& memo) {
  Status s = f.Readable();
  if (!s.ok()) return s;
  if (f.cursor.mode == FileState::kNone || f.cursor.key < 0)
    return Status(kNoRecord, "no key's order is set for reading");
  const int k = f.cursor.key;
  FileState::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return s;
  const size_t es = f.plans[k].EntrySize();
  std::vector<uint8_t> got(es);
  TreePos pos;
  for (;;) {
    if (f.cursor.mode == FileState::kEnds) {
      s = dir > 0 ? f.trees->First(k, &pos) : f.trees->Last(k, &pos);
    } else if (f.cursor.mode == FileState::kAfter && f.cursor.tree_version == f.tree_version && f.cursor.pos.valid) {
      pos = f.cursor.pos;
      s = f.trees->Step(k, &pos, dir);
    } else {
      s = f.trees->Seek(k, f.cursor.entry.data(), &pos);
      if (s.ok()) {
        bool at_it = false;
        if (pos.valid && f.cursor.mode == FileState::kAfter) {
          if (!(s = f.trees->Read(k, pos, got.data())).ok()) return s;
          at_it = got == f.cursor.entry;
        }
        if (dir > 0) {
          if (at_it) s = f.trees->Step(k, &pos, 1);
        } else if (!pos.valid) {
          s = f.trees->Last(k, &pos);
        } else {
          s = f.trees->Step(k, &pos, -1);
        }
      }
    }
    if (!s.ok()) return s;
    if (!pos.valid) return Status(kNoRecord, "the end of " + std::string(f.decl.keys[k].name) + " order");
    if (!(s = f.trees->Read(k, pos, got.data())).ok()) return s;
    uint32_t slot = GetBE32(got.data() + f.plans[k].length);
    s = f.ReadSlot(slot, rec, &memo);
    f.cursor.mode = FileState::kAfter;
    f.cursor.entry = got;
    f.cursor.pos = pos;
    f.cursor.tree_version = f.tree_version;
    if (s.code() == kNoRecord)
      return Status(kRebuildKeys, "the keys of " + std::string(f.decl.file_name) + " must be rebuilt: a key names a deleted record");
    if (!s.ok()) return s;
    if (!(s = f.Matches(size_t(k), rec, got.data())).ok()) return s;
    f.current = slot;
    HoldImage(f, rec, memo);
    return Status::OK();
  }
}

Status DataFile::Next() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  std::vector<uint8_t> rec, memo;
  Status s = Step(*impl_, 1, rec, memo);
  if (s.ok()) {
    std::copy(rec.begin(), rec.end(), record_.bytes().begin());
    if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  }
  return Remember(s);
}

Status DataFile::Previous() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  std::vector<uint8_t> rec, memo;
  Status s = Step(*impl_, -1, rec, memo);
  if (s.ok()) {
    std::copy(rec.begin(), rec.end(), record_.bytes().begin());
    if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  }
  return Remember(s);
}


}  // namespace kova
