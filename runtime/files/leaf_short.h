// Internal to the record files: the search of a coded leaf (leaf_code.h)
// whose entries are eight bytes or fewer, made for one entry size at a
// time and inline, so that a descent (Trees::Seek) runs it as part of its
// own loop. Such an entry is a number, its bytes big-endian from the top
// (Leading), and entries compare as their numbers do.
//
// Every decode checks its bounds as the general one does: a block start
// within the entries, each entry's shared count below the entry size and
// its end at or before the leaf's used bytes, each block's entries within
// the leaf's count. The leaf must have been found Sound.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "runtime/files/leaf_code.h"

namespace kova::files::coded {

// Where the header keeps the entry count (two bytes, low first).
inline constexpr size_t kCountAt = 10;

// Whether the header's counts agree with each other (Sound).
[[gnu::always_inline]] inline bool SoundOf(const uint8_t* pg, size_t e) {
  const size_t n = Get16(pg + kCountAt), blocks = Get16(pg + kBlocksAt), used = UsedBytes(pg);
  if (e == 0 || e > kMaxEntry) return false;
  if (n == 0) return blocks == 0 && used == 0;
  return blocks >= 1 && blocks <= n && used >= e + 2 && used + 4 * blocks <= kPageSize - kPageHeader &&
         n <= (used - e) / 2;
}

// The leading s bytes of an entry (s below 8).
inline constexpr uint64_t kKept[8] = {0, 0xff00000000000000, 0xffff000000000000, 0xffffff0000000000,
                                      0xffffffff00000000, 0xffffffffff000000, 0xffffffffffff0000, 0xffffffffffffff00};

// An entry of E bytes at p as a number (Leading).
template <size_t E>
inline uint64_t LeadingOf(const uint8_t* p) {
  static_assert(E >= 1 && E <= 8);
  return Leading(p, E);
}

// The entry that ends at body offset `next` and takes its first s bytes
// from `against`: its own bytes are the low ones of the eight bytes that
// end where it ends, read as one number. Those eight lie in the page, the
// header before the body included, for any entry that ends within it.
template <size_t E>
inline uint64_t Joined(const uint8_t* pg, size_t next, size_t s, uint64_t against) {
  uint64_t own;
  std::memcpy(&own, pg + kPageHeader + next - 8, 8);
  if constexpr (std::endian::native == std::endian::little) own = __builtin_bswap64(own);
  own <<= 8 * (8 - E);
  return (against & kKept[s]) | (own & ~kKept[s]);
}

// The entry at body offset *at, coded against *v: into *v, *at then past
// it; false when damaged (its shared count not below E, or its end past
// `used`). *at must be at or before `used`, whose byte is in the page (a
// sound leaf keeps its block starts after it).
template <size_t E>
inline bool StepShort(const uint8_t* pg, size_t used, size_t* at, uint64_t* v) {
  const size_t s = pg[kPageHeader + *at], next = *at + 1 + E - s;
  if (s >= E || next > used) return false;
  *v = Joined<E>(pg, next, s, *v);
  *at = next;
  return true;
}

// What a search of a leaf found: the index of the first entry not below
// the probe (the count when there is none); when it is an entry of this
// leaf (hit), that entry as a number and where it ends.
struct ShortFound {
  size_t idx = 0;
  bool hit = false;
  uint64_t value = 0;
  After after;
};

// From entry j of a block (*v, ending at *at) on to the first entry of the
// block not below `want`, `end` the index past the block: *j then that
// entry's index, or `end` when there is none; false when damaged.
// Where every entry the block can still hold ends at or before `used` (an
// entry takes at most E + 1 bytes), only the shared counts are checked on
// the way; else each entry's end too.
template <size_t E>
inline bool WalkShort(const uint8_t* pg, size_t used, uint64_t want, size_t end, size_t* j, size_t* at, uint64_t* v) {
  size_t i = *j, off = *at;
  uint64_t cur = *v;
  if (size_t left = end - i - 1; off + left * (E + 1) <= used) {
    for (; left > 0; --left) {
      const size_t s = pg[kPageHeader + off];
      if (s >= E) return false;
      off += 1 + E - s;
      cur = Joined<E>(pg, off, s, cur);
      if (cur >= want) break;
    }
    i = end - left;
  } else {
    for (++i; i < end; ++i) {
      if (!StepShort<E>(pg, used, &off, &cur)) return false;
      if (cur >= want) break;
    }
  }
  *j = i, *at = off, *v = cur;
  return true;
}

// A sound leaf's counts, read once, and its block starts.
template <size_t E>
struct ShortLeaf {
  explicit ShortLeaf(const uint8_t* page)
      : pg(page), n(Get16(page + kCountAt)), blocks(Get16(page + kBlocksAt)), used(UsedBytes(page)),
        starts(page + kPageSize - 4 * blocks), base(LeadingOf<E>(page + kPageHeader)) {}
  const uint8_t* pg;
  size_t n, blocks, used;
  const uint8_t* starts;  // within the body in a sound leaf
  uint64_t base;          // the first E bytes of the body (the base)
  size_t OffsetOf(size_t k) const { return Get16(starts + 4 * k); }
  size_t IndexOf(size_t k) const { return Get16(starts + 4 * k + 2); }
  size_t EndOf(size_t k) const { return k + 1 < blocks ? IndexOf(k + 1) : n; }
};

// A block's first entry as a number, with its block and where it ends.
struct ShortStart {
  size_t k = SIZE_MAX, next = 0;
  uint64_t v = 0;
};

// Block k's first entry (its offset at or past the base and before
// `used`); its k is SIZE_MAX when damaged.
template <size_t E>
[[gnu::always_inline]] inline ShortStart StartOf(const ShortLeaf<E>& l, size_t k) {
  ShortStart st{k, l.OffsetOf(k), l.base};
  if (st.next - E >= l.used - E || !StepShort<E>(l.pg, l.used, &st.next, &st.v)) st.k = SIZE_MAX;  // used > E + 1
  return st;
}

// Where a search of the block starts ended: the blocks whose start is
// below the probe (lo; SIZE_MAX when damaged), the last block start it
// found below and the last not below.
struct ShortBracket {
  size_t lo = SIZE_MAX;
  ShortStart below, above;
};

// The block starts of leaf pg below `want`, searched outward from `guess`
// (FirstNotBelow) or, when it is below 0, by bisection.
template <size_t E>
[[gnu::noinline]] ShortBracket StartsBelow(const uint8_t* pg, uint64_t want, double guess) {
  const ShortLeaf<E> l(pg);
  ShortBracket r;
  bool sound = true;
  auto start_below = [&](size_t k) {
    const ShortStart st = StartOf(l, k);
    sound &= st.k == k;
    const bool is_below = st.v < want;
    (is_below ? r.below : r.above) = st;
    return is_below;
  };
  size_t lo = 0;
  if (guess >= 0) {
    lo = FirstNotBelow(l.blocks, size_t(int64_t(guess * double(l.blocks))), start_below);
  } else {
    size_t hi = l.blocks;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (start_below(mid)) lo = mid + 1; else hi = mid;
    }
  }
  if (sound) r.lo = lo;
  return r;
}

// Block k's first entry (`st`, when it is that) of leaf pg as the one
// found, the walk of the block before it (if any) having ended at
// `walked`; k may be the block count (past the last block, past the
// leaf's entries). False when damaged.
template <size_t E>
[[gnu::noinline]] bool TakeStart(const uint8_t* pg, size_t k, ShortStart st, size_t walked, ShortFound* out) {
  const ShortLeaf<E> l(pg);
  if (k == l.blocks) {
    out->idx = l.n;
    return walked == l.used;
  }
  if (st.k != k && (st = StartOf(l, k)).k != k) return false;
  const size_t j = l.IndexOf(k), end = l.EndOf(k);
  if (j >= end || end > l.n || (k > 0 ? l.OffsetOf(k) != walked : j != 0)) return false;
  *out = {j, true, st.v, {st.next, k}};
  return true;
}

// The first entry of a sound leaf of E-byte entries not below `want`
// (LeadingOf the probe) into *out; false when the leaf is damaged. `guess`,
// when 0 or more, is where the probe lies between the leaf's first entry
// and the next leaf's (Fraction): the block it names and the next are
// compared, then one more either way; past that, or without a guess, the
// block starts are searched (StartsBelow). The block start last found
// below want is the block walked; the one last found not below is the
// next, whose first entry is the one found when the walk finds none.
template <size_t E>
bool LowerBoundShortOf(const uint8_t* pg, uint64_t want, double guess, ShortFound* out) {
  const ShortLeaf<E> l(pg);
  out->idx = 0;
  out->hit = false;
  if (l.n == 0) return true;
  ShortStart below, above;
  size_t lo = SIZE_MAX;  // the blocks whose start is below want, when known
  if (guess >= 0 && l.blocks >= 2) {
    // Blocks g and g + 1, g the block thought to hold the probe: from the
    // guess, moved by one where the blocks' first indices tell better.
    size_t g = std::min(size_t(int64_t(guess * double(l.blocks))), l.blocks - 2);
    const size_t at = size_t(int64_t(guess * double(l.n)));
    if (g > 0 && l.IndexOf(g) > at) --g;
    else if (g + 2 < l.blocks && l.IndexOf(g + 1) <= at) ++g;
    const ShortStart a = StartOf(l, g), b = StartOf(l, g + 1);
    if (a.k == SIZE_MAX || b.k == SIZE_MAX) return false;
    if (a.v < want && b.v >= want) {
      below = a, above = b, lo = g + 1;
    } else if (a.v >= want) {  // then one step down
      above = a;
      if (g == 0) {
        lo = 0;
      } else if ((below = StartOf(l, g - 1)).v < want && below.k != SIZE_MAX) {
        lo = g;
      }
    } else {  // one step up
      below = b;
      if (g + 2 == l.blocks) {
        lo = l.blocks;
      } else if ((above = StartOf(l, g + 2)).v >= want && above.k != SIZE_MAX) {
        lo = g + 2;
      }
    }
  }
  if (lo == SIZE_MAX) {
    const ShortBracket r = StartsBelow<E>(pg, want, guess);
    if (r.lo == SIZE_MAX) return false;
    lo = r.lo, below = r.below, above = r.above;
  }
  if (lo == 0) return TakeStart<E>(pg, 0, above, 0, out);
  const size_t k = lo - 1, end = l.EndOf(k);
  if (below.k != k && (below = StartOf(l, k)).k != k) return false;
  size_t j = l.IndexOf(k), at = below.next;
  uint64_t v = below.v;
  if (j >= end || end > l.n || !WalkShort<E>(pg, l.used, want, end, &j, &at, &v)) return false;
  if (j == end) return TakeStart<E>(pg, lo, above, at, out);
  if (k + 1 < l.blocks && at > l.OffsetOf(k + 1)) return false;  // the block ran into the next
  *out = {j, true, v, {at, k}};
  return true;
}

// The entry `value` (as LeadingOf makes it) as its E bytes.
template <size_t E>
inline void PutShort(uint8_t* out, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  std::memcpy(out, &value, E);
}

}  // namespace kova::files::coded
