// The clock is passed in, so that timers and the menu's clock are tested with
// a fake one. SystemClock() is the wall clock of the machine.
#pragma once

#include <cstdint>

namespace kova {

struct DateTime {
  int year = 0, month = 0, day = 0;       // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;   // 24-hour clock
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() const = 0;             // local date and time of day
  virtual int64_t MonotonicMs() const = 0;      // for intervals; never goes back
};

Clock& SystemClock();

// Dates in LONG and REAL fields are kept as the number YYYYMMDD (0: no date),
// so ordering by value is chronological order.
inline int32_t DateNumber(const DateTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

}  // namespace kova
