#include "runtime/files/btree.h"
#include "runtime/files/fresh_memory.h"
#include "runtime/files/leaf_code.h"
#include "runtime/files/leaf_short.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace kova::files {

namespace {
Status Bad(const std::string& what) { return Status(kRebuildKeys, "the key file is damaged: " + what); }
constexpr int kMaxDepth = 40;
}  // namespace

// ---- Pager -----------------------------------------------------------------

Pager::Pager(Io& io, int fd, std::filesystem::path path, size_t cache_bytes, const Secrets* secrets,
             NonceSource nonces, bool write_back)
    : io_(io), fd_(fd), path_(std::move(path)), secrets_(secrets), nonces_(std::move(nonces)), write_back_(write_back),
      max_frames_(std::clamp<size_t>(cache_bytes / kPageSize, 64, kMostFrames)), scratch_(kPageSize) {}

Pager::~Pager() {
  io_.DropShared(shared_);
  for (const Block& b : blocks_) UnmapFresh(b.at, b.bytes);
}

uint8_t* Pager::ArenaBytes(size_t first) {
  constexpr size_t arena = kArenaPages * kPageSize;
  if (!blocks_.empty() && blocks_.back().used + arena <= blocks_.back().bytes) {
    Block& b = blocks_.back();
    b.used += arena;
    return static_cast<uint8_t*>(b.at) + b.used - arena;
  }
  size_t bytes = kBlockPages * kPageSize;
  void* at = first + kBlockPages <= max_frames_ ? MapFresh(bytes, true) : nullptr;
  if (!at && !(at = MapFresh(bytes = arena, false))) return nullptr;
  blocks_.push_back({at, bytes, arena});
  return static_cast<uint8_t*>(at);
}

// Threaded, under the lock (out of line, so that the calls unthreaded
// stay small enough to be inline).
Status Pager::FetchLocked(uint32_t pno, Page** out, uint8_t** bytes) {
  std::lock_guard<std::recursive_mutex> held(mu_);
  return FetchHeld(pno, out, bytes);
}
void Pager::UnpinLocked(Page* p) {
  std::lock_guard<std::recursive_mutex> held(mu_);
  UnpinHeld(p);
}

// Replacement by the clock: a fetch marks its page referenced (in the page
// number's entry); the hand passes over referenced frames once (clearing
// the mark) before it takes one.
uint64_t Pager::EpochLocked() {
  std::lock_guard<std::recursive_mutex> held(mu_);
  return epoch_;
}

Status Pager::Victim(int* out) {
  if (!free_frames_.empty()) {
    *out = free_frames_.back();
    free_frames_.pop_back();
    return Status::OK();
  }
  auto grow = [&]() {
    const size_t i = frame_count_;
    if (i % kArenaPages == 0) {
      uint8_t* bytes = i + kArenaPages <= kFrameBits ? ArenaBytes(i) : nullptr;
      if (!bytes) return Status(kIo, "no memory for the key page cache of " + path_.filename().string());
      arenas_.push_back(std::make_unique<Arena>());
      arena_bytes_.push_back(bytes);
    }
    ++frame_count_;
    F(int(i)).page.data = BytesOf(int(i));
    *out = static_cast<int>(i);
    return Status::OK();
  };
  if (frame_count_ < max_frames_) return grow();
  const size_t n = frame_count_;
  for (size_t step = 0; step < 2 * n; ++step) {
    const int f = static_cast<int>(hand_);
    hand_ = (hand_ + 1) % n;
    Frame& fr = F(f);
    if (fr.pins > 0) continue;
    if (fr.used && (map_[fr.pno] & kUsed)) {
      map_[fr.pno] &= ~kUsed;
      continue;
    }
    if (fr.dirty) {
      if (!write_back_) continue;
      Status s = WritePage(fr.pno, fr.page.data);
      if (!s.ok()) return s;
      fr.dirty = false;
    }
    if (fr.used) Unmap(fr.pno);
    fr.used = false;
    *out = f;
    return Status::OK();
  }
  // Every frame is pinned or dirty within an operation: go over the budget
  // for now rather than fail.
  return grow();
}

Page* Pager::Install(int f, uint32_t pno, bool dirty) {
  Frame& fr = F(f);
  fr.pno = pno;
  fr.page.pno = pno;
  fr.used = true;
  fr.dirty = dirty;
  if (dirty) NoteDirty(f);
  fr.pins = 1;
  fr.page.frame = f;
  Map(pno, f);
  ++epoch_;
  return &fr.page;
}

Status Pager::Load(uint32_t pno, Page** out) {
  if (pno == 0 || pno >= page_count_) return Bad("page " + std::to_string(pno) + " out of range");
  int f;
  Status s = Victim(&f);
  if (!s.ok()) return s;
  Frame& fr = F(f);
  s = ReadPage(pno, fr.page.data);
  if (!s.ok()) {
    free_frames_.push_back(f);
    return s;
  }
  *out = Install(f, pno, /*dirty=*/false);
  return Status::OK();
}

Status Pager::Allocate(Page** out) {
  std::unique_lock<std::recursive_mutex> held = Hold();
  int f;
  Status s = Victim(&f);
  if (!s.ok()) return s;
  uint32_t pno = page_count_++;
  Frame& fr = F(f);
  std::memset(fr.page.data, 0, kPageSize);
  *out = Install(f, pno, /*dirty=*/true);
  return Status::OK();
}

void Pager::MarkDirty(Page* p) {
  std::unique_lock<std::recursive_mutex> held = Hold();
  ++epoch_;
  if (p->frame < 0) return;
  Frame& fr = F(p->frame);
  if (fr.dirty) return;
  fr.dirty = true;  // before it is listed: a list cut back now keeps it
  NoteDirty(p->frame);
}

// Frames made dirty since the last whole Flush, so that a flush looks at
// them only (an operation dirties a few of many thousands). A frame since
// cleaned or given to another page stays listed until then; the list is
// cut back to the dirty ones when it outgrows the cache.
void Pager::NoteDirty(int f) {
  dirty_frames_.push_back(f);
  if (dirty_frames_.size() <= 2 * frame_count_ + 64) return;
  std::vector<int> keep;
  DirtyFrames(keep);
  dirty_frames_.swap(keep);
}

// The frames now dirty, once each, in the order of their pages, into `out`.
void Pager::DirtyFrames(std::vector<int>& out) const {
  out.clear();
  for (int f : dirty_frames_)
    if (const Frame& fr = F(f); fr.used && fr.dirty) out.push_back(f);
  std::sort(out.begin(), out.end(), [&](int a, int b) { return F(a).pno < F(b).pno; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<uint32_t> Pager::Dirty() const {
  std::vector<int> frames;
  DirtyFrames(frames);
  std::vector<uint32_t> out;
  for (int f : frames) out.push_back(F(f).pno);
  return out;
}

Status Pager::Flush() {
  std::unique_lock<std::recursive_mutex> held = Hold();
  DirtyFrames(flushing_);
  for (int f : flushing_) {
    Frame& fr = F(f);
    Status s = WritePage(fr.pno, fr.page.data);
    if (!s.ok()) return s;
    fr.dirty = false;
  }
  dirty_frames_.clear();
  return Status::OK();
}

void Pager::DropAll() {
  std::unique_lock<std::recursive_mutex> held = Hold();
  ++epoch_;
  std::fill(map_.begin(), map_.end(), 0);
  free_frames_.clear();
  dirty_frames_.clear();
  for (size_t i = 0; i < frame_count_; ++i) {
    Frame& fr = F(int(i));
    fr.used = fr.dirty = false;
    fr.pins = 0;
    free_frames_.push_back(static_cast<int>(i));
  }
}

Status Pager::Seal(uint32_t pno, const uint8_t* plain, uint8_t* out) {
  std::memcpy(out, plain, kPageSize);
  Put32(out + 4, 0);
  if (secrets_ && pno != 0) {
    uint32_t counter = 0;
    Status s = nonces_(&counter);
    if (!s.ok()) return s;
    Put32(out + 4, counter);
    s = Cipher(*secrets_, Domain::kKeyPage, pno, counter, out + 8, kPageSize - 8);
    if (!s.ok()) return s;
  }
  uint8_t pn[4];
  Put32(pn, pno);
  Put32(out, Crc32c(0, pn, 4, out + 4, kPageSize - 4));
  return Status::OK();
}

// The meta page goes by a call, whole or not at all whatever stops the
// program: what it says (the generation, the state) is read by others
// before its check. A tree page half copied when the program was killed
// fails its check, and the meta page says the keys are rebuilt. Where no
// other program reads the meta page before this one lets the file go (the
// lock held from open to close), it may go through the view as well
// (`meta_in_view`): half copied, it fails its check at the next open, and
// the keys are rebuilt.
Status Pager::WritePage(uint32_t pno, const uint8_t* plain, bool meta_in_view) {
  std::unique_lock<std::recursive_mutex> held = Hold();
  Status s = Seal(pno, plain, scratch_.data());
  if (!s.ok()) return s;
  const uint64_t off = uint64_t(pno) * kPageSize;
  if ((pno != 0 || meta_in_view) && !write_back_) return io_.WriteShared(fd_, shared_, scratch_.data(), kPageSize, off, path_);
  return io_.WriteAt(fd_, scratch_.data(), kPageSize, off, path_);
}

Status Pager::ReadPage(uint32_t pno, uint8_t* out) {
  std::unique_lock<std::recursive_mutex> held = Hold();
  size_t got = 0;
  const uint64_t off = uint64_t(pno) * kPageSize;
  Status s = pno != 0 && !write_back_ ? io_.ReadShared(fd_, shared_, out, kPageSize, off, &got, path_)
                                      : io_.ReadAt(fd_, out, kPageSize, off, &got, path_);
  if (!s.ok()) return s;
  if (got != kPageSize) return Bad("page " + std::to_string(pno) + " is cut short");
  uint8_t pn[4];
  Put32(pn, pno);
  if (Get32(out) != Crc32c(0, pn, 4, out + 4, kPageSize - 4))
    return Bad("page " + std::to_string(pno) + " fails its check");
  if (secrets_ && pno != 0) {
    s = Cipher(*secrets_, Domain::kKeyPage, pno, Get32(out + 4), out + 8, kPageSize - 8);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// ---- Trees --------------------------------------------------------------------

namespace {

// Pins a page for the scope.
class Pin {
 public:
  explicit Pin(Pager& pager) : pager_(pager) {}
  ~Pin() { Release(); }
  Status Get(uint32_t pno) {
    Release();
    return pager_.Fetch(pno, &page_, &bytes_);
  }
  // The page for a look that makes no other call of the cache until the
  // next Get or Release (Pager::Look): pinned only when threaded.
  [[gnu::always_inline]] Status Look(uint32_t pno) {
    Release();
    bool pinned = false;
    Status s = pager_.Look(pno, &page_, &bytes_, &pinned);
    if (!pinned) looked_ = page_, page_ = nullptr;
    return s;
  }
  Status New() {
    Release();
    return pager_.Allocate(&page_);
  }
  void Release() {
    if (page_) pager_.Unpin(page_);
    page_ = looked_ = nullptr;
  }
  Page* operator->() { return page_ ? page_ : looked_; }
  Page* get() { return page_ ? page_ : looked_; }
  // The bytes of a page taken by Get, read without a look at its frame.
  const uint8_t* bytes() const { return bytes_; }

 private:
  Pager& pager_;
  Page* page_ = nullptr;    // pinned
  Page* looked_ = nullptr;  // not pinned (Look)
  uint8_t* bytes_ = nullptr;
};

inline int Cmp(const uint8_t* a, const uint8_t* b, size_t n) { return coded::Compare(a, b, n); }

// Copies an entry: those of 8 to 16 bytes (most keys of numbers) in two
// moves that may overlap, cheaper than a call to the library.
inline void CopyEntry(uint8_t* to, const uint8_t* from, size_t e) {
  if (e < 8 || e > 16) {
    std::memcpy(to, from, e);
    return;
  }
  std::memcpy(to, from, 8);
  std::memcpy(to + e - 8, from + e - 8, 8);
}

// A sorted insertion merges at most this many new entries into a leaf at
// once, and only as many as this or more.
constexpr size_t kMergeMost = 2048, kMergeLeast = 8;

// Leaves come in two layouts. Coded leaves (leaf_code.h) are the ones this
// program writes. Key files of versions 1 and 2 hold fixed leaves (type
// kPageLeaf): the bytes all their entries start with once (the length P at
// offset 20, zero in version 1), then each entry's last e - P bytes. Those
// are read as they stand and packed coded at their first change.
constexpr size_t kLeafRoom = kPageSize - kPageHeader;
// From a page's bytes: its type, count, links and body.
uint8_t TypeOf(const uint8_t* pg) { return pg[8]; }
size_t CountOf(const uint8_t* pg) { return Get16(pg + 10); }
uint32_t NextOf(const uint8_t* pg) { return Get32(pg + 12); }
uint32_t PrevOf(const uint8_t* pg) { return Get32(pg + 16); }
uint32_t Child0Of(const uint8_t* pg) { return Get32(pg + 20); }
const uint8_t* BodyOf(const uint8_t* pg) { return pg + kPageHeader; }

bool IsLeaf(const uint8_t* pg) { return TypeOf(pg) == kPageLeaf || TypeOf(pg) == coded::kPageType; }
bool IsCoded(const uint8_t* pg) { return TypeOf(pg) == coded::kPageType; }
bool IsLeaf(const Page* p) { return IsLeaf(p->data); }
bool IsCoded(const Page* p) { return IsCoded(p->data); }

size_t PrefixOf(const Page* p) { return Get16(p->data + 20); }
bool LeafSound(const uint8_t* pg, size_t e) {
  if (IsCoded(pg)) return coded::Sound(pg, e);
  const size_t pf = Get16(pg + 20);
  return pf < e && pf + CountOf(pg) * (e - pf) <= kLeafRoom;
}
// Entry i of a sound leaf, whole; false when the leaf is damaged.
bool LeafEntry(Page* p, size_t e, size_t i, uint8_t* out) {
  if (IsCoded(p)) return coded::Get(p->data, e, i, out);
  const size_t pf = PrefixOf(p);
  std::memcpy(out, p->body(), pf);
  std::memcpy(out + pf, p->body() + pf + i * (e - pf), e - pf);
  return true;
}
// Every entry of a sound leaf, in order.
bool LeafEntries(Page* p, size_t e, uint8_t* out) {
  if (IsCoded(p)) return coded::GetAll(p->data, e, out);
  for (size_t i = 0; i < p->count(); ++i) LeafEntry(p, e, i, out + i * e);
  return true;
}

// First index in a sound leaf whose entry is >= probe; false when damaged.
bool LowerBound(Page* p, size_t esize, const uint8_t* probe, int* idx) {
  if (IsCoded(p)) {
    size_t i = 0;
    const bool ok = coded::LowerBound(p->data, esize, probe, &i);
    *idx = int(i);
    return ok;
  }
  const size_t pf = PrefixOf(p), u = esize - pf;
  const uint8_t* b = p->body();
  const int c = Cmp(b, probe, pf);
  if (c != 0) {
    *idx = c > 0 ? 0 : p->count();
    return true;
  }
  int lo = 0, hi = p->count();
  b += pf;
  probe += pf;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Cmp(b + size_t(mid) * u, probe, u) < 0) lo = mid + 1; else hi = mid;
  }
  *idx = lo;
  return true;
}

}  // namespace

namespace {

// Pages with fewer separators are bisected unless the page above tells
// where the probe lies: a guess from their own ends would not pay.
constexpr size_t kWide = 16;

// Separators against a probe, compared as bytes; or, for entries of eight
// bytes or fewer, as numbers (coded::Leading, the probe's made once).
struct BytesKeys {
  const uint8_t* probe;
  size_t e;
  bool AtOrBelow(const uint8_t* sep) const { return Cmp(sep, probe, e) <= 0; }
  double Where(const uint8_t* lo, const uint8_t* hi) const { return coded::Fraction(lo, hi, probe, e); }
};
struct NumberKeys {
  uint64_t probe;
  size_t e;
  bool AtOrBelow(const uint8_t* sep) const { return coded::Leading(sep, e) <= probe; }
  double Where(const uint8_t* lo, const uint8_t* hi) const {
    return coded::FractionOf(coded::Leading(lo, e), coded::Leading(hi, e), probe);
  }
};
// The same for entries of E bytes, E known when compiled.
template <size_t E>
struct NumberKeysOf {
  uint64_t probe;
  bool AtOrBelow(const uint8_t* sep) const { return coded::LeadingOf<E>(sep) <= probe; }
  double Where(const uint8_t* lo, const uint8_t* hi) const {
    return coded::FractionOf(coded::LeadingOf<E>(lo), coded::LeadingOf<E>(hi), probe);
  }
};

// The number of separators of inner page `b` (n of them, `unit` bytes
// apart) at or below the probe of `keys`, that is the child the probe
// belongs to. `guess`, when 0 or more, is where the probe lies between the
// page's bounds (from the page above); it becomes where it lies between
// the child's bounds, -1 when the page does not give both. Everything it
// calls is made inline (the compares of its loops above all).
template <typename Keys>
__attribute__((flatten)) size_t ChildOf(const uint8_t* b, size_t n, size_t unit, const Keys& keys, double* guess) {
  auto at_or_below = [&](size_t i) { return keys.AtOrBelow(b + i * unit); };
  double from = -1;  // the separator thought to be the last at or below probe
  if (*guess >= 0) from = *guess * double(n + 1) - 1;
  else if (n >= kWide) from = keys.Where(b, b + (n - 1) * unit) * double(n - 1);
  size_t lo = 0;
  if (from >= 0 || *guess >= 0) {
    lo = coded::FirstNotBelow(n, from > 0 ? size_t(int64_t(from)) : 0, at_or_below);
  } else {
    size_t hi = n;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (at_or_below(mid)) lo = mid + 1; else hi = mid;
    }
  }
  *guess = lo > 0 && lo < n ? keys.Where(b + (lo - 1) * unit, b + lo * unit) : -1;
  return lo;
}

// Asks for the lines of a page a search guided by `guess` is likely to
// read (its header, its block starts at the end, and the entries near the
// guess) before the first of them is read, so that they come together.
// `hint`, when not 0, is the bytes its entries took at its last search, in
// sixteens (Pager::Hint): where the entries near the guess lie in a leaf
// not packed full.
[[gnu::always_inline]] inline void PrefetchFor(const uint8_t* pg, double guess, uint8_t hint) {
  __builtin_prefetch(pg + kPageSize - 64);
  __builtin_prefetch(pg + kPageSize - 128);
  __builtin_prefetch(pg + kPageSize - 192);
  const double span = hint ? 16.0 * hint : double(kPageSize - kPageHeader - 256);
  const size_t at = std::min(kPageHeader + size_t(guess * span), kPageSize - 128);
  __builtin_prefetch(pg + at);
  __builtin_prefetch(pg + at + 64);
}

}  // namespace

Status Trees::FindLeaf(int t, const uint8_t* probe, std::vector<PathStep>* path, uint32_t* leaf, uint8_t* upper,
                       bool* bounded, double* guess) {
  if (bounded) *bounded = false;
  const size_t e = esize_[t];
  const size_t unit = e + 4;
  uint32_t pno = roots_[t];
  double where = -1;  // where probe lies between the bounds of page pno, when known
  const bool numbers = e <= 8;
  const uint64_t number = probe && numbers ? coded::Leading(probe, e) : 0;
  Pin p(pager_);
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Status s = p.Look(pno);
    if (!s.ok()) return s;
    const uint8_t* pg = p.bytes();
    if (where >= 0) PrefetchFor(pg, where, pager_.Hint(pno));
    if (IsLeaf(pg)) {
      if (!LeafSound(pg, e)) return Bad("leaf overfull");
      if (IsCoded(pg)) pager_.SetHint(pno, uint8_t(std::clamp<size_t>(coded::UsedBytes(pg) / 16, 1, 255)));
      *leaf = pno;
      if (guess) *guess = where;
      return Status::OK();
    }
    const size_t n = CountOf(pg);
    if (TypeOf(pg) != kPageInner || n * unit > kPageSize - kPageHeader) return Bad("unknown page");
    const uint8_t* body = BodyOf(pg);
    const size_t lo = !probe  ? 0
                      : numbers ? ChildOf(body, n, unit, NumberKeys{number, e}, &where)
                                : ChildOf(body, n, unit, BytesKeys{probe, e}, &where);
    if (path) path->push_back({pno, int(lo)});
    if (upper && lo < n) {  // a deeper bound is the narrower
      std::memcpy(upper, body + lo * unit, e);
      *bounded = true;
    }
    pno = lo == 0 ? Child0Of(pg) : Get32(body + (lo - 1) * unit + e);
  }
  return Bad("tree too deep");
}

Status Trees::FindCodedLeaf(int t, const uint8_t* probe, std::vector<PathStep>* path, uint32_t* leaf,
                            uint8_t* upper, bool* bounded) {
  for (int tries = 0;; ++tries) {
    path->clear();
    Status s = FindLeaf(t, probe, path, leaf, upper, bounded);
    if (!s.ok()) return s;
    Pin l(pager_);
    if (!(s = l.Get(*leaf)).ok()) return s;
    if (IsCoded(l.get())) return s;
    if (tries > 0) return Bad("leaf of an unknown layout");
    if (!(s = Repack(t, *path, l.get(), nullptr)).ok()) return s;
  }
}

Status Trees::Insert(int t, const uint8_t* entry) {
  std::vector<PathStep>& path = insert_path_;
  uint32_t leaf;
  Status s = FindCodedLeaf(t, entry, &path, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  coded::Spot at;
  if (!coded::Locate(l->data, esize_[t], entry, &at)) return Bad("leaf undecodable");
  return InsertAt(t, path, l.get(), at, entry);
}

Status Trees::InsertUnique(int t, const uint8_t* entry, size_t prefix, bool* dup) {
  const size_t e = esize_[t];
  *dup = false;
  std::vector<PathStep>& path = insert_path_;
  uint32_t leaf;
  Status s = FindCodedLeaf(t, entry, &path, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  coded::Spot at;
  if (!coded::Locate(l->data, e, entry, &at)) return Bad("leaf undecodable");
  const int n = l->count(), i = int(at.idx);
  // An equal value sits right before or right after the new entry's place,
  // possibly in a neighbouring leaf.
  uint8_t other[coded::kMaxEntry];
  for (int side : {i, i - 1}) {
    if (side >= 0 && side < n) {
      if (Cmp(side == i ? at.cur : at.prev, entry, prefix) == 0) *dup = true;
      continue;
    }
    TreePos pos{leaf, side, false};
    if (!(s = Normalize(t, &pos)).ok()) return s;
    if (pos.valid) {
      if (!(s = Read(t, pos, other)).ok()) return s;
      if (Cmp(other, entry, prefix) == 0) *dup = true;
    }
  }
  if (*dup) return Status::OK();
  return InsertAt(t, path, l.get(), at, entry);
}

Status Trees::InsertAt(int t, std::vector<PathStep>& path, Page* l, const coded::Spot& at, const uint8_t* entry) {
  switch (coded::InsertAt(l->data, esize_[t], at, entry)) {
    case coded::Change::kDone:
      pager_.MarkDirty(l);
      return Status::OK();
    case coded::Change::kDamaged:
      return Bad("leaf undecodable");
    case coded::Change::kRepack:
      break;
  }
  if (at.idx < l->count()) {
    bool split = false;
    Status s = SplitFull(t, path, l, entry, &split);
    if (!s.ok() || split) return s;
  }
  return Repack(t, path, l, entry);
}

// A full leaf that `entry` does not end is split where its blocks halve
// it, the blocks as they stand (a repack decodes and codes every entry
// again), and the entry goes into its half. *split false, nothing done,
// when the leaf is not full (a repack may keep it one leaf), has one
// block, or is damaged (the repack reports it).
Status Trees::SplitFull(int t, std::vector<PathStep>& path, Page* l, const uint8_t* entry, bool* split) {
  const size_t e = esize_[t], k = coded::MiddleBlock(l->data);
  if (k == 0 || !coded::Full(l->data, e)) return Status::OK();
  split_pages_.resize(2 * kPageSize);
  uint8_t* left = split_pages_.data();
  uint8_t* right = left + kPageSize;
  std::memcpy(left, l->data, kPageSize);
  std::memcpy(right, l->data, kPageSize);
  uint8_t first[coded::kMaxEntry];
  if (!coded::SplitAt(left, e, k, right, first)) return Status::OK();
  uint8_t* half = Cmp(entry, first, e) < 0 ? left : right;
  coded::Spot at;
  if (!coded::Locate(half, e, entry, &at) || coded::InsertAt(half, e, at, entry) != coded::Change::kDone)
    return Status::OK();
  Pin r(pager_);
  Status s = r.New();
  if (!s.ok()) return s;
  *split = true;
  // Type, tree and count, then the body and block starts; links and the
  // stored header words stay the pages' own.
  for (auto [page, image] : {std::pair{l, left}, std::pair{r.get(), right}}) {
    std::memcpy(page->data + 8, image + 8, 4);
    std::memcpy(page->data + 20, image + 20, kPageSize - 20);
  }
  const uint32_t after = l->next();
  r->set_prev(l->pno);
  r->set_next(after);
  l->set_next(r->pno);
  pager_.MarkDirty(l);
  if (after) {
    Pin nx(pager_);
    if (!(s = nx.Get(after)).ok()) return s;
    nx->set_prev(r->pno);
    pager_.MarkDirty(nx.get());
  }
  return InsertUp(t, path, first, r->pno);
}

Status Trees::Repack(int t, std::vector<PathStep>& path, Page* l, const uint8_t* entry) {
  // The entries whole, the new one in its place, then shared out among as
  // few leaves as hold them.
  const size_t e = esize_[t], n = l->count(), total = n + (entry ? 1 : 0);
  std::vector<uint8_t> all(total * e);
  if (!LeafEntries(l, e, all.data())) return Bad("leaf undecodable");
  size_t i = n;
  if (entry) {
    size_t lo = 0;
    for (size_t hi = n; lo < hi;) {
      const size_t mid = (lo + hi) / 2;
      if (Cmp(&all[mid * e], entry, e) < 0) lo = mid + 1; else hi = mid;
    }
    i = lo;
    std::memmove(&all[(i + 1) * e], &all[i * e], (n - i) * e);
    std::memcpy(&all[i * e], entry, e);
  }
  const std::vector<size_t> starts = SplitPoints(all.data(), total, e, i == n);
  return WriteLeaves(t, path, l, all.data(), starts, total);
}

// Where the leaves of `total` entries in order begin: one leaf when they
// fit; else two, as even as they allow (the left one full when the new
// entry is the leaf's last, for loads in key order); else as many full
// ones as they need.
std::vector<size_t> Trees::SplitPoints(const uint8_t* all, size_t total, size_t e, bool right_edge) {
  // What the entries up to each one take coded against the one before
  // them, summed, so that a run costs a difference and, at each of its
  // block starts (every kBlock entries from its first), the start's own
  // cost against the run's first in place of that entry's.
  std::vector<uint32_t>& sum = split_sums_;
  sum.assign(total, 0);
  for (size_t i = 1; i < total; ++i)
    sum[i] = sum[i - 1] + uint32_t(coded::AddedBytes(all, all + (i - 1) * e, 1, all + i * e, e));
  auto fits = [&](size_t a, size_t z) {
    if (z <= a) return true;
    size_t bytes = coded::AddedBytes(all + a * e, all, 0, all + a * e, e) + sum[z - 1] - sum[a];
    for (size_t i = a + coded::kBlock; i < z && bytes <= kLeafRoom; i += coded::kBlock)
      bytes += coded::AddedBytes(all + a * e, all, i - a, all + i * e, e) - (sum[i] - sum[i - 1]);
    return bytes <= kLeafRoom;
  };
  std::vector<size_t> starts{0};
  if (fits(0, total)) return starts;
  auto most = [&](size_t a) {  // the end of the longest run from a that fits
    size_t lo = a + 1, hi = total;
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      if (fits(a, mid)) lo = mid; else hi = mid - 1;
    }
    return lo;
  };
  size_t lo = 1, hi = total - 1;  // the first start from which the rest fits
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (fits(mid, total)) hi = mid; else lo = mid + 1;
  }
  const size_t hmax = most(0), hmin = lo;
  if (hmin <= hmax && fits(hmin, total)) {
    starts.push_back(right_edge ? hmax : std::clamp(total / 2, hmin, hmax));
    return starts;
  }
  for (size_t a = 0; !fits(a, total);) starts.push_back(a = most(a));
  return starts;
}

// Leaf `l` takes the first run of entries, new leaves after it the others,
// linked in order; each new leaf's first entry goes up as its separator.
Status Trees::WriteLeaves(int t, std::vector<PathStep>& path, Page* l, const uint8_t* all,
                          const std::vector<size_t>& starts, size_t total) {
  const size_t e = esize_[t];
  Status s;
  auto end_of = [&](size_t k) { return k + 1 < starts.size() ? starts[k + 1] : total; };
  coded::Pack(l->data, all, end_of(0), e);
  pager_.MarkDirty(l);
  const uint32_t after = l->next();
  uint32_t prev = l->pno;
  std::vector<uint32_t> made;
  for (size_t k = 1; k < starts.size(); ++k) {
    Pin r(pager_);
    if (!(s = r.New()).ok()) return s;
    r->data[9] = uint8_t(t);
    coded::Pack(r->data, all + starts[k] * e, end_of(k) - starts[k], e);
    r->set_prev(prev);
    r->set_next(after);
    made.push_back(prev = r->pno);
  }
  if (made.empty()) return s;
  l->set_next(made[0]);
  for (size_t k = 0; k + 1 < made.size(); ++k) {
    Pin r(pager_);
    if (!(s = r.Get(made[k])).ok()) return s;
    r->set_next(made[k + 1]);
    pager_.MarkDirty(r.get());
  }
  if (after) {
    Pin nx(pager_);
    if (!(s = nx.Get(after)).ok()) return s;
    nx->set_prev(made.back());
    pager_.MarkDirty(nx.get());
  }
  // The first separator goes up the path of the descent; each further one
  // is found its own (the one before may have split the pages above).
  for (size_t k = 0; k < made.size() && s.ok(); ++k) {
    const uint8_t* sep = all + starts[k + 1] * e;
    if (k > 0) {
      path.clear();
      uint32_t at;
      if (!(s = FindLeaf(t, sep, &path, &at)).ok()) return s;
    }
    s = InsertUp(t, path, sep, made[k]);
  }
  return s;
}

Status Trees::InsertUp(int t, std::vector<PathStep>& path, const uint8_t* sep, uint32_t child) {
  const size_t e = esize_[t], unit = e + 4, cap = InnerCapacity(e);
  Status s;
  if (path.empty()) {
    Pin root(pager_);
    if (!(s = root.New()).ok()) return s;
    root->data[8] = kPageInner;
    root->data[9] = uint8_t(t);
    root->set_child0(roots_[t]);
    std::memcpy(root->body(), sep, e);
    Put32(root->body() + e, child);
    root->set_count(1);
    roots_[t] = root->pno;
    return Status::OK();
  }
  PathStep step = path.back();
  path.pop_back();
  Pin p(pager_);
  if (!(s = p.Get(step.pno)).ok()) return s;
  const size_t n = p->count(), pos = size_t(step.child);
  uint8_t* b = p->body();
  if (n < cap) {
    std::memmove(b + (pos + 1) * unit, b + pos * unit, (n - pos) * unit);
    std::memcpy(b + pos * unit, sep, e);
    Put32(b + pos * unit + e, child);
    p->set_count(uint16_t(n + 1));
    pager_.MarkDirty(p.get());
    return Status::OK();
  }
  std::vector<uint8_t> tmp((n + 1) * unit);
  std::memcpy(tmp.data(), b, pos * unit);
  std::memcpy(tmp.data() + pos * unit, sep, e);
  Put32(tmp.data() + pos * unit + e, child);
  std::memcpy(tmp.data() + (pos + 1) * unit, b + pos * unit, (n - pos) * unit);
  bool rightmost = pos == n;
  const size_t mid = rightmost ? n : (n + 1) / 2;
  Pin r(pager_);
  if (!(s = r.New()).ok()) return s;
  r->data[8] = kPageInner;
  r->data[9] = uint8_t(t);
  r->set_child0(Get32(tmp.data() + mid * unit + e));
  std::memcpy(r->body(), tmp.data() + (mid + 1) * unit, (n - mid) * unit);
  r->set_count(uint16_t(n - mid));
  std::memcpy(b, tmp.data(), mid * unit);
  p->set_count(uint16_t(mid));
  pager_.MarkDirty(p.get());
  std::vector<uint8_t> up(tmp.data() + mid * unit, tmp.data() + mid * unit + e);
  uint32_t rp = r->pno;
  p.Release();
  r.Release();
  return InsertUp(t, path, up.data(), rp);
}

Status Trees::InsertSorted(int t, const uint8_t* entries, size_t n) {
  const size_t e = esize_[t];
  std::vector<PathStep> path;
  std::vector<uint8_t> upper(e);
  coded::Spot at;
  Status s;
  for (size_t i = 0; i < n;) {
    uint32_t leaf;
    bool bounded = false;
    if (!(s = FindCodedLeaf(t, entries + i * e, &path, &leaf, upper.data(), &bounded)).ok()) return s;
    Pin l(pager_);
    if (!(s = l.Get(leaf)).ok()) return s;
    // Many new entries for this leaf (a quarter of what it holds or more):
    // merged with its own and packed into full leaves left to right, each
    // entry coded once, instead of put in one at a time.
    size_t run = 0;
    while (i + run < n && run < kMergeMost && !(bounded && Cmp(entries + (i + run) * e, upper.data(), e) >= 0)) ++run;
    if (run >= kMergeLeast && run * 4 >= l->count()) {
      if (!(s = MergeInto(t, path, l.get(), entries + i * e, run)).ok()) return s;
      i += run;
      continue;
    }
    // The entries below the bound go in here while they fit; the next one
    // packs the leaf again or splits it.
    bool changed = false;
    for (; i < n; ++i) {
      const uint8_t* entry = entries + i * e;
      if (bounded && Cmp(entry, upper.data(), e) >= 0) break;
      // Each is found from the one before it, in this leaf.
      if (!(changed ? coded::LocateAfter(l->data, e, entry, &at) : coded::Locate(l->data, e, entry, &at)))
        return Bad("leaf undecodable");
      const coded::Change c = coded::InsertAt(l->data, e, at, entry);
      if (c == coded::Change::kDamaged) return Bad("leaf undecodable");
      if (c == coded::Change::kDone) {
        coded::Inserted(l->data, e, entry, &at);
        changed = true;
        continue;
      }
      if (changed) pager_.MarkDirty(l.get());
      changed = false;
      if (!(s = Repack(t, path, l.get(), entry)).ok()) return s;
      ++i;
      break;
    }
    if (changed) pager_.MarkDirty(l.get());
  }
  return s;
}

// Leaf `l`'s entries and the `run` new ones (in order, all within its
// bounds) merged, then shared out among leaves packed full from the left,
// the first of them `l`.
Status Trees::MergeInto(int t, std::vector<PathStep>& path, Page* l, const uint8_t* run, size_t count) {
  const size_t e = esize_[t], n = l->count(), total = n + count;
  merge_old_.resize(n * e);
  merge_all_.resize(total * e);
  if (!LeafEntries(l, e, merge_old_.data())) return Bad("leaf undecodable");
  const uint8_t *a = merge_old_.data(), *a_end = a + n * e, *b = run, *b_end = run + count * e;
  for (uint8_t* out = merge_all_.data(); a != a_end || b != b_end; out += e) {
    const bool take_a = b == b_end || (a != a_end && Cmp(a, b, e) < 0);
    std::memcpy(out, take_a ? a : b, e);
    (take_a ? a : b) += e;
  }
  return WriteLeaves(t, path, l, merge_all_.data(), FullLeaves(merge_all_.data(), total, e), total);
}

// Where leaves packed as full as they go from the left begin, for `total`
// entries in order.
std::vector<size_t> Trees::FullLeaves(const uint8_t* all, size_t total, size_t e) {
  std::vector<size_t> starts{0};
  size_t a = 0, bytes = 0;
  for (size_t i = 0; i < total; ++i) {
    const uint8_t* x = all + i * e;
    size_t add = coded::AddedBytes(all + a * e, i > a ? x - e : nullptr, i - a, x, e);
    if (i > a && bytes + add > kLeafRoom) {
      starts.push_back(a = i);
      bytes = 0;
      add = coded::AddedBytes(x, nullptr, 0, x, e);
    }
    bytes += add;
  }
  return starts;
}

Status Trees::Erase(int t, const uint8_t* entry, bool* found) {
  const size_t e = esize_[t];
  *found = false;
  std::vector<PathStep> path;
  uint32_t leaf;
  Status s = FindCodedLeaf(t, entry, &path, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  coded::Spot at;
  if (!coded::Locate(l->data, e, entry, &at)) return Bad("leaf undecodable");
  if (at.idx >= l->count() || std::memcmp(at.cur, entry, e) != 0) return s;
  if (coded::EraseAt(l->data, e, at) != coded::Change::kDone) return Bad("leaf undecodable");
  pager_.MarkDirty(l.get());
  *found = true;
  return s;
}

Status Trees::Normalize(int t, TreePos* pos) {
  // Skips empty leaves (left by deletions) in the direction of travel: idx
  // past the end moves right, idx below zero moves left.
  Pin p(pager_);
  for (uint32_t guard = 0; guard <= pager_.page_count(); ++guard) {
    Status s = p.Look(pos->leaf);
    if (!s.ok()) return s;
    const uint8_t* pg = p.bytes();
    if (!IsLeaf(pg) || !LeafSound(pg, esize_[t])) return Bad("leaf chain broken");
    if (pos->idx >= 0 && size_t(pos->idx) < CountOf(pg)) {
      pos->valid = true;
      return Status::OK();
    }
    uint32_t nx = pos->idx < 0 ? PrevOf(pg) : NextOf(pg);
    if (nx == 0) {
      pos->valid = false;
      return Status::OK();
    }
    bool back = pos->idx < 0;
    pos->leaf = nx;
    if (back) {
      Status s2 = p.Look(nx);
      if (!s2.ok()) return s2;
      pos->idx = int(p->count()) - 1;
    } else {
      pos->idx = 0;
    }
  }
  return Bad("leaf chain loops");
}

Trees::Forecast Trees::Foresee(int t, uint64_t lead) {
  if (pager_.threaded()) return {lead, kNoLearning};
  Guide& g = guides_[size_t(t)];
  g.guessed = 0;
  const uint64_t r = (lead - g.low) >> g.shift;
  if (lead < g.low || r >= g.at.size()) return {lead, kWiden};
  const uint32_t c = g.at[r];
  const uint8_t* pg = c ? pager_.Peek(c >> 8) : nullptr;
  if (!pg) return {lead, r};
  g.guessed = c >> 8;
  if (g.score < 0) return {lead, r};
  // What a search of the leaf reads first: its header, its block starts at
  // the end of the page, and the entries around where the last one ended.
  const size_t at = std::clamp<size_t>(kPageHeader + size_t(c & 0xFF) * 16, 128, kPageSize - 128);
  __builtin_prefetch(pg);
  __builtin_prefetch(pg + kPageSize - 64);
  __builtin_prefetch(pg + kPageSize - 128);
  __builtin_prefetch(pg + kPageSize - 192);
  __builtin_prefetch(pg + at - 128);
  __builtin_prefetch(pg + at - 64);
  __builtin_prefetch(pg + at);
  __builtin_prefetch(pg + at + 64);
  __builtin_prefetch(pg + at + 128);
  return {lead, r};
}

void Trees::Learn(int t, const Forecast& f, uint32_t leaf, size_t offset) {
  if (f.range == kNoLearning) return;
  Guide& g = guides_[size_t(t)];
  uint64_t r = f.range;
  if (r == kWiden) {
    Widen(g, f.lead);
    r = (f.lead - g.low) >> g.shift;
  } else if (g.guessed == leaf) {
    if (g.score < 64) ++g.score;
  } else if (g.guessed && g.score > -64) {
    g.score -= 4;
  }
  // A page past 2^24 is kept cut short: a wrong guess, no more.
  g.at[r] = leaf << 8 | uint32_t(std::min<size_t>(offset / 16, 255));
}

// The ranges made wide enough to take `lead` in, to twice the span of the
// leading numbers learned (room to grow): what was learned is dropped.
void Trees::Widen(Guide& g, uint64_t lead) {
  if (g.at.empty()) g.low = g.high = lead;
  g.low = std::min(g.low, lead), g.high = std::max(g.high, lead);
  const int bits = std::min(kGuideBits, int(std::bit_width(pager_.frames_most())) + 2);
  g.shift = std::max(0, int(std::bit_width(g.high - g.low)) + 1 - bits);
  g.at.assign(size_t{1} << bits, 0);
}

Status Trees::Seek(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry, bool* have) {
  if (have) *have = false;
  if (!pager_.threaded()) {
    switch (esize_[t]) {
      case 1: return SeekShort<1>(t, probe, pos, entry, have);
      case 2: return SeekShort<2>(t, probe, pos, entry, have);
      case 3: return SeekShort<3>(t, probe, pos, entry, have);
      case 4: return SeekShort<4>(t, probe, pos, entry, have);
      case 5: return SeekShort<5>(t, probe, pos, entry, have);
      case 6: return SeekShort<6>(t, probe, pos, entry, have);
      case 7: return SeekShort<7>(t, probe, pos, entry, have);
      case 8: return SeekShort<8>(t, probe, pos, entry, have);
      default: break;
    }
  }
  return SeekAny(t, probe, pos, entry, have);
}

template <size_t E>
Status Trees::SeekShort(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry, bool* have) {
  constexpr size_t unit = E + 4;
  const uint64_t want = coded::LeadingOf<E>(probe);
  const Forecast forecast = Foresee(t, want);
  uint32_t pno = roots_[t];
  double where = -1;  // where probe lies between the bounds of page pno, when known
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    uint8_t hint = 0;
    uint8_t* pg = pager_.Cached(pno, &hint);
    if (!pg) {
      Page* page = nullptr;
      bool pinned = false;  // never, unthreaded
      if (Status s = pager_.Look(pno, &page, &pg, &pinned); !s.ok()) return s;
      hint = pager_.Hint(pno);
    }
    if (where >= 0) PrefetchFor(pg, where, hint);
    const uint8_t type = TypeOf(pg);
    if (type == kPageInner) {
      const size_t n = CountOf(pg);
      if (n * unit > kLeafRoom) return Bad("unknown page");
      const uint8_t* body = BodyOf(pg);
      const size_t lo = ChildOf(body, n, unit, NumberKeysOf<E>{want}, &where);
      pno = lo == 0 ? Child0Of(pg) : Get32(body + (lo - 1) * unit + E);
      continue;
    }
    if (type == kPageLeaf) return SeekAny(t, probe, pos, entry, have);  // the older layout
    if (type != coded::kPageType) return Bad("unknown page");
    if (!coded::SoundOf(pg, E)) return Bad("leaf overfull");
    if (const uint8_t h = uint8_t(std::clamp<size_t>(coded::UsedBytes(pg) / 16, 1, 255)); h != hint)
      pager_.SetHint(pno, h);
    coded::ShortFound f;
    found_.t = -1;  // its entry is overwritten
    if (!coded::LowerBoundShortOf<E>(pg, want, where, &f)) return Bad("leaf undecodable");
    if (f.hit) {
      coded::PutShort<E>(found_.entry, f.value);
      found_.t = t, found_.leaf = pno, found_.idx = int(f.idx), found_.epoch = pager_.epoch(), found_.after = f.after;
      Learn(t, forecast, pno, f.after.next);
      if (entry && have) coded::PutShort<E>(entry, f.value), *have = true;
    }
    // An entry of this leaf: nothing to skip (the leaf is sound).
    const bool here = f.idx < CountOf(pg);
    *pos = {pno, int(f.idx), here};
    return here ? Status::OK() : Normalize(t, pos);
  }
  return Bad("tree too deep");
}

Status Trees::SeekAny(int t, const uint8_t* probe, TreePos* pos, uint8_t* entry, bool* have) {
  const Forecast forecast = Foresee(t, coded::Leading(probe, std::min<size_t>(esize_[t], 8)));
  uint32_t leaf;
  double guess = -1;
  Status s = FindLeaf(t, probe, nullptr, &leaf, nullptr, nullptr, &guess);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Look(leaf)).ok()) return s;
  int idx = 0;
  if (IsCoded(l.bytes())) {
    size_t i = 0;
    bool hit = false;
    found_.t = -1;  // its entry is overwritten
    if (!coded::LowerBound(l.bytes(), esize_[t], probe, &i, found_.entry, &hit, &found_.after, guess))
      return Bad("leaf undecodable");
    idx = int(i);
    if (hit) found_.t = t, found_.leaf = leaf, found_.idx = idx, found_.epoch = pager_.epoch();
    if (hit) Learn(t, forecast, leaf, found_.after.next);
    if (hit && entry && have) CopyEntry(entry, found_.entry, esize_[t]), *have = true;
  } else if (!LowerBound(l.get(), esize_[t], probe, &idx)) {
    return Bad("leaf undecodable");
  }
  // An entry of this leaf: nothing to skip (FindLeaf found the leaf sound).
  const bool here = size_t(idx) < CountOf(l.bytes());
  *pos = {leaf, idx, here};
  l.Release();
  return here ? Status::OK() : Normalize(t, pos);
}

Status Trees::First(int t, TreePos* pos) {
  uint32_t leaf;
  Status s = FindLeaf(t, nullptr, nullptr, &leaf);
  if (!s.ok()) return s;
  *pos = {leaf, 0, false};
  return Normalize(t, pos);
}

Status Trees::Last(int t, TreePos* pos) {
  const size_t e = esize_[t], unit = e + 4;
  uint32_t pno = roots_[t];
  Pin p(pager_);
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Status s = p.Get(pno);
    if (!s.ok()) return s;
    if (IsLeaf(p.get())) {
      *pos = {pno, int(p->count()) - 1, false};
      p.Release();
      if (pos->idx < 0) pos->idx = -1;
      return Normalize(t, pos);
    }
    if (p->type() != kPageInner || p->count() > InnerCapacity(e)) return Bad("unknown page");
    size_t n = p->count();
    pno = n == 0 ? p->child0() : Get32(p->body() + (n - 1) * unit + e);
  }
  return Bad("tree too deep");
}

Status Trees::FirstLeaf(int t, uint32_t* leaf) { return FindLeaf(t, nullptr, nullptr, leaf); }

Status Trees::ReadLeaf(int t, uint32_t leaf, LeafInfo* info, std::vector<uint8_t>* entries) {
  const size_t e = esize_[t];
  Pin p(pager_);
  Status s = p.Get(leaf);
  if (!s.ok()) return s;
  const uint8_t* pg = p->data;
  if (!IsLeaf(pg) || !LeafSound(pg, e)) return Bad("leaf chain broken");
  info->count = CountOf(pg);
  info->next = NextOf(pg);
  info->bytes = IsCoded(pg) ? coded::PackedBytes(pg) : info->count * e;
  if (!entries) return s;
  entries->resize(info->count * e);
  return LeafEntries(p.get(), e, entries->data()) ? s : Bad("leaf undecodable");
}

Status Trees::Read(int t, const TreePos& pos, uint8_t* entry) {
  const bool known = found_.t == t && found_.leaf == pos.leaf && found_.epoch == pager_.epoch();
  if (known && found_.idx == pos.idx) {
    CopyEntry(entry, found_.entry, esize_[t]);
    return Status::OK();
  }
  Pin p(pager_);
  Status s = p.Look(pos.leaf);
  if (!s.ok()) return s;
  const uint8_t* pg = p.bytes();
  if (!IsLeaf(pg) || !LeafSound(pg, esize_[t]) || pos.idx < 0 || size_t(pos.idx) >= CountOf(pg))
    return Bad("position lost");
  if (!IsCoded(pg)) {
    if (!LeafEntry(p.get(), esize_[t], size_t(pos.idx), entry)) return Bad("leaf undecodable");
    return Status::OK();
  }
  // The one after the last read (a scan) is decoded from it alone.
  const bool follows = known && found_.idx + 1 == pos.idx && found_.epoch == pager_.epoch();
  found_.t = -1;
  const size_t e = esize_[t], i = size_t(pos.idx);
  if (!(follows ? coded::GetNext(pg, e, i, found_.entry, &found_.after)
                : coded::Get(pg, e, i, found_.entry, &found_.after)))
    return Bad("leaf undecodable");
  found_.t = t, found_.leaf = pos.leaf, found_.idx = pos.idx, found_.epoch = pager_.epoch();
  CopyEntry(entry, found_.entry, e);
  return Status::OK();
}

Status Trees::Step(int t, TreePos* pos, int dir) {
  pos->idx += dir;
  return Normalize(t, pos);
}

namespace {

using PageEmitter = std::function<Status(uint32_t, const uint8_t*)>;

// One level of a tree being built: the first entry and the page number of
// each of its pages, left to right.
struct Level {
  std::vector<uint8_t> firsts;
  std::vector<uint32_t> pnos;
};

// The leaves, linked both ways, from the entries in order (at least one
// leaf, empty for the empty tree), each packed as full as it goes.
// A built leaf at page pno: its `count` entries packed, linked to the page
// before it unless it is the tree's first leaf, and to `next_pno` (0: the
// last leaf).
void FillLeaf(uint8_t* page, uint32_t pno, bool first_leaf, uint32_t next_pno, const uint8_t* entries,
              size_t count, size_t esize) {
  std::memset(page, 0, kPageSize);
  if (!first_leaf) Put32(page + 16, pno - 1);
  Put32(page + 12, next_pno);
  coded::Pack(page, entries, count, esize);
}

// The rule that packs built leaves full: entries in order go into the leaf
// being filled until the next one would not fit.
class LeafCut {
 public:
  // Whether entry e, after the leaf's `count` entries at `held`, starts a
  // new leaf; either way it is counted into its leaf.
  bool Starts(const uint8_t* held, size_t count, const uint8_t* e, size_t esize) {
    return Starts(held, count > 0 ? held + (count - 1) * esize : nullptr, count, e, esize);
  }
  // The same from the leaf's first and last entries alone.
  bool Starts(const uint8_t* first, const uint8_t* last, size_t count, const uint8_t* e, size_t esize) {
    size_t add = coded::AddedBytes(first, last, count, e, esize);
    const bool cut = count > 0 && bytes_ + add > kLeafRoom;
    if (cut) {
      bytes_ = 0;
      add = coded::AddedBytes(nullptr, nullptr, 0, e, esize);
    }
    bytes_ += add;
    return cut;
  }

 private:
  size_t bytes_ = 0;  // what the leaf's entries take packed
};

Status BuildLeaves(size_t esize, const Trees::EntrySource& next, uint32_t* next_page, const PageEmitter& emit,
                   Level& level) {
  std::vector<uint8_t> page(kPageSize, 0), held;  // the entries of the leaf being filled
  uint32_t pno = (*next_page)++;
  auto write = [&](uint32_t next_pno) {
    FillLeaf(page.data(), pno, pno == level.pnos.front(), next_pno, held.data(), held.size() / esize, esize);
    return emit(pno, page.data());
  };
  level.pnos.push_back(pno);
  LeafCut cut;
  for (;;) {
    const uint8_t* e = nullptr;
    Status s = next(&e);
    if (!s.ok()) return s;
    if (!e) break;
    if (cut.Starts(held.data(), held.size() / esize, e, esize)) {
      // Full, and more follows: it links to the next page.
      if (!(s = write(pno + 1)).ok()) return s;
      held.clear();
      level.pnos.push_back(++pno);
      ++*next_page;
    }
    if (held.empty()) level.firsts.insert(level.firsts.end(), e, e + esize);
    held.insert(held.end(), e, e + esize);
  }
  if (level.firsts.empty()) level.firsts.resize(esize, 0);  // the empty tree: one empty leaf
  return write(0);
}

// The pages of the level above one of n pages.
size_t InnerPagesAbove(size_t n, size_t esize) {
  const size_t icap = std::max<size_t>(2, InnerCapacity(esize));
  return (n + icap) / (icap + 1);
}

// The level above `level`, which it replaces: its pages shared out evenly
// among inner pages as full as they go.
Status BuildInnerLevel(size_t esize, uint32_t* next_page, const PageEmitter& emit, Level& level) {
  std::vector<uint8_t> page(kPageSize, 0);
  Level up;
  const size_t n = level.pnos.size();
  const size_t groups = InnerPagesAbove(n, esize);
  for (size_t g = 0, at = 0; g < groups; ++g) {
    size_t take = n / groups + (g < n % groups ? 1 : 0);
    std::memset(page.data(), 0, kPageSize);
    page[8] = kPageInner;
    Put16(page.data() + 10, uint16_t(take - 1));
    Put32(page.data() + 20, level.pnos[at]);
    for (size_t k = 1; k < take; ++k) {
      uint8_t* u = page.data() + kPageHeader + (k - 1) * (esize + 4);
      std::memcpy(u, &level.firsts[(at + k) * esize], esize);
      Put32(u + esize, level.pnos[at + k]);
    }
    uint32_t ip = (*next_page)++;
    up.firsts.insert(up.firsts.end(), &level.firsts[at * esize], &level.firsts[at * esize] + esize);
    up.pnos.push_back(ip);
    at += take;
    if (Status s = emit(ip, page.data()); !s.ok()) return s;
  }
  level = std::move(up);
  return Status::OK();
}

}  // namespace

Trees::BuildPlan Trees::PlanBuild(size_t esize, const uint8_t* entries, size_t count) {
  BuildPlan plan{esize, entries, count, {0}, 0};
  LeafCut cut;
  size_t first = 0;  // the first entry of the leaf being cut
  for (size_t i = 0; i < count; ++i)
    if (cut.Starts(entries + first * esize, i - first, entries + i * esize, esize)) plan.starts.push_back(first = i);
  plan.pages = plan.leaves();
  for (size_t n = plan.leaves(); n > 1; plan.pages += n) n = InnerPagesAbove(n, esize);
  return plan;
}

Status Trees::CountBuild(size_t esize, const EntrySource& next, size_t* pages) {
  std::vector<uint8_t> first(esize), last(esize);
  size_t count = 0, leaves = 1;  // in the leaf being cut
  LeafCut cut;
  for (;;) {
    const uint8_t* e = nullptr;
    Status s = next(&e);
    if (!s.ok()) return s;
    if (!e) break;
    if (cut.Starts(first.data(), count > 0 ? last.data() : nullptr, count, e, esize)) {
      ++leaves;
      count = 0;
    }
    if (count++ == 0) std::memcpy(first.data(), e, esize);
    std::memcpy(last.data(), e, esize);
  }
  *pages = leaves;
  for (size_t n = leaves; n > 1; *pages += n) n = InnerPagesAbove(n, esize);
  return Status::OK();
}

Status Trees::BuildPlannedLeaves(const BuildPlan& plan, uint32_t first, size_t from, size_t to,
                                 const PageEmitter& emit) {
  std::vector<uint8_t> page(kPageSize);
  const size_t e = plan.esize, leaves = plan.leaves();
  for (size_t i = from; i < to; ++i) {
    const uint32_t pno = first + uint32_t(i);
    const size_t begin = plan.starts[i], end = i + 1 < leaves ? plan.starts[i + 1] : plan.count;
    FillLeaf(page.data(), pno, i == 0, i + 1 < leaves ? pno + 1 : 0, plan.entries + begin * e, end - begin, e);
    if (Status s = emit(pno, page.data()); !s.ok()) return s;
  }
  return Status::OK();
}

Status Trees::BuildPlannedInner(const BuildPlan& plan, uint32_t first, uint32_t* root, const PageEmitter& emit) {
  const size_t e = plan.esize;
  Level level;
  level.firsts.resize(plan.leaves() * e, 0);  // the empty tree's one leaf: zeros
  for (size_t i = 0; i < plan.leaves(); ++i) {
    if (plan.count) std::memcpy(&level.firsts[i * e], plan.entries + plan.starts[i] * e, e);
    level.pnos.push_back(first + uint32_t(i));
  }
  uint32_t next_page = first + uint32_t(plan.leaves());
  Status s;
  while (s.ok() && level.pnos.size() > 1) s = BuildInnerLevel(e, &next_page, emit, level);
  if (!s.ok()) return s;
  if (next_page != first + plan.pages) return Status(kIo, "tree pages miscounted");
  *root = level.pnos[0];
  return s;
}

Status Trees::Build(size_t esize, const EntrySource& next, uint32_t* next_page, uint32_t* root,
                    const std::function<Status(uint32_t, const uint8_t*)>& emit) {
  Level level;
  Status s = BuildLeaves(esize, next, next_page, emit, level);
  while (s.ok() && level.pnos.size() > 1) s = BuildInnerLevel(esize, next_page, emit, level);
  if (s.ok()) *root = level.pnos[0];
  return s;
}

}  // namespace kova::files
