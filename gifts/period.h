// The donation periods: where a transaction's date falls, given the donation
// year (CTL:CURRENT_YEAR) and the quarter now open (CTL:QUARTER_CD). The
// rules are those of docs/values.md, "The periods of the contribution
// amounts".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kova::gifts {

struct Period {
  int32_t year = 0;   // CTL:CURRENT_YEAR
  int quarter = 1;    // CTL:QUARTER_CD, 1..4
  bool operator==(const Period&) const = default;
};

// The ten amounts each total record keeps, in cents.
struct Amounts {
  std::array<int64_t, 4> cont{};  // CONT_1..CONT_4
  int64_t qtd = 0, ytd = 0;       // CONT_QTD (MFD:QTD), CONT_YTD (MFD:YTD)
  std::array<int64_t, 4> ly{};    // LY_CONT_1..LY_CONT_4
  bool operator==(const Amounts&) const = default;
};

// A date YYYYMMDD that names a real day of the years 1900..9999.
bool ValidDate(int32_t date);
// Calendar quarter of a valid date, 1..4 (January to March is 1).
inline int QuarterOf(int32_t date) { return (date / 100 % 100 - 1) / 3 + 1; }

enum class Placing {
  kOpen,        // the donation year, in the open quarter or one before it
  kNotYetOpen,  // the donation year, in a quarter after the open one, or a later year
  kClosed,      // a year before the donation year
};
Placing Place(int32_t date, const Period& p);

// Adds `cents`, a posted transaction dated `date`, where the rules count it:
// CONT_q, QTD and YTD for the donation year, LY_CONT_q for the year before,
// nowhere for other years.
void Count(Amounts& a, int32_t date, int64_t cents, const Period& p);

// What a sentence names a placing by, for refusals ("... is in quarter 3 of
// 2026, which is not yet open").
std::string PlacingText(int32_t date, const Period& p);

}  // namespace kova::gifts
