#include "runtime/files/btree.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace kova::files {

namespace {
Status Bad(const std::string& what) { return Status(kRebuildKeys, "the key file is damaged: " + what); }
constexpr size_t kArenaPages = 32;  // frames are allocated 128 KiB at a time, as needed
constexpr int kMaxDepth = 40;
}  // namespace

// ---- Pager -----------------------------------------------------------------

Pager::Pager(Io& io, int fd, std::filesystem::path path, size_t cache_bytes, const Secrets* secrets,
             NonceSource nonces, bool write_back)
    : io_(io), fd_(fd), path_(std::move(path)), secrets_(secrets), nonces_(std::move(nonces)), write_back_(write_back),
      max_frames_(std::max<size_t>(64, cache_bytes / kPageSize)), scratch_(kPageSize) {}

Pager::~Pager() = default;

// Replacement by the clock: a fetch marks its frame referenced; the hand
// passes over referenced frames once (clearing the mark) before it takes one.
void Pager::Touch(int f) { frames_[f].ref = true; }

Status Pager::Victim(int* out) {
  if (!free_frames_.empty()) {
    *out = free_frames_.back();
    free_frames_.pop_back();
    Touch(*out);
    return Status::OK();
  }
  auto grow = [&]() {
    size_t i = frames_.size();
    // Not cleared: a frame is filled whole (read or zeroed) before it is used.
    if (i % kArenaPages == 0) arenas_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kArenaPages * kPageSize));
    frames_.emplace_back();
    frames_.back().page.data = arenas_.back().get() + (i % kArenaPages) * kPageSize;
    *out = static_cast<int>(i);
    Touch(*out);
  };
  if (frames_.size() < max_frames_) {
    grow();
    return Status::OK();
  }
  const size_t n = frames_.size();
  for (size_t step = 0; step < 2 * n; ++step) {
    const int f = static_cast<int>(hand_);
    hand_ = (hand_ + 1) % n;
    Frame& fr = frames_[f];
    if (fr.pins > 0) continue;
    if (fr.ref) {
      fr.ref = false;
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
    Touch(f);
    *out = f;
    return Status::OK();
  }
  // Every frame is pinned or dirty within an operation: go over the budget
  // for now rather than fail.
  grow();
  return Status::OK();
}

Page* Pager::Install(int f, uint32_t pno, bool dirty) {
  Frame& fr = frames_[f];
  fr.pno = pno;
  fr.page.pno = pno;
  fr.used = true;
  fr.dirty = dirty;
  fr.pins = 1;
  fr.page.frame = f;
  Map(pno, f);
  return &fr.page;
}

Status Pager::Fetch(uint32_t pno, Page** out) {
  if (int hit = Find(pno); hit >= 0) {
    Frame& fr = frames_[hit];
    fr.pins++;
    Touch(hit);
    *out = &fr.page;
    return Status::OK();
  }
  if (pno == 0 || pno >= page_count_) return Bad("page " + std::to_string(pno) + " out of range");
  int f;
  Status s = Victim(&f);
  if (!s.ok()) return s;
  Frame& fr = frames_[f];
  s = ReadPage(pno, fr.page.data);
  if (!s.ok()) {
    free_frames_.push_back(f);
    return s;
  }
  *out = Install(f, pno, /*dirty=*/false);
  return Status::OK();
}

Status Pager::Allocate(Page** out) {
  int f;
  Status s = Victim(&f);
  if (!s.ok()) return s;
  uint32_t pno = page_count_++;
  Frame& fr = frames_[f];
  std::memset(fr.page.data, 0, kPageSize);
  *out = Install(f, pno, /*dirty=*/true);
  return Status::OK();
}

void Pager::Unpin(Page* p) {
  if (p->frame >= 0 && frames_[p->frame].pins > 0) frames_[p->frame].pins--;
}

void Pager::MarkDirty(Page* p) {
  if (p->frame >= 0) frames_[p->frame].dirty = true;
}

std::vector<uint32_t> Pager::Dirty() const {
  std::vector<uint32_t> out;
  for (const Frame& fr : frames_)
    if (fr.used && fr.dirty) out.push_back(fr.pno);
  std::sort(out.begin(), out.end());
  return out;
}

Status Pager::Flush() {
  for (uint32_t pno : Dirty()) {
    Frame& fr = frames_[Find(pno)];
    Status s = WritePage(pno, fr.page.data);
    if (!s.ok()) return s;
    fr.dirty = false;
  }
  return Status::OK();
}

void Pager::DropAll() {
  std::fill(map_.begin(), map_.end(), -1);
  free_frames_.clear();
  for (size_t i = 0; i < frames_.size(); ++i) {
    frames_[i].used = frames_[i].dirty = frames_[i].ref = false;
    frames_[i].pins = 0;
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
  Put32(out, Crc32c(Crc32c(0, pn, 4), out + 4, kPageSize - 4));
  return Status::OK();
}

Status Pager::WritePage(uint32_t pno, const uint8_t* plain) {
  Status s = Seal(pno, plain, scratch_.data());
  if (!s.ok()) return s;
  return io_.WriteAt(fd_, scratch_.data(), kPageSize, uint64_t(pno) * kPageSize, path_);
}

Status Pager::ReadPage(uint32_t pno, uint8_t* out) {
  size_t got = 0;
  Status s = io_.ReadAt(fd_, out, kPageSize, uint64_t(pno) * kPageSize, &got, path_);
  if (!s.ok()) return s;
  if (got != kPageSize) return Bad("page " + std::to_string(pno) + " is cut short");
  uint8_t pn[4];
  Put32(pn, pno);
  if (Get32(out) != Crc32c(Crc32c(0, pn, 4), out + 4, kPageSize - 4))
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
    return pager_.Fetch(pno, &page_);
  }
  Status New() {
    Release();
    return pager_.Allocate(&page_);
  }
  void Release() {
    if (page_) pager_.Unpin(page_);
    page_ = nullptr;
  }
  Page* operator->() { return page_; }
  Page* get() { return page_; }

 private:
  Pager& pager_;
  Page* page_ = nullptr;
};

// memcmp order of two entries, eight bytes at a time (entries are short:
// an inline loop beats the library call).
inline int Cmp(const uint8_t* a, const uint8_t* b, size_t n) {
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// First index in a leaf whose entry is >= probe.
int LowerBound(Page* p, size_t esize, const uint8_t* probe) {
  int lo = 0, hi = p->count();
  const uint8_t* b = p->body();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Cmp(b + size_t(mid) * esize, probe, esize) < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

}  // namespace

Status Trees::FindLeaf(int t, const uint8_t* probe, std::vector<PathStep>* path, uint32_t* leaf, uint8_t* upper,
                       bool* bounded) {
  if (bounded) *bounded = false;
  const size_t e = esize_[t];
  const size_t unit = e + 4;
  uint32_t pno = roots_[t];
  Pin p(pager_);
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Status s = p.Get(pno);
    if (!s.ok()) return s;
    if (p->type() == kPageLeaf) {
      if (p->count() > LeafCapacity(e)) return Bad("leaf overfull");
      *leaf = pno;
      return Status::OK();
    }
    if (p->type() != kPageInner || p->count() > InnerCapacity(e)) return Bad("unknown page");
    int lo = 0, hi = p->count();
    if (probe) {
      const uint8_t* b = p->body();
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (Cmp(b + size_t(mid) * unit, probe, e) <= 0) lo = mid + 1; else hi = mid;
      }
    } else {
      lo = 0;
    }
    if (path) path->push_back({pno, lo});
    if (upper && lo < p->count()) {  // a deeper bound is the narrower
      std::memcpy(upper, p->body() + size_t(lo) * unit, e);
      *bounded = true;
    }
    pno = lo == 0 ? p->child0() : Get32(p->body() + size_t(lo - 1) * unit + e);
  }
  return Bad("tree too deep");
}

Status Trees::Insert(int t, const uint8_t* entry) {
  std::vector<PathStep> path;
  uint32_t leaf;
  Status s = FindLeaf(t, entry, &path, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  const int i = LowerBound(l.get(), esize_[t], entry);
  l.Release();
  return InsertAt(t, path, leaf, i, entry);
}

Status Trees::InsertUnique(int t, const uint8_t* entry, size_t prefix, bool* dup) {
  const size_t e = esize_[t];
  *dup = false;
  std::vector<PathStep> path;
  uint32_t leaf;
  Status s = FindLeaf(t, entry, &path, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  const int n = l->count();
  const int i = LowerBound(l.get(), e, entry);
  // An equal value sits right before or right after the new entry's place,
  // possibly in a neighbouring leaf.
  std::vector<uint8_t> other(e);
  for (int side : {i, i - 1}) {
    if (side >= 0 && side < n) {
      if (Cmp(l->body() + size_t(side) * e, entry, prefix) == 0) *dup = true;
      continue;
    }
    TreePos pos{leaf, side, false};
    if (!(s = Normalize(t, &pos)).ok()) return s;
    if (pos.valid) {
      if (!(s = Read(t, pos, other.data())).ok()) return s;
      if (Cmp(other.data(), entry, prefix) == 0) *dup = true;
    }
  }
  if (*dup) return Status::OK();
  l.Release();
  return InsertAt(t, path, leaf, i, entry);
}

Status Trees::InsertAt(int t, std::vector<PathStep>& path, uint32_t leaf, int i, const uint8_t* entry) {
  const size_t e = esize_[t];
  Status s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  const size_t n = l->count(), cap = LeafCapacity(e);
  uint8_t* b = l->body();
  if (n < cap) {
    std::memmove(b + (i + 1) * e, b + i * e, (n - i) * e);
    std::memcpy(b + i * e, entry, e);
    l->set_count(uint16_t(n + 1));
    pager_.MarkDirty(l.get());
    return Status::OK();
  }
  std::vector<uint8_t> tmp((n + 1) * e);
  std::memcpy(tmp.data(), b, i * e);
  std::memcpy(tmp.data() + i * e, entry, e);
  std::memcpy(tmp.data() + (i + 1) * e, b + i * e, (n - i) * e);
  // Appending at the right edge keeps the left page full (sequential loads).
  const size_t h = (l->next() == 0 && size_t(i) == n) ? n : (n + 1) / 2;
  Pin r(pager_);
  if (!(s = r.New()).ok()) return s;
  r->data[8] = kPageLeaf;
  r->data[9] = uint8_t(t);
  std::memcpy(r->body(), tmp.data() + h * e, (n + 1 - h) * e);
  r->set_count(uint16_t(n + 1 - h));
  std::memcpy(b, tmp.data(), h * e);
  l->set_count(uint16_t(h));
  r->set_next(l->next());
  r->set_prev(l->pno);
  if (l->next()) {
    Pin nx(pager_);
    if (!(s = nx.Get(l->next())).ok()) return s;
    nx->set_prev(r->pno);
    pager_.MarkDirty(nx.get());
  }
  l->set_next(r->pno);
  pager_.MarkDirty(l.get());
  std::vector<uint8_t> sep(r->body(), r->body() + e);
  uint32_t rp = r->pno;
  l.Release();
  r.Release();
  return InsertUp(t, path, sep.data(), rp);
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
  const size_t e = esize_[t], cap = LeafCapacity(e);
  std::vector<PathStep> path;
  std::vector<uint8_t> upper(e);
  Status s;
  for (size_t i = 0; i < n;) {
    path.clear();
    uint32_t leaf;
    bool bounded = false;
    if (!(s = FindLeaf(t, entries + i * e, &path, &leaf, upper.data(), &bounded)).ok()) return s;
    Pin l(pager_);
    if (!(s = l.Get(leaf)).ok()) return s;
    uint8_t* b = l->body();
    size_t at = size_t(LowerBound(l.get(), e, entries + i * e)), count = l->count();
    // The entries below the bound go in here while there is room.
    for (; i < n; ++i) {
      const uint8_t* entry = entries + i * e;
      if (bounded && Cmp(entry, upper.data(), e) >= 0) break;
      while (at < count && Cmp(b + at * e, entry, e) < 0) ++at;
      if (count == cap) break;
      std::memmove(b + (at + 1) * e, b + at * e, (count - at) * e);
      std::memcpy(b + at * e, entry, e);
      ++at;
      ++count;
    }
    if (count != l->count()) {
      l->set_count(uint16_t(count));
      pager_.MarkDirty(l.get());
    }
    if (i < n && count == cap && (!bounded || Cmp(entries + i * e, upper.data(), e) < 0)) {
      // Full: the next entry splits it.
      l.Release();
      if (!(s = InsertAt(t, path, leaf, int(at), entries + i * e)).ok()) return s;
      ++i;
    }
  }
  return s;
}

Status Trees::Erase(int t, const uint8_t* entry, bool* found) {
  const size_t e = esize_[t];
  *found = false;
  uint32_t leaf;
  Status s = FindLeaf(t, entry, nullptr, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  const size_t n = l->count();
  const int i = LowerBound(l.get(), e, entry);
  if (size_t(i) < n && std::memcmp(l->body() + i * e, entry, e) == 0) {
    std::memmove(l->body() + i * e, l->body() + (i + 1) * e, (n - i - 1) * e);
    l->set_count(uint16_t(n - 1));
    pager_.MarkDirty(l.get());
    *found = true;
  }
  return Status::OK();
}

Status Trees::Normalize(int t, TreePos* pos) {
  // Skips empty leaves (left by deletions) in the direction of travel: idx
  // past the end moves right, idx below zero moves left.
  Pin p(pager_);
  for (uint32_t guard = 0; guard <= pager_.page_count(); ++guard) {
    Status s = p.Get(pos->leaf);
    if (!s.ok()) return s;
    if (p->type() != kPageLeaf || p->count() > LeafCapacity(esize_[t])) return Bad("leaf chain broken");
    if (pos->idx >= 0 && pos->idx < p->count()) {
      pos->valid = true;
      return Status::OK();
    }
    uint32_t nx = pos->idx < 0 ? p->prev() : p->next();
    if (nx == 0) {
      pos->valid = false;
      return Status::OK();
    }
    bool back = pos->idx < 0;
    pos->leaf = nx;
    if (back) {
      Status s2 = p.Get(nx);
      if (!s2.ok()) return s2;
      pos->idx = int(p->count()) - 1;
    } else {
      pos->idx = 0;
    }
  }
  return Bad("leaf chain loops");
}

Status Trees::Seek(int t, const uint8_t* probe, TreePos* pos) {
  uint32_t leaf;
  Status s = FindLeaf(t, probe, nullptr, &leaf);
  if (!s.ok()) return s;
  Pin l(pager_);
  if (!(s = l.Get(leaf)).ok()) return s;
  *pos = {leaf, LowerBound(l.get(), esize_[t], probe), false};
  l.Release();
  return Normalize(t, pos);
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
    if (p->type() == kPageLeaf) {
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

Status Trees::Read(int t, const TreePos& pos, uint8_t* entry) {
  Pin p(pager_);
  Status s = p.Get(pos.leaf);
  if (!s.ok()) return s;
  if (p->type() != kPageLeaf || pos.idx < 0 || pos.idx >= p->count()) return Bad("position lost");
  std::memcpy(entry, p->body() + size_t(pos.idx) * esize_[t], esize_[t]);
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
// leaf, empty for the empty tree).
Status BuildLeaves(size_t esize, const Trees::EntrySource& next, uint32_t* next_page, const PageEmitter& emit,
                   Level& level) {
  std::vector<uint8_t> page(kPageSize, 0);
  const size_t lcap = std::max<size_t>(1, LeafCapacity(esize) * 9 / 10);
  uint32_t pno = (*next_page)++;
  size_t count = 0;
  page[8] = kPageLeaf;
  for (;;) {
    const uint8_t* e = nullptr;
    Status s = next(&e);
    if (!s.ok()) return s;
    if (!e) break;
    if (count == lcap) {
      // Full, and more follows: it links to the next page.
      Put16(page.data() + 10, uint16_t(count));
      Put32(page.data() + 12, pno + 1);
      if (!(s = emit(pno, page.data())).ok()) return s;
      std::memset(page.data(), 0, kPageSize);
      page[8] = kPageLeaf;
      Put32(page.data() + 16, pno);
      pno = (*next_page)++;
      count = 0;
    }
    if (count == 0) {
      level.firsts.insert(level.firsts.end(), e, e + esize);
      level.pnos.push_back(pno);
    }
    std::memcpy(page.data() + kPageHeader + count * esize, e, esize);
    ++count;
  }
  if (level.pnos.empty() || level.pnos.back() != pno) {  // the empty tree: one empty leaf
    level.firsts.resize(level.firsts.size() + esize, 0);
    level.pnos.push_back(pno);
  }
  Put16(page.data() + 10, uint16_t(count));
  Put32(page.data() + 12, 0);
  return emit(pno, page.data());
}

// The level above `level`, which it replaces: its pages shared out evenly
// among inner pages 90 % full.
Status BuildInnerLevel(size_t esize, uint32_t* next_page, const PageEmitter& emit, Level& level) {
  std::vector<uint8_t> page(kPageSize, 0);
  const size_t icap = std::max<size_t>(2, InnerCapacity(esize) * 9 / 10);
  Level up;
  const size_t n = level.pnos.size();
  const size_t groups = (n + icap) / (icap + 1);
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

Status Trees::Build(size_t esize, const EntrySource& next, uint32_t* next_page, uint32_t* root,
                    const std::function<Status(uint32_t, const uint8_t*)>& emit) {
  Level level;
  Status s = BuildLeaves(esize, next, next_page, emit, level);
  while (s.ok() && level.pnos.size() > 1) s = BuildInnerLevel(esize, next_page, emit, level);
  if (s.ok()) *root = level.pnos[0];
  return s;
}

}  // namespace kova::files
