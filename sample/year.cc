/*
 * Walks the year's window one day at a time, so the Sundays and each event's days come out in date
 * order.
 */
#include "sample/year.h"

#include "sample/codes.h"

namespace kova::demo {

Year MakeYear(const Date& today) {
  Year y;
  y.today = today;
  y.window = YearBefore(today);
  y.periods = {today.year, Quarter(today)};
  y.event_days.resize(codes::kEventList.size());
  for (int64_t n = y.window.first; n <= y.window.last; ++n) {
    const Date d = FromDayNumber(n);
    const int wd = Weekday(d);
    if (wd == 0) y.sundays.push_back(d);
    for (size_t e = 0; e < codes::kEventList.size(); ++e) {
      const codes::Event& ev = codes::kEventList[e];
      // Week 0 takes that weekday every week; otherwise days 15 to 21 give (day - 1) / 7 + 1 = 3,
      // the third.
      if (ev.weekday == wd && (ev.week == 0 || (d.day - 1) / 7 + 1 == ev.week))
        y.event_days[e].push_back(d);
    }
  }
  return y;
}

}  // namespace kova::demo
