// The year of activity the sample church is given: the twelve months that
// end on the chosen day, its Sundays, the days of each attendance event, and
// the donation periods they count in.
#pragma once

#include <vector>

#include "sample/calendar.h"
#include "sample/giving.h"

namespace kova::demo {

struct Year {
  Date today{};
  Window window{};
  Periods periods{};
  std::vector<Date> sundays;
  std::vector<std::vector<Date>> event_days;  // [event number - 1]
};

Year MakeYear(const Date& today);

}  // namespace kova::demo
