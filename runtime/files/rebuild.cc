// Rebuilding the keys from the records, in named steps: the slots are read
// and checked in one pass (collect), each tree's entries kept in memory or,
// past its share of the budget, spilled in sorted runs to a work file and
// merged, the trees built bottom up into a new key file, the record checks
// written anew where they were lost, and the new key file put in place of
// the old. Where every entry fits in memory and the files may be called
// from several threads, the collect, the sorts and the writing of the
// trees' pages are shared out among threads, each tree's pages numbered in
// advance; the rebuild returns only when all of them are done.
#include "runtime/files/fresh_memory.h"
#include "runtime/files/recfile.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "runtime/files/file_state.h"
#include "runtime/files/merger.h"
#include "runtime/files/worker.h"

namespace kova {

using namespace files;

namespace {

// Memory of the rebuild's own, mapped from the system and given back
// whole when let go (not kept by the allocator for later, nor in the
// pools of the threads that used it); in large pages where asked and the
// system has them. Its pages are first touched by the threads that fill it.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { Free(); }
  // At least `bytes`, zeros; false when the system has no memory to give.
  bool Take(size_t bytes, bool large = false) {
    Free();
    if (bytes == 0) return true;
    if (!(data_ = static_cast<uint8_t*>(MapFresh(bytes, large)))) return false;
    len_ = bytes;
    return true;
  }
  void Free() {
    UnmapFresh(data_, len_);
    data_ = nullptr;
    len_ = 0;
  }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

// Memory the allocator holds freed (the page cache's, let go when a
// rebuild starts) given back to the system, so that the rebuild's own,
// mapped apart, does not come on top of it.
void GiveBackFreed() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

Status NoMemory(const std::filesystem::path& path) {
  return Status(kIo, "not enough memory to rebuild the keys of " + Name(path));
}

// The new key file's pages, sealed and written in order in batches.
// Several writers may write one file's pages at once, each its own
// stretch; the sealing of an enciphered file's pages then takes turns
// (`seal_turns`), for their counters.
class PageWriter {
 public:
  // `pages` a write.
  PageWriter(Io& io, Pager& pager, int fd, const std::filesystem::path& path, uint32_t first = 1,
             std::mutex* seal_turns = nullptr, size_t pages = 256)
      : io_(io), pager_(pager), fd_(fd), path_(path), pages_(pages), first_(first), seal_turns_(seal_turns) {}
  // Takes page `pno`, which must follow the last one taken.
  Status Emit(uint32_t pno, const uint8_t* plain) {
    if (pno != first_ + held_) return Status(kIo, "pages out of order");
    if (!out_.data() && !out_.Take(pages_ * kPageSize)) return NoMemory(path_);
    Status s = Seal(pno, plain, out_.data() + held_ * kPageSize);
    if (s.ok() && ++held_ == pages_) s = Flush();
    return s;
  }
  // The pages held written, and sent on to the disk meanwhile (the sync
  // at the end has less left to wait for).
  Status Flush() {
    Status s = io_.WriteAt(fd_, out_.data(), held_ * kPageSize, uint64_t(first_) * kPageSize, path_);
    if (s.ok()) io_.StartWriteback(fd_, uint64_t(first_) * kPageSize, held_ * kPageSize);
    first_ += uint32_t(held_);
    held_ = 0;
    return s;
  }
  bool pending() const { return held_ > 0; }

 private:
  Status Seal(uint32_t pno, const uint8_t* plain, uint8_t* out) {
    if (!seal_turns_) return pager_.Seal(pno, plain, out);
    std::lock_guard lock(*seal_turns_);
    return pager_.Seal(pno, plain, out);
  }
  Io& io_;
  Pager& pager_;
  int fd_;
  const std::filesystem::path& path_;
  const size_t pages_;
  Scratch out_;
  size_t held_ = 0;
  uint32_t first_;
  std::mutex* seal_turns_;
};

// One tree's entries in memory, taken whole at once.
struct EntryBuffer {
  Scratch mem;
  uint8_t* data = nullptr;
  size_t cap = 0, size = 0;
  bool Take(size_t bytes) {
    Free();
    if (!mem.Take(bytes, true)) return false;
    data = mem.data();
    cap = bytes;
    return true;
  }
  void Free() {
    mem.Free();
    data = nullptr;
    cap = size = 0;
  }
};

// The slots [first, end) collected by one thread, with its own buffers and
// counts. Shared out (`placed`), its entries go to each tree's buffer from
// the place of its first slot on (a slot gives a tree one entry at most);
// otherwise through KeyRebuild::Add.
struct CollectPart {
  uint64_t first = 0, end = 0;
  uint64_t base = 0;  // placed: the slot whose entries go first in the buffers
  bool placed = false;
  std::vector<size_t> filled;  // placed: per tree, the bytes written
  std::vector<uint8_t> rec, memo_img;
  KeyEntries entries;
  uint64_t live = 0, damaged = 0;
  Status status;
};

class KeyRebuild {
 public:
  explicit KeyRebuild(FileState& f)
      : f_(f), name_(Name(f.paths.data)), work_(WithSuffix(f.paths.keys, ".sort")),
        new_keys_(WithSuffix(f.paths.keys, ".new")), threads_(f.io->Concurrent() ? ThreadsForSharing() : 1),
        bufs_(f.tree_count), caps_(f.tree_count), runs_(f.tree_count) {}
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
  Status DropTornLast();
  Status Share();
  Status Collect();
  Status CollectPlaced(uint64_t from, uint64_t to);
  Status CollectInRounds();
  void SortSharedOut();
  Status WriteRun(int t);
  size_t ChunkSlots() const;
  Status CollectRange(CollectPart& part, Scratch& chunk, const std::atomic<bool>* stop);
  Status CollectSlot(CollectPart& part, uint32_t slot, const uint8_t* img);
  void CloseUp(int t, const std::vector<CollectPart>& parts);
  Status Add(int t, const uint8_t* entry);
  Status Spill(int t);
  Status BuildTree(int t, PageWriter& out, uint32_t* next_page);
  Status BuildInMemory(int fd, uint32_t* next_page);
  Status WriteFreshChecks();
  Status PutKeysInPlace(int new_keys_fd, uint32_t pages);
  void MarkReplaced();
  Status Outcome() const;

  FileState& f_;
  const std::string name_;
  const std::filesystem::path work_, new_keys_;
  const size_t threads_;  // 1 where the Io takes one thread's calls only
  uint64_t n_ = 0;  // slots
  uint64_t known_ = 0;  // slots known to have been written (the key file's count)
  bool cut_short_ = false;  // found after changes in sync mode that did not end with a close
  size_t budget_ = 0;
  bool fits_ = false;  // every entry fits the budget: nothing is spilled
  std::vector<EntryBuffer> bufs_;  // per tree: entries not spilled
  std::vector<size_t> caps_;                // per tree: its share of the budget, in bytes
  std::vector<std::vector<SortedRun>> runs_;  // per tree: in the work file
  std::vector<uint8_t> fresh_tags_;  // the check file made anew (tags_lost)
  uint64_t live_ = 0, damaged_ = 0, dups_ = 0;
  int work_fd_ = -1;
  int old_keys_fd_ = -1;  // the key file being replaced, kept open to be marked
  uint64_t work_end_ = 0;
};

// A partial slot at the end is an addition that never completed, and so
// are the slots past those the keys counted that were never written;
// memo and check entries beyond the last slot belong to none.
Status KeyRebuild::CutPartialSlot() {
  const uint64_t start = f_.hdr.SlotsStart(), ss = f_.slot_size();
  const uint64_t size = f_.io->Size(f_.data_fd);
  n_ = size > start ? (size - start) / ss : 0;
  Status s = DropNeverWritten();
  if (s.ok()) s = DropTornLast();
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

// Whether some 512-byte piece of the slot at file offset `off` (the
// disk's unit of writing; the slot's ends bound its first and last) holds
// nothing but zeros.
bool HasZeroPiece(const uint8_t* slot, size_t ss, uint64_t off) {
  for (size_t at = 0; at < ss;) {
    const size_t end = std::min<size_t>(ss, at + (512 - (off + at) % 512));
    bool zero = true;
    for (size_t i = at; i < end && zero; ++i) zero = slot[i] == 0;
    if (zero) return true;
    at = end;
  }
  return false;
}

// After changes in sync mode that no close ended (the power went), the
// last slot may be the addition whose record the disk had written only in
// part: it fails its check (an enciphered one its tag, its memo frame and
// tag being on the disk before it) and some of its pieces still hold the
// zeros written ahead of it (or nothing was there before it). That
// addition never returned, whatever the key file counted: it is dropped
// as the slots never written are, not taken for damage. Any other slot
// that fails its check stays damage.
Status KeyRebuild::DropTornLast() {
  if (!cut_short_ || n_ == 0) return Status::OK();
  const size_t ss = f_.slot_size();
  std::vector<uint8_t> slot(ss);
  size_t got = 0;
  const uint32_t last = uint32_t(n_ - 1);
  const uint64_t off = f_.slot_off(last);
  Status s = f_.io->ReadAt(f_.data_fd, slot.data(), ss, off, &got, f_.paths.data);
  if (!s.ok()) return s;
  if (got != ss) return Status(kIo, "cannot read " + name_);
  if (!HasZeroPiece(slot.data(), ss, off)) return s;
  bool ok = f_.Classify(last, slot.data(), f_.decl.record_size) != FileState::kBad;
  if (ok && f_.crypt && !f_.tags_lost && slot[0] == kSlotLive) {
    std::vector<uint8_t> memo_img;
    if (f_.decl.memo && !(s = f_.ReadMemoFrame(last, slot.data(), memo_img, &ok)).ok()) return s;
    if (ok && !(s = f_.CheckTag(last, slot.data(), memo_img, &ok)).ok()) return s;
  }
  if (!ok) --n_;
  return s;
}

Status KeyRebuild::Spill(int t) {
  const size_t es = f_.entry_sizes[t];
  SortEntries(bufs_[t].data, bufs_[t].size / es, es);
  return WriteRun(t);
}

// Tree t's entries, in order, as a run in the work file.
Status KeyRebuild::WriteRun(int t) {
  const size_t es = f_.entry_sizes[t];
  EntryBuffer& b = bufs_[t];
  if (b.size == 0) return Status::OK();
  if (work_fd_ < 0) {
    Status o = f_.io->Open(work_, OpenMode::kCreatePrivate, &work_fd_);
    if (!o.ok()) return o;
  }
  Status w = f_.io->WriteAt(work_fd_, b.data, b.size, work_end_, work_);
  runs_[t].push_back({work_end_, b.size / es});
  work_end_ += b.size;
  b.size = 0;
  return w;
}

Status KeyRebuild::Add(int t, const uint8_t* entry) {
  const size_t es = f_.entry_sizes[t];
  EntryBuffer& b = bufs_[t];
  if (b.size + es > b.cap && b.size > 0) {
    Status s = Spill(t);
    if (!s.ok()) return s;
  }
  std::memcpy(b.data + b.size, entry, es);
  b.size += es;
  return Status::OK();
}

// Each tree's share of the budget, by its entries' size: when every entry
// fits, exactly what it needs (so nothing is spilled); otherwise in
// proportion, each buffer taken whole at once so that none grows by copying.
Status KeyRebuild::Share() {
  size_t per_record = 0;
  for (uint16_t es : f_.entry_sizes) per_record += es;
  fits_ = n_ * per_record <= budget_;
  for (int t = 0; t < f_.tree_count; ++t) {
    const size_t es = f_.entry_sizes[t];
    caps_[t] = fits_ ? size_t(n_) * es : std::max(es, budget_ / per_record * es);
    if (!bufs_[t].Take(caps_[t])) return NoMemory(f_.paths.data);
  }
  return Status::OK();
}

// One slot: a free one goes to the free-slot tree, a live one that passes
// its checks gives its key entries.
Status KeyRebuild::CollectSlot(CollectPart& part, uint32_t slot, const uint8_t* img) {
  const size_t rs = f_.decl.record_size;
  Status s;
  auto st = f_.Classify(slot, img, rs);
  if (st == FileState::kFree) {
    if (!f_.decl.has(kFileReclaim)) return s;
    uint8_t fe[4];
    PutBE32(fe, slot);
    if (!part.placed) return Add(f_.free_tree, fe);
    const int t = f_.free_tree;
    std::memcpy(bufs_[t].data + (part.first - part.base) * sizeof fe + part.filled[t], fe, sizeof fe);
    part.filled[t] += sizeof fe;
    return s;
  }
  bool ok = st == FileState::kLive;
  if (ok && f_.decl.memo && !(s = f_.ReadMemoFrame(slot, img, part.memo_img, &ok)).ok()) return s;
  if (ok && f_.crypt && f_.tags_lost) {
    // Nothing to check against: the checks are made anew.
    uint8_t* t = &fresh_tags_[f_.tag_off(slot)];
    std::memcpy(t, img + 1, 4);
    f_.RecordTag(slot, img, part.memo_img, t + 4);
  } else if (ok && f_.crypt && !(s = f_.CheckTag(slot, img, part.memo_img, &ok)).ok()) {
    return s;
  }
  if (!ok) {
    ++part.damaged;
    return s;
  }
  ++part.live;
  std::span<const uint8_t> rec(img + kFrameSize, rs);
  if (f_.crypt) {
    std::memcpy(part.rec.data(), rec.data(), rs);
    if (!(s = Cipher(f_.secrets, Domain::kRecord, slot, Get32(img + 1), part.rec.data(), rs)).ok()) return s;
    rec = part.rec;
  }
  if (part.placed) {
    // Each entry made where it goes (one left out of its key is written
    // over by the next).
    for (size_t k = 0; k < f_.plans.size(); ++k) {
      const size_t es = f_.entry_sizes[k];
      if (f_.EntryOf(k, rec, slot, bufs_[k].data + (part.first - part.base) * es + part.filled[k]))
        part.filled[k] += es;
    }
    return s;
  }
  f_.Entries(rec, slot, part.entries);
  for (size_t k = 0; k < f_.plans.size() && s.ok(); ++k)
    if (part.entries.in[k]) s = Add(int(k), part.entries.value[k].data());
  return s;
}

// The part's slots, read in chunks of about 4 MiB (a small file in one;
// 256 KiB each where several parts are read at once) into `chunk`. Stops
// early when another part has failed.
Status KeyRebuild::CollectRange(CollectPart& part, Scratch& chunk, const std::atomic<bool>* stop) {
  const size_t ss = f_.slot_size();
  const size_t chunk_slots = ChunkSlots();
  if (!chunk.data() && !chunk.Take(chunk_slots * ss)) return NoMemory(f_.paths.data);
  part.rec.resize(f_.decl.record_size);
  part.filled.assign(f_.tree_count, 0);
  Status s;
  for (uint64_t first = part.first; first < part.end && s.ok(); first += chunk_slots) {
    if (stop && stop->load(std::memory_order_relaxed)) return s;
    const size_t count = size_t(std::min<uint64_t>(chunk_slots, part.end - first));
    size_t got = 0;
    if (!(s = f_.io->ReadAt(f_.data_fd, chunk.data(), count * ss, f_.slot_off(first), &got, f_.paths.data)).ok())
      return s;
    if (got != count * ss) return Status(kIo, "cannot read " + name_);
    for (size_t i = 0; i < count && s.ok(); ++i) s = CollectSlot(part, uint32_t(first + i), chunk.data() + i * ss);
  }
  return s;
}

size_t KeyRebuild::ChunkSlots() const {
  const size_t bytes = threads_ > 1 ? size_t{256} << 10 : size_t{4} << 20;
  return size_t(std::clamp<uint64_t>(n_, 1, std::max<size_t>(1, bytes / f_.slot_size())));
}

// One pass over every slot. Where everything fits, the slots are shared
// out in parts (CollectPlaced); past the budget, on several threads, in
// rounds of as many slots as the buffers hold; otherwise on this thread,
// where a tree that has spilled runs spills the rest too, so that only the
// trees kept whole stay in memory while the others are merged.
Status KeyRebuild::Collect() {
  live_ = damaged_ = 0;
  if (fits_) return CollectPlaced(0, n_);
  if (threads_ > 1) return CollectInRounds();
  CollectPart all;
  all.end = n_;
  Scratch chunk;
  Status s = CollectRange(all, chunk, nullptr);
  live_ = all.live;
  damaged_ = all.damaged;
  for (int t = 0; t < f_.tree_count && s.ok(); ++t)
    if (!runs_[t].empty()) s = Spill(t);
  return s;
}

// Slots [from, to) in parts of equal size, a few for each thread (one on
// one thread), their entries placed from the buffers' starts on; the first
// failure in slot order is the collect's.
Status KeyRebuild::CollectPlaced(uint64_t from, uint64_t to) {
  constexpr uint64_t kLeastPart = 4096;  // slots: fewer are not worth a thread
  const uint64_t n = to - from;
  const uint64_t count = std::clamp<uint64_t>(n / kLeastPart, 1, threads_ > 1 ? 4 * threads_ : 1);
  std::vector<CollectPart> parts(count);
  for (uint64_t i = 0; i < count; ++i) {
    parts[i].first = from + n * i / count;
    parts[i].end = from + n * (i + 1) / count;
    parts[i].base = from;
    parts[i].placed = true;
  }
  // A chunk for each thread, taken by a part and given back after it.
  std::vector<Scratch> chunks(std::min<size_t>(threads_, parts.size()));
  std::vector<Scratch*> free_chunks;
  for (Scratch& c : chunks) free_chunks.push_back(&c);
  std::mutex chunks_mu;
  std::atomic<bool> stop{false};
  ShareOut(parts.size(), threads_, [&](size_t i) {
    Scratch* chunk;
    {
      std::lock_guard lock(chunks_mu);
      chunk = free_chunks.back();
      free_chunks.pop_back();
    }
    if (!(parts[i].status = CollectRange(parts[i], *chunk, &stop)).ok()) stop.store(true, std::memory_order_relaxed);
    std::lock_guard lock(chunks_mu);
    free_chunks.push_back(chunk);
  });
  for (const CollectPart& p : parts) {
    if (!p.status.ok()) return p.status;
    live_ += p.live;
    damaged_ += p.damaged;
  }
  ShareOut(size_t(f_.tree_count), threads_, [&](size_t t) { CloseUp(int(t), parts); });
  return Status::OK();
}

// Tree t's entries, written by the parts from the places of their first
// slots on, made one piece in slot order.
void KeyRebuild::CloseUp(int t, const std::vector<CollectPart>& parts) {
  const size_t es = f_.entry_sizes[t];
  EntryBuffer& b = bufs_[t];
  b.size = 0;
  for (const CollectPart& p : parts) {
    const size_t from = (p.first - p.base) * es;
    if (from != b.size) std::memmove(b.data + b.size, b.data + from, p.filled[t]);
    b.size += p.filled[t];
  }
}

// As many slots at a time as every tree's buffer holds entries of:
// collected, sorted and written as a run of each tree. The buffers are let
// go before the runs are merged.
Status KeyRebuild::CollectInRounds() {
  uint64_t round = n_;
  for (int t = 0; t < f_.tree_count; ++t) round = std::min<uint64_t>(round, caps_[t] / f_.entry_sizes[t]);
  Status s;
  for (uint64_t from = 0; from < n_ && s.ok(); from += round) {
    if (!(s = CollectPlaced(from, std::min(n_, from + round))).ok()) return s;
    SortSharedOut();
    for (int t = 0; t < f_.tree_count && s.ok(); ++t) s = WriteRun(t);
  }
  for (EntryBuffer& b : bufs_) b.Free();
  return s;
}

// Every tree's buffer sorted as jobs on several threads at once, each cut
// into groups first so that the largest is shared out too.
void KeyRebuild::SortSharedOut() {
  size_t total = 0;
  for (int t = 0; t < f_.tree_count; ++t) total += bufs_[t].size / f_.entry_sizes[t];
  const size_t most = std::max<size_t>(total / (4 * threads_), 1024);
  JobPool pool;
  for (int t = 0; t < f_.tree_count; ++t) {
    uint8_t* entries = bufs_[t].data;
    const size_t es = f_.entry_sizes[t], count = bufs_[t].size / es;
    pool.Add(count, [&pool, entries, es, count, most] {
      for (const SortGroup& g : SplitForSorting(entries, count, es, most))
        pool.Add(g.count, [entries, es, g] { SortGroupOf(entries, g, es); });
    });
  }
  pool.Run(threads_);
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
    SortEntries(bufs_[t].data, bufs_[t].size / es, es);
    source = [&](const uint8_t** entry) {
      *entry = at < bufs_[t].size ? bufs_[t].data + at : nullptr;
      at += es;
      return Status::OK();
    };
  } else {
    bufs_[t].Free();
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
  bufs_[t].Free();
  return s;
}

// The trees from the entries in memory, as jobs on several threads at
// once: each tree's entries cut into groups (SplitForSorting), the groups
// sorted, the duplicates left out and the leaves cut; as soon as the trees
// before it are cut too, the tree's pages are numbered and written in
// stretches of up to 256 leaves (and its inner pages), each by a writer of
// its own. The failure at the lowest page is the build's.
class InMemoryBuild {
 public:
  struct Tree {
    uint8_t* entries = nullptr;
    size_t es = 0, count = 0;
    size_t unique = 0;  // a unique key's length: of two entries with one value the later is left out
    uint64_t dups = 0;
    std::atomic<size_t> groups_left{0};
    Trees::BuildPlan plan;
    bool planned = false;
    uint32_t first = 0, root = 0;
  };
  // Pages from `first_page` on, written to fd.
  InMemoryBuild(std::vector<Tree>& trees, uint32_t first_page, Io& io, Pager& pager, int fd,
                const std::filesystem::path& path, bool crypt, size_t threads)
      : trees_(trees), next_page_(first_page), io_(io), pager_(pager), fd_(fd), path_(path),
        seal_turns_(crypt && threads > 1 ? &seal_mu_ : nullptr), threads_(threads) {}
  // *next_page: the page after the last.
  Status Run(uint32_t* next_page);

 private:
  void Split(int t);
  void Plan(int t);
  void Number();
  void Write(int t, size_t from, size_t to);
  void Fail(uint32_t pno, const Status& s);

  std::vector<Tree>& trees_;
  size_t most_ = 0;
  JobPool pool_;
  std::mutex mu_;     // the numbering and the failure
  int numbered_ = 0;  // the trees whose pages are numbered
  uint64_t next_page_;
  Status failure_;
  uint32_t failed_at_ = 0;
  std::atomic<bool> stop_{false};
  Io& io_;
  Pager& pager_;
  const int fd_;
  const std::filesystem::path& path_;
  std::mutex seal_mu_;
  std::mutex* const seal_turns_;
  const size_t threads_;
};

Status InMemoryBuild::Run(uint32_t* next_page) {
  size_t total = 0;
  for (const Tree& x : trees_) total += x.count;
  most_ = std::max<size_t>(total / (4 * threads_), 1024);  // a group sorted on one thread
  for (int t = 0; t < int(trees_.size()); ++t) pool_.Add(trees_[t].count, [this, t] { Split(t); });
  pool_.Run(threads_);
  if (!failure_.ok()) return failure_;
  *next_page = uint32_t(next_page_);
  return Status::OK();
}

void InMemoryBuild::Split(int t) {
  Tree& tree = trees_[t];
  const std::vector<SortGroup> groups = SplitForSorting(tree.entries, tree.count, tree.es, most_);
  if (groups.empty()) return Plan(t);
  tree.groups_left = groups.size();
  for (const SortGroup& g : groups)
    pool_.Add(g.count, [this, t, g] {
      SortGroupOf(trees_[t].entries, g, trees_[t].es);
      if (trees_[t].groups_left.fetch_sub(1) == 1) Plan(t);
    });
}

// Tree t in order: its duplicates left out, its leaves cut.
void InMemoryBuild::Plan(int t) {
  Tree& tree = trees_[t];
  if (tree.unique) {
    size_t kept = 0;
    for (size_t i = 0; i < tree.count; ++i) {
      const uint8_t* e = tree.entries + i * tree.es;
      if (kept > 0 && std::memcmp(tree.entries + (kept - 1) * tree.es, e, tree.unique) == 0) {
        ++tree.dups;
        continue;
      }
      if (kept != i) std::memcpy(tree.entries + kept * tree.es, e, tree.es);
      ++kept;
    }
    tree.count = kept;
  }
  tree.plan = Trees::PlanBuild(tree.es, tree.entries, tree.count);
  std::lock_guard lock(mu_);
  tree.planned = true;
  Number();
}

// The trees cut whose trees before are numbered too: numbered, and their
// pages handed out to be written (mu_ held).
void InMemoryBuild::Number() {
  constexpr size_t kLeavesEach = 256;
  for (; numbered_ < int(trees_.size()) && trees_[numbered_].planned; ++numbered_) {
    const int t = numbered_;
    const Trees::BuildPlan& plan = trees_[t].plan;
    trees_[t].first = uint32_t(next_page_);
    if ((next_page_ += plan.pages) >= std::numeric_limits<uint32_t>::max()) {
      if (failure_.ok()) failure_ = Status(kDamaged, Name(path_) + ": too many key pages");
      stop_ = true;
      return;
    }
    const size_t leaves = plan.leaves();
    for (size_t from = 0; from < leaves; from += kLeavesEach) {
      const size_t to = std::min(from + kLeavesEach, leaves);
      const size_t work = (to < leaves ? plan.starts[to] : plan.count) - plan.starts[from];
      pool_.Add(work, [this, t, from, to] { Write(t, from, to); });
    }
    pool_.Add(0, [this, t, leaves] { Write(t, leaves, leaves); });
  }
}

// Leaves [from, to) of tree t, or (from == to) its inner pages.
void InMemoryBuild::Write(int t, size_t from, size_t to) {
  if (stop_.load(std::memory_order_relaxed)) return;
  Tree& tree = trees_[t];
  const uint32_t first = tree.first + uint32_t(from);
  PageWriter out(io_, pager_, fd_, path_, first, seal_turns_, 64);  // beside the entries: small writes
  auto emit = [&](uint32_t pno, const uint8_t* plain) { return out.Emit(pno, plain); };
  Status s = from < to ? Trees::BuildPlannedLeaves(tree.plan, tree.first, from, to, emit)
                       : Trees::BuildPlannedInner(tree.plan, tree.first, &tree.root, emit);
  if (s.ok() && out.pending()) s = out.Flush();
  if (!s.ok()) Fail(first, s);
}

void InMemoryBuild::Fail(uint32_t pno, const Status& s) {
  std::lock_guard lock(mu_);
  stop_ = true;
  if (failure_.ok() || pno < failed_at_) {
    failure_ = s;
    failed_at_ = pno;
  }
}

Status KeyRebuild::BuildInMemory(int fd, uint32_t* next_page) {
  constexpr size_t kWorthThreads = 16384;  // entries: fewer are sorted and written on this thread
  std::vector<InMemoryBuild::Tree> trees(f_.tree_count);
  size_t total = 0;
  for (int t = 0; t < f_.tree_count; ++t) {
    trees[t].entries = bufs_[t].data;
    trees[t].es = f_.entry_sizes[t];
    total += trees[t].count = bufs_[t].size / trees[t].es;
    if (t < int(f_.plans.size()) && f_.plans[t].unique) trees[t].unique = f_.plans[t].length;
  }
  const size_t threads = total < kWorthThreads ? 1 : threads_;
  Status s = InMemoryBuild(trees, *next_page, *f_.io, *f_.pager, fd, new_keys_, f_.crypt, threads).Run(next_page);
  for (int t = 0; t < f_.tree_count; ++t) {
    bufs_[t].Free();
    f_.roots[t] = trees[t].root;
    dups_ += trees[t].dups;
  }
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
  cut_short_ = f_.state != FileState::kOpen &&
               (f_.meta_state == kKeysInUse || f_.meta_state == kKeysBusy || f_.meta_state == kKeysWriting);
  // Until the new keys are in place the file needs them.
  f_.trees.reset();
  f_.pager.reset();
  f_.DropHeldBack();  // made anew from the records
  f_.DropView();      // the records are read in chunks; a view is made again at the next read
  f_.zeroed_to = 0;   // zeros past the last slot are dropped with the slots never written
  f_.ForgetWindow();  // the space reserved ahead is cut off below
  f_.state = FileState::kNeedRebuild;
  GiveBackFreed();    // the page cache's memory, before the buffers of the rebuild's own are taken
  Status s = CutPartialSlot();
  if (!s.ok()) return s;
  // One pass collects every tree's entries within the budget.
  budget_ = std::max<size_t>(f_.opts.cache_bytes, size_t{256} << 10);
  if (!(s = Share()).ok()) return s;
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
  bool spilled = false;
  for (int t = 0; t < f_.tree_count; ++t) spilled = spilled || !runs_[t].empty();
  if (!spilled) s = BuildInMemory(new_keys_fd, &next_page);
  for (int t = 0; t < f_.tree_count && s.ok() && spilled; ++t) s = BuildTree(t, out, &next_page);
  if (s.ok() && f_.crypt && f_.tags_lost) s = WriteFreshChecks();
  if (s.ok() && out.pending()) s = out.Flush();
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

// ---- A batch close's key file written anew from the trees ----

// Tree t's entries in order, from its leaves walked left to right and its
// held entries merged in. A tree whose entries do not come strictly
// ascending, or whose leaves do not end within the file's pages, is
// damaged (kRebuildKeys): nothing is built from it.
class TreeAndHeld {
 public:
  // Through `view` of the trees (one per thread).
  TreeAndHeld(FileState& f, Trees& view, int t)
      : f_(f), view_(view), t_(t), es_(f.entry_sizes[t]), held_(f.HeldInOrder(size_t(t))) {
    last_.resize(es_);
  }
  Status Start() {
    if (held_) held_at_ = held_->Next();
    return view_.FirstLeaf(t_, &next_leaf_);
  }
  // The next entry (valid until the next call), null at the end.
  Status Next(const uint8_t** entry) {
    Status s = Fill();
    if (!s.ok()) return s;
    const uint8_t* a = at_ < count_ ? leaf_.data() + at_ * es_ : nullptr;
    const uint8_t* b = held_at_;
    if (!a && !b) {
      *entry = nullptr;
      return s;
    }
    const bool take_leaf = a && (!b || std::memcmp(a, b, es_) < 0);
    *entry = take_leaf ? a : b;
    if (take_leaf) ++at_;
    else held_at_ = held_->Next();
    if (any_ && std::memcmp(last_.data(), *entry, es_) >= 0)
      return Status(kRebuildKeys, "the key file is damaged: entries out of order");
    std::memcpy(last_.data(), *entry, es_);
    any_ = true;
    return s;
  }

 private:
  // The next leaf with entries decoded, once this one's are taken.
  Status Fill() {
    while (at_ == count_ && next_leaf_ != 0) {
      if (++leaves_ > f_.pager->page_count()) return Status(kRebuildKeys, "the key file is damaged: leaf chain broken");
      Trees::LeafInfo info;
      Status s = view_.ReadLeaf(t_, next_leaf_, &info, &leaf_);
      if (!s.ok()) return s;
      next_leaf_ = info.next;
      at_ = 0;
      count_ = info.count;
    }
    return Status::OK();
  }
  FileState& f_;
  Trees& view_;
  const int t_;
  const size_t es_;
  std::unique_ptr<RunsInMemory> held_;
  const uint8_t* held_at_ = nullptr;
  std::vector<uint8_t> leaf_, last_;
  size_t at_ = 0, count_ = 0;
  uint32_t next_leaf_ = 0, leaves_ = 0;
  bool any_ = false;
};

class KeyRepack {
 public:
  explicit KeyRepack(FileState& f) : f_(f), new_keys_(WithSuffix(f.paths.keys, ".new")) {}
  ~KeyRepack() {
    if (new_fd_ >= 0) {
      f_.io->Close(new_fd_);
      f_.io->Remove(new_keys_);
    }
  }
  // Whether writing the keys anew pays. kRebuildKeys, kIo.
  Status Worth(bool* worth);
  // The new key file written, unclean, then put in place of the old one
  // (the close syncs it before it marks it clean, and the folder after).
  // *placed tells whether the rename was made.
  Status Run(bool* placed);

 private:
  Status Write(Pager& sealer, uint32_t* pages, std::vector<uint32_t>& roots);
  Status WriteSideBySide(Pager& sealer, uint32_t* pages, std::vector<uint32_t>& roots);

  FileState& f_;
  const std::filesystem::path new_keys_;
  int new_fd_ = -1;
};

// A key file of a few pages is left as it is, and so is one that this open
// added fewer entries to than it has pages (they go into fewer leaves than
// a file written anew writes pages). Otherwise each tree's leaves are
// counted and measured: what they are, with the held entries merged in (a
// full leaf that takes some splits in two), against the leaves a build
// packs the same entries into.
Status KeyRepack::Worth(bool* worth) {
  constexpr uint32_t kLeastPages = 64;
  constexpr double kSparse = 1.25;
  *worth = false;
  const uint32_t pages = f_.pager->page_count();
  if (pages < kLeastPages || f_.held_entered < pages) return Status::OK();
  double now = 0, packed = 0;
  for (int t = 0; t < f_.tree_count; ++t) {
    const size_t es = f_.entry_sizes[t];
    const double held = t < int(f_.pending.size()) ? double(f_.pending[size_t(t)].size() / es) : 0;
    uint32_t leaf = 0;
    Status s = f_.trees->FirstLeaf(t, &leaf);
    double leaves = 0, entries = 0, bytes = 0;
    while (s.ok() && leaf != 0) {
      if (++leaves > pages) return Status(kRebuildKeys, "the key file is damaged: leaf chain broken");
      Trees::LeafInfo info;
      s = f_.trees->ReadLeaf(t, leaf, &info, nullptr);
      entries += double(info.count);
      bytes += double(info.bytes);
      leaf = info.next;
    }
    if (!s.ok()) return s;
    // An empty tree is built whole from its held entries in either case.
    const double room = double(kPageSize - kPageHeader);
    const double each = entries > 0 ? bytes / entries : double(es + 1);
    const double built = std::ceil((entries + held) * each / room);
    packed += built;
    now += entries > 0 ? leaves + leaves * (1 - std::exp(-held / leaves)) : built;
  }
  *worth = now > kSparse * packed && now - packed >= kLeastPages / 4;
  return Status::OK();
}

// The trees one after another, from page 1 on; where the files take calls
// from several threads and the entries are many, side by side.
Status KeyRepack::Write(Pager& sealer, uint32_t* pages, std::vector<uint32_t>& roots) {
  constexpr uint64_t kWorthThreads = 16384;  // entries held back this open
  if (f_.io->Concurrent() && f_.tree_count > 1 && f_.held_entered >= kWorthThreads)
    return WriteSideBySide(sealer, pages, roots);
  PageWriter out(*f_.io, sealer, new_fd_, new_keys_);
  auto emit = [&](uint32_t pno, const uint8_t* plain) { return out.Emit(pno, plain); };
  uint32_t next_page = 1;
  Status s;
  for (int t = 0; t < f_.tree_count && s.ok(); ++t) {
    TreeAndHeld source(f_, *f_.trees, t);
    if (!(s = source.Start()).ok()) return s;
    Trees::EntrySource next = [&](const uint8_t** entry) { return source.Next(entry); };
    s = Trees::Build(f_.entry_sizes[t], next, &next_page, &roots[size_t(t)], emit);
  }
  if (s.ok() && out.pending()) s = out.Flush();
  *pages = next_page;
  return s;
}

// Each tree on a thread of its own (the cache shared among them): its
// pages counted first, from its entries as they come, then numbered after
// the trees before it, then written by a writer of its own. The failure
// of the lowest tree is the build's.
Status KeyRepack::WriteSideBySide(Pager& sealer, uint32_t* pages, std::vector<uint32_t>& roots) {
  const size_t n = size_t(f_.tree_count);
  std::vector<size_t> counted(n, 0);
  std::vector<uint32_t> firsts(n, 0);
  std::vector<Status> done(n);
  std::mutex seal_turns;
  auto each_tree = [&](bool write) {
    ShareOut(n, n, [&](size_t t) {
      Trees view(*f_.pager, f_.roots, f_.entry_sizes);
      TreeAndHeld source(f_, view, int(t));
      Trees::EntrySource next = [&](const uint8_t** entry) { return source.Next(entry); };
      Status s = source.Start();
      if (s.ok() && !write) s = Trees::CountBuild(f_.entry_sizes[t], next, &counted[t]);
      if (s.ok() && write) {
        PageWriter out(*f_.io, sealer, new_fd_, new_keys_, firsts[t], f_.crypt ? &seal_turns : nullptr, 64);
        auto emit = [&](uint32_t pno, const uint8_t* plain) { return out.Emit(pno, plain); };
        uint32_t at = firsts[t];
        s = Trees::Build(f_.entry_sizes[t], next, &at, &roots[t], emit);
        if (s.ok() && out.pending()) s = out.Flush();
        if (s.ok() && at != firsts[t] + counted[t]) s = Status(kIo, "key pages miscounted");
      }
      done[t] = s;
    });
    for (const Status& s : done)
      if (!s.ok()) return s;
    return Status::OK();
  };
  const bool threaded = f_.key_threads;
  f_.pager->SetThreaded(true);
  Status s = each_tree(false);
  uint64_t next_page = 1;
  for (size_t t = 0; t < n; ++t) {
    firsts[t] = uint32_t(next_page);
    next_page += counted[t];
  }
  if (s.ok() && next_page >= std::numeric_limits<uint32_t>::max())
    s = Status(kDamaged, Name(f_.paths.data) + ": too many key pages");
  if (s.ok()) s = each_tree(true);
  f_.pager->SetThreaded(threaded);
  *pages = uint32_t(next_page);
  return s;
}

Status KeyRepack::Run(bool* placed) {
  *placed = false;
  Status s = f_.io->Open(new_keys_, OpenMode::kCreate, &new_fd_);
  if (!s.ok()) return s;
  Pager sealer(*f_.io, new_fd_, new_keys_, 0, f_.crypt ? &f_.secrets : nullptr,
               [this](uint32_t* c) { return f_.NextNonce(c); }, true);
  uint32_t pages = 0;
  std::vector<uint32_t> roots(size_t(f_.tree_count), 0);
  if (!(s = Write(sealer, &pages, roots)).ok()) return s;
  // The new file's meta page, as the close's state stands, unclean: the
  // close marks it clean once everything it describes is on disk.
  std::unique_ptr<Pager> old_pager = std::move(f_.pager);
  std::vector<uint32_t> old_roots = std::move(f_.roots);
  int old_fd = f_.key_fd;
  f_.roots = std::move(roots);
  f_.key_fd = new_fd_;
  f_.MakePager(true);
  f_.pager->set_page_count(pages);
  s = f_.WriteMeta(kKeysUnclean);
  if (s.ok()) s = f_.io->Rename(new_keys_, f_.paths.keys);
  if (!s.ok()) {  // the old keys stay, as they were
    f_.key_fd = old_fd;
    f_.roots = std::move(old_roots);
    f_.pager = std::move(old_pager);
    f_.trees = std::make_unique<Trees>(*f_.pager, f_.roots, f_.entry_sizes);
    return s;
  }
  *placed = true;
  new_fd_ = -1;
  old_pager.reset();  // its changes are in the new file: never written
  f_.io->Close(old_fd);
  f_.ClearHeldBack();
  ++f_.tree_version;
  f_.keys_renamed = true;
  return s;
}

}  // namespace

// A key file that cannot be written anew (no room for it, a failed write)
// is left as it was, and the held entries go into its trees as before; one
// whose trees are found damaged is the close's failure.
Status files::FileState::EnterHeldBackAtClose() {
  Status s = Settle();
  if (!s.ok()) return s;
  bool worth = false;
  if (!(s = KeyRepack(*this).Worth(&worth)).ok()) return Break(s);
  if (!worth) return EnterHeldBack();
  bool placed = false;
  s = KeyRepack(*this).Run(&placed);
  if (placed || s.code() == kRebuildKeys) return s.ok() ? s : Break(s);
  return EnterHeldBack();
}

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
