// Internal to the record files: the coded key leaf, where each entry is
// kept as the bytes it does not share with the entry it is coded against.
//
// Body (from kPageHeader): the base (one entry's worth of bytes, the first
// entry when the leaf was packed), then the entries. An entry is one byte
// s, how many leading bytes it takes from the entry it is coded against
// (at most e - 1 and 255), then its last e - s bytes. The entries fall into
// blocks; a block's first entry is coded against the base, each other one
// against the entry before it. The blocks' starts sit at the end of the
// page, four bytes each in order: the entry's offset in the body and its
// index. Header: the entry count at 10, the block count at 20, the bytes
// of base and entries at 22. An empty leaf has no base and no block.
//
// A leaf is searched by bisection over its block starts, then decoded
// along one block. Inserts and removals change it in place, recoding only
// the entry after the change; a block that grows past kLongestBlock, or a
// change that does not fit, leaves the leaf to be packed again (Pack).
// Every decode checks its bounds: a damaged page reads as damaged, never
// past its end.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kova::files::coded {

inline constexpr uint8_t kPageType = 4;
inline constexpr size_t kBlock = 16;              // entries a block starts with
inline constexpr size_t kLongestBlock = 2 * kBlock;  // a longer one is packed again
inline constexpr size_t kMaxEntry = 1004;         // the longest key and its record number

// memcmp order of two entries, eight bytes at a time (entries are short:
// an inline loop beats the library call).
inline int Compare(const uint8_t* a, const uint8_t* b, size_t n) {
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
  if (n >= 4) {  // four, then the last four (the bytes both hold are equal)
    for (const size_t at : {size_t{0}, n - 4}) {
      uint32_t x, y;
      std::memcpy(&x, a + at, 4);
      std::memcpy(&y, b + at, 4);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) {
          x = __builtin_bswap32(x);
          y = __builtin_bswap32(y);
        }
        return x < y ? -1 : 1;
      }
    }
    return 0;
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Up to eight bytes from p (n of them) as a big-endian number, the missing
// low bytes zero: entries of eight bytes or fewer compare as these do.
inline uint64_t Leading(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
  }
  if (n >= 4) {  // two loads of four that may overlap
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::little) {
      a = __builtin_bswap32(a);
      b = __builtin_bswap32(b);
    }
    return uint64_t(a) << 32 | uint64_t(b) << (8 * (8 - n));
  }
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (56 - 8 * i);
  return v;
}

// Where p lies between lo and hi, numbers (Leading), as Fraction tells.
inline double FractionOf(uint64_t lo, uint64_t hi, uint64_t p) {
  if (lo >= hi) return -1;  // equal (or out of order): no guess
  if (p <= lo) return 0;
  if (p >= hi) return 1;
  // Halved, the differences convert as signed numbers, more cheaply (hi -
  // lo is 2 or more here).
  return double(int64_t((p - lo) >> 1)) / double(int64_t((hi - lo) >> 1));
}

// Where `probe` lies between `lo` and `hi` (lo below hi), from 0 to 1: the
// eight bytes from where they part (or their last eight), read as numbers.
// A guess for a search, exact for keys spread evenly (numbers counted up);
// -1 when lo is not below hi.
double Fraction(const uint8_t* lo, const uint8_t* hi, const uint8_t* probe, size_t e);

// The first i below n for which below(i) is false (n when there is none),
// `below` being true up to some i and false from there: looked for outward
// from `guess` in doubling steps, then by bisection. Two probes when the
// guess is the last i below, about twice a bisection's when it is far off.
template <typename Below>
size_t FirstNotBelow(size_t n, size_t guess, Below below) {
  if (n == 0) return 0;
  if (guess >= n) guess = n - 1;
  size_t lo, hi;  // the answer is in [lo, hi]
  if (below(guess)) {
    lo = guess + 1;
    hi = n;
    for (size_t step = 1; lo < n; step *= 2) {
      const size_t j = std::min(n - 1, guess + step);
      if (!below(j)) {
        hi = j;
        break;
      }
      lo = j + 1;
    }
  } else {
    lo = 0;
    hi = guess;
    for (size_t step = 1; hi > 0; step *= 2) {
      const size_t j = guess >= step ? guess - step : 0;
      if (below(j)) {
        lo = j + 1;
        break;
      }
      hi = j;
    }
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (below(mid)) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Whether the header's counts agree with each other (no decoding).
bool Sound(const uint8_t* page, size_t e);
// Where the header keeps the count of blocks and the bytes of base and
// entries (two bytes each, low first).
inline constexpr size_t kBlocksAt = 20, kUsedAt = 22;
// The bytes of base and entries the header gives (as it stands).
inline size_t UsedBytes(const uint8_t* page) { return size_t(page[kUsedAt]) | size_t(page[kUsedAt + 1]) << 8; }
// What the leaf's entries take as it stands: base, entries and block starts.
inline size_t PackedBytes(const uint8_t* page) {
  return UsedBytes(page) + 4 * (size_t(page[kBlocksAt]) | size_t(page[kBlocksAt + 1]) << 8);
}

// The bytes `count` entries in order take when packed (base, entries and
// block starts); 0 for none.
size_t PackedSize(const uint8_t* entries, size_t count, size_t e);
// Packs `count` entries in order into a leaf image (type, counts, body and
// block starts; the links are left as they are). They must fit.
void Pack(uint8_t* page, const uint8_t* entries, size_t count, size_t e);

// The bytes `entry` adds to a packed leaf that holds `count` entries, the
// first `first` (its base) and the last `last`.
size_t AddedBytes(const uint8_t* first, const uint8_t* last, size_t count, const uint8_t* entry, size_t e);

// Where a decoded entry ends: the offset after it and its block.
struct After {
  size_t next = 0, block = 0;
};
// Entry `idx` into out (e bytes); false when the page is damaged. `after`,
// when given, tells where it ends.
bool Get(const uint8_t* page, size_t e, size_t idx, uint8_t* out, After* after = nullptr);
// Entry `idx` into out, which holds entry idx - 1 (`after` telling where
// that ends, then where this one does); false when damaged.
bool GetNext(const uint8_t* page, size_t e, size_t idx, uint8_t* out, After* after);
// The index of the first entry >= probe; false when the page is damaged.
// `found`, when given, gets that entry, *hit tells whether it did and
// `after` where it ends. `guess`, when 0 or more, is where probe is thought
// to lie between the leaf's first entry and the next leaf's (Fraction): the
// search of the block starts begins there, else it bisects them.
bool LowerBound(const uint8_t* page, size_t e, const uint8_t* probe, size_t* idx, uint8_t* found = nullptr,
                bool* hit = nullptr, After* after = nullptr, double guess = -1);
// Every entry into out (count * e bytes); false when damaged.
bool GetAll(const uint8_t* page, size_t e, uint8_t* out);

// Where an entry is or goes: entry `idx` at body offset `off`, in the block
// `block`; `prev` holds entry idx - 1 (when idx > 0) and `cur` entry idx
// (when idx < count).
// `next` is the offset after entry idx; `starts` tells whether entry idx
// starts a block (then block + 1, or 0 when idx is 0).
struct Spot {
  size_t idx = 0, off = 0, next = 0, block = 0;
  bool starts = false;
  uint8_t* prev = buf[0];
  uint8_t* cur = buf[1];
  uint8_t buf[2][kMaxEntry];
};
// The spot of the first entry >= probe; false when the page is damaged.
bool Locate(const uint8_t* page, size_t e, const uint8_t* probe, Spot* at);

// After an InsertAt of `entry` at `at`, makes `at` tell where that entry
// now is (for LocateAfter).
void Inserted(const uint8_t* page, size_t e, const uint8_t* entry, Spot* at);
// The spot of probe, which is above the entry `at` tells of (Inserted):
// found from there when it falls in the same block.
bool LocateAfter(const uint8_t* page, size_t e, const uint8_t* probe, Spot* at);

enum class Change { kDone, kRepack, kDamaged };
// Puts `entry` in at `at` (from Locate of that entry). kRepack: it does
// not fit, or its block grew too long; the leaf is as it was.
Change InsertAt(uint8_t* page, size_t e, const Spot& at, const uint8_t* entry);
// Whether the leaf has no room left for another entry as long as its
// entries can be (a change that does not fit is then a split, not a
// repack that might keep one leaf).
bool Full(const uint8_t* page, size_t e);
// The block whose start halves the leaf's bytes most nearly (0 when it
// has one block).
size_t MiddleBlock(const uint8_t* page);
// A leaf split in two at block k (0 < k < its blocks), the blocks kept as
// they stand: `page` keeps those before k; `right` (a page image whose
// header other than the type and counts, and whose links, are left as
// they are) takes block k and those after it, with block k's first entry
// (into `first`, e bytes) as its base and each block's first entry coded
// against that. False, with neither page changed, when the page is
// damaged or the right part does not fit.
bool SplitAt(uint8_t* page, size_t e, size_t k, uint8_t* right, uint8_t* first);
// Takes out entry at.idx (which must exist).
Change EraseAt(uint8_t* page, size_t e, const Spot& at);

}  // namespace kova::files::coded
