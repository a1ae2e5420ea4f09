// The order of the turns the benchmark gives its store programs: checked
// with scripted children, no processes or stores.
#include "bench/turns.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {
namespace {

TEST(RoundOrder, EveryStoreFirstAndAfterEachOtherEquallyOften) {
  for (size_t n = 1; n <= 5; ++n) {
    // An even n balances in n rows: with 4 stores, 4 rows of 3 neighbours hold the 12 ordered
    // pairs once each. An odd n takes 2n rows: with 3 stores, 6 rows of 2 neighbours hold the 6
    // pairs twice.
    const size_t period = n % 2 == 0 ? n : 2 * n;
    std::map<size_t, int> first;
    std::map<std::pair<size_t, size_t>, int> after;
    for (size_t round = 0; round < period; ++round) {
      const std::vector<size_t> row = RoundOrder(n, round);
      ASSERT_EQ(std::set<size_t>(row.begin(), row.end()).size(), n) << n << " stores, round " << round;
      ASSERT_LT(*std::max_element(row.begin(), row.end()), n);
      ++first[row[0]];
      for (size_t j = 1; j < n; ++j) ++after[{row[j - 1], row[j]}];
      EXPECT_EQ(RoundOrder(n, round + period), row) << "the rows repeat";
    }
    EXPECT_EQ(first.size(), n) << n << " stores";
    for (const auto& [store, count] : first) EXPECT_EQ(count, static_cast<int>(period / n)) << n << " stores";
    EXPECT_EQ(after.size(), n * (n - 1)) << n << " stores";
    for (const auto& [pair, count] : after) EXPECT_EQ(count, static_cast<int>(period / n)) << n << " stores";
  }
}

// A child that asks for the turns of its script, one letter a turn: a, d
// and r the turns, '.' its socket closed, 'x' a byte that is no turn, '!'
// its go failing (it died waiting). Each go and each end goes to `log`.
class Scripted : public TurnTaker {
 public:
  Scripted(char name, std::string script, std::string* log, int* goes)
      : name_(name), script_(std::move(script)), log_(log), goes_(goes) {}
  // Wait has already moved at_ past the letter being logged, so the test below looks at the letter
  // after it: in "a!" the go for the add fails. At the end of the script it reads the string's
  // terminating null, which counts as success.
  bool Go() override {
    *log_ += std::string(" ") + name_ + ":" + asked_;
    ++*goes_;
    return script_[at_] != '!';
  }
  Ask Wait() override {
    // The counter is shared by all children of a case, so this records whether anyone had been let
    // go before this child was first waited for.
    if (goes_at_first_wait_ < 0) goes_at_first_wait_ = *goes_;
    // A script that has run out reads as a closed socket, so "aa" and "aa." behave alike.
    asked_ = at_ < script_.size() ? script_[at_++] : '.';
    switch (asked_) {
      case 'a': return Ask::kAdd;
      case 'd': return Ask::kDurable;
      case 'r': return Ask::kRest;
      case '.': return Ask::kClosed;
      default: return Ask::kOther;
    }
  }
  void End(bool broke) override { *log_ += std::string(" ") + name_ + (broke ? ".broke" : ".end"); }
  int goes_at_first_wait() const { return goes_at_first_wait_; }

 private:
  char name_;
  std::string script_;
  std::string* log_;
  int* goes_;
  size_t at_ = 0;
  char asked_ = 0;
  int goes_at_first_wait_ = -1;
};

TEST(GiveTurns, AddsThenDurableRoundsThenRestsLastFirstEachChildEndedOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> scripts;
    std::string log;
  };
  // In the first case C closes after one durable round, so the second round covers two stores and
  // runs B, A. In the last, B's failed go gives a plain end, while D, adding twice, and E, asking
  // for more after its rest, are ended as broken.
  const Case cases[] = {
      {"three stores, C dies after its first block",
       {"addr.", "addr.", "ad."},
       " A:a B:a C:a A:d B:d C:d C.end B:d A:d B:r B.end A:r A.end"},
      {"four stores, the order changing from block to block",
       {"adddr.", "adddr.", "adddr.", "adddr."},
       " A:a B:a C:a D:a A:d B:d D:d C:d B:d C:d A:d D:d C:d D:d B:d A:d D:r D.end C:r C.end B:r B.end A:r A.end"},
      {"no durable adds, a child that is no store, one dead at its go, one out of order",
       {"x", "a!", "ar.", "aa", "adrd"},
       " A.broke B:a B.end C:a D:a D.broke E:a E:d E:r E.broke C:r C.end"},
  };
  for (const Case& c : cases) {
    std::string log;
    int goes = 0;
    std::vector<Scripted> children;
    for (size_t i = 0; i < c.scripts.size(); ++i)
      children.emplace_back(static_cast<char>('A' + i), c.scripts[i], &log, &goes);
    // Pointers are taken only once the vector is full, since emplace_back may move the children.
    std::vector<TurnTaker*> takers;
    for (Scripted& s : children) takers.push_back(&s);
    GiveTurns(takers);
    EXPECT_EQ(log, c.log) << c.what;
    // Zero means each child's first request was awaited before the first go was given.
    for (const Scripted& s : children) EXPECT_EQ(s.goes_at_first_wait(), 0) << c.what << ": started before a turn";
  }
}

}  // namespace
}  // namespace bench
