#include "runtime/files/merger.h"

#include <algorithm>
#include <cstring>

#include "runtime/files/io.h"

namespace kova::files {

namespace {

// Entries are short: moved and compared eight bytes at a time, inline (the
// last eight bytes taken whole, overlapping the word before them).
inline void CopyEntry(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  for (size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
  std::memcpy(to + n - 8, from + n - 8, 8);
}

inline uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);  // in memcmp order (the entries' bytes from the first)
}

// memcmp's sign over n bytes.
inline int CompareEntry(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  for (size_t i = 0; i + 8 < n; i += 8)
    if (uint64_t x = Word(a + i), y = Word(b + i); x != y) return x < y ? -1 : 1;
  const uint64_t x = Word(a + n - 8), y = Word(b + n - 8);
  return x == y ? 0 : x < y ? -1 : 1;
}

// How many of the bytes from a and b on agree, at most n.
inline size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + size_t(__builtin_ctzll(x ^ y)) / 8;  // the first byte that differs, little-endian
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The bytes from d on that all n entries at base share with the first.
size_t SharedFrom(const uint8_t* base, size_t n, size_t es, size_t d) {
  size_t shared = es - d;
  for (size_t i = 1; i < n && shared > 0; ++i) shared = CommonPrefix(base + d, base + i * es + d, shared);
  return shared;
}

// Entries that agree on their first d bytes, sorted by the rest with
// insertion (for the small groups the radix passes leave).
void InsertionSort(uint8_t* base, size_t n, size_t es, size_t d, uint8_t* tmp) {
  for (size_t i = 1; i < n; ++i) {
    uint8_t* x = base + i * es;
    if (CompareEntry(x - es + d, x + d, es - d) <= 0) continue;
    CopyEntry(tmp, x, es);
    size_t j = i;
    for (; j > 0 && CompareEntry(base + (j - 1) * es + d, tmp + d, es - d) > 0; --j)
      CopyEntry(base + j * es, base + (j - 1) * es, es);
    CopyEntry(base + j * es, tmp, es);
  }
}

// One radix pass on byte d of the n entries at base, in place: each entry
// out of its place is carried along the cycle of the places it displaces
// (two copies a move) until the cycle comes back to where it began
// (`count` gives the groups' sizes; `tmp` holds two entries).
// Only the byte values lo..hi occur.
void Distribute(uint8_t* base, size_t es, size_t d, uint8_t* tmp, const size_t count[256], size_t lo, size_t hi) {
  size_t next[256], end[256];
  for (size_t b = lo, at = 0; b <= hi; ++b) {
    next[b] = at;
    at += count[b];
    end[b] = at;
  }
  uint8_t* held = tmp;
  uint8_t* spare = tmp + es;
  for (size_t b = lo; b <= hi; ++b) {
    while (next[b] < end[b]) {
      uint8_t* x = base + next[b] * es;
      uint8_t v = x[d];
      if (v == b) {
        ++next[b];
        continue;
      }
      // x's entry goes to group v; the one there goes on, until one of
      // group b is found, which takes x's place.
      CopyEntry(held, x, es);
      do {
        uint8_t* y = base + next[v]++ * es;
        while (y[d] == v) y = base + next[v]++ * es;  // already in place
        CopyEntry(spare, y, es);
        CopyEntry(y, held, es);
        std::swap(held, spare);
        v = held[d];
      } while (v != b);
      CopyEntry(x, held, es);
      ++next[b];
    }
  }
}

}  // namespace

namespace {

constexpr size_t kSmall = 24;  // a group finished by insertion

bool InOrder(const uint8_t* entries, size_t n, size_t es) {
  for (size_t i = 1; i < n; ++i)
    if (CompareEntry(entries + (i - 1) * es, entries + i * es, es) > 0) return false;
  return true;
}

// Radix on the leading bytes, most significant first and in place (no
// memory beyond the entries), over the groups of more than `most` entries;
// each smaller group left to sort (more than one entry, its bytes not all
// alike) goes to `rest`. The entries of one key often share long starts: a
// byte on which a whole group agrees costs one counting pass and no move.
template <typename Rest>
void RadixDown(uint8_t* entries, const SortGroup& whole, size_t es, size_t most, const Rest& rest) {
  std::vector<uint8_t> tmp(2 * es);
  std::vector<SortGroup> todo{whole};
  while (!todo.empty()) {
    SortGroup g = todo.back();
    todo.pop_back();
    uint8_t* base = entries + g.first * es;
    if (g.count <= most) {
      rest(g);
      continue;
    }
    // The bytes the whole group agrees on are skipped at once.
    g.shared += SharedFrom(base, g.count, es, g.shared);
    if (g.shared == es) continue;  // all alike
    size_t count[256] = {};
    for (size_t i = 0; i < g.count; ++i) ++count[base[i * es + g.shared]];
    // The groups' loops run over the byte values that occur (a small
    // group's would be mostly empty ones).
    size_t lo = 0, hi = 255;
    while (count[lo] == 0) ++lo;
    while (count[hi] == 0) --hi;
    Distribute(base, es, g.shared, tmp.data(), count, lo, hi);
    // Pushed from the last, so that the groups come out in order.
    for (size_t b = hi + 1, at = g.first + g.count; b-- > lo;) {
      at -= count[b];
      if (count[b] > 1) todo.push_back({at, count[b], g.shared + 1});
    }
  }
}

}  // namespace

void SortEntries(std::vector<uint8_t>& buf, size_t es) { SortEntries(buf.data(), buf.size() / es, es); }

void SortEntries(uint8_t* entries, size_t n, size_t es) {
  if (n < 2 || InOrder(entries, n, es)) return;
  SortGroupOf(entries, {0, n, 0}, es);
}

void SortGroupOf(uint8_t* entries, const SortGroup& g, size_t es) {
  std::vector<uint8_t> tmp(es);
  RadixDown(entries, g, es, kSmall,
            [&](const SortGroup& small) { InsertionSort(entries + small.first * es, small.count, es, small.shared, tmp.data()); });
}

std::vector<SortGroup> SplitForSorting(uint8_t* entries, size_t n, size_t es, size_t most) {
  std::vector<SortGroup> groups;
  if (n < 2 || InOrder(entries, n, es)) return groups;
  RadixDown(entries, {0, n, 0}, es, std::max(most, kSmall), [&](const SortGroup& g) { groups.push_back(g); });
  return groups;
}

namespace {
size_t RunEntries(size_t es, size_t run_bytes) { return std::max<size_t>(run_bytes / es, 64); }
}  // namespace

void SortInRuns(uint8_t* base, size_t n, size_t es, size_t run_bytes) {
  const size_t per = RunEntries(es, run_bytes);
  for (size_t first = 0; first < n; first += per) SortEntries(base + first * es, std::min(per, n - first), es);
}

RunsInMemory::RunsInMemory(uint8_t* base, size_t n, size_t es, size_t run_bytes) : es_(es) {
  const size_t per = RunEntries(es, run_bytes);
  for (size_t first = 0; first < n; first += per) {
    const size_t count = std::min(per, n - first);
    uint8_t* run = base + first * es;
    SortEntries(run, count, es);
    heap_.push_back({KeyOf(run), run, run + count * es});
  }
  runs_ = heap_.size();
  for (size_t i = heap_.size() / 2; i-- > 0;) SiftDown(i);
}

uint64_t RunsInMemory::KeyOf(const uint8_t* e) const {
  if (es_ >= 8) return Word(e);
  uint8_t w[8] = {};
  std::memcpy(w, e, es_);
  return Word(w);
}

bool RunsInMemory::Less(const Head& a, const Head& b) const {
  if (a.key != b.key) return a.key < b.key;
  return es_ > 8 && CompareEntry(a.at + 8, b.at + 8, es_ - 8) < 0;
}

// Head i moved down to its place below it.
void RunsInMemory::SiftDown(size_t i) {
  const size_t n = heap_.size();
  const Head h = heap_[i];
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && Less(heap_[c + 1], heap_[c])) ++c;
    if (!Less(heap_[c], h)) break;
    heap_[i] = heap_[c];
    i = c;
  }
  heap_[i] = h;
}

RunMerger::RunMerger(Io& io, int fd, const std::filesystem::path& path, size_t es,
                     const std::vector<SortedRun>& runs, size_t budget)
    : io_(io), fd_(fd), path_(path), es_(es) {
  const size_t per = std::max<size_t>(es * 64, (budget / (runs.size() + 1)) / es * es);
  for (const SortedRun& r : runs) readers_.push_back({r.off, r.count, std::vector<uint8_t>(per), 0, 0});
}

Status RunMerger::Fill(Reader& r) {
  size_t want = size_t(std::min<uint64_t>(r.buf.size() / es_, r.left)) * es_, got = 0;
  Status s = io_.ReadAt(fd_, r.buf.data(), want, r.off, &got, path_);
  if (!s.ok()) return s;
  if (got != want) return Status(kIo, "cannot read " + Name(path_));
  r.off += want;
  r.left -= want / es_;
  r.pos = 0;
  r.have = want;
  return Status::OK();
}

Status RunMerger::Next(const uint8_t** entry) {
  *entry = nullptr;
  Reader* best = nullptr;
  for (Reader& r : readers_) {
    if (r.pos == r.have && r.left > 0) {
      Status s = Fill(r);
      if (!s.ok()) return s;
    }
    if (r.pos == r.have) continue;
    if (!best || std::memcmp(&r.buf[r.pos], &best->buf[best->pos], es_) < 0) best = &r;
  }
  if (best) {
    *entry = &best->buf[best->pos];
    best->pos += es_;
  }
  return Status::OK();
}

}  // namespace kova::files
