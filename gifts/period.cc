/*
 * Places YYYYMMDD dates against the donation year and the open quarter, by integer arithmetic
 * alone. Place decides where a date falls and PlacingText words that decision, while Count adds an
 * amount to the matching totals without asking Place.
 */
#include "gifts/period.h"

namespace kova::gifts {

bool ValidDate(int32_t date) {
  const int y = date / 10000, m = date / 100 % 100, d = date % 100;
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 20240229 passes with 28 + 1 days; 19000229 does not, as 1900 is no leap year.
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

Placing Place(int32_t date, const Period& p) {
  const int32_t y = date / 10000;
  if (y < p.year) return Placing::kClosed;
  if (y > p.year || QuarterOf(date) > p.quarter) return Placing::kNotYetOpen;
  return Placing::kOpen;
}

void Count(Amounts& a, int32_t date, int64_t cents, const Period& p) {
  const int32_t y = date / 10000;
  const int q = QuarterOf(date);
  // A month of 13 gives quarter 5, which would index past the arrays.
  if (q < 1 || q > 4) return;
  if (y == p.year) {
    a.cont[size_t(q - 1)] += cents;
    a.ytd += cents;
    // Another quarter of the year adds to its own amount and `ytd`, but not to `qtd`.
    if (q == p.quarter) a.qtd += cents;
  } else if (y == p.year - 1) {
    a.ly[size_t(q - 1)] += cents;
  }
}

std::string PlacingText(int32_t date, const Period& p) {
  const int32_t y = date / 10000;
  switch (Place(date, p)) {
    case Placing::kClosed:
      return "in " + std::to_string(y) + ", a year already closed";
    case Placing::kNotYetOpen:
      if (y > p.year) return "in " + std::to_string(y) + ", a year not yet open (close " +
                             std::to_string(p.year) + " first)";
      return "in quarter " + std::to_string(QuarterOf(date)) + " of " + std::to_string(y) +
             ", which is not yet open (quarter " + std::to_string(p.quarter) + " is)";
    case Placing::kOpen:
      break;
  }
  return "in quarter " + std::to_string(QuarterOf(date)) + " of " + std::to_string(y);
}

}  // namespace kova::gifts
