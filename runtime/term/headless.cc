/*
 * Plays a scripted queue of keys, pauses and snapshot marks to the program, and turns presented
 * grids into text for comparison. One queue holds everything: entries below zero are marks, the
 * rest are keys, so order in the script is order in time. Waits take no real time; ReadKey moves
 * the fake clock instead.
 */
#include "runtime/term/headless.h"

#include <algorithm>
#include <cstdio>

namespace kova {
namespace {

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Adds whole elapsed seconds to the start time, then carries full days through the calendar. From
// 5 January 09:05:00, 54000000 ms gives 86700 seconds: one day and 300 seconds, so 6 January
// 00:05:00.
DateTime FakeClock::Now() const {
  DateTime t = start_;
  int64_t secs = t.hour * 3600 + t.minute * 60 + t.second + ms_ / 1000;
  int64_t days = secs / 86400;
  secs %= 86400;
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  for (; days > 0; --days) {
    if (++t.day > DaysIn(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  return t;
}

// The unsigned cast keeps bytes from 0x80 up positive; as negative values they would be read as
// marks.
void HeadlessTerminal::PushText(std::string_view text) {
  for (char c : text) keys_.push_back(static_cast<unsigned char>(c));
}

void HeadlessTerminal::PushIdle(int64_t ms) { keys_.push_back(kIdleMark - ms); }

std::string RowText(const Grid& grid, int row) {
  std::string out;
  for (int c = 1; c <= kCols; ++c) out.push_back(static_cast<char>(At(grid, row, c).ch));
  return out;
}

std::string DumpText(const Grid& grid) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) out += RowText(grid, r) + "\n";
  return out;
}

std::string AttrRuns(const Grid& grid, int row) {
  const Grid& grid_ = grid;
  std::string out;
  int start = 1;
  // Runs one column past the row so that the last run is written too; the bound is tested before
  // the cell is read.
  for (int c = 2; c <= kCols + 1; ++c) {
    if (c <= kCols && At(grid_, row, c).attr == At(grid_, row, start).attr) continue;
    char buf[24];
    if (start == c - 1)
      std::snprintf(buf, sizeof buf, "%d:%02X", start, At(grid_, row, start).attr);
    else
      std::snprintf(buf, sizeof buf, "%d-%d:%02X", start, c - 1, At(grid_, row, start).attr);
    if (!out.empty()) out.push_back(' ');
    out += buf;
    start = c;
  }
  return out;
}

Status HeadlessTerminal::Start() {
  ++starts_;
  running_ = true;
  return Status::OK();
}

void HeadlessTerminal::Stop() {
  if (!running_) return;
  ++stops_;
  running_ = false;
}

void HeadlessTerminal::Present(const Grid& grid, const Cursor& cursor) {
  ++presents_;
  grid_ = grid;
  cursor_ = cursor;
  if (on_present_) on_present_(grid_);
}

int HeadlessTerminal::ReadKey(int timeout_ms) {
  ++reads_;
  while (!keys_.empty() && keys_.front() < 0) {
    if (keys_.front() == kSnapshotMark) {
      snapshots_.push_back(grid_);
      keys_.pop_front();
      continue;
    }
    // A scripted pause: the fake clock runs through it as waits time out.
    const int64_t left = kIdleMark - keys_.front();
    if (left <= 0 || timeout_ms < 0) {
      clock_.Advance(left);
      keys_.pop_front();
      continue;
    }
    // A pause of 500 read with a timeout of 200 takes three waits, advancing the clock by 200, 200
    // and 100.
    const int64_t step = std::min<int64_t>(left, timeout_ms);
    clock_.Advance(step);
    if (step == left) {
      keys_.pop_front();
    } else {
      keys_.front() = kIdleMark - (left - step);
    }
    return kNoKey;
  }
  if (!keys_.empty()) {
    idle_ms_ = 0;
    // The flag lies above the range of int and is stripped before narrowing.
    const int key = static_cast<int>(keys_.front() & ~kTypedAhead);
    keys_.pop_front();
    return key;
  }
  // Only waits on an empty script count towards the limit, and a delivered key resets the count.
  if (timeout_ms < 0 || idle_ms_ >= idle_limit_ms_) return kKeyHangup;
  clock_.Advance(timeout_ms);
  idle_ms_ += timeout_ms;
  return kNoKey;
}

// Stops at the first entry not typed ahead. The sign test matters because small negative marks
// also have the flag bit set.
void HeadlessTerminal::DiscardInput() {
  ++discards_;
  while (!keys_.empty() && keys_.front() > 0 && (keys_.front() & kTypedAhead) != 0) keys_.pop_front();
}

}  // namespace kova
