// Record files: keys, memos, reclaim, the stored layout and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using testing::Fill;
using testing::IdOf;
using testing::kTst;
using testing::Order;
using testing::Row;
using testing::TempDir;

class RecFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.Create().ok()) << f_.ErrorText();
    ASSERT_TRUE(f_.Close().ok()) << f_.ErrorText();
    ASSERT_TRUE(f_.Open().ok()) << f_.ErrorText();
  }
  // Adds rows, each expected to succeed.
  void AddAll(std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
      Fill(f_, r);
      ASSERT_TRUE(f_.Add().ok()) << r.id << ": " << f_.ErrorText();
    }
  }
  void OpenBatch() {
    OpenOptions batch;
    batch.batch = true;
    Reopen(batch);
  }
  void Reopen(const OpenOptions& o = {}) {
    ASSERT_TRUE(f_.Close().ok()) << f_.ErrorText();
    ASSERT_TRUE(f_.Open(o).ok()) << f_.ErrorText();
  }
  std::string Check() {
    std::string report;
    Status s = CheckFile(kTst, dir_.path(), {}, &report);
    return s.ok() ? "ok" : s.text() + "\n" + report;
  }
  TempDir dir_;
  DataFile f_{kTst, dir_.path()};
};

TEST_F(RecFileTest, NewFileIsEmptyAndRecordsRoundTripWithTheirMemo) {
  EXPECT_EQ(f_.Records(), 0u);
  EXPECT_TRUE(Order(f_, "TST:K_ID").empty());
  Fill(f_, {7, "Abel", "ab", 3, 4, "X1"});
  std::string memo = "first line of the memo  second line";
  memo.resize(40, ' ');
  std::copy(memo.begin(), memo.end(), f_.memo().begin());
  ASSERT_TRUE(f_.Add().ok());
  std::vector<uint8_t> written(f_.bytes().begin(), f_.bytes().end());
  Reopen();
  EXPECT_EQ(f_.Records(), 1u);
  f_.ClearBuffer();
  EXPECT_EQ(std::string(f_.memo().begin(), f_.memo().end()), std::string(40, ' '));
  Fill(f_, {7, "", "", 0, 0, ""});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok()) << f_.ErrorText();
  EXPECT_EQ(std::vector<uint8_t>(f_.bytes().begin(), f_.bytes().end()), written);
  EXPECT_EQ(std::string(f_.memo().begin(), f_.memo().end()), memo);
  EXPECT_EQ(Check(), "ok");
}

// Unique keys: what counts as the same value.
TEST_F(RecFileTest, UniqueKeysRefuseTheSameValueAndNothingIsWritten) {
  struct Case {
    const char* what;
    Row first, second;
    bool duplicate;
  } cases[] = {
      {"case-only difference, case-insensitive", {1, "Smith"}, {2, "SMITH"}, true},
      {"other text", {1, "Smith"}, {2, "Smyth"}, false},
      {"code page 437 letters fold too", {1, "\x81" "ber"}, {2, "\x9a" "BER"}, true},
      {"accented lower case folds to the plain capital", {1, "Andr\x82"}, {2, "ANDR\x90"}, true},
      {"case-sensitive key keeps case apart", {1, "a", "", 0, 0, "ab"}, {2, "b", "", 0, 0, "AB"}, false},
      {"case-sensitive key, same text", {1, "a", "", 0, 0, "ab"}, {2, "b", "", 0, 0, "ab"}, true},
      {"blank values are left out, never duplicates", {1, "a", "", 0, 0, ""}, {2, "b", "", 0, 0, ""}, false},
      {"numeric unique key", {5, "a"}, {5, "b"}, true},
  };
  for (bool batch : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (batch ? ", batch" : ""));
    ASSERT_TRUE(f_.Create().ok());
    OpenOptions o;
    o.batch = batch;
    Reopen(o);
    Fill(f_, c.first);
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
    Fill(f_, c.second);
    Status s = f_.Add();
    EXPECT_EQ(s.code(), c.duplicate ? kDuplicate : kOk) << s.text();
    EXPECT_EQ(f_.Records(), c.duplicate ? 1u : 2u);
    if (c.duplicate) {
      EXPECT_NE(f_.ErrorText().find("Duplicate"), std::string::npos);
    }
    Reopen();
    EXPECT_EQ(Check(), "ok");
  }
}

TEST_F(RecFileTest, BlankKeysAreLeftOutAndTakenOutWhenAChangeMakesThemBlank) {
  AddAll({{1, "a", "", 0, 0, ""}, {2, "b", "mid", 0, 0, "C2"}, {3, "c", "  ", 0, 0, ""}});
  EXPECT_EQ(Order(f_, "TST:K_SORT"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Order(f_, "TST:K_CODE"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Order(f_, "TST:K_ID"), (std::vector<int32_t>{1, 2, 3}));
  // Numbers: a zero component alone does not make a key blank unless every one is.
  EXPECT_EQ(Order(f_, "TST:K_NUM").size(), 3u);

  // A blank search value finds nothing, even though records hold it.
  Fill(f_, {0, "", "", 0, 0, ""});
  EXPECT_EQ(f_.Get("TST:K_SORT").code(), kNoRecord);

  // Change record 2 to blanks: out of both keys; then back in.
  Fill(f_, {2, "", "", 0, 0, ""});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  Fill(f_, {2, "b", "", 0, 0, ""});
  ASSERT_TRUE(f_.Put().ok()) << f_.ErrorText();
  EXPECT_TRUE(Order(f_, "TST:K_SORT").empty());
  EXPECT_TRUE(Order(f_, "TST:K_CODE").empty());
  EXPECT_EQ(Check(), "ok");
  Fill(f_, {3, "", "", 0, 0, ""});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  Fill(f_, {3, "c", "zz", 0, 0, "C3"});
  ASSERT_TRUE(f_.Put().ok());
  EXPECT_EQ(Order(f_, "TST:K_SORT"), (std::vector<int32_t>{3}));
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, NumbersOrderByValueAndStringsByFoldedText) {
  const int16_t shorts[] = {300, -1, 32767, 0, -32768, 1, -300};
  int32_t id = -5;
  for (int16_t v : shorts) {
    Fill(f_, {id, "n" + std::to_string(v), "", v, uint8_t(id & 0x7f), ""});
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
    id = id == -5 ? 1000000 : id == 1000000 ? -2000000000 : id + 1;
  }
  // K_NUM: SHORTV ascending by value.
  std::vector<int16_t> got;
  ASSERT_TRUE(f_.Set("TST:K_NUM").ok());
  while (f_.Next().ok()) got.push_back(int16_t(f_.bytes()[20] | f_.bytes()[21] << 8));
  std::vector<int16_t> want(std::begin(shorts), std::end(shorts));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // K_ID: LONG ascending by value, negatives first.
  std::vector<int32_t> ids = Order(f_, "TST:K_ID");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.front(), -2000000000);
  EXPECT_EQ(ids.back(), 1000000);

  ASSERT_TRUE(f_.Create().ok());
  AddAll({{1, "delta"}, {2, "Alpha"}, {3, "charlie"}, {4, "BRAVO"}});
  EXPECT_EQ(Order(f_, "TST:K_NAME"), (std::vector<int32_t>{2, 4, 3, 1}));
}

TEST_F(RecFileTest, ManyRecordsOnOneValueKeepTheirOrderAcrossPageSplits) {
  // Enough entries on one value to fill several key pages.
  OpenBatch();
  for (int i = 0; i < 3000; ++i) {
    Fill(f_, {i, "n" + std::to_string(i), i % 2 ? "SAME" : "same", int16_t(i % 3), 0, ""});
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
  }
  std::vector<int32_t> all(3000);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(Order(f_, "TST:K_SORT"), all);
  // Previous walks the same order backwards.
  std::vector<int32_t> back;
  ASSERT_TRUE(f_.Set("TST:K_SORT").ok());
  while (f_.Previous().ok()) back.push_back(IdOf(f_));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, all);
  Reopen();
  EXPECT_EQ(Order(f_, "TST:K_SORT"), all);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, AKeyFileFarLargerThanThePageCacheStaysInStep) {
  OpenOptions small;
  small.cache_bytes = 0;  // the least the cache keeps: 64 pages
  small.batch = true;
  Reopen(small);
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    // Keys in scrambled order, so every page is touched again and again.
    const int id = (i * 7919) % n;
    Fill(f_, {id, "n" + std::to_string(id), "s" + std::to_string(id % 97), int16_t(id % 1000 - 500)});
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
  }
  small.batch = false;
  Reopen(small);
  // Per-operation changes with the same small cache.
  for (int id = 0; id < n; id += 401) {
    Fill(f_, {id});
    ASSERT_TRUE(f_.Get("TST:K_ID").ok()) << id;
    if (id % 2) {
      ASSERT_TRUE(f_.Delete().ok()) << f_.ErrorText();
    } else {
      Fill(f_, {id, "m" + std::to_string(id), "t"});
      ASSERT_TRUE(f_.Put().ok()) << f_.ErrorText();
    }
  }
  std::vector<int32_t> ids = Order(f_, "TST:K_ID");
  EXPECT_EQ(ids.size(), size_t(n - 25));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(Check(), "ok");

  // A rebuild within the same small budget sorts in runs and merges them.
  const std::vector<int32_t> by_name = Order(f_, "TST:K_NAME"), by_num = Order(f_, "TST:K_NUM");
  ASSERT_TRUE(f_.RebuildKeys(small).ok()) << f_.ErrorText();
  EXPECT_EQ(Order(f_, "TST:K_ID"), ids);
  EXPECT_EQ(Order(f_, "TST:K_NAME"), by_name);
  EXPECT_EQ(Order(f_, "TST:K_NUM"), by_num);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, ReadingFromABufferValue) {
  AddAll({{10, "a"}, {20, "b"}, {30, "c"}, {40, "d"}});
  Fill(f_, {25});
  ASSERT_TRUE(f_.SetFromBuffer("TST:K_ID").ok());
  ASSERT_TRUE(f_.Next().ok());
  EXPECT_EQ(IdOf(f_), 30);
  ASSERT_TRUE(f_.Next().ok());
  EXPECT_EQ(IdOf(f_), 40);
  EXPECT_EQ(f_.Next().code(), kNoRecord);
  EXPECT_EQ(IdOf(f_), 40);  // the buffer is kept at the end

  Fill(f_, {25});
  ASSERT_TRUE(f_.SetFromBuffer("TST:K_ID").ok());
  ASSERT_TRUE(f_.Previous().ok());
  EXPECT_EQ(IdOf(f_), 20);
  ASSERT_TRUE(f_.Previous().ok());
  EXPECT_EQ(IdOf(f_), 10);
  EXPECT_EQ(f_.Previous().code(), kNoRecord);

  // After a Get, Next goes on from the record found.
  Fill(f_, {20});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  ASSERT_TRUE(f_.Next().ok());
  EXPECT_EQ(IdOf(f_), 30);
  Fill(f_, {35});
  EXPECT_EQ(f_.Get("TST:K_ID").code(), kNoRecord);
  EXPECT_EQ(IdOf(f_), 35);  // a failed get leaves the buffer
  EXPECT_EQ(f_.Get("TST:NO_SUCH").code(), kBadArgument);
}

TEST_F(RecFileTest, AChangeToADuplicateIsRefusedAndTheRecordStaysAsItWas) {
  AddAll({{1, "one", "s1", 0, 0, "A"}, {2, "two", "s2", 0, 0, "B"}});
  Fill(f_, {2});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  std::vector<uint8_t> before(f_.bytes().begin(), f_.bytes().end());
  Fill(f_, {2, "ONE", "changed", 5, 5, "Z"});  // NAME clashes with record 1
  EXPECT_EQ(f_.Put().code(), kDuplicate);
  Fill(f_, {2});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  EXPECT_EQ(std::vector<uint8_t>(f_.bytes().begin(), f_.bytes().end()), before);
  EXPECT_EQ(Order(f_, "TST:K_SORT"), (std::vector<int32_t>{1, 2}));
  // A change that keeps its own unique value is no duplicate of itself.
  Fill(f_, {2, "two", "s9", 0, 0, "B"});
  EXPECT_TRUE(f_.Put().ok()) << f_.ErrorText();
  EXPECT_EQ(Check(), "ok");
  EXPECT_EQ(f_.Put().code(), kOk);
  f_.ClearBuffer();
  DataFile other(kTst, dir_.path());
  EXPECT_EQ(other.Put().code(), kNotOpen);
}

TEST_F(RecFileTest, DeletedSlotsAreReused) {
  AddAll({{1, "a", "x"}, {2, "b", "x"}, {3, "c", "x"}});
  const auto data = DataFile::FileNames(kTst, dir_.path()).data;
  Reopen();
  const auto size = std::filesystem::file_size(data);
  Fill(f_, {2});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok());
  const int64_t slot = f_.Current();
  ASSERT_TRUE(f_.Delete().ok());
  EXPECT_EQ(f_.Records(), 2u);
  EXPECT_EQ(f_.Put().code(), kNoRecord);  // no current record after a delete
  Fill(f_, {2});
  EXPECT_EQ(f_.Get("TST:K_ID").code(), kNoRecord);
  EXPECT_EQ(Order(f_, "TST:K_SORT"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Check(), "ok");
  // The name is free again, and the slot is taken again.
  Fill(f_, {4, "b", "x"});
  ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
  EXPECT_EQ(f_.Current(), slot);
  EXPECT_EQ(std::filesystem::file_size(data), size);
  EXPECT_EQ(Order(f_, "TST:K_SORT"), (std::vector<int32_t>{1, 4, 3}));  // by record number
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, BatchModeWritesKeysAtCloseAndACrashAsksForARebuild) {
  ASSERT_TRUE(f_.Close().ok());
  OpenOptions batch;
  batch.batch = true;
  ASSERT_TRUE(f_.Open(batch).ok()) << f_.ErrorText();
  for (int i = 0; i < 500; ++i) {
    Fill(f_, {i, "n" + std::to_string(i), "s"});
    ASSERT_TRUE(f_.Add().ok());
  }
  Reopen();
  EXPECT_EQ(f_.Records(), 500u);
  EXPECT_EQ(Check(), "ok");
  ASSERT_TRUE(f_.Close().ok());

  // A batch session that never closes (the process dies).
  const int st = testing::ForkedChild([&](int) {
    DataFile child(kTst, dir_.path());
    if (!child.Open(batch).ok()) _exit(1);
    for (int i = 500; i < 700; ++i) {
      Fill(child, {i, "n" + std::to_string(i), "s"});
      if (!child.Add().ok()) _exit(2);
    }
    _exit(0);
  }).Wait();
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(f_.Open().code(), kRebuildKeys) << f_.ErrorText();
  EXPECT_EQ(f_.Get("TST:K_ID").code(), kRebuildKeys);
  ASSERT_TRUE(f_.RebuildKeys().ok()) << f_.ErrorText();
  EXPECT_TRUE(f_.is_open());
  EXPECT_EQ(f_.Records(), 700u);
  EXPECT_EQ(Order(f_, "TST:K_ID").size(), 700u);
  EXPECT_EQ(Check(), "ok");
}

// The entries of keys with duplicates are held back in batch mode and put
// into their trees later: whatever reads, changes or deletes in between,
// and whenever they go in (a small budget makes them go in many times,
// among entries already there), every order is the model's.
TEST_F(RecFileTest, BatchModeReadsChangesAndDeletesSeeEveryRecordAdded) {
  OpenOptions small;
  small.batch = true;
  small.cache_bytes = 0;  // held back entries go in every 256 KiB
  Reopen(small);
  std::map<int32_t, Row> model;
  std::mt19937 rng(11);
  // The model's ids in a key's order: by the key's value, then the slot.
  std::map<int32_t, int64_t> slot_of;
  auto expected = [&](auto value) {
    std::vector<std::pair<decltype(value(Row{})), int64_t>> v;
    std::map<int64_t, int32_t> id_at;
    for (auto& [id, r] : model) {
      v.push_back({value(r), slot_of[id]});
      id_at[slot_of[id]] = id;
    }
    std::sort(v.begin(), v.end());
    std::vector<int32_t> ids;
    for (auto& [val, slot] : v) ids.push_back(id_at[slot]);
    return ids;
  };
  auto by_num = [](const Row& r) { return std::pair<int, int>(r.shortv, r.bytev); };
  auto by_sort = [](const Row& r) { return r.sort; };
  auto check_orders = [&]() {
    EXPECT_EQ(Order(f_, "TST:K_NUM"), expected(by_num));
    std::vector<int32_t> sorted = expected(by_sort);
    std::erase_if(sorted, [&](int32_t id) { return model[id].sort.empty(); });  // blank keys left out
    EXPECT_EQ(Order(f_, "TST:K_SORT"), sorted);
  };
  int32_t next_id = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 9000; ++i, ++next_id) {
      Row r{next_id, "n" + std::to_string(next_id), rng() % 5 ? "S" + std::to_string(rng() % 300) : "",
            int16_t(int(rng() % 700) - 350), uint8_t(rng() % 3)};
      Fill(f_, r);
      ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
      model[next_id] = r;
      slot_of[next_id] = f_.Current();
    }
    // A get by a key with duplicates finds a record just added, by a value
    // no other holds.
    const Row last{next_id, "n" + std::to_string(next_id), "", int16_t(400 + round), 0};
    Fill(f_, last);
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
    model[next_id] = last;
    slot_of[next_id] = f_.Current();
    Fill(f_, {0, "", "", last.shortv, 0});
    ASSERT_TRUE(f_.Get("TST:K_NUM").ok()) << f_.ErrorText();
    EXPECT_EQ(IdOf(f_), next_id++);
    // Changes and deletes of records added moments ago and long ago.
    for (int j = 0; j < 40; ++j) {
      const int32_t id = int32_t(rng() % uint32_t(next_id));
      if (!model.count(id)) continue;
      Fill(f_, {id});
      ASSERT_TRUE(f_.Get("TST:K_ID").ok()) << id;
      if (j % 3 == 0) {
        ASSERT_TRUE(f_.Delete().ok()) << f_.ErrorText();
        model.erase(id);
      } else {
        Row r = model[id];
        r.sort = "T" + std::to_string(j);
        r.shortv = int16_t(j);
        Fill(f_, r);
        ASSERT_TRUE(f_.Put().ok()) << f_.ErrorText();
        model[id] = r;
      }
    }
    if (round % 2) check_orders();
  }
  // Additions into the slots the deletes freed, then the close puts the
  // rest in; the keys on disk agree.
  for (int i = 0; i < 20; ++i, ++next_id) {
    Row r{next_id, "n" + std::to_string(next_id), "R", 7, 1};
    Fill(f_, r);
    ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
    model[next_id] = r;
    slot_of[next_id] = f_.Current();
  }
  check_orders();
  Reopen();
  EXPECT_EQ(f_.Records(), model.size());
  EXPECT_EQ(Check(), "ok");
  EXPECT_EQ(Order(f_, "TST:K_ID").size(), model.size());
}

// In batch mode a unique key's entries are held back too, checked against
// the tree and against the values held: a duplicate of either is refused by
// the addition or change that brings it, and a refused addition holds back
// nothing of its own.
TEST_F(RecFileTest, BatchModeRefusesValuesHeldBackOrAlreadyEntered) {
  OpenOptions small;
  small.batch = true;
  small.cache_bytes = 0;  // the held entries go in every 128 KiB, about 2,400 records here
  Reopen(small);
  const int32_t n = 6000;
  for (int32_t i = 0; i < n; ++i) {
    Fill(f_, {i, "n" + std::to_string(i)});
    ASSERT_TRUE(f_.Add().ok()) << i << ": " << f_.ErrorText();
  }
  // Early ids are in the trees by now, the last ones still held back.
  for (int32_t id : {0, 1, 2500, n - 2, n - 1}) {
    SCOPED_TRACE(id);
    Fill(f_, {id, "x" + std::to_string(id)});
    EXPECT_EQ(f_.Add().code(), kDuplicate);
    Fill(f_, {n + id, "N" + std::to_string(id)});  // the second unique key's value, folded
    EXPECT_EQ(f_.Add().code(), kDuplicate);
    Fill(f_, {n + id, "m" + std::to_string(id)});
    EXPECT_TRUE(f_.Add().ok()) << f_.ErrorText();
  }
  Fill(f_, {n - 1, "", "", 0, 0, ""});
  ASSERT_TRUE(f_.Get("TST:K_ID").ok()) << f_.ErrorText();
  EXPECT_EQ(IdOf(f_), n - 1);
  // A change to values added a moment ago.
  Fill(f_, {n + 20, "fresh"});
  ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
  Fill(f_, {n + 21, "other"});
  ASSERT_TRUE(f_.Add().ok()) << f_.ErrorText();
  Fill(f_, {n + 20, "other"});
  EXPECT_EQ(f_.Put().code(), kDuplicate);
  Fill(f_, {n + 21, "FRESH"});
  EXPECT_EQ(f_.Put().code(), kDuplicate);
  // A value a change put in is refused to the additions after it.
  Fill(f_, {n + 40, "other"});
  ASSERT_TRUE(f_.Put().ok()) << f_.ErrorText();
  Fill(f_, {n + 40, "x"});
  EXPECT_EQ(f_.Add().code(), kDuplicate);
  Fill(f_, {n + 21, "y"});
  EXPECT_TRUE(f_.Add().ok()) << f_.ErrorText();
  Reopen();
  EXPECT_EQ(f_.Records(), uint64_t(n + 5 + 3));
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, MissingOrDamagedKeyFilesAskForARebuildThatRestoresThem) {
  OpenBatch();
  for (int i = 0; i < 400; ++i) {
    Fill(f_, {i, "n" + std::to_string(i), i % 5 ? "s" : ""});
    ASSERT_TRUE(f_.Add().ok());
  }
  ASSERT_TRUE(f_.Close().ok());
  const auto keys = DataFile::FileNames(kTst, dir_.path()).keys;
  const std::string good = testing::ReadFile(keys);
  struct Case {
    const char* what;
    std::function<void()> harm;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(keys); }},
      {"empty", [&] { testing::WriteFile(keys, ""); }},
      {"cut short", [&] { testing::WriteFile(keys, good.substr(0, good.size() / 2)); }},
      {"meta page flipped", [&] { std::string b = good; b[60] ^= 0x10; testing::WriteFile(keys, b); }},
      {"root page flipped", [&] { std::string b = good; b[4096 + 100] ^= 1; testing::WriteFile(keys, b); }},
      {"another file's keys", [&] {
         TempDir other;
         DataFile o(kTst, other.path());
         ASSERT_TRUE(o.Create().ok());
         ASSERT_TRUE(o.Close().ok());
         testing::WriteFile(keys, testing::ReadFile(DataFile::FileNames(kTst, other.path()).keys));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.harm();
    EXPECT_EQ(f_.Open().code(), kRebuildKeys) << f_.ErrorText();
    ASSERT_TRUE(f_.RebuildKeys().ok()) << f_.ErrorText();
    EXPECT_EQ(Order(f_, "TST:K_ID").size(), 400u);
    EXPECT_EQ(Order(f_, "TST:K_SORT").size(), 320u);
    EXPECT_EQ(Check(), "ok");
    ASSERT_TRUE(f_.Close().ok());
    EXPECT_TRUE(f_.Open().ok()) << f_.ErrorText();
    ASSERT_TRUE(f_.Close().ok());
  }
}

TEST_F(RecFileTest, DamagedTruncatedOrForeignDataFilesGiveErrorsNeverGoodData) {
  AddAll({{1, "a"}, {2, "b"}});
  ASSERT_TRUE(f_.Close().ok());
  const auto paths = DataFile::FileNames(kTst, dir_.path());
  const std::string good = testing::ReadFile(paths.data);
  const size_t start = 85 + kTst.fields.size() * 27 + kTst.keys.size() * 25;
  struct Case {
    const char* what;
    std::string bytes;
    int open_code;  // then a get of record 2 gives kDamaged when open succeeds
  } cases[] = {
      {"empty", "", kDamaged},
      {"header cut", good.substr(0, 50), kDamaged},
      {"definitions cut", good.substr(0, 100), kDamaged},
      {"not a data file", std::string(2000, 'x'), kBadLayout},
      {"header flipped", [&] { std::string b = good; b[12] ^= 1; return b; }(), kDamaged},
      {"definition flipped", [&] { std::string b = good; b[90] ^= 1; return b; }(), kDamaged},
      {"record flipped", [&] { std::string b = good; b[start + 32 + 8] ^= 4; return b; }(), kOk},
      {"frame state flipped", [&] { std::string b = good; b[start + 32] = 'Q'; return b; }(), kOk},
      {"half a record at the end", good.substr(0, good.size() - 10), kRebuildKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(paths.data, c.bytes);
    Status s = f_.Open();
    EXPECT_EQ(s.code(), c.open_code) << s.text();
    if (s.ok()) {
      Fill(f_, {2});
      EXPECT_EQ(f_.Get("TST:K_ID").code(), kDamaged) << f_.ErrorText();
      std::string report;
      EXPECT_EQ(CheckFile(kTst, dir_.path(), {}, &report).code(), kDamaged);
      Fill(f_, {1});
      EXPECT_TRUE(f_.Get("TST:K_ID").ok());
    }
    f_.Close();
  }
}

TEST_F(RecFileTest, ALayoutOtherThanTheDeclarationIsRefused) {
  ASSERT_TRUE(f_.Close().ok());
  std::array fields = testing::kTstFields;
  fields[5].width = 3;  // TST:CODE one byte narrower
  std::array keys = testing::kTstKeys;
  keys[4].length = 3;
  FileDecl other = kTst;
  other.fields = fields;
  other.keys = keys;
  other.record_size = 26;
  DataFile f(other, dir_.path());
  Status s = f.Open();
  EXPECT_EQ(s.code(), kBadLayout);
  EXPECT_NE(s.text().find("record size"), std::string::npos) << s.text();
  fields[5].width = 4;
  keys[4].length = 4;
  other.record_size = 27;
  fields[2].type = FieldType::kPattern;
  EXPECT_EQ(f.Open().code(), kBadLayout);
  EXPECT_NE(f.ErrorText().find("TST:SORT"), std::string::npos) << f.ErrorText();
}

TEST_F(RecFileTest, CreateReplacesTheOldFilesOnlyWhenClosed) {
  AddAll({{1, "a"}});
  Reopen();
  DataFile again(kTst, dir_.path());
  ASSERT_TRUE(again.Create().ok());
  Fill(again, {9, "new"});
  ASSERT_TRUE(again.Add().ok());
  // Until the new file is closed, the old one is what others see.
  EXPECT_EQ(Order(f_, "TST:K_ID"), (std::vector<int32_t>{1}));
  ASSERT_TRUE(again.Close().ok());
  ASSERT_TRUE(f_.Close().ok());
  ASSERT_TRUE(f_.Open().ok()) << f_.ErrorText();
  EXPECT_EQ(Order(f_, "TST:K_ID"), (std::vector<int32_t>{9}));
  FileDecl no_create = kTst;
  no_create.attrs &= ~kFileCreate;
  DataFile nc(no_create, dir_.path());
  EXPECT_EQ(nc.Create().code(), kNotSupported);
  DataFile missing(kTst, dir_.path() / "nowhere");
  EXPECT_EQ(missing.Open().code(), kNoFile);
  EXPECT_EQ(missing.FileName(), "TST_KOVA.DAT");
}

TEST_F(RecFileTest, AReplacementCutShortBetweenItsRenamesIsFinishedOnOpen) {
  AddAll({{1, "old"}});
  ASSERT_TRUE(f_.Close().ok());
  const auto p = DataFile::FileNames(kTst, dir_.path());
  const std::string old_keys = testing::ReadFile(p.keys), old_memo = testing::ReadFile(p.memo);
  std::string memo(40, 'm');
  {
    DataFile again(kTst, dir_.path());
    ASSERT_TRUE(again.Create().ok());
    Fill(again, {2, "new"});
    std::copy(memo.begin(), memo.end(), again.memo().begin());
    ASSERT_TRUE(again.Add().ok());
    ASSERT_TRUE(again.Close().ok());
  }
  // Stage the moment after the data file's rename: the new key and memo
  // files still under their temporary names, the old ones in place.
  std::filesystem::rename(p.keys, p.keys.string() + "~");
  std::filesystem::rename(p.memo, p.memo.string() + "~");
  testing::WriteFile(p.keys, old_keys);
  testing::WriteFile(p.memo, old_memo);
  ASSERT_TRUE(f_.Open().ok()) << f_.ErrorText();
  EXPECT_FALSE(std::filesystem::exists(p.keys.string() + "~"));
  EXPECT_FALSE(std::filesystem::exists(p.memo.string() + "~"));
  EXPECT_EQ(Order(f_, "TST:K_ID"), (std::vector<int32_t>{2}));
  EXPECT_EQ(std::string(f_.memo().begin(), f_.memo().end()), memo);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(RecFileTest, TwoHandlesSeeEachOthersChanges) {
  AddAll({{1, "a"}});
  Reopen();
  DataFile other(kTst, dir_.path());
  ASSERT_TRUE(other.Open().ok());
  Fill(other, {2, "b"});
  ASSERT_TRUE(other.Add().ok());
  EXPECT_EQ(Order(f_, "TST:K_ID"), (std::vector<int32_t>{1, 2}));
  Fill(f_, {2, "a"});
  EXPECT_EQ(f_.Add().code(), kDuplicate);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Any single bit flipped anywhere in the data, key or memo file: every
// operation either fails with an error code or gives back a record exactly
// as it was written (never another record, never a changed one).
TEST(DamageTest, RandomBitFlipsNeverGiveWrongRecords) {
  TempDir dir;
  const auto paths = DataFile::FileNames(kTst, dir.path());
  std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>> written;
  {
    DataFile f(kTst, dir.path());
    ASSERT_TRUE(f.Create().ok());
    for (int i = 1; i <= 60; ++i) {
      Fill(f, {i, "n" + std::to_string(i), i % 3 ? "s" + std::to_string(i % 7) : "", int16_t(i - 30)});
      std::string memo = "memo " + std::to_string(i);
      memo.resize(kTst.memo->size, ' ');
      std::copy(memo.begin(), memo.end(), f.memo().begin());
      ASSERT_TRUE(f.Add().ok());
      written[i] = {std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()), memo};
    }
    Fill(f, {30});
    ASSERT_TRUE(f.Get("TST:K_ID").ok());
    ASSERT_TRUE(f.Delete().ok());
    written.erase(30);
    ASSERT_TRUE(f.Close().ok());
  }
  const std::string good[3] = {testing::ReadFile(paths.data), testing::ReadFile(paths.keys), testing::ReadFile(paths.memo)};
  const std::filesystem::path* where[3] = {&paths.data, &paths.keys, &paths.memo};
  std::mt19937 rng(7);
  auto same = [&](DataFile& f) {
    auto it = written.find(IdOf(f));
    return it != written.end() && it->second.first == std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()) &&
           it->second.second == std::string(f.memo().begin(), f.memo().end());
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int which = int(rng() % 3);
    for (int i = 0; i < 3; ++i) testing::WriteFile(*where[i], good[i]);
    std::string bytes = good[which];
    const size_t at = rng() % bytes.size();
    bytes[at] = char(bytes[at] ^ (1 << (rng() % 8)));
    testing::WriteFile(*where[which], bytes);
    SCOPED_TRACE("file " + where[which]->filename().string() + " byte " + std::to_string(at));

    DataFile f(kTst, dir.path());
    Status s = f.Open();
    if (s.code() == kRebuildKeys) s = f.RebuildKeys();
    if (!f.is_open()) continue;  // refused: fine
    for (const char* key : {"TST:K_ID", "TST:K_SORT", "TST:K_NUM"}) {
      ASSERT_TRUE(f.Set(key).ok());
      while ((s = f.Next()).ok()) ASSERT_TRUE(same(f)) << key << " gave a record not as written";
    }
    for (const auto& [id, rec] : written) {
      Fill(f, {id});
      if (f.Get("TST:K_ID").ok()) {
        ASSERT_TRUE(same(f)) << "get of " << id;
      }
    }
    std::string report;
    (void)CheckFile(kTst, dir.path(), {}, &report);
  }
}

}  // namespace
}  // namespace kova
