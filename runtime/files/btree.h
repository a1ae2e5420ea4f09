// Internal to the record files: the key file's page cache and its B+trees.
//
// The key file is a sequence of 4 KiB pages. Page 0 is the meta page; every
// other page is a leaf or an inner page of one tree. Entries are fixed-length
// byte strings per tree, ordered by memcmp; a leaf keeps each entry as the
// bytes it does not share with the one before (leaf_code.h). A page read is checked against
// its CRC; a failure is reported as kRebuildKeys (the keys are derived data).
// For enciphered files every page but the meta page is stored enciphered
// under a fresh counter at each write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <algorithm>
#include <vector>

#include "runtime/core/status.h"
#include "runtime/files/format.h"
#include "runtime/files/io.h"
#include "runtime/files/leaf_code.h"

namespace kova::files {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kPageHeader = 24;
inline constexpr uint8_t kPageLeaf = 1, kPageInner = 2, kPageMeta = 3;

// Hands out counters that were recorded as used before they are handed out.
using NonceSource = std::function<Status(uint32_t* counter)>;

struct Page {
  uint32_t pno = 0;
  int frame = -1;  // the cache frame holding it
  uint8_t* data = nullptr;
  // Header fields (stored at fixed offsets of data).
  uint8_t type() const { return data[8]; }
  uint16_t count() const { return Get16(data + 10); }
  void set_count(uint16_t c) { Put16(data + 10, c); }
  uint32_t next() const { return Get32(data + 12); }
  void set_next(uint32_t v) { Put32(data + 12, v); }
  uint32_t prev() const { return Get32(data + 16); }
  void set_prev(uint32_t v) { Put32(data + 16, v); }
  uint32_t child0() const { return Get32(data + 20); }
  void set_child0(uint32_t v) { Put32(data + 20, v); }
  uint8_t* body() { return data + kPageHeader; }
};

class Pager {
 public:
  // `secrets` null: pages stored in the clear. `write_back`: dirty pages may
  // be written when evicted (batch mode); otherwise they stay until Flush(),
  // and the tree pages are written and read through the Io's shared view of
  // the file (io.h) rather than by a call each.
  // The key file is `fd` of `io`, named `path` in error texts.
  Pager(Io& io, int fd, std::filesystem::path path, size_t cache_bytes, const Secrets* secrets, NonceSource nonces,
        bool write_back);
  ~Pager();

  // The page, pinned until Unpin. kRebuildKeys when it fails its check.
  // `bytes`, when given, gets the page's bytes (its data) from the page
  // number's entry, without a wait for its frame to be read.
  // While `on`, the cache may be used from several threads at once, each
  // call under its lock, each tree changed by one thread at a time (batch
  // mode's workers); Hold keeps the other threads out for a scope.
  void SetThreaded(bool on) { threaded_ = on; }
  bool threaded() const { return threaded_; }
  std::unique_lock<std::recursive_mutex> Hold() {
    return threaded_ ? std::unique_lock<std::recursive_mutex>(mu_) : std::unique_lock<std::recursive_mutex>();
  }

  // Unthreaded, the calls a read makes most take no lock at all; their
  // locked side is out of line (btree.cc), so that they stay inline. The
  // ...Held forms are the calls' bodies, the lock held or not needed.
  Status Fetch(uint32_t pno, Page** out, uint8_t** bytes = nullptr) {
    return threaded_ ? FetchLocked(pno, out, bytes) : FetchHeld(pno, out, bytes);
  }
  Status FetchLocked(uint32_t pno, Page** out, uint8_t** bytes);
  Status FetchHeld(uint32_t pno, Page** out, uint8_t** bytes) {
    if (pno < map_.size() && map_[pno] != 0) {  // the common case, inline
      const int f = Marked(pno);
      if (bytes) *bytes = BytesOf(f);
      Frame& fr = F(f);
      fr.pins++;
      *out = &fr.page;
      return Status::OK();
    }
    Status s = Load(pno, out);
    if (s.ok() && bytes) *bytes = (*out)->data;
    return s;
  }
  // A page for a read that makes no other call of the cache while it
  // looks at the page (a descent, one page at a time): unthreaded, its
  // bytes and page are not pinned (*pinned false), and stay valid until
  // the next call that may load or drop a page; only the page number's
  // entry is touched. Threaded, a Fetch (*pinned true: Unpin it).
  [[gnu::always_inline]] Status Look(uint32_t pno, Page** out, uint8_t** bytes, bool* pinned) {
    *pinned = threaded_;
    if (threaded_) return FetchLocked(pno, out, bytes);
    if (pno < map_.size() && map_[pno] != 0) {
      const int f = Marked(pno);
      *bytes = BytesOf(f);
      *out = &F(f).page;  // its address only: the frame is not read
      return Status::OK();
    }
    Status s = Load(pno, out);
    if (!s.ok()) return s;
    UnpinHeld(*out);
    *bytes = (*out)->data;
    return s;
  }
  // Unthreaded, the bytes of cached page pno for a look (as Look gives
  // them) and what was noted of it (*hint, as Hint), from its entry alone,
  // now marked used; null when it is not cached (then Look).
  uint8_t* Cached(uint32_t pno, uint8_t* hint) {
    if (pno >= map_.size()) return nullptr;
    uint32_t& c = map_[pno];
    if (c == 0) return nullptr;
    c |= kUsed;
    *hint = uint8_t(c >> kHintShift);
    return BytesOf(int((c & kFrameBits) - 1));
  }
  // What a search noted of cached page pno the last time (for a leaf, the
  // bytes its entries take, in sixteens), kept in the page number's entry
  // as a hint for the next search of it: 0 when none, or when the cache
  // is shared between threads.
  uint8_t Hint(uint32_t pno) const {
    return threaded_ || pno >= map_.size() ? 0 : uint8_t(map_[pno] >> kHintShift);
  }
  void SetHint(uint32_t pno, uint8_t v) {
    if (threaded_ || pno >= map_.size() || map_[pno] == 0) return;
    map_[pno] = (map_[pno] & ~(uint32_t{0xFF} << kHintShift)) | uint32_t(v) << kHintShift;
  }
  // The bytes of cached page pno for a prefetch only: nothing is marked or
  // pinned, so they may hold another page by the time they are read. Null
  // when it is not cached, or when the cache is shared between threads.
  const uint8_t* Peek(uint32_t pno) const {
    if (threaded_ || pno >= map_.size() || map_[pno] == 0) return nullptr;
    return BytesOf(int((map_[pno] & kFrameBits) - 1));
  }
  size_t frames_most() const { return max_frames_; }
  // A new zeroed page at the end of the file, pinned and dirty.
  Status Allocate(Page** out);
  void Unpin(Page* p) {
    if (threaded_) return UnpinLocked(p);
    UnpinHeld(p);
  }
  void UnpinLocked(Page* p);
  void UnpinHeld(Page* p) {
    if (p->frame >= 0 && F(p->frame).pins > 0) F(p->frame).pins--;
  }
  void MarkDirty(Page* p);
  // Changes whenever a cached page may have changed (loaded, marked dirty,
  // dropped).
  [[gnu::always_inline]] uint64_t epoch() { return threaded_ ? EpochLocked() : epoch_; }
  uint64_t EpochLocked();

  uint32_t page_count() {
    std::unique_lock<std::recursive_mutex> held = Hold();
    return page_count_;
  }
  void set_page_count(uint32_t n) { page_count_ = n; }
  // Page numbers now dirty, ascending.
  std::vector<uint32_t> Dirty() const;
  // Writes every dirty page.
  Status Flush();
  // Forgets every cached page (dirty ones too).
  void DropAll();

  // Seals a page image (counter, cipher, CRC) and writes it at `pno`. The
  // meta page goes by a call unless `meta_in_view` (see WritePage).
  Status WritePage(uint32_t pno, const uint8_t* plain, bool meta_in_view = false);
  // Seals a page image into `out` (kPageSize bytes) without writing.
  Status Seal(uint32_t pno, const uint8_t* plain, uint8_t* out);
  // Reads and checks a page image.
  Status ReadPage(uint32_t pno, uint8_t* out);

 private:
  struct Frame {
    uint32_t pno = 0;
    bool used = false, dirty = false;
    int pins = 0;
    Page page;
  };
  Status Victim(int* out);
  // Fetch of a page not in the cache: read, checked, installed.
  Status Load(uint32_t pno, Page** out);
  void NoteDirty(int f);
  void DirtyFrames(std::vector<int>& out) const;
  // Frame `f` now holds page `pno`, pinned once.
  Page* Install(int f, uint32_t pno, bool dirty);

  // Frames are made kArenaPages at a time, as needed, with their pages
  // (128 KiB); they stay put as the cache grows, so pages handed out do too.
  // Their pages are cut from blocks of a large page (kBlockPages) mapped
  // from the system and kept in large pages, where the budget has room for
  // a whole block beyond the frames made: a search then finds a cached page
  // with fewer of the processor's translations, and the first use of a
  // block costs one fault, not one a page. Past that, a block of one arena.
  static constexpr size_t kArenaPages = 32;
  static constexpr size_t kBlockPages = 512;
  struct Arena {
    Frame frames[kArenaPages];
  };
  struct Block {
    void* at = nullptr;
    size_t bytes = 0, used = 0;
  };
  // The pages of a new arena, its first frame `first`, from the last
  // block or a new one; null when the system has no memory.
  uint8_t* ArenaBytes(size_t first);
  Frame& F(int f) { return arenas_[size_t(f) / kArenaPages]->frames[size_t(f) % kArenaPages]; }
  const Frame& F(int f) const { return arenas_[size_t(f) / kArenaPages]->frames[size_t(f) % kArenaPages]; }

  Io& io_;
  int fd_;
  std::filesystem::path path_;
  const Secrets* secrets_;
  NonceSource nonces_;
  bool write_back_;
  size_t max_frames_;
  std::vector<std::unique_ptr<Arena>> arenas_;
  std::vector<uint8_t*> arena_bytes_;  // each arena's pages, in one of blocks_
  std::vector<Block> blocks_;
  uint8_t* BytesOf(int f) const { return arena_bytes_[size_t(f) / kArenaPages] + size_t(f) % kArenaPages * kPageSize; }
  size_t frame_count_ = 0;
  // Each page number's entry: 0 when it is not cached, else its frame + 1
  // (the low kFrameBits), its hint above that, and the clock's mark on top
  // (kUsed: used since the hand last passed). Four bytes a page, so that
  // the entries of a tree's leaves stay in the processor's nearer caches
  // while their pages are searched; a frame's bytes are found from its
  // number (BytesOf). The frames stay well within the bits (kMostFrames).
  static constexpr uint32_t kUsed = uint32_t{1} << 31, kFrameBits = (uint32_t{1} << 23) - 1;
  static constexpr int kHintShift = 23;
  static constexpr size_t kMostFrames = size_t{1} << 22;
  std::vector<uint32_t> map_;
  // The frame of cached page pno, now marked used.
  int Marked(uint32_t pno) {
    uint32_t& c = map_[pno];
    c |= kUsed;
    return int((c & kFrameBits) - 1);
  }
  void Map(uint32_t pno, int f) {
    if (pno >= map_.size()) map_.resize(std::max<size_t>(pno + 1, map_.size() * 2));
    map_[pno] = uint32_t(f + 1) | kUsed;
  }
  void Unmap(uint32_t pno) {
    if (pno < map_.size()) map_[pno] = 0;
  }
  std::vector<int> free_frames_;
  std::vector<int> dirty_frames_;
  std::vector<int> flushing_;  // reused by Flush
  size_t hand_ = 0;
  uint32_t page_count_ = 0;
  uint64_t epoch_ = 0;
  std::vector<uint8_t> scratch_;
  Io::SharedView shared_;
  bool threaded_ = false;
  std::recursive_mutex mu_;
};

// A position in a tree: entry `idx` of leaf `leaf`.
struct TreePos {
  uint32_t leaf = 0;
  int idx = 0;
  bool valid = false;
};

// The B+trees of one key file. Roots live in the meta page; the owner keeps
// them and is told when a root changes.
class Trees {
 public:
  Trees(Pager& pager, std::vector<uint32_t>& roots, std::vector<uint16_t> entry_sizes)
      : pager_(pager), roots_(roots), esize_(std::move(entry_sizes)), guides_(esize_.size()) {}

  size_t entry_size(int t) const { return esize_[t]; }
  // Inserts an entry that is not yet present.
  Status Insert(int t, const uint8_t* entry);
  // Inserts unless an entry with the same first `prefix` bytes is present
  // (then *dup is set and nothing changes): one descent for both.
  Status InsertUnique(int t, const uint8_t* entry, size_t prefix, bool* dup);
  // Inserts `n` entries in ascending order, none of them present yet: the
  // leaf of each run of entries that fall into one leaf is found once.
  Status InsertSorted(int t, const uint8_t* entries, size_t n);
  // Removes the entry if present; *found tells.
  Status Erase(int t, const uint8_t* entry, bool* found);
  // Position of the first entry >= probe (probe is a whole entry). When
  // `entry` is given and the search decoded that entry on its way, it is
  // copied there and *have set (else a Read gives it).
  Status Seek(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry = nullptr, bool* have = nullptr);
  Status First(int t, TreePos* pos);
  Status Last(int t, TreePos* pos);
  // Copies the entry at pos (pos must be valid).
  Status Read(int t, const TreePos& pos, uint8_t* entry);
  // Moves to the next / previous entry; pos->valid false at the end.
  Status Step(int t, TreePos* pos, int dir);

  // Walking a tree's leaves in order (a key file written anew from its
  // trees): the leftmost leaf, then each leaf's count, the bytes its
  // entries take in it, the leaf after it (0: the last) and, when
  // `entries` is given, its entries decoded. kRebuildKeys when a page is
  // not a sound leaf.
  struct LeafInfo {
    size_t count = 0, bytes = 0;
    uint32_t next = 0;
  };
  Status FirstLeaf(int t, uint32_t* leaf);
  Status ReadLeaf(int t, uint32_t leaf, LeafInfo* info, std::vector<uint8_t>* entries);

  // Bulk building: writes the leaves (full, left to right) and then
  // the inner pages of a tree from entries in ascending order, at pages
  // from *next_page on, through `emit` (no cache). `next` hands out one
  // entry at a time (valid until the next call), null at the end.
  using EntrySource = std::function<Status(const uint8_t** entry)>;
  static Status Build(size_t esize, const EntrySource& next, uint32_t* next_page, uint32_t* root,
                      const std::function<Status(uint32_t, const uint8_t*)>& emit);
  // The pages Build writes for the entries `next` hands out (none written).
  static Status CountBuild(size_t esize, const EntrySource& next, size_t* pages);

  // The same build from entries in ascending order held in memory, in
  // steps that may run on several threads: the leaves are cut first (each
  // as full as Build packs it), which tells the tree's pages; numbered from
  // any first page, its leaves (pages first .. first + leaves - 1) are then
  // written in stretches, and its inner pages, which follow, last. The
  // pages are those Build writes from the same entries at the same pages.
  struct BuildPlan {
    size_t esize = 0;
    const uint8_t* entries = nullptr;
    size_t count = 0;
    std::vector<size_t> starts;  // each leaf's first entry (one leaf, empty, at least)
    size_t pages = 0;            // leaves and inner pages
    size_t leaves() const { return starts.size(); }
  };
  static BuildPlan PlanBuild(size_t esize, const uint8_t* entries, size_t count);
  // Leaves [from, to) of the plan's, numbered from `first`.
  static Status BuildPlannedLeaves(const BuildPlan& plan, uint32_t first, size_t from, size_t to,
                                   const std::function<Status(uint32_t, const uint8_t*)>& emit);
  // The inner pages, in order after the leaves; *root the tree's root.
  static Status BuildPlannedInner(const BuildPlan& plan, uint32_t first, uint32_t* root,
                                  const std::function<Status(uint32_t, const uint8_t*)>& emit);

 private:
  struct PathStep { uint32_t pno; int child; };
  // The leaf where `probe` belongs; `upper`, when given, gets the first
  // entry of the next subtree to the right (*bounded false: none); `guess`
  // where probe lies between the leaf's first entry and the next leaf's
  // (coded::Fraction), -1 when the page above does not tell.
  Status FindLeaf(int t, const uint8_t* probe, std::vector<PathStep>* path, uint32_t* leaf,
                  uint8_t* upper = nullptr, bool* bounded = nullptr, double* guess = nullptr);
  // FindLeaf, with a leaf of the older layout packed anew first.
  Status FindCodedLeaf(int t, const uint8_t* probe, std::vector<PathStep>* path, uint32_t* leaf,
                       uint8_t* upper = nullptr, bool* bounded = nullptr);
  // Seek for a tree of E-byte entries (at most eight) in a cache not
  // shared between threads: one descent that compares the probe as a
  // number (leaf_short.h) on every page and searches the leaf where it
  // reaches it. SeekAny is Seek for any tree.
  template <size_t E>
  Status SeekShort(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry, bool* have);
  Status SeekAny(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry, bool* have);
  Status InsertUp(int t, std::vector<PathStep>& path, const uint8_t* sep, uint32_t child);
  // Puts `entry` into leaf `l` at `at` (its Locate), in place when it fits.
  Status InsertAt(int t, std::vector<PathStep>& path, Page* l, const coded::Spot& at, const uint8_t* entry);
  // Packs the entries of leaf `l` and `entry` (when given) into as few
  // leaves as hold them, the first of them `l`.
  Status Repack(int t, std::vector<PathStep>& path, Page* l, const uint8_t* entry);
  Status SplitFull(int t, std::vector<PathStep>& path, Page* l, const uint8_t* entry, bool* split);
  std::vector<size_t> SplitPoints(const uint8_t* all, size_t total, size_t e, bool right_edge);
  // A run of sorted new entries merged into leaf `l` (InsertSorted).
  Status MergeInto(int t, std::vector<PathStep>& path, Page* l, const uint8_t* run, size_t count);
  static std::vector<size_t> FullLeaves(const uint8_t* all, size_t total, size_t e);
  Status WriteLeaves(int t, std::vector<PathStep>& path, Page* l, const uint8_t* all, const std::vector<size_t>& starts,
                     size_t total);
  Status Normalize(int t, TreePos* pos);

  Pager& pager_;
  std::vector<uint32_t>& roots_;
  std::vector<uint16_t> esize_;

  // Where a Seek is likely to end, learned from the Seeks before it: per
  // tree, the probes' leading numbers (coded::Leading of their first eight
  // bytes) cut into ranges of equal width, each with the leaf the last
  // Seek in it ended in and where in that leaf. A Seek first asks for
  // those lines (Foresee), so that they are on their way from memory while
  // the pages above are searched, and then notes where it ended (Learn).
  // Only a hint: a wrong or stale guess costs lines fetched for nothing,
  // and a tree whose guesses keep failing is not prefetched for until they
  // come right again. Unthreaded only. Four to eight ranges for each page
  // the cache may hold, up to 2^14 of them (64 KiB a tree sought).
  static constexpr int kGuideBits = 14;
  struct Guide {
    uint64_t low = 0, high = 0;  // the lowest and highest leading numbers learned
    int shift = 0;               // a probe's range is (its leading number - low) >> shift
    int score = 0;               // guesses that came right, less four for each that did not
    uint32_t guessed = 0;        // the leaf guessed for the Seek under way, 0: none
    // Per range: the leaf << 8 | where its entry ended in the body, in
    // sixteens; 0: none. Empty until the first Learn.
    std::vector<uint32_t> at;
  };
  // A probe's leading number and its range; the range kNoLearning when the
  // cache is shared between threads, or past the ranges (kWiden).
  struct Forecast {
    uint64_t lead, range;
  };
  static constexpr uint64_t kNoLearning = ~uint64_t{0}, kWiden = ~uint64_t{0} - 1;
  // Asks for the lines of the leaf guessed for a probe of leading number
  // `lead` (coded::Leading of its first eight bytes).
  Forecast Foresee(int t, uint64_t lead);
  // The Seek so foreseen ended in `leaf`, its entry ending at body offset
  // `offset`.
  void Learn(int t, const Forecast& f, uint32_t leaf, size_t offset);
  void Widen(Guide& g, uint64_t lead);
  std::vector<Guide> guides_;
  std::vector<PathStep> insert_path_;  // reused by Insert and InsertUnique (FindCodedLeaf clears it)
  std::vector<uint32_t> split_sums_;    // reused by SplitPoints
  std::vector<uint8_t> split_pages_;    // the two halves SplitFull makes, before they are taken
  // The entry a Seek found or a Read gave, for a Read of it or of the one
  // after it while no page changed.
  struct Found {
    int t = -1;
    uint32_t leaf = 0;
    int idx = 0;
    uint64_t epoch = 0;
    coded::After after;
    uint8_t entry[coded::kMaxEntry];
  } found_;
  std::vector<uint8_t> merge_old_, merge_all_;  // MergeInto's, reused
};

// Entries a leaf holds when they share no start.
inline size_t LeafCapacity(size_t esize) { return (kPageSize - kPageHeader) / esize; }
inline size_t InnerCapacity(size_t esize) { return (kPageSize - kPageHeader) / (esize + 4); }

}  // namespace kova::files
