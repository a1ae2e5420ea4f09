// The coded key leaf on one page image: changes in place against a model,
// and damaged pages read as damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "runtime/files/leaf_code.h"

namespace kova::files {
namespace {

using Entry = std::vector<uint8_t>;

// Entries shaped like the suite's keys: a value drawn from `values`
// (big-endian at the end of blanks), then a record number.
struct Shape {
  size_t e;
  uint32_t values;
};
Entry Make(const Shape& sh, uint32_t value, uint32_t slot) {
  Entry x(sh.e, ' ');
  const size_t v = sh.e - 4;
  for (size_t i = 0; i < std::min<size_t>(4, v); ++i) x[v - 1 - i] = uint8_t(value >> (8 * i));
  PutBE32(x.data() + v, slot);
  return x;
}

std::vector<Entry> Decoded(const uint8_t* page, size_t e) {
  std::vector<uint8_t> all(Get16(page + 10) * e);
  EXPECT_TRUE(coded::GetAll(page, e, all.data()));
  std::vector<Entry> out;
  for (size_t i = 0; i < all.size(); i += e) out.emplace_back(all.begin() + long(i), all.begin() + long(i + e));
  return out;
}

// The entries' order is memcmp's for every length up to 20 and a first
// difference at every place, of every sign (the eight, four and one byte
// steps and where they overlap).
TEST(CodedLeafTest, CompareOrdersAsMemcmpDoes) {
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (size_t n = 0; n <= 20; ++n) {
    std::vector<uint8_t> a(n), b;
    for (size_t i = 0; i < n; ++i) a[i] = uint8_t(0x80 + 7 * i);
    ASSERT_EQ(coded::Compare(a.data(), a.data(), n), 0) << n;
    for (size_t at = 0; at < n; ++at)
      for (const int delta : {-0x80, -1, 1, 0x7f}) {
        b = a;
        b[at] = uint8_t(b[at] + delta);
        EXPECT_EQ(coded::Compare(a.data(), b.data(), n), sign(std::memcmp(a.data(), b.data(), n)))
            << "length " << n << ", at " << at << ", by " << delta;
        EXPECT_EQ(coded::Compare(b.data(), a.data(), n), sign(std::memcmp(b.data(), a.data(), n)));
      }
  }
}

// Random inserts and removals on one page, each in place or refused
// (then the page must be unchanged), against a set; after every change
// the page decodes to the set, entry by entry and at once, and finds
// each probe's place.
TEST(CodedLeafTest, ChangesInPlaceKeepEveryEntryAndPosition) {
  int refused = 0;  // leaves found full, over all shapes
  for (const Shape& sh : {Shape{4, 1u << 20}, Shape{6, 40}, Shape{8, 5000}, Shape{14, 900}, Shape{31, 6},
                          Shape{300, 30}}) {
    SCOPED_TRACE(std::to_string(sh.e) + " bytes");
    const size_t e = sh.e;
    std::mt19937 rng{uint32_t(e)};
    std::vector<uint8_t> page(kPageSize, 0);
    coded::Pack(page.data(), nullptr, 0, e);
    std::set<Entry> model;
    coded::Spot at;
    int done = 0;
    for (int step = 0; step < 2000; ++step) {
      const bool erase = !model.empty() && rng() % 4 == 0;
      Entry x;
      if (erase) {
        auto it = model.begin();
        // Often the first (the block and base bookkeeping), else any.
        std::advance(it, rng() % 4 == 0 ? 0 : long(rng() % model.size()));
        x = *it;
      } else {
        // Values low, high and in between; slots near others often.
        x = Make(sh, uint32_t(rng() % sh.values), uint32_t(rng() % 3 == 0 ? rng() % 64 : rng()));
        if (model.count(x)) continue;
      }
      ASSERT_TRUE(coded::Locate(page.data(), e, x.data(), &at));
      const auto want = std::distance(model.begin(), model.lower_bound(x));
      ASSERT_EQ(at.idx, size_t(want));
      const std::vector<uint8_t> before = page;
      const coded::Change c = erase ? coded::EraseAt(page.data(), e, at) : coded::InsertAt(page.data(), e, at, x.data());
      ASSERT_NE(c, coded::Change::kDamaged);
      if (c == coded::Change::kRepack) {
        ASSERT_FALSE(erase);
        ASSERT_TRUE(page == before);
        ++refused;
        // Packed afresh with it, as the trees do; a few go when it is full
        // (the trees would split it).
        model.insert(x);
        std::vector<uint8_t> flat;
        for (;;) {
          flat.clear();
          for (const Entry& y : model) flat.insert(flat.end(), y.begin(), y.end());
          if (coded::PackedSize(flat.data(), model.size(), e) <= kPageSize - kPageHeader) break;
          for (int k = 0; k < 20; ++k) model.erase(std::next(model.begin(), long(rng() % model.size())));
        }
        coded::Pack(page.data(), flat.data(), model.size(), e);
        continue;
      }
      ++done;
      if (erase) model.erase(x); else model.insert(x);
      ASSERT_TRUE(coded::Sound(page.data(), e));
      const std::vector<Entry> got = Decoded(page.data(), e);
      ASSERT_TRUE(got == std::vector<Entry>(model.begin(), model.end())) << step;
      if (step % 50 == 0) {
        Entry one(e);
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(coded::Get(page.data(), e, i, one.data()));
          ASSERT_TRUE(one == got[i]) << i;
        }
        for (int p = 0; p < 20; ++p) {
          const Entry probe = Make(sh, uint32_t(rng() % sh.values), uint32_t(rng()));
          size_t idx = 0;
          ASSERT_TRUE(coded::LowerBound(page.data(), e, probe.data(), &idx));
          EXPECT_EQ(idx, size_t(std::distance(model.begin(), model.lower_bound(probe))));
        }
      }
    }
    EXPECT_GT(done, 1000);
  }
  EXPECT_GT(refused, 10);
}

// A leaf filled by changes in place (blocks of uneven length, a base that
// is no longer its first entry) and split at a block: each half decodes to
// its share of the entries in order and finds every probe's place, the
// right one led by the entry given back.
TEST(CodedLeafTest, ASplitAtABlockKeepsEveryEntryInItsHalf) {
  for (const Shape& sh : {Shape{6, 40}, Shape{8, 5000}, Shape{31, 6}}) {
    SCOPED_TRACE(std::to_string(sh.e) + " bytes");
    const size_t e = sh.e;
    std::mt19937 rng{uint32_t(e)};
    std::vector<uint8_t> page(kPageSize, 0);
    coded::Pack(page.data(), nullptr, 0, e);
    std::set<Entry> model;
    coded::Spot at;
    for (;;) {
      Entry x = Make(sh, uint32_t(rng() % sh.values), uint32_t(rng()));
      if (model.count(x)) continue;
      ASSERT_TRUE(coded::Locate(page.data(), e, x.data(), &at));
      if (coded::InsertAt(page.data(), e, at, x.data()) != coded::Change::kDone) break;
      model.insert(x);
    }
    ASSERT_TRUE(coded::Full(page.data(), e));
    const std::vector<Entry> all(model.begin(), model.end());
    const size_t blocks = Get16(page.data() + 20), mid = coded::MiddleBlock(page.data());
    ASSERT_GT(mid, 0u);
    for (size_t k : {size_t{1}, mid, blocks - 1}) {
      std::vector<uint8_t> left = page, right(kPageSize, 0);
      Entry first(e);
      ASSERT_TRUE(coded::SplitAt(left.data(), e, k, right.data(), first.data()));
      ASSERT_TRUE(coded::Sound(left.data(), e) && coded::Sound(right.data(), e));
      const std::vector<Entry> l = Decoded(left.data(), e), r = Decoded(right.data(), e);
      ASSERT_FALSE(r.empty());
      EXPECT_TRUE(r.front() == first);
      std::vector<Entry> joined = l;
      joined.insert(joined.end(), r.begin(), r.end());
      EXPECT_TRUE(joined == all);
      if (k == mid) {
        EXPECT_LT(std::max(l.size(), r.size()), all.size() * 3 / 4);
      }
      for (int p = 0; p < 40; ++p) {
        const Entry probe = Make(sh, uint32_t(rng() % sh.values), uint32_t(rng()));
        const std::vector<Entry>& half = probe < first ? l : r;
        size_t idx = 0;
        ASSERT_TRUE(coded::LowerBound((probe < first ? left : right).data(), e, probe.data(), &idx));
        EXPECT_EQ(idx, size_t(std::lower_bound(half.begin(), half.end(), probe) - half.begin()));
      }
    }
  }
}

// Every field of a leaf spoilt, and random bytes anywhere: each read and
// change either works within the page or reports damage, never reads or
// writes past it (the sanitizing build checks). Entries of eight bytes and
// fewer are searched along a block as numbers, longer ones as bytes.
TEST(CodedLeafTest, DamagedLeavesReadAsDamaged) {
  for (const Shape sh : {Shape{14, 900}, Shape{8, 900}, Shape{6, 900}}) {
    const size_t e = sh.e;
    std::vector<uint8_t> flat;
    for (uint32_t k = 0; k < 200; ++k) {
      Entry x = Make(sh, k * 3, k * 7919);
      flat.insert(flat.end(), x.begin(), x.end());
    }
    std::vector<uint8_t> good(kPageSize, 0);
    coded::Pack(good.data(), flat.data(), 200, e);
    std::mt19937 rng(9);
    coded::Spot at;
    Entry out(e), probe = Make(sh, 301, 5);
    std::vector<uint8_t> all(4096 * e);
    for (int round = 0; round < 4000; ++round) {
      std::vector<uint8_t> page = good;
      const int edits = 1 + int(rng() % 4);
      for (int k = 0; k < edits; ++k) {
        // The counts, the block starts, the entries' shared counts, any byte.
        static const size_t kAt[] = {10, 11, 20, 21, 22, 23};
        size_t where;
        switch (rng() % 4) {
          case 0: where = kAt[rng() % 6]; break;
          case 1: where = kPageSize - 1 - rng() % 64; break;
          case 2: where = kPageHeader + e + rng() % 400; break;
          default: where = kPageHeader + rng() % (kPageSize - kPageHeader); break;
        }
        page[where] = uint8_t(rng() % 3 == 0 ? 0xff : rng());
      }
      if (!coded::Sound(page.data(), e)) continue;  // refused before any decoding
      const size_t n = Get16(page.data() + 10);
      if (n <= 4096) (void)coded::GetAll(page.data(), e, all.data());
      for (size_t i : {size_t(0), n / 2, n - 1}) (void)coded::Get(page.data(), e, i, out.data());
      size_t idx;
      (void)coded::LowerBound(page.data(), e, probe.data(), &idx);
      (void)coded::LowerBound(page.data(), e, probe.data(), &idx, nullptr, nullptr, nullptr, double(rng() % 5) / 4);
      if (coded::Locate(page.data(), e, probe.data(), &at)) {
        std::vector<uint8_t> copy = page;
        (void)coded::InsertAt(copy.data(), e, at, probe.data());
        if (at.idx < n) (void)coded::EraseAt(page.data(), e, at);
      }
      std::vector<uint8_t> right(kPageSize, 0);
      Entry first(e);
      (void)coded::SplitAt(page.data(), e, coded::MiddleBlock(page.data()), right.data(), first.data());
    }
  }
}

// A full leaf whose header or block starts say a block holds more entries
// than its bytes do: the count raised (the last block runs past the
// entries' bytes), the next block's first index raised (a block runs into
// the next one's bytes), or the used bytes lowered (the last entries lie
// past them). A search that walks such a block reads as damaged, with or
// without a guess, and reads nothing past the page.
TEST(CodedLeafTest, ABlockLongerThanItsBytesReadsAsDamaged) {
  for (const size_t e : {size_t(8), size_t(6), size_t(14)}) {
    SCOPED_TRACE(e);
    std::mt19937 rng{unsigned(e)};
    std::vector<Entry> sorted;
    std::vector<uint8_t> flat;
    for (uint32_t k = 0;; ++k) {
      const Entry x = Make(Shape{e, 0}, k, uint32_t(rng()));
      flat.insert(flat.end(), x.begin(), x.end());
      if (coded::PackedSize(flat.data(), k + 1, e) > kPageSize - kPageHeader) {
        flat.resize(flat.size() - e);
        break;
      }
      sorted.push_back(x);
    }
    const size_t n = sorted.size(), blocks = (n + coded::kBlock - 1) / coded::kBlock;
    std::vector<uint8_t> good(kPageSize, 0);
    coded::Pack(good.data(), flat.data(), n, e);
    ASSERT_GT(blocks, 8u);
    const size_t used = Get16(good.data() + coded::kUsedAt);
    ASSERT_GT(used + 4 * blocks + 32, kPageSize - kPageHeader);  // full: a walk past its bytes leaves the page
    struct Case {
      const char* what;
      size_t at;        // the two bytes changed
      uint16_t value;
      Entry probe;      // in the block that runs long, above its own entries
    };
    // Above every entry; above block 3's last entry and below block 4's first.
    const Entry past_all(e, 0xff), past_block3 = Make(Shape{e, 0}, 4 * coded::kBlock - 1, 0xffffffff);
    const Case cases[] = {
        {"count raised", 10, uint16_t((used - e) / 2), past_all},
        {"next block's index raised", kPageSize - 4 * (blocks - 4) + 2, uint16_t(4 * coded::kBlock + 5), past_block3},
        {"used bytes lowered", coded::kUsedAt, uint16_t(used - 20), sorted[n - 2]},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> page = good;
      Put16(page.data() + c.at, c.value);
      ASSERT_TRUE(coded::Sound(page.data(), e));  // only a decode can tell
      for (const double guess : {-1.0, 0.5, 1.0, double(4 * coded::kBlock) / double(n)}) {
        size_t idx = 0;
        bool hit = false;
        Entry found(e);
        EXPECT_FALSE(coded::LowerBound(page.data(), e, c.probe.data(), &idx, found.data(), &hit, nullptr, guess))
            << guess << " " << idx;
      }
    }
  }
}

// The search outward from a guess, for every length, answer and guess up
// to 40 (answers at both ends, guesses past the end).
TEST(CodedLeafTest, SearchFromAGuessFindsTheFirstNotBelowFromAnyGuess) {
  for (size_t n = 0; n <= 40; ++n)
    for (size_t answer = 0; answer <= n; ++answer)
      for (size_t guess = 0; guess <= n + 2; ++guess) {
        size_t probes = 0;
        const size_t got = coded::FirstNotBelow(n, guess, [&](size_t i) {
          EXPECT_LT(i, n);
          ++probes;
          return i < answer;
        });
        ASSERT_EQ(got, answer) << n << " " << guess;
        if (answer > 0 && guess + 1 == answer && answer < n) {
          EXPECT_EQ(probes, 2u);
        }
      }
}

// Leaves of every shape searched from guesses good, poor and wrong find
// what bisection of the same leaf finds, and what the entries' order says:
// numbers spread evenly and unevenly, values held by many records (equal
// but for the record number), long equal starts, the shortest entries.
TEST(CodedLeafTest, GuidedSearchFindsWhatBisectionFinds) {
  struct Case {
    const char* what;
    size_t e;
    std::function<Entry(std::mt19937&, uint32_t)> make;
  };
  auto number = [](size_t e, uint32_t v, uint32_t slot) {
    Entry x(e, 0);
    PutBE32(x.data(), v);
    if (e >= 8) PutBE32(x.data() + e - 4, slot);
    return x;
  };
  const Case cases[] = {
      {"numbers counted up", 8, [&](std::mt19937&, uint32_t i) { return number(8, 1000 + i, i * 7); }},
      {"uneven numbers", 8, [&](std::mt19937& r, uint32_t) { return number(8, uint32_t(r() % 64 * (r() % 64) * (r() % 9000)), uint32_t(r())); }},
      {"values held by many records", 8, [&](std::mt19937& r, uint32_t) { return number(8, uint32_t(r() % 5), uint32_t(r())); }},
      {"long equal starts", 31, [&](std::mt19937& r, uint32_t) { return Make(Shape{31, 30}, uint32_t(r() % 30), uint32_t(r() % 97)); }},
      {"long entries", 300, [&](std::mt19937& r, uint32_t) { return Make(Shape{300, 3000}, uint32_t(r() % 3000), uint32_t(r())); }},
      {"shortest entries", 4, [&](std::mt19937& r, uint32_t) { return number(4, uint32_t(r()), 0); }},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t e = c.e;
    for (int leaf = 0; leaf < 30; ++leaf) {
      std::set<Entry> model;
      for (uint32_t i = 0; model.size() < 1 + rng() % 700; ++i) model.insert(c.make(rng, i));
      std::vector<uint8_t> flat;
      for (const Entry& y : model) {
        flat.insert(flat.end(), y.begin(), y.end());
        if (coded::PackedSize(flat.data(), flat.size() / e, e) > kPageSize - kPageHeader) {
          flat.resize(flat.size() - e);
          break;
        }
      }
      const size_t n = flat.size() / e;
      std::vector<Entry> sorted;
      for (size_t i = 0; i < n; ++i) sorted.emplace_back(flat.begin() + long(i * e), flat.begin() + long(i * e + e));
      std::vector<uint8_t> page(kPageSize, 0);
      coded::Pack(page.data(), flat.data(), n, e);
      // The next leaf's first entry: above every entry here.
      Entry upper = sorted.back();
      for (size_t i = e; i-- > 0 && ++upper[i] == 0;) {
      }
      for (int p = 0; p < 60; ++p) {
        // An entry, one just above or below it, or anything at all.
        Entry probe = sorted[rng() % n];
        if (p % 3 == 1) probe[e - 1] ^= 1;
        if (p % 3 == 2) probe = c.make(rng, uint32_t(rng()));
        size_t plain = 0;
        ASSERT_TRUE(coded::LowerBound(page.data(), e, probe.data(), &plain));
        ASSERT_EQ(plain, size_t(std::lower_bound(sorted.begin(), sorted.end(), probe) - sorted.begin()));
        const double good = coded::Fraction(sorted.front().data(), upper.data(), probe.data(), e);
        for (double guess : {good, 0.0, 1.0, 0.5, double(rng() % 1000) / 1000}) {
          size_t idx = 0;
          bool hit = false;
          Entry found(e);
          ASSERT_TRUE(coded::LowerBound(page.data(), e, probe.data(), &idx, found.data(), &hit, nullptr, guess));
          ASSERT_EQ(idx, plain) << guess;
          if (hit) {
            ASSERT_TRUE(idx < n && found == sorted[idx]);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kova::files
