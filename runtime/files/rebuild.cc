// Rebuilding the keys from the records, in named steps: the slots are read
// and checked in one pass (collect), each tree's entries kept in memory or,
// past its share of the budget, spilled in sorted runs to a work file and
// merged, the trees built bottom up into a new key file, the record checks
// written anew where they were lost, and the new key file put in place of
// the old.
#include "runtime/files/recfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/files/file_state.h"
#include "runtime/files/merger.h"

namespace kova {

using namespace files;

namespace {

// The new key file's pages, sealed and written in order in batches.
class PageWriter {
 public:
  PageWriter(Io& io, Pager& pager, int fd, const std::filesystem::path& path)
      : io_(io), pager_(pager), fd_(fd), path_(path) {}
  // Takes page `pno`, which must follow the last one taken.
  Status Emit(uint32_t pno, const uint8_t* plain) {
    if (pno != first_ + out_.size() / kPageSize) return Status(kIo, "pages out of order");
    size_t at = out_.size();
    out_.resize(at + kPageSize);
    Status s = pager_.Seal(pno, plain, &out_[at]);
    if (s.ok() && out_.size() >= 256 * kPageSize) s = Flush();
    return s;
  }
  Status Flush() {
    Status s = io_.WriteAt(fd_, out_.data(), out_.size(), uint64_t(first_) * kPageSize, path_);
    first_ += uint32_t(out_.size() / kPageSize);
    out_.clear();
    return s;
  }

 private:
  Io& io_;
  Pager& pager_;
  int fd_;
  const std::filesystem::path& path_;
  std::vector<uint8_t> out_;
  uint32_t first_ = 1;
};

class KeyRebuild {
 public:
  explicit KeyRebuild(FileState& f)
      : f_(f), name_(Name(f.paths.data)), work_(WithSuffix(f.paths.keys, ".sort")),
        new_keys_(WithSuffix(f.paths.keys, ".new")), bufs_(f.tree_count), caps_(f.tree_count),
        runs_(f.tree_count) {}
  ~KeyRebuild() {
    f_.io->Close(old_keys_fd_);
    if (work_fd_ >= 0) {
      f_.io->Close(work_fd_);
      f_.io->Remove(work_);
    }
  }
  Status Run();

 private:
  Status CutPartialSlot();
  Status DropNeverWritten();
  void Share();
  Status Collect();
  Status CollectSlot(uint32_t slot, const uint8_t* img);
  Status Add(int t, const uint8_t* entry);
  Status Spill(int t);
  Status BuildTree(int t, PageWriter& out, uint32_t* next_page);
  Status WriteFreshChecks();
  Status PutKeysInPlace(int new_keys_fd, uint32_t pages);
  void MarkReplaced();
  Status Outcome() const;

  FileState& f_;
  const std::string name_;
  const std::filesystem::path work_, new_keys_;
  uint64_t n_ = 0;  // slots
  uint64_t known_ = 0;  // slots known to have been written (the key file's count)
  size_t budget_ = 0;
  std::vector<std::vector<uint8_t>> bufs_;  // per tree: entries not spilled
  std::vector<size_t> caps_;                // per tree: its share of the budget, in bytes
  std::vector<std::vector<SortedRun>> runs_;  // per tree: in the work file
  std::vector<uint8_t> fresh_tags_;  // the check file made anew (tags_lost)
  uint64_t live_ = 0, damaged_ = 0, dups_ = 0;
  int work_fd_ = -1;
  int old_keys_fd_ = -1;  // the key file being replaced, kept open to be marked
  uint64_t work_end_ = 0;
  std::vector<uint8_t> rec_, memo_img_;
  KeyEntries entries_;
};

// A partial slot at the end is an addition that never completed, and so
// are the slots past those the keys counted that were never written;
// memo and check entries beyond the last slot belong to none.
Status KeyRebuild::CutPartialSlot() {
  const uint64_t start = f_.hdr.SlotsStart(), ss = f_.slot_size();
  const uint64_t size = f_.io->Size(f_.data_fd);
  n_ = size > start ? (size - start) / ss : 0;
  Status s = DropNeverWritten();
  if (!s.ok()) return s;
  if (size != start + n_ * ss && !(s = f_.io->Truncate(f_.data_fd, start + n_ * ss, "cannot cut", f_.paths.data)).ok())
    return s;
  if (n_ >= std::numeric_limits<uint32_t>::max()) return Status(kDamaged, name_ + " is too large");
  if (f_.decl.memo && f_.io->Size(f_.memo_fd) > f_.memo_off(n_) &&
      !(s = f_.io->Truncate(f_.memo_fd, f_.memo_off(n_), "cannot cut", f_.paths.memo)).ok())
    return s;
  if (f_.crypt && f_.io->Size(f_.check_fd) > f_.tag_off(n_) &&
      !(s = f_.io->Truncate(f_.check_fd, f_.tag_off(n_), "cannot cut", f_.paths.tags)).ok())
    return s;
  return s;
}

// The space a batch reserved ahead of its additions and never used is all
// zeros; before it, the addition in flight when the batch ended may have
// all but its state byte (written last). Such slots at the end, past those
// the key file counted, are dropped; a zero slot anywhere else is damage.
Status KeyRebuild::DropNeverWritten() {
  const size_t ss = f_.slot_size();
  const uint64_t chunk_slots = std::max<uint64_t>(1, (uint64_t{1} << 20) / ss);
  std::vector<uint8_t> chunk;
  // The last slot alone first: in a file closed as it should be it was written.
  for (uint64_t count = 1; n_ > known_; count = chunk_slots) {
    count = std::min(count, n_ - known_);
    chunk.resize(size_t(count) * ss);
    size_t got = 0;
    Status s = f_.io->ReadAt(f_.data_fd, chunk.data(), chunk.size(), f_.slot_off(n_ - count), &got, f_.paths.data);
    if (!s.ok()) return s;
    if (got != chunk.size()) return Status(kIo, "cannot read " + name_);
    for (uint64_t i = count; i-- > 0;) {
      const uint8_t* slot = &chunk[size_t(i) * ss];
      if (slot[0] != 0) return s;
      --n_;
      if (std::memcmp(slot, slot + 1, ss - 1) != 0) return s;  // the one in flight
    }
  }
  return Status::OK();
}

Status KeyRebuild::Spill(int t) {
  const size_t es = f_.entry_sizes[t];
  if (bufs_[t].empty()) return Status::OK();
  SortEntries(bufs_[t], es);
  if (work_fd_ < 0) {
    Status o = f_.io->Open(work_, OpenMode::kCreatePrivate, &work_fd_);
    if (!o.ok()) return o;
  }
  Status w = f_.io->WriteAt(work_fd_, bufs_[t].data(), bufs_[t].size(), work_end_, work_);
  runs_[t].push_back({work_end_, bufs_[t].size() / es});
  work_end_ += bufs_[t].size();
  bufs_[t].clear();
  return w;
}

Status KeyRebuild::Add(int t, const uint8_t* entry) {
  const size_t es = f_.entry_sizes[t];
  if (bufs_[t].size() + es > caps_[t] && !bufs_[t].empty()) {
    Status s = Spill(t);
    if (!s.ok()) return s;
  }
  bufs_[t].insert(bufs_[t].end(), entry, entry + es);
  return Status::OK();
}

// Each tree's share of the budget, by its entries' size: when every entry
// fits, exactly what it needs (so nothing is spilled); otherwise in
// proportion, each buffer taken whole at once so that none grows by copying.
void KeyRebuild::Share() {
  size_t per_record = 0;
  for (uint16_t es : f_.entry_sizes) per_record += es;
  const bool fits = n_ * per_record <= budget_;
  for (int t = 0; t < f_.tree_count; ++t) {
    const size_t es = f_.entry_sizes[t];
    caps_[t] = fits ? size_t(n_) * es : std::max(es, budget_ / per_record * es);
    bufs_[t].reserve(caps_[t]);
  }
}

// One slot: a free one goes to the free-slot tree, a live one that passes
// its checks gives its key entries.
Status KeyRebuild::CollectSlot(uint32_t slot, const uint8_t* img) {
  const size_t rs = f_.decl.record_size;
  Status s;
  auto st = f_.Classify(slot, img, rs);
  if (st == FileState::kFree) {
    if (!f_.decl.has(kFileReclaim)) return s;
    uint8_t fe[4];
    PutBE32(fe, slot);
    return Add(f_.free_tree, fe);
  }
  bool ok = st == FileState::kLive;
  if (ok && f_.decl.memo && !(s = f_.ReadMemoFrame(slot, img, memo_img_, &ok)).ok()) return s;
  if (ok && f_.crypt && f_.tags_lost) {
    // Nothing to check against: the checks are made anew.
    uint8_t* t = &fresh_tags_[f_.tag_off(slot)];
    std::memcpy(t, img + 1, 4);
    f_.RecordTag(slot, img, memo_img_, t + 4);
  } else if (ok && f_.crypt && !(s = f_.CheckTag(slot, img, memo_img_, &ok)).ok()) {
    return s;
  }
  if (!ok) {
    ++damaged_;
    return s;
  }
  ++live_;
  std::memcpy(rec_.data(), img + kFrameSize, rs);
  if (f_.crypt && !(s = Cipher(f_.secrets, Domain::kRecord, slot, Get32(img + 1), rec_.data(), rs)).ok()) return s;
  f_.Entries(rec_, slot, entries_);
  for (size_t k = 0; k < f_.plans.size() && s.ok(); ++k)
    if (entries_.in[k]) s = Add(int(k), entries_.value[k].data());
  return s;
}

// One pass over every slot, read in chunks of about 4 MiB (a small file in
// one); a tree that has spilled runs spills the rest too, so that only the
// trees kept whole stay in memory while the others are merged.
Status KeyRebuild::Collect() {
  const size_t ss = f_.slot_size();
  const size_t chunk_slots = size_t(std::clamp<uint64_t>(n_, 1, std::max<size_t>(1, (size_t{4} << 20) / ss)));
  std::vector<uint8_t> chunk(chunk_slots * ss);
  rec_.resize(f_.decl.record_size);
  live_ = damaged_ = 0;
  Status s;
  for (uint64_t first = 0; first < n_ && s.ok(); first += chunk_slots) {
    const size_t count = size_t(std::min<uint64_t>(chunk_slots, n_ - first));
    size_t got = 0;
    if (!(s = f_.io->ReadAt(f_.data_fd, chunk.data(), count * ss, f_.slot_off(first), &got, f_.paths.data)).ok()) return s;
    if (got != count * ss) return Status(kIo, "cannot read " + name_);
    for (size_t i = 0; i < count && s.ok(); ++i) s = CollectSlot(uint32_t(first + i), &chunk[i * ss]);
  }
  for (int t = 0; t < f_.tree_count && s.ok(); ++t)
    if (!runs_[t].empty()) s = Spill(t);
  return s;
}

// Sorts or merges tree t's entries and builds it. Two records with one
// value in a unique key: the later one is left out.
Status KeyRebuild::BuildTree(int t, PageWriter& out, uint32_t* next_page) {
  const size_t es = f_.entry_sizes[t];
  Status s;
  Trees::EntrySource source;
  size_t at = 0;
  std::unique_ptr<RunMerger> merger;
  if (runs_[t].empty()) {
    SortEntries(bufs_[t], es);
    source = [&](const uint8_t** entry) {
      *entry = at < bufs_[t].size() ? &bufs_[t][at] : nullptr;
      at += es;
      return Status::OK();
    };
  } else {
    std::vector<uint8_t>().swap(bufs_[t]);
    // The trees still in memory hold at most the budget beside it.
    merger = std::make_unique<RunMerger>(*f_.io, work_fd_, work_, es, runs_[t], budget_ / 2);
    source = [&](const uint8_t** entry) { return merger->Next(entry); };
  }
  std::vector<uint8_t> last;
  const bool unique = t < int(f_.plans.size()) && f_.plans[t].unique;
  const size_t len = unique ? f_.plans[t].length : 0;
  Trees::EntrySource deduped = [&](const uint8_t** entry) -> Status {
    for (;;) {
      Status r = source(entry);
      if (!r.ok() || !*entry || !unique) return r;
      if (last.empty() || std::memcmp(last.data(), *entry, len) != 0) {
        last.assign(*entry, *entry + es);
        return r;
      }
      ++dups_;
    }
  };
  auto emit = [&](uint32_t pno, const uint8_t* plain) { return out.Emit(pno, plain); };
  s = Trees::Build(es, deduped, next_page, &f_.roots[t], emit);
  std::vector<uint8_t>().swap(bufs_[t]);
  return s;
}

// The new check file goes in place before the keys that rely on it.
Status KeyRebuild::WriteFreshChecks() {
  CheckHeader{f_.hdr.file_id}.EncodeTo(fresh_tags_.data());
  const auto tmp = WithSuffix(f_.paths.tags, ".new");
  int fd = -1;
  Status s = f_.io->Open(tmp, OpenMode::kCreate, &fd);
  if (s.ok()) s = f_.io->WriteAt(fd, fresh_tags_.data(), fresh_tags_.size(), 0, tmp);
  if (s.ok()) s = f_.io->Sync(fd, tmp);
  if (s.ok()) s = f_.io->Rename(tmp, f_.paths.tags);
  if (s.ok()) {
    f_.io->Close(f_.check_fd);
    f_.check_fd = fd;
    f_.tags_lost = false;
  } else if (fd >= 0) {
    f_.io->Close(fd);
    f_.io->Remove(tmp);
  }
  return s;
}

// The meta page last, then the new key file is synced and renamed over the old.
Status KeyRebuild::PutKeysInPlace(int new_keys_fd, uint32_t pages) {
  f_.pager->set_page_count(pages);
  f_.slot_count = f_.meta_slots = n_;
  f_.live_count = live_;
  ++f_.generation;
  Status s = f_.WriteMeta(f_.opts.batch || f_.creating ? kKeysUnclean : kKeysClean);
  if (s.ok()) s = f_.io->Sync(new_keys_fd, new_keys_);
  if (s.ok()) MarkReplaced();
  if (s.ok()) s = f_.io->Rename(new_keys_, f_.paths.keys);
  if (!s.ok()) {
    f_.io->Remove(new_keys_);
    return s;
  }
  // A name that may not last is the rebuild's failure (a power loss could
  // bring the old keys back): this open still needs a rebuild.
  s = f_.io->SyncDir(f_.paths.keys);
  f_.MakePager(f_.opts.batch || f_.creating);
  f_.pager->set_page_count(pages);
  return s;
}

// The key file being replaced is marked as to be rebuilt, sealed as its
// pages are: another program holding it open finds the mark at its next
// operation and opens the new one (a rename does not reach a file already
// open). Before the rename, so that a rebuild stopped between the two
// leaves a rebuild to do, never keys out of date. A mark that cannot be
// made (the page unreadable) leaves the page as it is.
void KeyRebuild::MarkReplaced() {
  if (old_keys_fd_ < 0) return;
  Pager old(*f_.io, old_keys_fd_, f_.paths.keys, 0, f_.crypt ? &f_.secrets : nullptr,
            [this](uint32_t* c) { return f_.NextNonce(c); }, true);
  std::vector<uint8_t> meta(kPageSize);
  if (old.ReadPage(0, meta.data()).ok()) {
    MetaPage::SetState(meta.data(), kKeysUnclean, 0);
    (void)old.WritePage(0, meta.data());
  }
}

Status KeyRebuild::Outcome() const {
  if (!damaged_ && !dups_) return Status::OK();
  return Status(kDamaged, name_ + ": keys rebuilt; " + std::to_string(damaged_) + " damaged record(s) and " +
                              std::to_string(dups_) + " duplicate(s) of unique keys left out");
}

Status KeyRebuild::Run() {
  // Slots this handle counts, or else the key file counted at the open, were written.
  known_ = f_.state == FileState::kOpen ? f_.slot_count : f_.meta_slots;
  // Until the new keys are in place the file needs them.
  f_.trees.reset();
  f_.pager.reset();
  f_.DropHeldBack();  // made anew from the records
  f_.DropView();      // the records are read in chunks; a view is made again at the next read
  f_.zeroed_to = 0;   // zeros past the last slot are dropped with the slots never written
  f_.ForgetWindow();  // the space reserved ahead is cut off below
  f_.state = FileState::kNeedRebuild;
  Status s = CutPartialSlot();
  if (!s.ok()) return s;
  // One pass collects every tree's entries within the budget.
  budget_ = std::max<size_t>(f_.opts.cache_bytes, size_t{256} << 10);
  Share();
  if (f_.crypt && f_.tags_lost) fresh_tags_.assign(f_.tag_off(n_), 0);
  if (!(s = Collect()).ok()) return s;
  int new_keys_fd = -1;
  if (!(s = f_.io->Open(new_keys_, OpenMode::kCreate, &new_keys_fd)).ok()) return s;
  old_keys_fd_ = f_.key_fd;
  f_.key_fd = new_keys_fd;
  f_.MakePager(true);
  PageWriter out(*f_.io, *f_.pager, new_keys_fd, new_keys_);
  uint32_t next_page = 1;
  f_.roots.assign(f_.tree_count, 0);
  for (int t = 0; t < f_.tree_count && s.ok(); ++t) s = BuildTree(t, out, &next_page);
  if (s.ok() && f_.crypt && f_.tags_lost) s = WriteFreshChecks();
  if (s.ok()) s = out.Flush();
  if (s.ok()) s = PutKeysInPlace(new_keys_fd, next_page);
  else f_.io->Remove(new_keys_);
  if (!s.ok()) return s;
  f_.state = FileState::kOpen;
  f_.broken = false;
  ++f_.tree_version;
  f_.current = -1;
  if (f_.opts.batch || f_.opts.exclusive) f_.held = true;
  return Outcome();
}

}  // namespace

Status DataFile::RebuildKeys(const OpenOptions& opts) {
  if (!impl_) {
    auto nf = std::make_unique<FileState>(decl_);
    nf->final_paths = nf->paths = FileNames(decl_, dir_);
    Status s = OpenState(*nf, opts);
    if (!s.ok() && s.code() != kRebuildKeys) return Remember(s);
    impl_ = std::move(nf);
  }
  FileState& f = *impl_;
  if (f.opts.read_only) return Remember(OpenForReading(decl_.file_name));
  // Checks lost under an open handle (found when it followed another
  // program's rebuild) are made anew only on the operator's word, as at Open.
  if (f.crypt && f.tags_lost && !f.opts.trust_unchecked) return Remember(f.ChecksLost());
  FileState::Lock lock(&f, true);
  (void)f.Settle();  // the keys' work in hand finished (a failure of it is rebuilt too)
  Status s;
  // A file held for its whole open has its journal cleared after each
  // operation; one left there (its clearing failed) is undone first.
  if ((!f.held || f.io->PathSize(f.paths.journal) > 0) && !(s = f.Recover()).ok()) return Remember(s);
  return Remember(KeyRebuild(f).Run());
}

}  // namespace kova
