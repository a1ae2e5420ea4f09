// Trees grown one entry at a time (in ascending, descending, random and
// clustered orders), then thinned until leaves hold one entry: a seek from
// any probe finds what the entries' order says, whatever the shape of the
// pages it is guided through. Entries from the shortest to long, values
// that share long starts, values held by many records (equal but for the
// record number), probes shorter than the keys around them (the rest
// zeros or ones), and probes past both ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "tests/files/one_leaf_tree.h"
#include "tests/support/test_support.h"

namespace kova::files {
namespace {

using Entry = std::vector<uint8_t>;

enum class Order { kUp, kDown, kRandom, kClustered };

struct Shape {
  const char* what;
  size_t e;        // entry size: key bytes and a 4-byte record number
  size_t shared;   // leading bytes every key has the same
  uint32_t values; // distinct key values (fewer than entries: duplicates)
  Order order;
};

Entry MakeEntry(const Shape& s, uint32_t value, uint32_t slot) {
  Entry x(s.e, 'S');
  const size_t key = s.e - 4;
  // The value's bytes right after the shared start (big-endian, the low ones
  // where fewer fit), the rest of the key padded.
  if (key <= s.shared) x[key - 1] = uint8_t(value);
  const size_t n = key > s.shared ? std::min<size_t>(4, key - s.shared) : 0;
  for (size_t i = 0; i < n; ++i) x[s.shared + i] = uint8_t(value >> (8 * (n - 1 - i)));
  PutBE32(x.data() + key, slot);
  return x;
}

class GuidedSeekTest : public ::testing::TestWithParam<Shape> {};

TEST_P(GuidedSeekTest, SeekFindsTheFirstEntryAtOrAboveAnyProbe) {
  const Shape& s = GetParam();
  OneLeafTree file("guided", size_t{4} << 20, false);
  ASSERT_TRUE(file.Start(uint16_t(s.e)));
  Trees& trees = *file.trees;

  std::mt19937 rng(unsigned(s.e * 131 + s.values));
  const uint32_t count = 20000;
  std::vector<Entry> adds;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    switch (s.order) {
      case Order::kUp: v = uint32_t(uint64_t(i) * s.values / count); break;
      case Order::kDown: v = uint32_t(uint64_t(count - 1 - i) * s.values / count); break;
      case Order::kRandom: v = uint32_t(rng() % s.values); break;
      case Order::kClustered: v = uint32_t((rng() % 8) * (s.values / 8) + rng() % 3); break;
    }
    const uint32_t slot = s.order == Order::kDown ? count - i : i + 1;
    adds.push_back(MakeEntry(s, v % s.values, slot));
  }
  std::set<Entry> model;
  auto check = [&](int probes) {
    std::vector<Entry> sorted(model.begin(), model.end());
    Entry got(s.e);
    for (int p = 0; p < probes; ++p) {
      Entry probe;
      const int kind = p % 6;
      if (kind == 4 || sorted.empty()) {
        probe.assign(s.e, p % 12 < 6 ? 0x00 : 0xff);  // past either end
      } else {
        probe = sorted[rng() % sorted.size()];
        if (kind == 1) PutBE32(probe.data() + s.e - 4, 0);  // the value's first entry
        if (kind == 2) probe[s.e - 1] ^= 1;                 // just beside an entry
        if (kind == 3) {                                    // a shorter probe: the rest zeros or ones
          const size_t keep = 1 + rng() % (s.e - 1);
          std::fill(probe.begin() + long(keep), probe.end(), rng() % 2 ? 0x00 : 0xff);
        }
        if (kind == 5) probe = MakeEntry(s, uint32_t(rng() % (s.values + 2)), uint32_t(rng() % 3));
      }
      TreePos pos;
      ASSERT_TRUE(trees.Seek(0, probe.data(), &pos).ok());
      const auto want = std::lower_bound(sorted.begin(), sorted.end(), probe);
      ASSERT_EQ(pos.valid, want != sorted.end()) << "probe " << p;
      if (!pos.valid) continue;
      ASSERT_TRUE(trees.Read(0, pos, got.data()).ok());
      ASSERT_TRUE(got == *want) << "probe " << p;
      // Its neighbours, both ways: the position is a real place in the order.
      TreePos back = pos;
      ASSERT_TRUE(trees.Step(0, &back, -1).ok());
      ASSERT_EQ(back.valid, want != sorted.begin()) << "probe " << p;
      if (back.valid) {
        ASSERT_TRUE(trees.Read(0, back, got.data()).ok());
        ASSERT_TRUE(got == *(want - 1)) << "probe " << p;
      }
    }
  };
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(trees.Insert(0, adds[i].data()).ok());
    model.insert(adds[i]);
    if (i == 0 || i == 40 || i == 700) check(200);  // a root leaf, one split, a small tree
  }
  check(4000);
  // Thinned until most leaves hold one entry or none.
  for (auto it = model.begin(); it != model.end();) {
    if (rng() % 50 != 0) {
      bool found = false;
      ASSERT_TRUE(trees.Erase(0, it->data(), &found).ok());
      ASSERT_TRUE(found);
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  check(3000);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GuidedSeekTest,
    ::testing::Values(Shape{"shortest, counted up", 5, 0, 250, Order::kUp},
                      Shape{"shortest, counted down", 5, 0, 250, Order::kDown},
                      Shape{"numbers, random", 8, 0, 1u << 30, Order::kRandom},
                      Shape{"two-byte keys, random", 6, 0, 60000, Order::kRandom},
                      Shape{"numbers, counted down", 8, 0, 20000, Order::kDown},
                      Shape{"numbers held by many records", 8, 0, 30, Order::kRandom},
                      Shape{"clustered", 12, 0, 1u << 28, Order::kClustered},
                      Shape{"long shared start, random", 40, 30, 5000, Order::kRandom},
                      Shape{"long shared start, counted down", 40, 30, 5000, Order::kDown},
                      Shape{"key no longer than its shared start", 24, 20, 200, Order::kClustered}),
    [](const ::testing::TestParamInfo<Shape>& i) { return "shape" + std::to_string(i.index); });

}  // namespace
}  // namespace kova::files
