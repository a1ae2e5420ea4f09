// The record-file engine's operations (add, change, delete, reading by key
// and in a key's order) and the commit protocol that puts an operation's
// writes on disk.
#include "runtime/files/recfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/files/file_state.h"
#include "runtime/files/journal_format.h"
#include "runtime/files/leaf_code.h"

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
    KeepMeta();
    if (!(s = tree_work()).ok()) {
      pager->DropAll();
      (void)ReloadMeta();
      return s;
    }
    return CommitSync(writes, slot_count, new_live);
  }
  if (!(s = EnterHeldBack()).ok()) return s;  // the tree work may take out entries held back
  if (!(s = CommitWrites(writes)).ok()) return s;
  live_count = new_live;
  if (!(s = tree_work()).ok()) return Break(s);
  return s;
}

// The changes of one operation in sync mode; the trees were changed in the
// cache only. The key file can always be rebuilt from the records, so it
// is never journaled or synced per operation: it is marked in use (synced
// once, when it was clean) and marked clean again at Close. The records are
// the commit: an addition at the end costs one sync of each file it writes;
// an overwrite keeps the originals in the journal (synced) until the new
// bytes are on disk. Nothing is read or measured that this handle knows.
//
// The meta page tells another program what it finds: an operation writing
// its records (state 3, undone by whoever finds it), writing its key pages
// (state 4, rebuilt), or done (state 2, the new generation), so it is
// written three times. An addition to a file held open writes it once, at
// the end: no program looks before the next open, and that open finds the
// data file longer than the key file's slot count (from the record on) and
// rebuilds the keys; the meta page may then go through the key file's view
// (a half written one sends that open to the rebuild as well).
namespace {

// One operation's commit in sync mode, step by step; Undo puts back what a
// failed step may have left.
class SyncCommit {
 public:
  SyncCommit(FileState& f, const std::vector<Write>& writes) : f_(f), writes_(writes) {
    for (const auto& w : writes) {
      if (w.off < f.end_of(w.file)) overwrite_ = true;
      if (w.file == kData) {
        data_start_ = std::min(data_start_, w.off);
        data_end_ = std::max(data_end_, w.off + w.bytes.size());
      }
    }
    unmarked_ = f.held && !overwrite_;
  }
  // The key file marked busy (synced when it was clean: in use from now on).
  // The mark comes before the journal: a journal is only ever found beside
  // a mark that asks for it to be looked at.
  Status Mark() {
    const bool was_clean = f_.disk_state != kKeysInUse && f_.disk_state != kKeysWriting;
    if (unmarked_ && !was_clean) return Status::OK();
    meta_ = f_.meta_before;
    return SetMark(unmarked_ ? kKeysWriting : kKeysBusy, was_clean);
  }
  // The journal, held in memory in any case (it cuts an addition's files
  // back on failure), on disk and synced when the operation overwrites.
  Status WriteJournal() {
    if (!overwrite_) {
      AdditionJournal();
      return Status::OK();
    }
    Status s = f_.BuildJournal(writes_, journal_);
    if (s.ok()) s = f_.OpenJournal();
    if (s.ok()) s = f_.io->WriteAt(f_.journal_fd, journal_.data(), journal_.size(), 0, f_.paths.journal);
    if (s.ok()) s = f_.io->Sync(f_.journal_fd, f_.paths.journal);
    return s;
  }
  // The records on disk, the record last: its slot makes the addition. An
  // addition at the end of a file held open writes over zeros written
  // ahead (zero_tail.cc), or, where there is no room for them, appends.
  // The memo frame and the check are synced before the record is written:
  // the system writes a file's pages back when it likes, so a power loss
  // during their sync could otherwise find the record on the disk without
  // them (damage, where the key file does not count the slot).
  Status WriteRecords() {
    Status s;
    if (unmarked_ && data_end_ > 0 && !f_.ZeroAhead(data_end_).ok()) s = f_.CutToEnd();
    if (s.ok()) s = Apply(false);
    if (s.ok() && f_.memo_fd >= 0) s = f_.io->Sync(f_.memo_fd, f_.paths.memo);
    if (s.ok() && f_.check_fd >= 0) s = f_.io->Sync(f_.check_fd, f_.paths.tags);
    if (s.ok()) s = Apply(true);
    // An addition at the end of a file held open: its record is on its
    // way to the disk while its key pages are written, and synced after
    // them. A kill finds the record in the system all the same (it was
    // written first), and a power loss finds the key file marked being
    // written or in use from the boot before (never clean until Close), so
    // the next open rebuilds the keys whatever of them reached the disk.
    sync_after_keys_ = unmarked_ && data_end_ > 0 && f_.disk_state != kKeysBusy;
    if (s.ok() && sync_after_keys_) {
      f_.io->StartWriteback(f_.data_fd, data_start_, data_end_ - data_start_);
      return s;
    }
    if (s.ok()) s = f_.io->Sync(f_.data_fd, f_.paths.data);
    if (s.ok() && f_.disk_state == kKeysBusy) s = SetMark(kKeysWriting, false);
    if (s.ok() && overwrite_) s = f_.ClearJournal(true);
    return s;
  }
  // The record's sync, where it comes after the keys.
  Status SyncRecords() { return sync_after_keys_ ? f_.io->Sync(f_.data_fd, f_.paths.data) : Status::OK(); }
  // The key pages changed in the cache, then the meta page in use.
  Status WriteKeys(uint64_t new_slots, uint64_t new_live) {
    old_slots_ = f_.slot_count;
    old_live_ = f_.live_count;
    f_.slot_count = new_slots;
    f_.live_count = new_live;
    ++f_.generation;
    keys_touched_ = true;
    Status s = f_.pager->Flush();
    if (s.ok()) s = f_.WriteMeta(kKeysInUse, f_.held);
    return s;
  }
  // The originals back (from memory), the cache forgotten. Once key pages
  // may have been written the key file stays marked as being written, or
  // counts fewer slots than the data file holds: the next open rebuilds it
  // (from the records as they were). Returns what kept it from putting
  // everything back (the journal not cleared, among others): the file is
  // then broken and the next open finishes the undo.
  Status Undo() {
    if (keys_touched_) {
      f_.slot_count = old_slots_;
      f_.live_count = old_live_;
      --f_.generation;
    }
    f_.pager->DropAll();
    ++f_.tree_version;
    f_.zeroed_to = 0;  // the journal cuts the files back to their ends
    if (keys_touched_ && f_.disk_state != kKeysWriting) {
      // Key pages may be half written and nothing says so: the mark now, or
      // else the record is left to tell the next open (the data file then
      // holds more slots than the key file counts).
      f_.broken = true;
      meta_ = f_.meta_before;
      if (Status m = SetMark(kKeysWriting, false); !m.ok()) return m;
    }
    // A failed write may have left any of it.
    Status r = journal_.empty() ? Status::OK() : f_.ApplyJournal(journal_);
    if (r.ok() && overwrite_ && f_.journal_fd >= 0) r = f_.ClearJournal(true);
    if (r.ok() && marked_ && !keys_touched_) r = SetMark(kKeysInUse, false);
    if (!r.ok() || keys_touched_) f_.broken = true;  // a journal left is rolled back by the next open
    if (!f_.broken && !(r = f_.ReloadMeta()).ok()) f_.broken = true;
    return r;
  }

 private:
  // The meta page as it was before the operation, in `state` (the key file
  // then synced when `sync`).
  Status SetMark(uint8_t state, bool sync) {
    MetaPage::SetState(meta_.data(), state, f_.io->BootId());
    marked_ = true;  // a failed write may have left it
    f_.disk_state = state;
    Status s = f_.pager->WritePage(0, meta_.data());
    if (s.ok() && sync) s = f_.io->Sync(f_.key_fd, f_.paths.keys);
    if (s.ok()) f_.wrote_keys = true;
    return s;
  }
  // The operation's writes to the data file, or to the others.
  Status Apply(bool data) {
    for (const auto& w : writes_) {
      if ((w.file == kData) != data) continue;
      Status s = f_.io->WriteAt(f_.FdOf(w.file), w.bytes.data(), w.bytes.size(), w.off, f_.PathOf(w.file));
      if (!s.ok()) return s;
    }
    return Status::OK();
  }
  // An addition at the end overwrites nothing: its journal only tells the
  // sizes the files are cut back to, which the slot count gives.
  void AdditionJournal() {
    JournalHeader h;
    h.file_id = f_.hdr.file_id;
    for (FileId id : {kData, kMemo, kTags}) h.sizes[id] = f_.end_of(id);
    h.sizes[kKeys] = std::numeric_limits<uint64_t>::max();  // not written before the records are
    journal_.assign(JournalHeader::kEncodedLength, 0);
    h.size = journal_.size();
    h.EncodeTo(journal_.data());
    JournalHeader::Seal(journal_);
  }

  FileState& f_;
  const std::vector<Write>& writes_;
  bool overwrite_ = false, unmarked_ = false, marked_ = false, keys_touched_ = false, sync_after_keys_ = false;
  std::vector<uint8_t> journal_, meta_;
  uint64_t old_slots_ = 0, old_live_ = 0;
  uint64_t data_start_ = std::numeric_limits<uint64_t>::max();  // where they begin
  uint64_t data_end_ = 0;  // where the operation's data writes end
};

}  // namespace

void FileState::KeepMeta() {
  meta_before.resize(kPageSize);
  EncodeMeta(meta_before.data(), disk_state);
}

Status FileState::CommitSync(const std::vector<Write>& writes, uint64_t new_slots, uint64_t new_live) {
  SyncCommit commit(*this, writes);
  Status s = commit.Mark();
  if (s.ok()) s = commit.WriteJournal();
  if (s.ok()) s = commit.WriteRecords();
  if (s.ok()) s = commit.WriteKeys(new_slots, new_live);
  if (s.ok()) s = commit.SyncRecords();
  if (s.ok()) return s;
  const Status undone = commit.Undo();
  return undone.ok() ? s : NotUndone(Name(final_paths.data), s, undone);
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
  if (s.ok()) s = BuildJournal(writes, j);
  if (s.ok()) s = io->WriteAt(journal_fd, j.data(), j.size(), 0, paths.journal);
  if (!s.ok()) return s;
  s = ApplyWrites(writes);
  if (!s.ok()) {
    // A journal left behind would be applied over later operations (its
    // sizes cut off what they add): a file that cannot clear it takes no
    // more changes, and the failure is the caller's.
    Status r = ApplyJournal(j);
    if (r.ok()) r = ClearJournal(false);
    return r.ok() ? s : Break(NotUndone(Name(final_paths.data), s, r));
  }
  return ClearJournal(false);
}

// Batch mode and create: the records added so far start on their way to
// the disk every few MiB, a little behind the end (the page being filled is
// left alone), so that the sync at close has little left to write. Only a
// hint: nothing waits for it, and the close still syncs everything.
void FileState::StartWriteback() {
  constexpr uint64_t kStep = uint64_t{8} << 20, kLag = uint64_t{1} << 20;
  const uint64_t end = slot_off(slot_count);
  if (end < written_back + kStep + kLag) return;
  const uint64_t to = (end - kLag) & ~uint64_t{4095};  // whole pages of the system
  io->StartWriteback(data_fd, written_back, to - written_back);
  written_back = to;
}

// Batch mode and create append a slot through the data file's window.
Status FileState::ApplyWrites(const std::vector<Write>& writes) {
  for (const auto& w : writes) {
    Status s = w.file == kData && !sync_mode() && w.off >= end_of(kData)
                   ? AppendData(w.bytes.data(), w.bytes.size(), w.off)
                   : io->WriteAt(FdOf(w.file), w.bytes.data(), w.bytes.size(), w.off, PathOf(w.file));
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// Before an operation (unless the lock is held for the whole open): roll
// back what a dead writer left, and forget the cache if another process
// has changed the file.
Status FileState::RefreshNow(Lock& lock, bool exclusive) {
  // The generation and the key file's state first: unchanged means nothing
  // to do. (Under our lock no writer is half way; a dead one left its mark,
  // and a journal is only ever left beside one.)
  uint8_t head[MetaPage::kSummaryLength];
  size_t got = 0;
  if (io->ReadAt(key_fd, head, sizeof head, 0, &got, paths.keys).ok() && got == sizeof head) {
    MetaPage summary;
    MetaPage::DecodeSummary(head, summary);
    if (summary.generation == generation && KeysUsable(summary) && summary.file_id == hdr.file_id) {
      disk_state = summary.state;
      return Status::OK();
    }
  }
  if (io->PathSize(paths.journal) > 0) {
    if (!exclusive) lock.Upgrade();
    Status s = Recover();
    if (!s.ok()) return s;
  }
  std::vector<uint8_t> page(kPageSize);
  Status s = pager->ReadPage(0, page.data());
  MetaPage m;
  if (s.ok()) s = DecodeMeta(page.data(), io->Size(key_fd), m);
  if (s.ok() && CanRepair(m)) {
    // Under the exclusive lock, and as things are then (the lock may have
    // been let go while it was taken).
    if (!exclusive) lock.Upgrade();
    s = Recover();
    if (s.ok()) s = pager->ReadPage(0, page.data());
    if (s.ok()) s = DecodeMeta(page.data(), io->Size(key_fd), m);
    if (s.ok() && CanRepair(m) && (s = RepairCutShort(m)).ok()) m.state = kKeysInUse;
  }
  if (!s.ok() || !KeysUsable(m)) {
    // A rebuild by another program marks the key file it replaces: the
    // one now at the name is used when it is in step.
    if (!exclusive) lock.Upgrade();
    if (OpenKeysAgain().ok()) return Status::OK();
    state = kNeedRebuild;
    return MustRebuild(Name(paths.data), !s.ok()                    ? s.text()
                                         : m.state == kKeysUnclean ? "changed in batch mode by another program"
                                                                   : KeysUnusableWhy(m.state));
  }
  if (m.generation != generation) {
    pager->DropAll();
    ++tree_version;
    TakeMeta(m);
  }
  disk_state = m.state;
  return Status::OK();
}

// ---- key entries of a record ------------------------------------------------------

void FileState::Entries(std::span<const uint8_t> rec, uint32_t slot, KeyEntries& out) const {
  out.value.resize(plans.size());
  out.in.resize(plans.size());
  for (size_t k = 0; k < plans.size(); ++k) {
    out.value[k].resize(plans[k].EntrySize());
    out.in[k] = EntryOf(k, rec, slot, out.value[k].data());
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
Status FileState::Matches(size_t k, std::span<const uint8_t> rec, const uint8_t* entry) {
  const KeyPlan& plan = plans[k];
  uint8_t small[64];
  uint8_t* mine = small;
  if (plan.length > sizeof small) {
    if (read_match.size() < plan.length) read_match.resize(plan.length);
    mine = read_match.data();
  }
  if (EncodeKey(plan, rec, mine) && coded::Compare(mine, entry, plan.length) == 0) return Status::OK();
  return MustRebuild(Name(final_paths.data), std::string(decl.keys[k].name) + " disagrees with a record");
}

Status FileState::Duplicate(size_t k) const {
  return Status(kDuplicate, "Duplicate key: " + std::string(decl.keys[k].name) + " already holds this value");
}
// The slot for an addition: the first free one where the file reclaims,
// else a new one at the end. kNoSpace when there is none.
Status FileState::PickSlot(uint64_t* slot, bool* reuse) {
  *slot = slot_count;
  *reuse = false;
  if (decl.has(kFileReclaim) && no_free_slot_at != tree_version) {
    TreePos pos;
    uint8_t fe[4];
    Status s = trees->First(free_tree, &pos);
    if (s.ok() && pos.valid) s = trees->Read(free_tree, pos, fe);
    if (!s.ok()) return s;
    if (pos.valid) {
      *slot = GetBE32(fe);
      *reuse = true;
    } else {
      no_free_slot_at = tree_version;
    }
  }
  if (*slot >= std::numeric_limits<uint32_t>::max())
    return Status(kNoSpace, std::string(decl.file_name) + " holds as many records as it can");
  return Status::OK();
}

// An addition's key entries, the unique keys first. In sync mode each is
// searched and entered in one descent; a duplicate takes back what was
// entered and sets *dup_key. In batch mode and while creating, every unique
// value is checked before any entry is held back, so a duplicate leaves
// nothing to take back. A reused slot leaves the free-slot tree.
Status FileState::EnterKeys(const KeyEntries& mine, uint32_t slot, bool reuse, int* dup_key) {
  if (!sync_mode()) return HoldBackKeys(mine, slot, reuse, dup_key);
  Status t;
  size_t entered = 0;
  bool found;
  for (size_t k = 0; k < mine.value.size(); ++k) {
    if (!plans[k].unique || !mine.in[k]) continue;
    bool dup = false;
    if (!(t = trees->InsertUnique(int(k), mine.value[k].data(), plans[k].length, &dup)).ok()) return t;
    if (dup) {
      *dup_key = int(k);
      for (size_t j = 0; j < k && t.ok(); ++j)
        if (plans[j].unique && mine.in[j] && entered-- > 0) t = trees->Erase(int(j), mine.value[j].data(), &found);
      return t;
    }
    ++entered;
  }
  uint8_t fe[4];
  PutBE32(fe, slot);
  if (reuse && !(t = trees->Erase(free_tree, fe, &found)).ok()) return t;
  for (size_t k = 0; k < mine.value.size() && t.ok(); ++k) {
    if (plans[k].unique || !mine.in[k]) continue;
    t = trees->Insert(int(k), mine.value[k].data());
  }
  return t;
}

Status FileState::HoldBackKeys(const KeyEntries& mine, uint32_t slot, bool reuse, int* dup_key) {
  // The worker's failure is this addition's.
  if (flight_failed.load(std::memory_order_acquire)) return Settle();
  Status t;
  PrepareHeld(mine);
  for (size_t k = 0; k < mine.value.size(); ++k) {
    if (!plans[k].unique || !mine.in[k]) continue;
    bool taken = false;
    if (!(t = TakenByAdd(k, mine.value[k].data(), &taken)).ok()) return t;
    if (taken) {
      *dup_key = int(k);
      return t;
    }
  }
  bool found;
  uint8_t fe[4];
  PutBE32(fe, slot);
  if (reuse && !(t = trees->Erase(free_tree, fe, &found)).ok()) return t;
  for (size_t k = 0; k < mine.value.size() && t.ok(); ++k)
    if (mine.in[k]) t = HoldBack(int(k), mine.value[k].data());
  return t;
}

// Whether the current record may be changed or deleted: kNotOpen,
// kRebuildKeys, kNoRecord.
Status FileState::Changeable(const char* what) const {
  Status s = Writable();
  if (s.ok() && current < 0) return Status(kNoRecord, std::string("no current record to ") + what);
  return s;
}

// The current record as this handle now knows it: its record then its memo.
void FileState::HoldImage(std::span<const uint8_t> rec, std::span<const uint8_t> memo) {
  current_image.assign(rec.begin(), rec.end());
  current_image.insert(current_image.end(), memo.begin(), memo.end());
  current_from = 0;
}

// Under the exclusive lock: others' changes picked up, the current record
// as it is stored in `old`. Another program may have changed or deleted it
// since this handle read it; writing over it would lose that change without
// a word: kChanged. kRebuildKeys, kDamaged.
Status FileState::ReadCurrent(Lock& lock, std::vector<uint8_t>& old) {
  Status s = Refresh(lock, true);
  if (!s.ok()) return s;
  std::vector<uint8_t> memo;
  s = ReadSlot(uint64_t(current), old, decl.memo ? &memo : nullptr);
  const std::string name(decl.file_name);
  if (s.code() == kNoRecord)
    return Status(kChanged, "The record of " + name + " was deleted by another user since it was read");
  if (!s.ok()) return s;
  const size_t n = old.size();
  const auto image = current_image.begin() + long(std::min(current_from, current_image.size()));
  if (size_t(current_image.end() - image) != n + memo.size() || !std::equal(old.begin(), old.end(), image) ||
      !std::equal(memo.begin(), memo.end(), image + long(n)))
    return Status(kChanged, "The record of " + name + " was changed by another user since it was read");
  return s;
}

}  // namespace files

using namespace files;

// ---- DataFile ------------------------------------------------------------------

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

Status DataFile::Add() {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  uint64_t slot = 0;
  bool reuse = false;
  if (!(s = f.PickSlot(&slot, &reuse)).ok()) return Remember(s);
  KeyEntries& mine = f.scratch_entries;
  f.Entries(record_.bytes(), uint32_t(slot), mine);
  int dup_key = -1;
  const uint64_t slots = reuse ? f.slot_count : f.slot_count + 1;
  const uint64_t version_before = f.tree_version++;
  std::vector<Write>& writes = f.scratch_writes;
  if (f.sync_mode()) {
    // Nothing reaches the disk before the commit: a failure forgets the cache.
    f.KeepMeta();
    s = f.EnterKeys(mine, uint32_t(slot), reuse, &dup_key);
    if (s.ok() && dup_key < 0) s = f.SealWrites(uint32_t(slot), record_.bytes(), memo_, writes);
    if (!s.ok() || dup_key >= 0) {
      f.pager->DropAll();
      (void)f.ReloadMeta();
      return Remember(s.ok() ? f.Duplicate(size_t(dup_key)) : s);
    }
    if (!(s = f.CommitSync(writes, slots, f.live_count + 1)).ok()) return Remember(s);
  } else {
    // The space first: a full disk refuses the addition before its keys are touched.
    if (!reuse && !(s = f.MakeRoom(f.slot_off(slot), f.slot_size())).ok()) return Remember(s);
    if (!(s = f.EnterKeys(mine, uint32_t(slot), reuse, &dup_key)).ok()) return Remember(f.Break(s));
    if (dup_key >= 0) return Remember(f.Duplicate(size_t(dup_key)));
    if (!(s = f.SealWrites(uint32_t(slot), record_.bytes(), memo_, writes)).ok()) return Remember(f.Break(s));
    // The keys already name the record: if it cannot be written they must be rebuilt.
    if (!(s = f.CommitWrites(writes)).ok()) return Remember(f.Break(s));
    f.slot_count = slots;
    f.live_count++;
    if (!reuse) f.StartWriteback();
  }
  // The trees changed by this addition alone: a free-slot tree found empty stays so.
  if (f.no_free_slot_at == version_before) f.no_free_slot_at = f.tree_version;
  f.current = int64_t(slot);
  f.HoldImage(record_.bytes(), memo_);
  return Remember(Status::OK());
}

Status DataFile::Put() {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  Status s = f.Changeable("change");
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, true);
  std::vector<uint8_t> old;
  if (!(s = f.ReadCurrent(lock, old)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  KeyEntries before, after;
  f.Entries(old, slot, before);
  f.Entries(record_.bytes(), slot, after);
  // The unique values held back go in first: the check below reads the trees.
  // The change enters its values past the filters of values entered.
  if (!(s = f.EnterHeldBack()).ok()) return Remember(s);
  f.ForgetFilters();
  for (size_t k = 0; k < f.plans.size(); ++k) {
    if (!f.plans[k].unique || !after.in[k]) continue;
    if (before.in[k] && before.value[k] == after.value[k]) continue;
    bool taken;
    if (!(s = f.Taken(k, after.value[k].data(), slot, &taken)).ok()) return Remember(s);
    if (taken) return Remember(f.Duplicate(k));
  }
  std::vector<Write> writes;
  if (!(s = f.SealWrites(slot, record_.bytes(), memo_, writes)).ok()) return Remember(s);
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k) {
      if (before.in[k] == after.in[k] && before.value[k] == after.value[k]) continue;
      if (before.in[k] && !(t = f.trees->Erase(int(k), before.value[k].data(), &found)).ok()) return t;
      if (after.in[k] && !(t = f.trees->Insert(int(k), after.value[k].data())).ok()) return t;
    }
    return t;
  };
  if (!(s = f.CommitChange(writes, f.live_count, tree_work)).ok()) return Remember(s);
  f.HoldImage(record_.bytes(), memo_);
  return Remember(s);
}

Status DataFile::Delete() {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  Status s = f.Changeable("delete");
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, true);
  std::vector<uint8_t> old;
  if (!(s = f.ReadCurrent(lock, old)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  KeyEntries before;
  f.Entries(old, slot, before);
  std::vector<Write> writes;
  if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), f.FreeFrame(slot, f.memo_size())});
  if (f.crypt) writes.push_back({kTags, f.tag_off(slot), std::vector<uint8_t>(kTagSize, 0)});
  writes.push_back({kData, f.slot_off(slot), f.FreeFrame(slot, decl_.record_size)});
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k)
      if (before.in[k] && !(t = f.trees->Erase(int(k), before.value[k].data(), &found)).ok()) return t;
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
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  if (Status t = f.Readable(); !t.ok()) return Remember(std::move(t));
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  const KeyPlan& plan = f.plans[key];
  std::vector<uint8_t>& probe = f.read_probe;
  std::vector<uint8_t>& got = f.read_entry;
  if (probe.size() != plan.EntrySize()) probe.resize(plan.EntrySize());
  if (got.size() != plan.EntrySize()) got.resize(plan.EntrySize());
  std::memset(probe.data() + plan.length, 0, plan.EntrySize() - plan.length);  // the key's first entry
  auto not_found = [&](const char* why) {
    return Remember(Status(kNoRecord, "No record found by " + std::string(decl_.keys[key].name) + why));
  };
  if (!EncodeKey(plan, record_.bytes(), probe.data())) return not_found(" (the key is blank)");
  FileState::Lock lock(&f, false);
  if (Status t = f.Refresh(lock, false); !t.ok()) return Remember(std::move(t));
  if (Status t = f.EnterHeldBack(key); !t.ok()) return Remember(std::move(t));
  TreePos pos;
  bool have = false;
  if (Status t = f.trees->Seek(key, probe.data(), &pos, got.data(), &have); !t.ok()) return Remember(std::move(t));
  if (pos.valid && !have) {
    if (Status t = f.trees->Read(key, pos, got.data()); !t.ok()) return Remember(std::move(t));
  }
  if (!pos.valid || coded::Compare(got.data(), probe.data(), plan.length) != 0) return not_found("");
  uint32_t slot = GetBE32(got.data() + plan.length);
  std::span<const uint8_t> rec, memo;
  if (Status t = f.ReadSlotView(slot, &rec, &memo); !t.ok())
    return Remember(t.code() == kNoRecord ? MustRebuild(decl_.file_name, "a key names a deleted record") : std::move(t));
  // The entry was encoded from the buffer's key fields: a record holding
  // the same bytes there carries it (else it is encoded and compared).
  if (!f.SameKeyFields(size_t(key), rec.data(), record_.bytes().data()))
    if (Status t = f.Matches(size_t(key), rec, got.data()); !t.ok()) return Remember(std::move(t));
  TakeRecord(rec, memo);
  f.current = slot;
  f.HoldRead(rec, memo);
  f.cursor.key = key;
  f.cursor.mode = FileState::kAfter;
  f.cursor.entry.swap(got);  // the entry read; the next get writes over the other
  f.cursor.pos = pos;
  f.cursor.tree_version = f.tree_version;
  return Remember(Status::OK());
}

Status DataFile::GetSlot(uint64_t slot) {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  FileState::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return Remember(s);
  std::span<const uint8_t> rec, memo;
  if (!(s = f.ReadSlotView(slot, &rec, &memo)).ok()) return Remember(s);
  TakeRecord(rec, memo);
  f.current = int64_t(slot);
  f.HoldRead(rec, memo);
  return Remember(Status::OK());
}

Status DataFile::Set(int key) {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  f.cursor.key = key;
  f.cursor.mode = FileState::kEnds;
  return Remember(Status::OK());
}

Status DataFile::SetFromBuffer(int key) {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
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

// Where the next (dir 1) or previous (dir -1) entry of the cursor's key is:
// from the position last read while the trees are unchanged, else sought
// again from the entry last read (or the probe).
static Status Position(FileState& f, int dir, TreePos* pos) {
  const int k = f.cursor.key;
  const FileState::Cursor& c = f.cursor;
  if (c.mode == FileState::kEnds) return dir > 0 ? f.trees->First(k, pos) : f.trees->Last(k, pos);
  if (c.mode == FileState::kAfter && c.tree_version == f.tree_version && c.pos.valid) {
    *pos = c.pos;
    return f.trees->Step(k, pos, dir);
  }
  Status s = f.trees->Seek(k, c.entry.data(), pos);
  if (!s.ok()) return s;
  bool at_it = false;
  if (pos->valid && c.mode == FileState::kAfter) {
    std::vector<uint8_t> got(f.plans[k].EntrySize());
    if (!(s = f.trees->Read(k, *pos, got.data())).ok()) return s;
    at_it = got == c.entry;
  }
  if (dir > 0) return at_it ? f.trees->Step(k, pos, 1) : s;
  return pos->valid ? f.trees->Step(k, pos, -1) : f.trees->Last(k, pos);
}

Status DataFile::SetFromCurrent(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  FileState& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  if (f.current < 0) return Remember(Status(kNoRecord, "no current record to read on from"));
  const KeyPlan& plan = f.plans[key];
  std::vector<uint8_t> entry(plan.EntrySize(), 0);
  if (!EncodeKey(plan, record_.bytes(), entry.data()))
    return Remember(Status(kNoRecord, "the current record is not in " + std::string(decl_.keys[key].name) + " (its key is blank)"));
  // The entry of exactly this record: its key value, then its slot.
  PutBE32(entry.data() + plan.length, uint32_t(f.current));
  f.cursor.key = key;
  f.cursor.mode = FileState::kAfter;
  f.cursor.entry = std::move(entry);
  f.cursor.pos = TreePos{};  // found again by the entry at the next step
  return Remember(Status::OK());
}

// Reads the next (dir 1) or previous (dir -1) record in the cursor's key
// order: *rec and *memo view it in the handle's read buffers.
static Status Step(FileState& f, int dir, std::span<const uint8_t>* rec, std::span<const uint8_t>* memo) {
  Status s = f.Readable();
  if (!s.ok()) return s;
  if (f.cursor.mode == FileState::kNone || f.cursor.key < 0)
    return Status(kNoRecord, "no key's order is set for reading");
  const int k = f.cursor.key;
  FileState::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return s;
  if (!(s = f.EnterHeldBack(k)).ok()) return s;
  TreePos pos;
  if (!(s = Position(f, dir, &pos)).ok()) return s;
  if (!pos.valid) return Status(kNoRecord, "the end of " + std::string(f.decl.keys[k].name) + " order");
  std::vector<uint8_t>& got = f.read_entry;
  got.resize(f.plans[k].EntrySize());
  if (!(s = f.trees->Read(k, pos, got.data())).ok()) return s;
  uint32_t slot = GetBE32(got.data() + f.plans[k].length);
  s = f.ReadSlotView(slot, rec, memo);
  f.cursor.mode = FileState::kAfter;
  f.cursor.entry.assign(got.begin(), got.end());
  f.cursor.pos = pos;
  f.cursor.tree_version = f.tree_version;
  if (s.code() == kNoRecord) return MustRebuild(f.decl.file_name, "a key names a deleted record");
  if (!s.ok()) return s;
  if (!(s = f.Matches(size_t(k), *rec, got.data())).ok()) return s;
  f.current = slot;
  f.HoldRead(*rec, *memo);
  return Status::OK();
}

Status DataFile::Next() {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  std::span<const uint8_t> rec, memo;
  Status s = Step(*impl_, 1, &rec, &memo);
  if (s.ok()) TakeRecord(rec, memo);
  return Remember(s);
}

Status DataFile::Previous() {
  if (!impl_) return Remember(NotOpen(decl_.file_name));
  std::span<const uint8_t> rec, memo;
  Status s = Step(*impl_, -1, &rec, &memo);
  if (s.ok()) TakeRecord(rec, memo);
  return Remember(s);
}


}  // namespace kova
