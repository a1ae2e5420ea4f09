// A terminal for tests: keys come from a script, time from a fake clock, and
// the last presented grid stays for comparison with a layout table.
//
// When the script is empty, ReadKey(timeout) advances the fake clock by the
// timeout and returns kNoKey, so timers fire deterministically. Once the
// script has been empty for idle_limit_ms of fake time (or at once for a wait
// with no timeout), ReadKey returns kKeyHangup: a run whose keys ran out ends
// instead of hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/clock.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminal.h"

namespace kova {

// A clock that moves only when told. Now() is `start` plus the time advanced.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(DateTime start = DateTime{2026, 1, 5, 9, 5, 0}) : start_(start) {}
  DateTime Now() const override;
  int64_t MonotonicMs() const override { return ms_; }
  void Advance(int64_t ms) { ms_ += ms; }
  void Set(DateTime start) { start_ = start; ms_ = 0; }

 private:
  DateTime start_;
  int64_t ms_ = 0;
};

// Row `row` (1-based) of `grid` as 80 characters.
std::string RowText(const Grid& grid, int row);
// The whole grid as 25 lines of 80 characters, each ending in '\n'.
std::string DumpText(const Grid& grid);
// The attributes of row `row` as runs "first-last:AA", blank-separated,
// e.g. "1-11:07 12-70:0F 71-80:07" (a single cell is "c:AA").
std::string AttrRuns(const Grid& grid, int row);

class HeadlessTerminal final : public Terminal {
 public:
  HeadlessTerminal() = default;

  // --- the script ---
  void PushKey(int key) { keys_.push_back(key); }
  void PushKeys(std::initializer_list<int> keys) {
    for (int k : keys) keys_.push_back(k);
  }
  // Keys typed ahead: already waiting when the program next discards its
  // type-ahead (DiscardInput drops them from the front of the script); read
  // as ordinary keys when the program reads before discarding.
  void PushTypedAhead(std::initializer_list<int> keys) {
    for (int k : keys) keys_.push_back(k | kTypedAhead);
  }
  // Each byte of `text` as a key.
  void PushText(std::string_view text);
  // A snapshot in the script: when ReadKey reaches it, the grid last
  // presented is kept in snapshots() (what the operator saw at that wait).
  void PushSnapshot() { keys_.push_back(kSnapshotMark); }
  const std::vector<Grid>& snapshots() const { return snapshots_; }
  // A pause of `ms` in the script: waits time out (and the fake clock runs)
  // until it has passed; a wait with no timeout skips it.
  void PushIdle(int64_t ms);
  size_t keys_left() const { return keys_.size(); }
  void set_idle_limit_ms(int64_t ms) { idle_limit_ms_ = ms; }

  // Called with each grid as it is presented (what the operator saw, in order).
  void set_on_present(std::function<void(const Grid&)> hook) { on_present_ = std::move(hook); }

  // --- what the program did ---
  const Grid& grid() const { return grid_; }
  const Cursor& cursor() const { return cursor_; }
  int presents() const { return presents_; }
  int reads() const { return reads_; }
  int starts() const { return starts_; }
  int stops() const { return stops_; }
  int suspends() const { return suspends_; }
  int beeps() const { return beeps_; }
  bool running() const { return running_; }
  FakeClock& fake_clock() { return clock_; }

  // The last presented grid through the helpers below.
  std::string Row(int row) const { return RowText(grid_, row); }
  std::string Dump() const { return DumpText(grid_); }
  std::string AttrRuns(int row) const { return kova::AttrRuns(grid_, row); }

  // --- Terminal ---
  Status Start() override;
  void Stop() override;
  void Present(const Grid& grid, const Cursor& cursor) override;
  void Invalidate() override { ++invalidates_; }
  int ReadKey(int timeout_ms) override;
  void DiscardInput() override;
  int discards() const { return discards_; }
  void Suspend() override { ++suspends_; }
  void Resume() override {}
  void Beep() override { ++beeps_; }
  const Clock& clock() const override { return clock_; }

 private:
  static constexpr int64_t kSnapshotMark = -1;
  static constexpr int64_t kIdleMark = -2;  // entries <= this are pauses
  static constexpr int64_t kTypedAhead = int64_t{1} << 40;  // flag on a key typed ahead
  std::deque<int64_t> keys_;
  std::vector<Grid> snapshots_;
  std::function<void(const Grid&)> on_present_;
  Grid grid_{};
  Cursor cursor_{};
  FakeClock clock_;
  int64_t idle_limit_ms_ = 120000;
  int64_t idle_ms_ = 0;
  int presents_ = 0, reads_ = 0, starts_ = 0, stops_ = 0, suspends_ = 0, invalidates_ = 0, beeps_ = 0,
      discards_ = 0;
  bool running_ = false;
};

}  // namespace kova
