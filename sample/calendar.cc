// Civil dates to day numbers and back: the well-known era computation over
// 400-year cycles, exact for every date the fields can hold.
#include "sample/calendar.h"

namespace kova::demo {

// Counts days from 1970-01-01 as day 0, in years that begin in March so that the leap day comes
// last. The validity check, weekday and year window all build on this count.
int64_t DayNumber(const Date& d) {
  const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (d.month + 9) % 12;  // March is 0
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date FromDayNumber(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing: the cycle's last day, 146096, gives 145999 / 365 =
  // 399, where a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

int Weekday(const Date& d) {
  const int64_t n = DayNumber(d);  // 1970-01-01 was a Thursday
  // The added 7 keeps days before 1970 from going negative; 0 is Sunday.
  return static_cast<int>(((n % 7) + 7 + 4) % 7);
}

bool IsValid(const Date& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  // A day past the month's end comes back as another date: February 30 returns in March.
  const Date back = FromDayNumber(DayNumber(d));
  return back.year == d.year && back.month == d.month && back.day == d.day;
}

Window YearBefore(const Date& today) {
  Date a_year_ago{today.year - 1, today.month, today.day};
  // Only February 29 can fail here, for a valid today.
  if (!IsValid(a_year_ago)) a_year_ago.day = 28;
  return {DayNumber(a_year_ago) + 1, DayNumber(today)};
}

}  // namespace kova::demo
