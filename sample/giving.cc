// A giver: a weekly amount, a habit of coming, a fund or two beside the
// general fund, a pledge for some; now and then a gift keyed wrong and
// corrected by a transaction of its own.
#include "sample/giving.h"

#include <algorithm>

#include "sample/codes.h"

namespace kova::demo {

// Sorts by the year of `d` against the donation year. With year 2024 and quarter 2 open, a gift of
// May 2024 goes to cont[1], ytd and qtd, one of February 2024 to cont[0] and ytd, and one of
// November 2023 to ly[3] alone. Other years count nowhere. Negative cents lower the same amounts.
void Totals::Post(const Periods& p, const Date& d, int64_t cents) {
  const int q = Quarter(d) - 1;
  if (d.year == p.current_year) {
    cont[q] += cents;
    ytd += cents;
    if (q + 1 == p.quarter) qtd += cents;
  } else if (d.year == p.current_year - 1) {
    ly[q] += cents;
  }
}

void Totals::Add(const Totals& t) {
  for (int q = 0; q < 4; ++q) cont[q] += t.cont[q], ly[q] += t.ly[q];
  qtd += t.qtd;
  ytd += t.ytd;
}

// Returns `r` itself, not yet added, so the caller can go on setting fields and then add the
// record.
NewRecord& PutTotals(NewRecord& r, std::string_view prefix, const Totals& t) {
  const std::string p(prefix);
  for (int q = 0; q < 4; ++q) {
    const std::string n = std::to_string(q + 1);
    r.Cents(p + ":CONT_" + n, t.cont[q]).Cents(p + ":LY_CONT_" + n, t.ly[q]);
  }
  const bool mfd = prefix == "MFD";
  return r.Cents(p + (mfd ? ":QTD" : ":CONT_QTD"), t.qtd).Cents(p + (mfd ? ":YTD" : ":CONT_YTD"), t.ytd);
}

namespace {

// To the nearest unit, halves up, but never below one unit: with unit 10000, 208000 becomes 210000
// and 3000 becomes 10000. Meant for amounts that are not negative, since the division cuts toward
// zero.
int64_t RoundTo(int64_t cents, int64_t unit) { return std::max(unit, (cents + unit / 2) / unit * unit); }

void Pledge(Rng& rng, Giving& g, int fund, int64_t yearly) {
  // Without a pledge the fund gets no entry in either map, rather than an entry of zero.
  if (!rng.Chance(55)) return;
  g.pledge[fund] = RoundTo(yearly, 10000);
  g.last_year_pledge[fund] = RoundTo(yearly * rng.Between(85, 105) / 100, 10000);
}

// Most gifts stand; one in two hundred is corrected: voided, or put right by
// five dollars either way. The correction is dated as the gift it amends.
void MaybeCorrect(Rng& rng, Giving& g, const Transaction& gift, const Date& today) {
  if (!rng.Chance(1) || !rng.Chance(50)) return;
  Transaction c = gift;
  c.type = codes::kCorrection;
  // A void takes back the whole gift. Gifts of 500 cents or less are only ever raised, because
  // taking five dollars off would leave nothing or less.
  c.cents = rng.Chance(30) ? -gift.cents : (rng.Chance(50) || gift.cents <= 500 ? 500 : -500);
  // Posted a week after the gift, but not after today: a gift of three days ago has its correction
  // posted today.
  c.posted = FromDayNumber(std::min(DayNumber(gift.date) + 7, DayNumber(today)));
  g.transactions.push_back(c);
}

}  // namespace

Giving MakeGiving(Rng& rng, const std::vector<Date>& sundays, const Date& today) {
  Giving g;
  const int64_t weekly = rng.Between(2, 30) * 500;  // $10 .. $150
  const int habit = static_cast<int>(rng.Between(35, 95));
  const bool by_check = rng.Chance(70);
  int64_t check_no = rng.Between(1000, 8999);
  const bool building = rng.Chance(25), missions = rng.Chance(15);
  // The pledge follows what the giver is likely to give: 5000 a week at a habit of 80 makes 5000 *
  // 52 * 80 / 100 = 208000 cents a year before rounding.
  Pledge(rng, g, codes::kGeneralFund, weekly * 52 * habit / 100);
  if (building) Pledge(rng, g, codes::kBuildingFund, weekly * 12);
  for (const Date& d : sundays) {
    if (!rng.Chance(habit)) continue;
    auto give = [&](int fund, int64_t cents) {
      Transaction t;
      t.type = codes::kGift;
      t.date = t.posted = d;
      t.fund = fund;
      t.cents = cents;
      // Check numbers run on across funds, one for each gift; a correction copies the number of
      // the gift it amends.
      if (by_check) t.reference = std::to_string(check_no++);
      g.transactions.push_back(t);
      MaybeCorrect(rng, g, t, today);
    };
    give(codes::kGeneralFund, std::max<int64_t>(500, weekly + rng.Between(-1, 2) * 500));
    // A day of 7 or less picks the first Sunday of the month, so building gifts come at most
    // monthly.
    if (building && d.day <= 7) give(codes::kBuildingFund, weekly * rng.Between(2, 6));
    if (missions && rng.Chance(20)) give(codes::kMissions, rng.Between(1, 10) * 500);
    if (rng.Chance(2)) give(static_cast<int>(rng.Between(4, 6)), rng.Between(1, 20) * 500);
  }
  return g;
}

Transaction LooseOffering(Rng& rng, const Date& sunday, int families) {
  Transaction t;
  t.type = codes::kGift;
  t.date = t.posted = sunday;
  t.fund = codes::kGeneralFund;
  // 250 families give 10000 to 40099 cents. Even 32767 families stay below the cap, at 5242819 at
  // most.
  t.cents = std::min<int64_t>(9'999'999, int64_t{families} * rng.Between(40, 160) + rng.Below(100));
  return t;
}

Status WriteTransaction(DataFile& trn, const Transaction& t, int32_t member_no,
                        std::string_view user) {
  // A correction carries the post time 124500 against 123000 for a gift, so it reads as the later
  // of two posted on one day.
  return NewRecord(trn)
      .Number("TRN:TRANS_TYPE", t.type)
      .Number("TRN:TRANS_DATE", Ymd(t.date))
      .Number("TRN:MEMBER_NO", member_no)
      .Number("TRN:FUND_NO", t.fund)
      .Text("TRN:USERID", user)
      .Cents("TRN:AMOUNT", t.cents)
      .Number("TRN:POST_DATE", Ymd(t.posted))
      .Number("TRN:POST_TIME", 123000 + (t.type == codes::kCorrection ? 1500 : 0))
      .Text("TRN:REFERENCE", t.reference)
      .Add();
}

}  // namespace kova::demo
