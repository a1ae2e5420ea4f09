// The year's postings of the sample church's ledger, before they are
// written: each a check-book entry (deposit, check, bank adjustment) with
// ledger lines whose debits equal their credits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sample/calendar.h"

namespace kova::demo::ledger {

struct Line {
  std::string_view account;  // ACC:NUM
  int64_t debit = 0, credit = 0;
};

struct Posting {
  uint8_t type = 0;    // kDeposit, kCheck, kAdjustment
  Date date{};
  int bank = 1;        // BAN:NUM
  std::string payee;   // a vendor's name; blank for a deposit
  std::string reference;
  std::vector<Line> lines;  // the bank account's line is the last
  int64_t Amount() const;   // of the bank account's line
};

// The postings of the days in `window`, in date order. Amounts grow with
// the number of families.
std::vector<Posting> MakePostings(uint64_t seed, const Window& window, int families);

// The balance of every balance-sheet account at the start of the ledger's
// books (a year before the year of the first posting): zero for income
// and expense accounts.
int64_t OpeningBalance(std::string_view account, int families);

}  // namespace kova::demo::ledger
