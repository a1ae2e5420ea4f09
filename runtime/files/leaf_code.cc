// The coded key leaf: packing, decoding and changes in place.
#include "runtime/files/leaf_code.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "runtime/files/leaf_short.h"

namespace kova::files::coded {

namespace {

constexpr size_t kRoom = kPageSize - kPageHeader;

size_t Count(const uint8_t* pg) { return Get16(pg + kCountAt); }
size_t Blocks(const uint8_t* pg) { return Get16(pg + kBlocksAt); }
size_t Used(const uint8_t* pg) { return UsedBytes(pg); }
// Block k's start (its entry's offset, then its index), of `blocks`.
const uint8_t* StartOf(const uint8_t* pg, size_t blocks, size_t k) { return pg + kPageSize - 4 * (blocks - k); }
uint8_t* StartOf(uint8_t* pg, size_t blocks, size_t k) { return pg + kPageSize - 4 * (blocks - k); }
size_t OffsetOf(const uint8_t* pg, size_t blocks, size_t k) { return Get16(StartOf(pg, blocks, k)); }
size_t IndexOf(const uint8_t* pg, size_t blocks, size_t k) { return Get16(StartOf(pg, blocks, k) + 2); }
// The first index past block k.
size_t EndOf(const uint8_t* pg, size_t blocks, size_t k) {
  return k + 1 < blocks ? IndexOf(pg, blocks, k + 1) : Count(pg);
}

// The leading bytes b may take from a: those they share, at most e - 1
// (an entry keeps a byte of its own) and 255.
size_t Shared(const uint8_t* a, const uint8_t* b, size_t e) {
  const size_t lim = std::min<size_t>(e - 1, 255);
  size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= lim; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + size_t(std::countr_zero(x ^ y) / 8);
    }
  }
  while (n < lim && a[n] == b[n]) ++n;
  return n;
}

// Copies n bytes (of an entry: most are a few) in two fixed-size moves
// that may overlap, cheaper than a call to the library.
inline void CopyShort(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 16) {
    if (n > 32) {
      std::memcpy(to, from, n);
      return;
    }
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Decodes the entry at body offset `off` over `out`, which holds the entry
// it is coded against; the offset after it, 0 when it runs past `used`.
inline size_t Decode(const uint8_t* body, size_t used, size_t e, size_t off, uint8_t* out) {
  if (off >= used) return 0;
  const size_t s = body[off];
  if (s >= e || off + 1 + e - s > used) return 0;
  CopyShort(out + s, body + off + 1, e - s);
  return off + 1 + e - s;
}

// Decodes the first entry of block k into out; the offset after it, 0
// when damaged.
size_t DecodeStart(const uint8_t* pg, size_t e, size_t blocks, size_t k, uint8_t* out) {
  const uint8_t* body = pg + kPageHeader;
  const size_t off = OffsetOf(pg, blocks, k);
  if (off < e) return 0;
  CopyShort(out, body, e);
  return Decode(body, Used(pg), e, off, out);
}

// The block holding entry idx: the last that starts at or before it.
bool BlockOf(const uint8_t* pg, size_t blocks, size_t idx, size_t* k) {
  size_t lo = 0, hi = blocks;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (IndexOf(pg, blocks, mid) <= idx) lo = mid + 1; else hi = mid;
  }
  if (lo == 0) return false;  // block 0 starts at 0 in a sound leaf
  *k = lo - 1;
  return true;
}

// Compares block k's first entry with probe as it stands: the base's
// leading bytes, then its own; false when damaged.
bool CompareStart(const uint8_t* pg, size_t e, size_t k, const uint8_t* probe, int* c) {
  const uint8_t* body = pg + kPageHeader;
  const size_t off = OffsetOf(pg, Blocks(pg), k), used = Used(pg);
  if (off < e || off >= used) return false;
  const size_t s = body[off];
  if (s >= e || off + 1 + e - s > used) return false;
  *c = Compare(body, probe, s);
  if (*c == 0) *c = Compare(body + off + 1, probe + s, e - s);
  return true;
}

// The number of blocks whose first entry is below probe (0: the first
// entry is not); false when damaged. From the block `guess` tells of when
// it is 0 or more, else by bisection.
bool BlocksBelow(const uint8_t* pg, size_t e, const uint8_t* probe, size_t* below, double guess = -1) {
  const size_t blocks = Blocks(pg);
  bool sound = true;
  auto start_below = [&](size_t k) {
    int c = 0;
    if (!CompareStart(pg, e, k, probe, &c)) sound = false;
    return sound && c < 0;
  };
  if (guess >= 0) {
    *below = FirstNotBelow(blocks, size_t(guess * double(blocks)), start_below);
    return sound;
  }
  size_t lo = 0, hi = blocks;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (start_below(mid)) lo = mid + 1; else hi = mid;
  }
  *below = lo;
  return sound;
}

void SetHeader(uint8_t* pg, size_t count, size_t blocks, size_t used) {
  Put16(pg + kCountAt, uint16_t(count));
  Put16(pg + kBlocksAt, uint16_t(blocks));
  Put16(pg + kUsedAt, uint16_t(used));
}

// Moves the starts of the blocks after k by `delta` bytes and `step` entries.
void ShiftStarts(uint8_t* pg, size_t blocks, size_t k, ptrdiff_t delta, int step) {
  for (size_t j = k + 1; j < blocks; ++j) {
    uint8_t* st = StartOf(pg, blocks, j);
    Put16(st, uint16_t(ptrdiff_t(Get16(st)) + delta));
    Put16(st + 2, uint16_t(int(Get16(st + 2)) + step));
  }
}

// Writes an entry coded against `against` (s leading bytes taken) at p.
size_t Put(uint8_t* p, const uint8_t* entry, size_t s, size_t e) {
  p[0] = uint8_t(s);
  CopyShort(p + 1, entry + s, e - s);
  return 1 + e - s;
}

}  // namespace

double Fraction(const uint8_t* lo, const uint8_t* hi, const uint8_t* probe, size_t e) {
  // Eight bytes from c: where lo and hi part, or the last eight when they
  // part later (entries of eight bytes or fewer are read whole).
  size_t c = 0;
  if (e > 8) {
    c = std::min(Shared(lo, hi, e + 1), e - 8);
    if (const int d = Compare(probe, lo, c); d != 0) return d < 0 ? 0 : 1;
  }
  return FractionOf(Leading(lo + c, e - c), Leading(hi + c, e - c), Leading(probe + c, e - c));
}

bool Sound(const uint8_t* pg, size_t e) { return SoundOf(pg, e); }

size_t AddedBytes(const uint8_t* first, const uint8_t* last, size_t count, const uint8_t* entry, size_t e) {
  if (count == 0) return e + 4 + 1 + e - Shared(entry, entry, e);
  if (count % kBlock == 0) return 4 + 1 + e - Shared(first, entry, e);
  return 1 + e - Shared(last, entry, e);
}

size_t PackedSize(const uint8_t* entries, size_t count, size_t e) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i)
    bytes += AddedBytes(entries, i > 0 ? entries + (i - 1) * e : nullptr, i, entries + i * e, e);
  return bytes;
}

void Pack(uint8_t* pg, const uint8_t* entries, size_t count, size_t e) {
  pg[8] = kPageType;
  uint8_t* body = pg + kPageHeader;
  std::memset(body, 0, kRoom);
  if (count == 0) {
    SetHeader(pg, 0, 0, 0);
    return;
  }
  const size_t blocks = (count + kBlock - 1) / kBlock;
  std::memcpy(body, entries, e);
  size_t off = e;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* x = entries + i * e;
    size_t s;
    if (i % kBlock == 0) {
      uint8_t* st = StartOf(pg, blocks, i / kBlock);
      Put16(st, uint16_t(off));
      Put16(st + 2, uint16_t(i));
      s = Shared(entries, x, e);
    } else {
      s = Shared(x - e, x, e);
    }
    off += Put(body + off, x, s, e);
  }
  SetHeader(pg, count, blocks, off);
}

bool Get(const uint8_t* pg, size_t e, size_t idx, uint8_t* out, After* after) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  size_t k;
  if (idx >= n || !BlockOf(pg, blocks, idx, &k)) return false;
  size_t off = DecodeStart(pg, e, blocks, k, out);
  for (size_t j = IndexOf(pg, blocks, k); off && j < idx; ++j) off = Decode(pg + kPageHeader, used, e, off, out);
  if (after) *after = {off, k};
  return off != 0;
}

bool GetNext(const uint8_t* pg, size_t e, size_t idx, uint8_t* out, After* after) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  if (idx >= n || after->next == 0 || after->block >= blocks) return false;
  size_t k = after->block, next;
  if (k + 1 < blocks && IndexOf(pg, blocks, k + 1) == idx) {  // a block starts here
    if (OffsetOf(pg, blocks, k + 1) != after->next) return false;
    next = DecodeStart(pg, e, blocks, ++k, out);
  } else {
    next = Decode(pg + kPageHeader, used, e, after->next, out);
  }
  *after = {next, k};
  return next != 0;
}

namespace {

// LowerBound for entries of at most eight bytes (leaf_short.h), for each
// entry size; `found` gets the entry found.
template <size_t E>
bool LowerBoundShort(const uint8_t* pg, const uint8_t* probe, size_t* idx, uint8_t* found, bool* hit, After* after,
                     double guess) {
  ShortFound f;
  if (!LowerBoundShortOf<E>(pg, LeadingOf<E>(probe), guess, &f)) return false;
  *idx = f.idx;
  if (f.hit) {
    PutShort<E>(found, f.value);
    if (hit) *hit = true;
    if (after) *after = f.after;
  }
  return true;
}

bool LowerBoundShort(const uint8_t* pg, size_t e, const uint8_t* probe, size_t* idx, uint8_t* found, bool* hit,
                     After* after, double guess) {
  switch (e) {
    case 1: return LowerBoundShort<1>(pg, probe, idx, found, hit, after, guess);
    case 2: return LowerBoundShort<2>(pg, probe, idx, found, hit, after, guess);
    case 3: return LowerBoundShort<3>(pg, probe, idx, found, hit, after, guess);
    case 4: return LowerBoundShort<4>(pg, probe, idx, found, hit, after, guess);
    case 5: return LowerBoundShort<5>(pg, probe, idx, found, hit, after, guess);
    case 6: return LowerBoundShort<6>(pg, probe, idx, found, hit, after, guess);
    case 7: return LowerBoundShort<7>(pg, probe, idx, found, hit, after, guess);
    default: return LowerBoundShort<8>(pg, probe, idx, found, hit, after, guess);
  }
}

}  // namespace

bool LowerBound(const uint8_t* pg, size_t e, const uint8_t* probe, size_t* idx, uint8_t* found, bool* hit,
                After* after, double guess) {
  uint8_t scratch[kMaxEntry];
  uint8_t* tmp = found ? found : scratch;
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  size_t below;
  *idx = 0;
  if (hit) *hit = false;
  if (n == 0) return true;
  if (e <= 8) return LowerBoundShort(pg, e, probe, idx, tmp, hit, after, guess);
  if (!BlocksBelow(pg, e, probe, &below, guess)) return false;
  if (below == 0) return true;
  const size_t k = below - 1, end = EndOf(pg, blocks, k);
  size_t j = IndexOf(pg, blocks, k), off = DecodeStart(pg, e, blocks, k, tmp);
  if (!off || j >= end || end > n) return false;
  for (++j; j < end; ++j) {
    if (!(off = Decode(pg + kPageHeader, used, e, off, tmp))) return false;
    if (Compare(tmp, probe, e) >= 0) {
      if (hit) *hit = true;
      if (after) *after = {off, k};
      break;
    }
  }
  if (k + 1 < blocks && off > OffsetOf(pg, blocks, k + 1)) return false;  // the block ran into the next
  *idx = j;
  return true;
}

namespace {

// From entry j of block k, below probe (decoded in at->cur, at body offset
// `off`, ending at `next`), on to probe's spot within the block or just
// past it; false when damaged.
bool Walk(const uint8_t* pg, size_t e, const uint8_t* probe, size_t k, size_t j, size_t off, size_t next, Spot* at) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg), end = EndOf(pg, blocks, k);
  const uint8_t* body = pg + kPageHeader;
  if (!next || j >= end || end > n) return false;
  at->block = k;
  at->starts = false;
  for (++j; j < end; ++j) {
    std::swap(at->prev, at->cur);
    CopyShort(at->cur, at->prev, e);
    off = next;
    if (!(next = Decode(body, used, e, off, at->cur))) return false;
    if (Compare(at->cur, probe, e) >= 0) {
      at->idx = j, at->off = off, at->next = next;
      return true;
    }
  }
  // Past block k: before the next block's start, or at the end.
  std::swap(at->prev, at->cur);
  at->idx = end;
  at->off = next;
  at->next = 0;
  if (end == n) return next == used;
  at->starts = true;
  if (OffsetOf(pg, blocks, k + 1) != next) return false;
  return (at->next = DecodeStart(pg, e, blocks, k + 1, at->cur)) != 0;
}

}  // namespace

bool Locate(const uint8_t* pg, size_t e, const uint8_t* probe, Spot* at) {
  const size_t n = Count(pg), blocks = Blocks(pg);
  at->prev = at->buf[0];
  at->cur = at->buf[1];
  at->idx = at->off = at->next = at->block = 0;
  at->starts = false;
  if (n == 0) return true;
  size_t below;
  if (!BlocksBelow(pg, e, probe, &below)) return false;
  if (below == 0) {  // before every entry: entry 0, block 0's start
    at->off = OffsetOf(pg, blocks, 0);
    at->starts = true;
    if (at->off != e) return false;
    return (at->next = DecodeStart(pg, e, blocks, 0, at->cur)) != 0;
  }
  const size_t k = below - 1;
  return Walk(pg, e, probe, k, IndexOf(pg, blocks, k), OffsetOf(pg, blocks, k),
              DecodeStart(pg, e, blocks, k, at->cur), at);
}

void Inserted(const uint8_t* pg, size_t e, const uint8_t* entry, Spot* at) {
  const size_t blocks = Blocks(pg);
  if (at->idx == 0) at->off = e;  // also the first entry of a leaf that was empty
  at->next = at->off + 1 + e - pg[kPageHeader + at->off];
  if (!BlockOf(pg, blocks, at->idx, &at->block)) at->block = 0;
  CopyShort(at->cur, entry, e);
}

bool LocateAfter(const uint8_t* pg, size_t e, const uint8_t* probe, Spot* at) {
  const size_t blocks = Blocks(pg);
  int c = 0;
  if (at->block + 1 < blocks) {
    if (!CompareStart(pg, e, at->block + 1, probe, &c)) return false;
    if (c <= 0) return Locate(pg, e, probe, at);  // in a later block
  }
  return Walk(pg, e, probe, at->block, at->idx, at->off, at->next, at);
}

bool GetAll(const uint8_t* pg, size_t e, uint8_t* out) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  if (n == 0) return true;
  size_t off = e;
  for (size_t k = 0; k < blocks; ++k) {
    const size_t from = IndexOf(pg, blocks, k), end = EndOf(pg, blocks, k);
    if (OffsetOf(pg, blocks, k) != off || from >= end || end > n || (k == 0 && from != 0)) return false;
    if (!(off = DecodeStart(pg, e, blocks, k, out + from * e))) return false;
    for (size_t j = from + 1; j < end; ++j) {
      CopyShort(out + j * e, out + (j - 1) * e, e);
      if (!(off = Decode(pg + kPageHeader, used, e, off, out + j * e))) return false;
    }
  }
  return off == used;
}

Change InsertAt(uint8_t* pg, size_t e, const Spot& at, const uint8_t* entry) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  uint8_t* body = pg + kPageHeader;
  if (n == 0) {
    Pack(pg, entry, 1, e);
    return Change::kDone;
  }
  // The new entry joins the block of the one before it, coded against that
  // one (against the base when it comes first). It starts a block of its
  // own after a block that is full at its end, or one that would grow too
  // long. The entry after it, unless it starts a block, is coded against
  // the new one from now on.
  const size_t len = EndOf(pg, blocks, at.block) - IndexOf(pg, blocks, at.block);
  const bool at_end = at.idx > 0 && (at.starts || at.idx == n);
  const bool own = at.idx > 0 && (len + 1 > kLongestBlock || (at_end && len >= kBlock));
  if (len > n) return Change::kDamaged;
  const size_t sx = at.idx == 0 || own ? Shared(body, entry, e) : Shared(at.prev, entry, e);
  const bool recode = at.idx == 0 || (at.idx < n && !at.starts);
  const size_t xs = 1 + e - sx;
  const size_t old_len = recode ? at.next - at.off : 0;
  const size_t ns = recode ? Shared(entry, at.cur, e) : 0, new_len = xs + (recode ? 1 + e - ns : 0);
  const ptrdiff_t delta = ptrdiff_t(new_len) - ptrdiff_t(old_len);
  const size_t starts = blocks + (own ? 1 : 0);
  if (ptrdiff_t(used) + delta + ptrdiff_t(4 * starts) > ptrdiff_t(kRoom)) return Change::kRepack;
  if (at.idx == 0 && len + 1 > kLongestBlock) return Change::kRepack;
  std::memmove(body + at.off + new_len, body + at.off + old_len, used - at.off - old_len);
  Put(body + at.off, entry, sx, e);
  if (recode) Put(body + at.off + xs, at.cur, ns, e);
  ShiftStarts(pg, blocks, at.block, delta, 1);
  if (own) {  // its start goes in after block at.block's
    uint8_t* first = StartOf(pg, blocks, 0);
    std::memmove(first - 4, first, 4 * (at.block + 1));
    uint8_t* st = StartOf(pg, starts, at.block + 1);
    Put16(st, uint16_t(at.off));
    Put16(st + 2, uint16_t(at.idx));
  }
  SetHeader(pg, n + 1, starts, size_t(ptrdiff_t(used) + delta));
  return Change::kDone;
}

bool Full(const uint8_t* pg, size_t e) { return Used(pg) + 4 * (Blocks(pg) + 1) + 1 + e > kRoom; }

size_t MiddleBlock(const uint8_t* pg) {
  const size_t blocks = Blocks(pg), used = Used(pg);
  size_t best = 0, gap = ~size_t{0};
  for (size_t k = 1; k < blocks; ++k) {
    const size_t twice = 2 * OffsetOf(pg, blocks, k), d = twice > used ? twice - used : used - twice;
    if (d < gap) gap = d, best = k;
  }
  return best;
}

bool SplitAt(uint8_t* pg, size_t e, size_t k, uint8_t* right, uint8_t* first) {
  if (!Sound(pg, e)) return false;
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  if (k == 0 || k >= blocks) return false;
  // The starts in order and inside the entries, before anything is written.
  for (size_t j = 0; j < blocks; ++j) {
    const size_t off = OffsetOf(pg, blocks, j), idx = IndexOf(pg, blocks, j);
    if (off < e || off >= used || idx >= n || (j == 0 && idx != 0)) return false;
    if (j > 0 && (off <= OffsetOf(pg, blocks, j - 1) || idx <= IndexOf(pg, blocks, j - 1))) return false;
  }
  const uint8_t* body = pg + kPageHeader;
  const size_t cut = OffsetOf(pg, blocks, k), cut_idx = IndexOf(pg, blocks, k), rblocks = blocks - k;
  if (!DecodeStart(pg, e, blocks, k, first)) return false;
  uint8_t* rbody = right + kPageHeader;
  std::memset(rbody, 0, kRoom);
  std::memcpy(rbody, first, e);
  uint8_t x[kMaxEntry];
  size_t off = e;
  for (size_t j = k; j < blocks; ++j) {
    const size_t after = DecodeStart(pg, e, blocks, j, x);
    const size_t end = j + 1 < blocks ? OffsetOf(pg, blocks, j + 1) : used;
    if (after == 0 || after > end) return false;
    const size_t s = Shared(first, x, e);
    if (off + 1 + e - s + (end - after) + 4 * rblocks > kRoom) return false;
    uint8_t* st = StartOf(right, rblocks, j - k);
    Put16(st, uint16_t(off));
    Put16(st + 2, uint16_t(IndexOf(pg, blocks, j) - cut_idx));
    off += Put(rbody + off, x, s, e);
    std::memcpy(rbody + off, body + after, end - after);
    off += end - after;
  }
  right[8] = kPageType;
  SetHeader(right, n - cut_idx, rblocks, off);
  std::memmove(pg + kPageSize - 4 * k, StartOf(pg, blocks, 0), 4 * k);
  std::memset(pg + kPageHeader + cut, 0, kRoom - cut - 4 * k);
  SetHeader(pg, cut_idx, k, cut);
  return true;
}

Change EraseAt(uint8_t* pg, size_t e, const Spot& at) {
  const size_t n = Count(pg), blocks = Blocks(pg), used = Used(pg);
  uint8_t* body = pg + kPageHeader;
  if (n == 1) {
    std::memset(body, 0, kRoom);
    SetHeader(pg, 0, 0, 0);
    return Change::kDone;
  }
  const size_t kb = !at.starts ? at.block : at.idx == 0 ? 0 : at.block + 1;
  const bool has_next = at.idx + 1 < n;
  const bool next_starts = kb + 1 < blocks && IndexOf(pg, blocks, kb + 1) == at.idx + 1;
  size_t old_len = at.next - at.off, new_len = 0;
  uint8_t next[kMaxEntry];
  if (has_next && !next_starts) {
    // The entry after it takes its place, coded against what it followed.
    std::memcpy(next, at.cur, e);
    const size_t after = Decode(body, used, e, at.next, next);
    if (!after) return Change::kDamaged;
    const size_t s = at.starts ? Shared(body, next, e) : std::min<size_t>(body[at.off], body[at.next]);
    old_len = after - at.off;
    new_len = 1 + e - s;
    // Written once the tail has moved (it may overlap the old bytes).
    const ptrdiff_t delta = ptrdiff_t(new_len) - ptrdiff_t(old_len);
    std::memmove(body + at.off + new_len, body + at.off + old_len, used - at.off - old_len);
    Put(body + at.off, next, s, e);
    std::memset(body + ptrdiff_t(used) + delta, 0, size_t(-delta));
    ShiftStarts(pg, blocks, kb, delta, -1);
    SetHeader(pg, n - 1, blocks, size_t(ptrdiff_t(used) + delta));
    return Change::kDone;
  }
  std::memmove(body + at.off, body + at.off + old_len, used - at.off - old_len);
  std::memset(body + used - old_len, 0, old_len);
  ShiftStarts(pg, blocks, kb, -ptrdiff_t(old_len), -1);
  size_t left = blocks;
  if (at.starts) {  // the block held it alone: its start goes
    uint8_t* first = StartOf(pg, blocks, 0);
    std::memmove(first + 4, first, 4 * kb);
    std::memset(first, 0, 4);
    --left;
  }
  SetHeader(pg, n - 1, left, used - old_len);
  return Change::kDone;
}

}  // namespace kova::files::coded
