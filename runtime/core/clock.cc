/*
 * Serves one shared clock that takes calendar time from the wall clock and intervals from the
 * steady clock, whose values cannot be compared with each other.
 */
#include "runtime/core/clock.h"

#include <chrono>
#include <ctime>

namespace kova {
namespace {

class WallClock final : public Clock {
 public:
  DateTime Now() const override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0.
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  int64_t MonotonicMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

Clock& SystemClock() {
  static WallClock clock;
  return clock;
}

}  // namespace kova
