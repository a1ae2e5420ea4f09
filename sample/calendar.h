// Calendar arithmetic for the sample church: dates as the suite keeps them
// (the number YYYYMMDD) and as a count of days, for stepping by days and
// weeks and for telling the day of the week.
#pragma once

#include <cstdint>

#include "runtime/core/clock.h"

namespace kova::demo {

struct Date {
  int year = 0, month = 0, day = 0;
};

// Days since 1970-01-01 (negative before), for any date of the proleptic
// Gregorian calendar.
int64_t DayNumber(const Date& d);
Date FromDayNumber(int64_t days);
// 0 Sunday .. 6 Saturday.
int Weekday(const Date& d);
// The number YYYYMMDD that date fields hold.
inline int32_t Ymd(const Date& d) { return d.year * 10000 + d.month * 100 + d.day; }
inline Date OfYmd(int32_t ymd) { return {ymd / 10000, ymd / 100 % 100, ymd % 100}; }
inline Date OfDateTime(const DateTime& t) { return {t.year, t.month, t.day}; }
// Calendar quarter 1..4 (January to March is 1).
inline int Quarter(const Date& d) { return (d.month - 1) / 3 + 1; }
inline Date AddDays(const Date& d, int64_t n) { return FromDayNumber(DayNumber(d) + n); }
bool IsValid(const Date& d);

// The year of activity that ends on `today`: from the day after the same
// date a year before, to today itself. 29 February becomes 28 February.
struct Window {
  int64_t first = 0, last = 0;  // day numbers, both inside
  bool Contains(int64_t day) const { return day >= first && day <= last; }
};
Window YearBefore(const Date& today);

}  // namespace kova::demo
