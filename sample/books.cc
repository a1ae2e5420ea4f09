// The church's year in the books: Monday deposits of Sunday's offerings,
// payroll twice a month with its taxes withheld and paid over, the monthly
// bills, repairs now and then, interest and bank charges at month end.
#include "sample/books.h"

#include <algorithm>
#include <tuple>

#include "sample/ledger_codes.h"
#include "sample/rng.h"

namespace kova::demo::ledger {
namespace {

// Builds balanced double-entry postings from a seed, a date window and a family count.
// MakePostings walks the window in date order through Year::Day, which decides what falls on a
// date and mostly leaves it to Deposit or Pay to append the bank's balancing line. Taxes withheld
// on paydays are carried in the Year object until Bills pays them over, so days must not be
// skipped or reordered.
constexpr uint64_t kBooksPart = 5;

// Asking whether tomorrow is the 1st leaves month lengths and leap years to the calendar.
bool LastDayOfMonth(const Date& d) { return AddDays(d, 1).day == 1; }

class Year {
 public:
  Year(uint64_t seed, int families) : seed_(seed), f_(families) {}
  void Day(const Date& d);
  std::vector<Posting> postings;

 private:
  void Deposit(int bank, const Date& d, std::string ref, std::vector<Line> income);
  void Pay(int bank, const Date& d, std::string_view vendor, std::string ref, std::vector<Line> lines);
  void Payroll(Rng& rng, const Date& d);
  void Bills(Rng& rng, const Date& d);
  uint64_t seed_;
  int64_t f_;
  int64_t withheld_ = 0;  // payroll taxes not yet paid over
};

int64_t Sum(const std::vector<Line>& lines, bool debit) {
  int64_t s = 0;
  for (const Line& l : lines) s += debit ? l.debit : l.credit;
  return s;
}

std::string_view BankAccount(int bank) { return kBanks[static_cast<size_t>(bank - 1)].asset_account; }

void Year::Deposit(int bank, const Date& d, std::string ref, std::vector<Line> income) {
  // The sum is taken before the push, so the bank's debit equals the income credits alone.
  // Amount() relies on this line being last.
  income.push_back({BankAccount(bank), Sum(income, false), 0});
  postings.push_back({kDeposit, d, bank, "", std::move(ref), std::move(income)});
}

// A check (or, for the bank's own name, an adjustment): the lines given, and
// the bank account credited with what they leave unbalanced.
void Year::Pay(int bank, const Date& d, std::string_view vendor, std::string ref, std::vector<Line> lines) {
  // Credits among the lines reduce the check: a gross of 240,000 with 43,200 withheld leaves
  // 196,800 to credit to the bank.
  const int64_t owed = Sum(lines, true) - Sum(lines, false);
  lines.push_back({BankAccount(bank), 0, owed});
  const bool adjustment = vendor == kBanks[static_cast<size_t>(bank - 1)].name;
  postings.push_back({adjustment ? kAdjustment : kCheck, d, bank, std::string(vendor), std::move(ref), std::move(lines)});
}

void Year::Payroll(Rng& rng, const Date& d) {
  const int64_t pastor = std::min<int64_t>(900'000, 200'000 + f_ * 400);
  const int64_t staff = f_ * 1500 + rng.Between(0, 5000);
  struct Salary { std::string_view vendor, account; int64_t gross; };
  for (const Salary& p : {Salary{"Rev. Miriam Hawthorne", "5010", pastor}, Salary{"Staff Payroll", "5020", staff}}) {
    // Rounds down; the fraction stays in the net pay, which Pay derives from gross less tax, so
    // the entry still balances.
    const int64_t tax = p.gross * 18 / 100;
    withheld_ += tax;
    Pay(1, d, p.vendor, "Salary " + std::to_string(d.month) + "/" + std::to_string(d.day),
              {{p.account, p.gross, 0}, {"2010", 0, tax}});
  }
}

void Year::Bills(Rng& rng, const Date& d) {
  const bool weekday = Weekday(d) >= 1 && Weekday(d) <= 5;
  const bool quarter_month = d.month % 3 == 1;
  // Covers both paydays of the month before, the 15th and the last day. A window that opens after
  // the 15th has only the second to pay over.
  if (d.day == 5 && withheld_ > 0) {
    Pay(1, d, "Payroll Tax Deposit", "Taxes withheld", {{"2010", withheld_, 0}});
    withheld_ = 0;
  }
  if (d.day == 10) Pay(1, d, "Valley Power and Light", "Electric and gas", {{"5030", f_ * rng.Between(200, 500), 0}});
  if (d.day == 12 && quarter_month) Pay(1, d, "Brookmere Water Works", "Water, quarter", {{"5030", f_ * rng.Between(100, 250), 0}});
  if (d.day == 2 && quarter_month) Pay(1, d, "Lantern Mutual Insurance", "Property and liability", {{"5060", f_ * 1500, 0}});
  if (d.day == 20) Pay(3, d, "Mission Partners Abroad", "Monthly support", {{"5210", f_ * rng.Between(250, 400), 0}});
  if (d.day == 22) Pay(3, d, "Valley Food Pantry", "Benevolence", {{"5220", f_ * rng.Between(50, 150), 0}});
  // The bills above keep their dates even at a weekend; those below come up on Monday to Friday
  // only.
  if (!weekday) return;
  if (rng.Chance(8)) Pay(1, d, "Kestrel Office Supply", "Paper and toner", {{"5040", f_ * rng.Between(20, 80) + 1500, 0}});
  if (rng.Chance(5)) Pay(1, d, rng.Chance(50) ? "Heron Electric Service" : "Gristmill Plumbing", "Repairs", {{"5050", f_ * rng.Between(80, 600), 0}});
  if (rng.Chance(3)) Pay(1, d, "Candlewick Church Supply", "Candles and bulletins", {{"5070", f_ * rng.Between(30, 150), 0}});
  if (rng.Chance(4)) Pay(2, d, rng.Chance(50) ? "Millpond Lumber" : "Windmill Builders", "Fellowship hall", {{"5110", f_ * rng.Between(400, 2500), 0}});
}

void Year::Day(const Date& d) {
  // Seeded by the day itself, so its draws do not depend on where the window starts. Payroll and
  // Bills share this generator: a draw added early in the day shifts the later ones.
  Rng rng = Rng::For(seed_, kBooksPart, static_cast<uint64_t>(DayNumber(d)));
  if (Weekday(d) == 1) {
    Deposit(1, d, "Sunday offerings", {{"4010", 0, f_ * rng.Between(2800, 4200)}, {"4020", 0, f_ * rng.Between(60, 160)}});
    // True on the first Monday of the month only.
    if (d.day <= 7) {
      Deposit(2, d, "Building fund gifts", {{"4030", 0, f_ * rng.Between(1000, 3000)}});
      Deposit(3, d, "Missions gifts", {{"4040", 0, f_ * rng.Between(300, 800)}});
    }
  }
  if (d.day == 15 || LastDayOfMonth(d)) Payroll(rng, d);
  Bills(rng, d);
  if (LastDayOfMonth(d)) {
    Pay(1, d, kBanks[0].name, "Service charge", {{"5080", rng.Between(1500, 4500), 0}});
    const int64_t interest = f_ * rng.Between(20, 40);
    // Built here because the bank gains: Pay would give its line a negative credit. The bank's
    // line still goes last.
    postings.push_back({kAdjustment, d, 2, std::string(kBanks[1].name), "Interest",
                        {{"4050", 0, interest}, {BankAccount(2), interest, 0}}});
  }
}

}  // namespace

// One side of the bank's line is zero, so the sum is the other. The posting must have at least one
// line.
int64_t Posting::Amount() const { return lines.back().debit + lines.back().credit; }

std::vector<Posting> MakePostings(uint64_t seed, const Window& window, int families) {
  Year y(seed, families);
  for (int64_t n = window.first; n <= window.last; ++n) y.Day(FromDayNumber(n));
  // A member is not moved implicitly on return; without the move the vector would be copied.
  return std::move(y.postings);
}

// Both sides must stay equal when a formula changes: with 100 families, 1010 to 1100 total
// 4,870,000, and so do 2020 and 3010 to 3030.
int64_t OpeningBalance(std::string_view account, int families) {
  const int64_t f = families;
  const int64_t checking = f * 5000 + 100'000, savings = f * 40000, missions = f * 2000 + 50'000;
  const int64_t petty = 20'000, designated = f * 100;
  if (account == "1010") return checking;
  if (account == "1020") return savings;
  if (account == "1030") return missions;
  if (account == "1100") return petty;
  if (account == "2020") return designated;
  if (account == "3010") return checking + petty;
  if (account == "3020") return savings;
  if (account == "3030") return missions - designated;
  return 0;
}

}  // namespace kova::demo::ledger
