// The B+trees on their own, over a pager on a work file: reading across
// leaves that deletions have emptied, in both directions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "runtime/files/merger.h"
#include "tests/files/one_leaf_tree.h"
#include "tests/support/test_support.h"

namespace kova::files {
namespace {

class BTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open((dir_.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
    pager_ = std::make_unique<Pager>(PosixIo(), fd_, dir_.path() / "T.K", size_t{1} << 20, nullptr, nullptr, false);
    pager_->set_page_count(1);  // page 0 is the owner's
    Page* root = nullptr;
    ASSERT_TRUE(pager_->Allocate(&root).ok());
    root->data[8] = kPageLeaf;
    roots_ = {root->pno};
    pager_->Unpin(root);
    trees_ = std::make_unique<Trees>(*pager_, roots_, std::vector<uint16_t>{8});
  }
  void TearDown() override { ::close(fd_); }

  // Entries: a big-endian key, then a record number.
  static std::vector<uint8_t> Entry(uint32_t key) {
    std::vector<uint8_t> e(8);
    PutBE32(e.data(), key);
    PutBE32(e.data() + 4, key);
    return e;
  }
  uint32_t KeyAt(const TreePos& pos) {
    std::vector<uint8_t> e(8);
    EXPECT_TRUE(trees_->Read(0, pos, e.data()).ok());
    return GetBE32(e.data());
  }
  // Every key from `pos` on in direction `dir`.
  std::vector<uint32_t> Walk(TreePos pos, int dir) {
    std::vector<uint32_t> keys;
    while (pos.valid) {
      keys.push_back(KeyAt(pos));
      EXPECT_TRUE(trees_->Step(0, &pos, dir).ok());
    }
    return keys;
  }

  testing::TempDir dir_{"btree"};
  int fd_ = -1;
  std::unique_ptr<Pager> pager_;
  std::vector<uint32_t> roots_;
  std::unique_ptr<Trees> trees_;
};

TEST_F(BTreeTest, ReadingCrossesEmptiedLeavesBothWays) {
  // About a dozen leaves of 509 entries; then whole leaves emptied at the
  // start, in the middle (several in a row) and at the end.
  const uint32_t n = 6000;
  for (uint32_t k = 0; k < n; ++k) ASSERT_TRUE(trees_->Insert(0, Entry(k).data()).ok());
  std::set<uint32_t> kept;
  for (uint32_t k = 0; k < n; ++k) kept.insert(k);
  auto erase = [&](uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
      bool found = false;
      ASSERT_TRUE(trees_->Erase(0, Entry(k).data(), &found).ok());
      ASSERT_TRUE(found) << k;
      kept.erase(k);
    }
  };
  erase(0, 1200);
  erase(2000, 4100);
  erase(5000, n);
  const std::vector<uint32_t> forward(kept.begin(), kept.end());
  const std::vector<uint32_t> backward(kept.rbegin(), kept.rend());

  TreePos pos;
  ASSERT_TRUE(trees_->First(0, &pos).ok());
  EXPECT_EQ(Walk(pos, 1), forward);
  ASSERT_TRUE(trees_->Last(0, &pos).ok());
  EXPECT_EQ(Walk(pos, -1), backward);
  // From inside an emptied stretch: the next entry is past it, the one
  // before it is before it.
  ASSERT_TRUE(trees_->Seek(0, Entry(3000).data(), &pos).ok());
  ASSERT_TRUE(pos.valid);
  EXPECT_EQ(KeyAt(pos), 4100u);
  ASSERT_TRUE(trees_->Step(0, &pos, -1).ok());
  ASSERT_TRUE(pos.valid);
  EXPECT_EQ(KeyAt(pos), 1999u);
  // Past the end and before the start.
  ASSERT_TRUE(trees_->Seek(0, Entry(5500).data(), &pos).ok());
  EXPECT_FALSE(pos.valid);
  ASSERT_TRUE(trees_->First(0, &pos).ok());
  ASSERT_TRUE(trees_->Step(0, &pos, -1).ok());
  EXPECT_FALSE(pos.valid);

  // Everything gone: both ends say so.
  erase(1200, 2000);
  erase(4100, 5000);
  ASSERT_TRUE(trees_->Last(0, &pos).ok());
  EXPECT_FALSE(pos.valid);
  ASSERT_TRUE(trees_->First(0, &pos).ok());
  EXPECT_FALSE(pos.valid);
}

TEST_F(BTreeTest, SortedRunsGoInAmongEntriesAlreadyThereAndAppendsFillWholePages) {
  // An append of sorted entries to the empty tree leaves its leaves full.
  std::vector<uint8_t> run;
  for (uint32_t k = 0; k < 20000; k += 2) {
    auto e = Entry(k);
    run.insert(run.end(), e.begin(), e.end());
  }
  ASSERT_TRUE(trees_->InsertSorted(0, run.data(), run.size() / 8).ok());
  const uint32_t leaves = 10000 / uint32_t(LeafCapacity(8)) + 1;
  EXPECT_LE(pager_->page_count(), 1 + leaves + 2);  // meta, leaves, a root above them
  // Then runs that fall among them: at the start, between every pair, in
  // long stretches, past the end.
  std::set<uint32_t> all;
  for (uint32_t k = 0; k < 20000; k += 2) all.insert(k);
  for (auto [from, to, step] : {std::array<uint32_t, 3>{1, 20001, 4}, {3, 9000, 4}, {30001, 40000, 1}}) {
    run.clear();
    for (uint32_t k = from; k < to; k += step) {
      auto e = Entry(k);
      run.insert(run.end(), e.begin(), e.end());
      all.insert(k);
    }
    ASSERT_TRUE(trees_->InsertSorted(0, run.data(), run.size() / 8).ok());
  }
  TreePos pos;
  ASSERT_TRUE(trees_->First(0, &pos).ok());
  EXPECT_EQ(Walk(pos, 1), std::vector<uint32_t>(all.begin(), all.end()));
  ASSERT_TRUE(trees_->Last(0, &pos).ok());
  EXPECT_EQ(Walk(pos, -1), std::vector<uint32_t>(all.rbegin(), all.rend()));
}

// Single entries among leaves that a sorted load left full: each full leaf
// met is split in two, and the tree reads every entry in order both ways
// and seeks to each.
TEST_F(BTreeTest, SingleEntriesAmongFullLeavesSplitThemAndKeepTheOrder) {
  std::vector<uint8_t> run;
  std::set<uint32_t> all;
  for (uint32_t k = 0; k < 40000; k += 2) {
    auto e = Entry(k);
    run.insert(run.end(), e.begin(), e.end());
    all.insert(k);
  }
  ASSERT_TRUE(trees_->InsertSorted(0, run.data(), run.size() / 8).ok());
  const uint32_t loaded = pager_->page_count();
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t k = 2 * uint32_t(rng() % 20000) + 1;
    if (!all.insert(k).second) continue;
    ASSERT_TRUE(trees_->Insert(0, Entry(k).data()).ok());
  }
  EXPECT_GT(pager_->page_count(), loaded + 10);
  TreePos pos;
  ASSERT_TRUE(trees_->First(0, &pos).ok());
  EXPECT_EQ(Walk(pos, 1), std::vector<uint32_t>(all.begin(), all.end()));
  ASSERT_TRUE(trees_->Last(0, &pos).ok());
  EXPECT_EQ(Walk(pos, -1), std::vector<uint32_t>(all.rbegin(), all.rend()));
  for (uint32_t k = 0; k < 40000; k += 997) {
    ASSERT_TRUE(trees_->Seek(0, Entry(k).data(), &pos).ok());
    ASSERT_TRUE(pos.valid);
    EXPECT_EQ(KeyAt(pos), *all.lower_bound(k)) << k;
  }
}

// Entries shaped like a name key: a few long values, then a record number.
// Leaves keep the shared start once, so they hold many more than the
// fixed-size count; entries that break a leaf's start re-pack or split it.
TEST(BTreeLeavesTest, EntriesSharingTheirStartPackDenselyAndStayInOrderThroughEveryChange) {
  testing::TempDir dir("leaves");
  const int fd = ::open((dir.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Pager pager(PosixIo(), fd, dir.path() / "T.K", size_t{1} << 20, nullptr, nullptr, false);
  pager.set_page_count(1);
  Page* root = nullptr;
  ASSERT_TRUE(pager.Allocate(&root).ok());
  root->data[8] = kPageLeaf;
  std::vector<uint32_t> roots{root->pno};
  pager.Unpin(root);
  constexpr size_t kE = 31;
  Trees trees(pager, roots, std::vector<uint16_t>{kE});
  auto entry = [](uint32_t name, uint32_t slot) {
    std::vector<uint8_t> e(kE, ' ');
    const std::string text = "NAME" + std::to_string(name % 7) + (name % 3 ? "LONGER" : "") + std::to_string(name);
    std::copy(text.begin(), text.end(), e.begin());
    PutBE32(e.data() + 27, slot);
    return e;
  };
  std::set<std::vector<uint8_t>> model;
  std::mt19937 rng(3);
  // Random single inserts, a sorted run among them, then erasures.
  for (uint32_t slot = 0; slot < 12000; ++slot) {
    auto e = entry(uint32_t(rng() % 12), slot);
    ASSERT_TRUE(trees.Insert(0, e.data()).ok());
    model.insert(e);
  }
  std::vector<uint8_t> run;
  for (uint32_t slot = 12000; slot < 20000; ++slot) {
    auto e = entry(slot % 14, slot);
    model.insert(e);
  }
  for (const auto& e : model)
    if (GetBE32(e.data() + 27) >= 12000) run.insert(run.end(), e.begin(), e.end());
  ASSERT_TRUE(trees.InsertSorted(0, run.data(), run.size() / kE).ok());
  EXPECT_LT(pager.page_count(), model.size() / LeafCapacity(kE) / 2);
  for (auto it = model.begin(); it != model.end();) {
    if (rng() % 3 == 0) {
      bool found = false;
      ASSERT_TRUE(trees.Erase(0, it->data(), &found).ok());
      ASSERT_TRUE(found);
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::vector<uint8_t>> got;
  TreePos pos;
  ASSERT_TRUE(trees.First(0, &pos).ok());
  std::vector<uint8_t> e(kE);
  while (pos.valid) {
    ASSERT_TRUE(trees.Read(0, pos, e.data()).ok());
    got.push_back(e);
    ASSERT_TRUE(trees.Step(0, &pos, 1).ok());
  }
  EXPECT_TRUE(got == std::vector<std::vector<uint8_t>>(model.begin(), model.end()));
  // A seek by a value finds its first entry; one between values the next.
  for (uint32_t name : {0u, 5u, 13u, 20u}) {
    auto probe = entry(name, 0);
    ASSERT_TRUE(trees.Seek(0, probe.data(), &pos).ok());
    auto want = model.lower_bound(probe);
    ASSERT_EQ(pos.valid, want != model.end());
    if (pos.valid) {
      ASSERT_TRUE(trees.Read(0, pos, e.data()).ok());
      EXPECT_TRUE(e == *want) << name;
    }
  }
  // The same entries built in bulk take fewer pages still.
  std::vector<uint8_t> all;
  for (const auto& x : model) all.insert(all.end(), x.begin(), x.end());
  size_t at = 0, pages = 0;
  uint32_t next_page = 1, built_root = 0;
  ASSERT_TRUE(Trees::Build(
                  kE,
                  [&](const uint8_t** out) {
                    *out = at < all.size() ? &all[at] : nullptr;
                    at += kE;
                    return Status::OK();
                  },
                  &next_page, &built_root, [&](uint32_t, const uint8_t*) {
                    ++pages;
                    return Status::OK();
                  })
                  .ok());
  EXPECT_LT(pages, model.size() * kE / (kPageSize - kPageHeader) / 3);
  ::close(fd);
}

// Trees built in bulk deep enough that each inner page is searched from
// where the page above puts the probe, and each leaf from where its inner
// page puts it: a seek finds the first entry at or above any probe, for
// numbers spread evenly and unevenly, values held by many records and
// long entries with equal starts.
TEST(BTreeSeekTest, GuidedDescentsFindTheFirstEntryAtOrAboveAnyProbe) {
  struct Case {
    const char* what;
    size_t e;
    size_t count;
    std::function<std::vector<uint8_t>(std::mt19937&, uint32_t)> make;
  };
  auto number = [](size_t e, uint32_t v, uint32_t slot) {
    std::vector<uint8_t> x(e, 0);
    PutBE32(x.data(), v);
    PutBE32(x.data() + e - 4, slot);
    return x;
  };
  auto text = [](size_t e, const std::string& t, uint32_t slot) {
    std::vector<uint8_t> x(e, ' ');
    std::copy(t.begin(), t.end(), x.begin());
    PutBE32(x.data() + e - 4, slot);
    return x;
  };
  const Case cases[] = {
      {"numbers counted up", 8, 300000, [&](std::mt19937&, uint32_t i) { return number(8, i + 1, i * 13); }},
      {"uneven numbers", 8, 250000, [&](std::mt19937& r, uint32_t i) { return number(8, i * i + uint32_t(r() % 5), uint32_t(r())); }},
      {"values held by many records", 8, 400000, [&](std::mt19937& r, uint32_t) { return number(8, uint32_t(r() % 40), uint32_t(r())); }},
      {"long equal starts", 200, 6000,
       [&](std::mt19937& r, uint32_t) { return text(200, std::string(150, 'S') + std::to_string(r() % 900), uint32_t(r())); }},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t e = c.e;
    std::vector<std::vector<uint8_t>> sorted;
    for (uint32_t i = 0; i < c.count; ++i) sorted.push_back(c.make(rng, i));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    testing::TempDir dir("seek");
    const int fd = ::open((dir.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    Pager pager(PosixIo(), fd, dir.path() / "T.K", size_t{1} << 20, nullptr, nullptr, false);
    size_t at = 0;
    uint32_t next_page = 1, root = 0, inner = 0;
    ASSERT_TRUE(Trees::Build(
                    e,
                    [&](const uint8_t** out) {
                      *out = at < sorted.size() ? sorted[at++].data() : nullptr;
                      return Status::OK();
                    },
                    &next_page, &root,
                    [&](uint32_t pno, const uint8_t* page) {
                      if (page[8] == kPageInner) ++inner;
                      return pager.WritePage(pno, page);
                    })
                    .ok());
    pager.set_page_count(next_page);
    ASSERT_GT(inner, 2u);  // a root above inner pages
    std::vector<uint32_t> roots{root};
    Trees trees(pager, roots, std::vector<uint16_t>{uint16_t(e)});
    std::vector<uint8_t> got(e);
    // The trees of numbers have more pages than the cache holds: descents
    // load pages over others, looked at unpinned, and pinned when the
    // cache is shared between threads.
    for (const bool threaded : {false, true}) {
      pager.SetThreaded(threaded);
      for (int p = 0; p < 3000; ++p) {
        // An entry, one just below or above it, anything, or past either end.
        std::vector<uint8_t> probe = sorted[rng() % sorted.size()];
        if (p % 5 == 1) probe[e - 1] ^= 1;
        if (p % 5 == 2) probe = c.make(rng, uint32_t(rng() % (c.count + 10)));
        if (p % 5 == 3) probe.assign(e, p % 2 ? 0xff : 0);
        TreePos pos;
        ASSERT_TRUE(trees.Seek(0, probe.data(), &pos).ok());
        const auto want = std::lower_bound(sorted.begin(), sorted.end(), probe);
        ASSERT_EQ(pos.valid, want != sorted.end()) << p;
        if (!pos.valid) continue;
        ASSERT_TRUE(trees.Read(0, pos, got.data()).ok());
        ASSERT_TRUE(got == *want) << p;
      }
    }
    pager.SetThreaded(false);
    ::close(fd);
  }
}

// Leaves of the older layouts, entries whole (version 1) and with their
// shared start kept once (version 2), are read as they stand, then packed
// anew at their first change.
TEST_F(BTreeTest, LeavesOfTheOlderLayoutsAreReadAndChanged) {
  for (size_t prefix : {size_t(0), size_t(2)}) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    if (prefix > 0) {  // a fresh tree
      TearDown();
      SetUp();
    }
    Page* leaf = nullptr;
    ASSERT_TRUE(pager_->Fetch(roots_[0], &leaf).ok());
    ASSERT_EQ(leaf->type(), kPageLeaf);
    // Keys 0, 2, .. 598: they all start with two zero bytes.
    std::memset(leaf->body(), 0, prefix);
    Put16(leaf->data + 20, uint16_t(prefix));
    for (uint32_t k = 0; k < 300; ++k)
      std::memcpy(leaf->body() + prefix + k * (8 - prefix), Entry(k * 2).data() + prefix, 8 - prefix);
    leaf->set_count(300);
    pager_->MarkDirty(leaf);
    pager_->Unpin(leaf);
    std::vector<uint32_t> want;
    for (uint32_t k = 0; k < 600; k += 2) want.push_back(k);
    TreePos pos;
    ASSERT_TRUE(trees_->Seek(0, Entry(301).data(), &pos).ok());
    EXPECT_EQ(KeyAt(pos), 302u);
    ASSERT_TRUE(trees_->First(0, &pos).ok());
    EXPECT_EQ(Walk(pos, 1), want);
    for (uint32_t k = 1; k < 1200; k += 2) ASSERT_TRUE(trees_->Insert(0, Entry(k).data()).ok());
    bool found = false;
    ASSERT_TRUE(trees_->Erase(0, Entry(100).data(), &found).ok());
    EXPECT_TRUE(found);
    want.clear();
    for (uint32_t k = 0; k < 1200; ++k)
      if (k != 100 && (k % 2 || k < 600)) want.push_back(k);
    ASSERT_TRUE(trees_->First(0, &pos).ok());
    EXPECT_EQ(Walk(pos, 1), want);
  }
}

TEST(SortEntriesTest, GivesMemcmpOrderForEveryEntrySizeAndShape) {
  // Entry sizes of the suite's keys and a long one; values drawn from few
  // symbols (long shared starts, many equal leading bytes) or from all,
  // with or without a start every entry shares (most of a key given as
  // one value). Sorted whole, and in runs read back merged.
  std::mt19937 rng(5);
  for (size_t es : {4, 6, 8, 14, 31, 300})
    for (int symbols : {2, 256})
      for (size_t shared : {size_t(0), es / 2, es - 1})
        for (size_t n : {size_t(0), size_t(1), size_t(23), size_t(5000)}) {
          SCOPED_TRACE(std::to_string(es) + " bytes, " + std::to_string(symbols) + " symbols, " +
                       std::to_string(shared) + " shared, " + std::to_string(n));
          std::vector<uint8_t> buf(n * es);
          for (size_t i = 0; i < buf.size(); ++i) buf[i] = i % es < shared ? uint8_t(i % es) : uint8_t(rng() % symbols);
          std::vector<std::vector<uint8_t>> want;
          for (size_t i = 0; i < n; ++i) want.emplace_back(buf.begin() + long(i * es), buf.begin() + long((i + 1) * es));
          std::sort(want.begin(), want.end());
          std::vector<uint8_t> runs = buf;
          SortEntries(buf, es);
          for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(std::equal(want[i].begin(), want[i].end(), buf.begin() + long(i * es))) << i;
          // Cut into groups of at most 50 and each sorted alone, as several threads do.
          std::vector<uint8_t> split = runs;
          for (const SortGroup& g : SplitForSorting(split.data(), n, es, 50)) SortGroupOf(split.data(), g, es);
          EXPECT_TRUE(split == buf);
          RunsInMemory merged(runs.data(), n, es, 64 * es);  // runs of 64 entries, the last shorter
          size_t i = 0;
          for (const uint8_t* e; (e = merged.Next()) != nullptr; ++i)
            ASSERT_TRUE(i < n && std::equal(want[i].begin(), want[i].end(), e)) << "merged " << i;
          EXPECT_EQ(i, n);
        }
}

// A tree built in planned steps (leaves cut first, then written in
// stretches in any order, the inner pages last) is page for page the tree
// the streaming build writes from the same entries: for the empty tree,
// one leaf, and trees two and three levels above their leaves.
TEST(BTreeBuildTest, APlannedBuildWritesTheStreamingBuildsPages) {
  std::mt19937 rng(8);
  for (size_t es : {size_t(4), size_t(8), size_t(31), size_t(300)})
    for (size_t n : {size_t(0), size_t(1), size_t(60), es > 100 ? size_t(9000) : size_t(90000)}) {
      SCOPED_TRACE(std::to_string(es) + " bytes, " + std::to_string(n));
      std::vector<uint8_t> all(n * es);
      for (size_t i = 0; i < all.size(); ++i) all[i] = i % es < es / 2 ? uint8_t(rng() % 3) : uint8_t(rng());
      SortEntries(all, es);
      std::map<uint32_t, std::vector<uint8_t>> streamed, planned;
      size_t at = 0;
      uint32_t next_page = 5, root = 0;
      ASSERT_TRUE(Trees::Build(
                      es,
                      [&](const uint8_t** out) {
                        *out = at < all.size() ? &all[at] : nullptr;
                        at += es;
                        return Status::OK();
                      },
                      &next_page, &root,
                      [&](uint32_t pno, const uint8_t* page) {
                        streamed[pno].assign(page, page + kPageSize);
                        return Status::OK();
                      })
                      .ok());
      const Trees::BuildPlan plan = Trees::PlanBuild(es, all.data(), n);
      EXPECT_EQ(plan.pages, streamed.size());
      auto keep = [&](uint32_t pno, const uint8_t* page) {
        EXPECT_EQ(planned.count(pno), 0u);
        planned[pno].assign(page, page + kPageSize);
        return Status::OK();
      };
      for (size_t from = (plan.leaves() - 1) / 7 * 7;; from -= 7) {  // stretches of 7, the last first
        ASSERT_TRUE(Trees::BuildPlannedLeaves(plan, 5, from, std::min(from + 7, plan.leaves()), keep).ok());
        if (from == 0) break;
      }
      uint32_t planned_root = 0;
      ASSERT_TRUE(Trees::BuildPlannedInner(plan, 5, &planned_root, keep).ok());
      EXPECT_EQ(planned_root, root);
      EXPECT_TRUE(planned == streamed);
      if (n > 1000 && es >= 31) {
        EXPECT_GT(plan.pages - plan.leaves(), size_t(2));  // inner levels above inner pages
      }
    }
}

// A cache of 64 frames that writes pages back, cycled over many more pages:
// the list of frames made dirty is cut back again and again, and every page
// made dirty is still listed (so a flush writes it) and on disk after the
// flush with its last change.
TEST(PagerTest, EveryPageMadeDirtyIsListedAndWrittenThroughCutsOfTheList) {
  testing::TempDir dir("pager");
  const int fd = ::open((dir.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Pager pager(PosixIo(), fd, dir.path() / "T.K", 64 * kPageSize, nullptr, nullptr, true);
  pager.set_page_count(1);
  constexpr uint32_t kPages = 300;
  for (uint32_t i = 0; i < kPages; ++i) {
    Page* p = nullptr;
    ASSERT_TRUE(pager.Allocate(&p).ok());
    pager.Unpin(p);
  }
  for (uint8_t round = 1; round <= 3; ++round)
    for (uint32_t pno = 1; pno <= kPages; ++pno) {
      Page* p = nullptr;
      ASSERT_TRUE(pager.Fetch(pno, &p).ok());
      p->data[kPageHeader] = round;
      pager.MarkDirty(p);
      const std::vector<uint32_t> dirty = pager.Dirty();
      ASSERT_TRUE(std::binary_search(dirty.begin(), dirty.end(), pno)) << "page " << pno << ", round " << int(round);
      pager.Unpin(p);
    }
  ASSERT_TRUE(pager.Flush().ok());
  std::vector<uint8_t> page(kPageSize);
  for (uint32_t pno = 1; pno <= kPages; ++pno) {
    ASSERT_TRUE(pager.ReadPage(pno, page.data()).ok());
    EXPECT_EQ(page[kPageHeader], 3) << "page " << pno;
  }
  ::close(fd);
}

// Sorted runs far longer than a leaf, merged into leaves of trees whose
// cache is small enough to write pages back and load them again meanwhile
// (three trees sharing it, each run put in a piece at a time): every entry
// is found in order afterwards.
TEST(BTreeMergeTest, LongSortedRunsThroughASmallCacheKeepEveryEntry) {
  testing::TempDir dir("merge");
  const int fd = ::open((dir.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Pager pager(PosixIo(), fd, dir.path() / "T.K", 64 * kPageSize, nullptr, nullptr, true);
  pager.set_page_count(1);
  const std::vector<uint16_t> sizes{31, 8, 14};
  std::vector<uint32_t> roots;
  for (size_t t = 0; t < sizes.size(); ++t) {
    Page* root = nullptr;
    ASSERT_TRUE(pager.Allocate(&root).ok());
    root->data[8] = kPageLeaf;
    root->data[9] = uint8_t(t);
    roots.push_back(root->pno);
    pager.Unpin(root);
  }
  Trees trees(pager, roots, sizes);
  auto entry = [&](size_t t, uint32_t v, uint32_t slot) {
    std::vector<uint8_t> e(sizes[t], ' ');
    const std::string text = t == 1 ? "" : "N" + std::to_string(v % 12) + "F" + std::to_string(v / 12 % 12);
    std::copy(text.begin(), text.end(), e.begin());
    if (t == 1) PutBE32(e.data(), v);
    PutBE32(e.data() + sizes[t] - 4, slot);
    return e;
  };
  std::vector<std::set<std::vector<uint8_t>>> model(sizes.size());
  std::mt19937 rng(11);
  uint32_t slot = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::set<std::vector<uint8_t>>> fresh(sizes.size());
    for (int i = 0; i < 8000; ++i, ++slot) {
      const uint32_t v = uint32_t(rng());
      for (size_t t = 0; t < sizes.size(); ++t) fresh[t].insert(entry(t, t == 1 ? v % 10000000 * 16 + slot % 16 : v, slot));
    }
    for (size_t t = 0; t < sizes.size(); ++t) {
      std::vector<uint8_t> run;
      for (const auto& e : fresh[t]) run.insert(run.end(), e.begin(), e.end());
      const size_t piece = 2000;
      for (size_t at = 0; at < fresh[t].size(); at += piece)
        ASSERT_TRUE(trees.InsertSorted(int(t), run.data() + at * sizes[t], std::min(piece, fresh[t].size() - at)).ok());
      model[t].insert(fresh[t].begin(), fresh[t].end());
    }
    for (size_t t = 0; t < sizes.size(); ++t) {
      std::vector<std::vector<uint8_t>> got;
      TreePos pos;
      ASSERT_TRUE(trees.First(int(t), &pos).ok());
      for (std::vector<uint8_t> e(sizes[t]); pos.valid;) {
        ASSERT_TRUE(trees.Read(int(t), pos, e.data()).ok());
        got.push_back(e);
        ASSERT_TRUE(trees.Step(int(t), &pos, 1).ok());
      }
      ASSERT_EQ(got.size(), model[t].size()) << "round " << round << ", tree " << t;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), model[t].begin())) << "round " << round << ", tree " << t;
    }
  }
  ::close(fd);
}

// A cache of a large block and a few arenas past it, smaller than the tree:
// searches between random changes load pages over others, and the hints a
// page's entry keeps of its last search go stale as the page changes. Every
// search finds what the tree holds, with the cache shared between threads
// and not, dirty pages written when evicted and kept until a flush.
TEST(BTreePagerTest, SearchesBetweenChangesFindWhatIsThereThroughACacheOfLargeAndSmallBlocks) {
  constexpr size_t kE = 8;
  auto entry = [](uint32_t key) {
    std::vector<uint8_t> e(kE);
    PutBE32(e.data(), key);
    PutBE32(e.data() + 4, key ^ 0x5A5A5A5Au);
    return e;
  };
  for (const bool write_back : {true, false}) {
    {
      const bool threaded = !write_back;
      SCOPED_TRACE(write_back ? "written back" : "kept, threaded");
      OneLeafTree file("pager", 600 * kPageSize, write_back);
      file.pager.SetThreaded(threaded);
      ASSERT_TRUE(file.Start(uint16_t(kE)));
      Pager& pager = file.pager;
      Trees& trees = *file.trees;
      // Full leaves of every eighth key first, more pages than the cache holds.
      std::set<uint32_t> model;
      std::vector<uint8_t> sorted;
      for (uint32_t key = 0; key < 4000000; key += 8) {
        const auto e = entry(key);
        sorted.insert(sorted.end(), e.begin(), e.end());
        model.insert(model.end(), key);
      }
      ASSERT_TRUE(trees.InsertSorted(0, sorted.data(), model.size()).ok());
      EXPECT_GT(pager.page_count(), 700u);
      std::mt19937 rng(write_back);
      std::vector<uint8_t> got(kE);
      for (int i = 0; i < 40000; ++i) {
        const uint32_t key = uint32_t(rng() % 4000000);
        if (rng() % 5 == 0 && !model.empty()) {  // an erasure of one present
          const uint32_t gone = *model.lower_bound(key % (*model.rbegin() + 1));
          bool found = false;
          ASSERT_TRUE(trees.Erase(0, entry(gone).data(), &found).ok());
          ASSERT_TRUE(found);
          model.erase(gone);
        } else if (model.insert(key).second) {
          ASSERT_TRUE(trees.Insert(0, entry(key).data()).ok());
        }
        if (i % 3 != 0) continue;
        const uint32_t probe = uint32_t(rng() % 4000002);
        TreePos pos;
        bool have = false;
        ASSERT_TRUE(trees.Seek(0, entry(probe).data(), &pos, got.data(), &have).ok());
        const auto it = model.lower_bound(probe);
        ASSERT_EQ(pos.valid, it != model.end()) << probe;
        if (!pos.valid) continue;
        if (!have) ASSERT_TRUE(trees.Read(0, pos, got.data()).ok());
        ASSERT_EQ(got, entry(*it)) << probe;
      }
      if (!write_back) EXPECT_TRUE(pager.Flush().ok());
    }
  }
}

// A seek first fetches the leaf the seeks before it ended in for probes
// near its own (a guess it learns as it goes). Guesses learned from a
// narrow start that widens both ways to the ends of the keys' range, made
// stale by changes and by a cache smaller than the tree, never change
// what a seek finds.
TEST(BTreePagerTest, SeeksFindWhatIsThereWhateverTheirGuesses) {
  constexpr size_t kE = 8;
  auto entry = [](uint64_t key) {
    std::vector<uint8_t> e(kE);
    for (size_t i = 0; i < kE; ++i) e[i] = uint8_t(key >> (56 - 8 * i));
    return e;
  };
  OneLeafTree file("guess", 64 * kPageSize, /*write_back=*/true);
  ASSERT_TRUE(file.Start(uint16_t(kE)));
  Pager& pager = file.pager;
  Trees& trees = *file.trees;
  std::mt19937_64 rng(7);
  std::set<uint64_t> model{0, ~uint64_t{0}};
  while (model.size() < 100000) model.insert(rng());
  std::vector<uint8_t> sorted;
  for (const uint64_t key : model) {
    const auto e = entry(key);
    sorted.insert(sorted.end(), e.begin(), e.end());
  }
  ASSERT_TRUE(trees.InsertSorted(0, sorted.data(), model.size()).ok());
  EXPECT_GT(pager.page_count(), 64u * 2);
  std::vector<uint8_t> got(kE);
  const uint64_t middle = uint64_t{1} << 63;
  for (int i = 0; i < 30000; ++i) {
    // Probes within 2^(i / 400) of the middle at first, over the whole
    // range from step 25,600 on; half of them keys that are there, the
    // ends among them.
    const int width = std::min(64, i / 400);
    uint64_t probe = width == 64 ? rng() : middle - (uint64_t{1} << width) / 2 + rng() % (uint64_t{1} << width);
    if (i % 2 == 0) probe = i % 10 == 0 ? *model.begin() : i % 10 == 2 ? *model.rbegin() : *model.lower_bound(probe);
    if (i % 7 == 0) {  // a change between the seeks
      const uint64_t key = rng();
      if (model.insert(key).second) {
        ASSERT_TRUE(trees.Insert(0, entry(key).data()).ok());
      }
      const uint64_t gone = *model.lower_bound(rng() | 1);
      bool found = false;
      if (i % 3 == 0 && gone != ~uint64_t{0} && model.erase(gone)) {
        ASSERT_TRUE(trees.Erase(0, entry(gone).data(), &found).ok());
        ASSERT_TRUE(found);
      }
    }
    TreePos pos;
    bool have = false;
    ASSERT_TRUE(trees.Seek(0, entry(probe).data(), &pos, got.data(), &have).ok());
    const auto it = model.lower_bound(probe);
    ASSERT_EQ(pos.valid, it != model.end()) << probe;
    if (!pos.valid) continue;
    if (!have) {
      ASSERT_TRUE(trees.Read(0, pos, got.data()).ok());
    }
    ASSERT_EQ(got, entry(*it)) << probe;
  }
}

}  // namespace
}  // namespace kova::files
