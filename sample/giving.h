// Gifts, pledges and the contribution amounts derived from them, by the
// rules of docs/values.md ("The periods of the contribution amounts").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sample/calendar.h"
#include "sample/output.h"
#include "sample/rng.h"

namespace kova::demo {

// The donation year (CTL:CURRENT_YEAR) and the quarter now open
// (CTL:QUARTER_CD).
struct Periods {
  int current_year = 0;
  int quarter = 1;
};

// CONT_1..4, quarter to date, year to date and LY_CONT_1..4, in cents.
struct Totals {
  int64_t cont[4]{};
  int64_t qtd = 0, ytd = 0;
  int64_t ly[4]{};
  // Counts a posted transaction dated `d`.
  void Post(const Periods& p, const Date& d, int64_t cents);
  void Add(const Totals& t);
};

// Assigns the amounts to the fields of MBR or FND ("MBR", "FND": CONT_QTD and
// CONT_YTD) or of MFD ("MFD": QTD and YTD).
NewRecord& PutTotals(NewRecord& r, std::string_view prefix, const Totals& t);

struct Transaction {
  uint8_t type = 1;        // TRN:TRANS_TYPE
  Date date{};
  int fund = 1;
  int64_t cents = 0;
  std::string reference;   // check number, blank for cash
  Date posted{};
};

// One giver's year: transactions in date order, and pledges by fund.
struct Giving {
  std::vector<Transaction> transactions;
  std::map<int, int64_t> pledge, last_year_pledge;  // fund -> cents
};

// A giver's gifts on the Sundays of the year, their occasional corrections,
// and their pledges. `today` bounds the posting dates.
Giving MakeGiving(Rng& rng, const std::vector<Date>& sundays, const Date& today);

// The loose offering of a Sunday (member 0, the general fund): grows with the
// size of the church, and always fits TRN:AMOUNT.
Transaction LooseOffering(Rng& rng, const Date& sunday, int families);

Status WriteTransaction(DataFile& trn, const Transaction& t, int32_t member_no,
                        std::string_view user);

}  // namespace kova::demo
