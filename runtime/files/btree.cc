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

// A leaf stores the bytes all its entries start with once (its prefix,
// of the length at offset 20), then each entry's remaining bytes.
constexpr size_t kLeafRoom = kPageSize - kPageHeader;
size_t PrefixOf(const Page* p) { return Get16(p->data + 20); }
size_t LeafBytes(size_t prefix, size_t count, size_t e) { return prefix + count * (e - prefix); }
bool LeafSound(const Page* p, size_t e) {
  const size_t pf = PrefixOf(p);
  return pf < e && LeafBytes(pf, p->count(), e) <= kLeafRoom;
}
// Entry i of a leaf, whole.
void LeafEntry(Page* p, size_t e, size_t i, uint8_t* out) {
  const size_t pf = PrefixOf(p);
  std::memcpy(out, p->body(), pf);
  std::memcpy(out + pf, p->body() + pf + i * (e - pf), e - pf);
}
// The bytes two entries start with alike (at most e - 1: an entry keeps one byte of its own).
size_t CommonStart(const uint8_t* a, const uint8_t* b, size_t e) {
  size_t n = 0;
  while (n + 1 < e && a[n] == b[n]) ++n;
  return n;
}
// What `count` entries in order from `first` to `last` take in a leaf.
size_t RangeBytes(const uint8_t* first, const uint8_t* last, size_t count, size_t e) {
  return count == 0 ? 0 : LeafBytes(CommonStart(first, last, e), count, e);
}
// Writes `count` entries in order into a leaf image (its count, prefix and
// entries; the links and type are left as they are).
void EncodeLeaf(uint8_t* page, const uint8_t* entries, size_t count, size_t e) {
  const size_t pf = count == 0 ? 0 : CommonStart(entries, entries + (count - 1) * e, e), u = e - pf;
  Put16(page + 10, uint16_t(count));
  Put16(page + 20, uint16_t(pf));
  uint8_t* b = page + kPageHeader;
  if (count > 0) std::memcpy(b, entries, pf);
  for (size_t i = 0; i < count; ++i) std::memcpy(b + pf + i * u, entries + i * e + pf, u);
  std::memset(b + pf + count * u, 0, kLeafRoom - pf - count * u);
}

// First index in a leaf whose entry is >= probe.
int LowerBound(Page* p, size_t esize, const uint8_t* probe) {
  const size_t pf = PrefixOf(p), u = esize - pf;
  const uint8_t* b = p->body();
  const int c = Cmp(b, probe, pf);
  if (c != 0) return c > 0 ? 0 : p->count();
  int lo = 0, hi = p->count();
  b += pf;
  probe += pf;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Cmp(b + size_t(mid) * u, probe, u) < 0) lo = mid + 1; else hi = mid;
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
      if (!LeafSound(p.get(), e)) return Bad("leaf overfull");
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
      LeafEntry(l.get(), e, size_t(side), other.data());
      if (Cmp(other.data(), entry, prefix) == 0) *dup = true;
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
  const size_t n = l->count(), pf = PrefixOf(l.get()), u = e - pf;
  uint8_t* b = l->body() + pf;
  if (Cmp(l->body(), entry, pf) == 0 && LeafBytes(pf, n + 1, e) <= kLeafRoom) {
    std::memmove(b + (i + 1) * u, b + i * u, (n - i) * u);
    std::memcpy(b + i * u, entry + pf, u);
    l->set_count(uint16_t(n + 1));
    pager_.MarkDirty(l.get());
    return Status::OK();
  }
  // The entries whole, the new one in its place, then shared out among as
  // few leaves as hold them.
  const size_t total = n + 1;
  std::vector<uint8_t> all(total * e);
  for (size_t k = 0; k < n; ++k) LeafEntry(l.get(), e, k, &all[(k < size_t(i) ? k : k + 1) * e]);
  std::memcpy(&all[size_t(i) * e], entry, e);
  const std::vector<size_t> starts = SplitPoints(all.data(), total, e, size_t(i) == n);
  return WriteLeaves(t, path, l.get(), all.data(), starts, total);
}

// Where the leaves of `total` entries in order begin: one leaf when they
// fit; else two, as even as they allow (the left one full when the new
// entry is the leaf's last, for loads in key order), unless a cut where
// the values change saves a quarter of a page or more (the two then share
// more); else as many full ones as they need.
std::vector<size_t> Trees::SplitPoints(const uint8_t* all, size_t total, size_t e, bool right_edge) {
  auto fits = [&](size_t a, size_t z) { return RangeBytes(all + a * e, all + (z - 1) * e, z - a, e) <= kLeafRoom; };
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
    auto bytes = [&](size_t h) {
      return RangeBytes(all, all + (h - 1) * e, h, e) + RangeBytes(all + h * e, all + (total - 1) * e, total - h, e);
    };
    size_t h = right_edge ? hmax : std::clamp(total / 2, hmin, hmax), best = h;
    for (size_t c = hmin; c <= hmax; ++c)
      if (bytes(c) < bytes(best)) best = c;
    if (bytes(best) + kLeafRoom / 4 <= bytes(h)) h = best;
    starts.push_back(h);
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
  EncodeLeaf(l->data, all, end_of(0), e);
  pager_.MarkDirty(l);
  const uint32_t after = l->next();
  uint32_t prev = l->pno;
  std::vector<uint32_t> made;
  for (size_t k = 1; k < starts.size(); ++k) {
    Pin r(pager_);
    if (!(s = r.New()).ok()) return s;
    r->data[8] = kPageLeaf;
    r->data[9] = uint8_t(t);
    EncodeLeaf(r->data, all + starts[k] * e, end_of(k) - starts[k], e);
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
  Status s;
  for (size_t i = 0; i < n;) {
    path.clear();
    uint32_t leaf;
    bool bounded = false;
    if (!(s = FindLeaf(t, entries + i * e, &path, &leaf, upper.data(), &bounded)).ok()) return s;
    Pin l(pager_);
    if (!(s = l.Get(leaf)).ok()) return s;
    const size_t pf = PrefixOf(l.get()), u = e - pf;
    uint8_t* b = l->body() + pf;
    size_t at = size_t(LowerBound(l.get(), e, entries + i * e)), count = l->count();
    // The entries below the bound that share the leaf's prefix go in here
    // while there is room; the next one re-packs or splits the leaf.
    bool more = false;
    for (; i < n; ++i) {
      const uint8_t* entry = entries + i * e;
      if (bounded && Cmp(entry, upper.data(), e) >= 0) break;
      if (Cmp(l->body(), entry, pf) != 0) {
        more = true;
        break;
      }
      while (at < count && Cmp(b + at * u, entry + pf, u) < 0) ++at;
      if (LeafBytes(pf, count + 1, e) > kLeafRoom) {
        more = true;
        break;
      }
      std::memmove(b + (at + 1) * u, b + at * u, (count - at) * u);
      std::memcpy(b + at * u, entry + pf, u);
      ++at;
      ++count;
    }
    if (count != l->count()) {
      l->set_count(uint16_t(count));
      pager_.MarkDirty(l.get());
    }
    if (more) {
      const uint8_t* entry = entries + i * e;
      const int place = LowerBound(l.get(), e, entry);
      l.Release();
      if (!(s = InsertAt(t, path, leaf, place, entry)).ok()) return s;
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
  const size_t n = l->count(), pf = PrefixOf(l.get()), u = e - pf;
  const int i = LowerBound(l.get(), e, entry);
  std::vector<uint8_t> there(e);
  if (size_t(i) < n) LeafEntry(l.get(), e, size_t(i), there.data());
  if (size_t(i) < n && std::memcmp(there.data(), entry, e) == 0) {
    uint8_t* b = l->body() + pf;
    std::memmove(b + i * u, b + (i + 1) * u, (n - i - 1) * u);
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
    if (p->type() != kPageLeaf || !LeafSound(p.get(), esize_[t])) return Bad("leaf chain broken");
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
  if (p->type() != kPageLeaf || !LeafSound(p.get(), esize_[t]) || pos.idx < 0 || pos.idx >= p->count())
    return Bad("position lost");
  LeafEntry(p.get(), esize_[t], size_t(pos.idx), entry);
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
// leaf, empty for the empty tree), each as full as its entries' shared
// start allows.
Status BuildLeaves(size_t esize, const Trees::EntrySource& next, uint32_t* next_page, const PageEmitter& emit,
                   Level& level) {
  std::vector<uint8_t> page(kPageSize, 0), held;  // the entries of the leaf being filled
  uint32_t pno = (*next_page)++;
  auto write = [&](uint32_t next_pno) {
    std::memset(page.data(), 0, kPageSize);
    page[8] = kPageLeaf;
    if (pno != level.pnos.front()) Put32(page.data() + 16, pno - 1);
    Put32(page.data() + 12, next_pno);
    EncodeLeaf(page.data(), held.data(), held.size() / esize, esize);
    return emit(pno, page.data());
  };
  level.pnos.push_back(pno);
  for (;;) {
    const uint8_t* e = nullptr;
    Status s = next(&e);
    if (!s.ok()) return s;
    if (!e) break;
    const size_t count = held.size() / esize;
    if (count > 0 && RangeBytes(held.data(), e, count + 1, esize) > kLeafRoom) {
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

// The level above `level`, which it replaces: its pages shared out evenly
// among inner pages as full as they go.
Status BuildInnerLevel(size_t esize, uint32_t* next_page, const PageEmitter& emit, Level& level) {
  std::vector<uint8_t> page(kPageSize, 0);
  const size_t icap = std::max<size_t>(2, InnerCapacity(esize));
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
