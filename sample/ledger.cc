// demo2's part of the generator: the year's postings written as check-book
// entries (CHECK_GL) with their ledger lines (TRAN_GL), and every account,
// fund, bank and vendor record made from the sums of those lines.
#include <algorithm>
#include <map>

#include "sample/books.h"
#include "sample/church.h"
#include "sample/ledger_codes.h"
#include "sample/rng.h"
#include "sample/try.h"
#include "dictionary/dictionary.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;
using namespace ledger;

// Goes with the seed and the account's index into the choice of a budget's generator; another
// value would change the budgets for the same seed.
constexpr uint64_t kBudgetPart = 6;

// An account's amounts in its own sense: debits less credits for assets
// and expenses, credits less debits for the others.
struct Amounts {
  // Indexed by month less 1. A year of activity ending on 15 May fills ly_act from May to December
  // and act from January to May, so the two together hold twelve months.
  int64_t act[12]{}, ly_act[12]{};
};

// Dates as YYYYMMDD, 0 where the bank has had no such entry.
struct Last {
  int32_t deposit = 0, check = 0;
};

// `num` must be in the table: the result of the search is dereferenced without a test. The
// reference points into kAccounts, not to a copy.
const Account& AccountOf(std::string_view num) {
  return *std::find_if(kAccounts.begin(), kAccounts.end(), [&](const Account& a) { return a.num == num; });
}

bool DebitSense(uint8_t type) { return type == kAsset || type == kExpense; }

int64_t Total(const int64_t (&a)[12]) {
  int64_t s = 0;
  for (int64_t v : a) s += v;
  return s;
}

// Entries must run first, and once: it fills sums_, banks_ and purchases_, from which the other
// four methods make their records. Run before it, they would write opening balances and zeros. The
// file set and options are held by reference and must outlive the writer.
class Writer {
 public:
  Writer(FileSet& files, const ChurchOptions& o) : files_(files), o_(o) {}
  Status Entries(const std::vector<Posting>& postings);
  Status Accounts();
  Status Funds();
  Status Banks();
  Status Vendors();

 private:
  Status Entry(const Posting& p, int32_t trans, int32_t check);
  int64_t Balance(const Account& a) const;
  int64_t Beginning(const Account& a) const;
  int64_t YearOf(std::string_view fund, uint8_t type) const;
  FileSet& files_;
  const ChurchOptions& o_;
  std::map<std::string_view, Amounts> sums_;
  std::map<int, Last> banks_;
  std::map<std::string, std::pair<int32_t, int64_t>> purchases_;  // vendor -> date, amount
};

// Writes one CHECK_GL record and a TRAN_GL record for each line, tied together by `trans`, and
// adds each line to sums_ as it is written. Balances thus come from the same lines the files hold.
Status Writer::Entry(const Posting& p, int32_t trans, int32_t check) {
  // Bank numbers start at 1 and must follow the order of kBanks, since the number less 1 is the
  // index.
  const Bank& bank = kBanks[static_cast<size_t>(p.bank - 1)];
  const int32_t date = Ymd(p.date);
  // Entries at least 14 days old count as cleared: with today 15 May, one of 1 May is cleared and
  // one of 2 May is not.
  const bool cleared = DayNumber(p.date) + 14 <= DayNumber(o_.today);
  const std::string_view source = p.type == kDeposit ? "DEP" : p.type == kCheck ? "CHK" : "ADJ";
  KOVA_TRY(NewRecord(files_[dict::kCheck])
               .Number("CHE:STATUS", kPosted).Number("CHE:TRANS", trans).Number("CHE:TYPE", p.type)
               .Text("CHE:BAN_NUM", bank.asset_account).Number("CHE:CHECK", check).Number("CHE:DATE", date)
               .Text("CHE:PAYEE", p.payee).Cents("CHE:AMOUNT", p.Amount())
               .Text("CHE:PRINTCK", p.type == kCheck ? "Y" : "")
               .Text("CHE:JCODE", p.type == kDeposit ? "CR" : p.type == kCheck ? "CD" : "GJ")
               .Text("CHE:REFERENCE", p.reference).Text("CHE:SOURCE_ENTRY", source)
               .Text("CHE:CLEARCD", cleared ? "C" : "").Text("CHE:USERID", o_.user_initials)
               .Number("CHE:POST_DATE", date).Number("CHE:POST_TIME", 100000)
               .Add());
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const Line& l = p.lines[i];
    const Account& a = AccountOf(l.account);
    KOVA_TRY(NewRecord(files_[dict::kTran])
                 .Number("TRA:STATUS", kPosted).Number("TRA:TYPE", p.type).Number("TRA:CHE_TRANS", trans)
                 .Number("TRA:CODE", static_cast<int64_t>(i + 1)).Text("TRA:ACC_NUM", a.num)
                 .Text("TRA:BAN_NUM", bank.asset_account).Text("TRA:FUN_NUM", a.fund)
                 .Text("TRA:VEN_NAME", p.payee).Number("TRA:CHECK", check).Number("TRA:DATE", date)
                 .Cents("TRA:DR_AMOUNT", l.debit).Cents("TRA:CR_AMOUNT", l.credit)
                 .Text("TRA:REFERENCE", p.reference).Text("TRA:USERID", o_.user_initials)
                 .Number("TRA:POST_DATE", date).Number("TRA:POST_TIME", 100000)
                 .Add());
    // A deposit of 10000 debits an asset and credits income, and both give +10000; a check that
    // credits the asset with 2500 gives it -2500.
    const int64_t net = DebitSense(a.type) ? l.debit - l.credit : l.credit - l.debit;
    // The key is a view, so it is taken from the account table. The postings are a temporary in
    // FillLedger and are gone by the time the later methods read this map.
    Amounts& s = sums_[a.num];
    if (p.date.year == o_.today.year) s.act[p.date.month - 1] += net;
    else if (p.date.year == o_.today.year - 1) s.ly_act[p.date.month - 1] += net;
  }
  return Status::OK();
}

Status Writer::Entries(const std::vector<Posting>& postings) {
  // The first check number of each bank, by bank number. A bank absent from this map would start
  // at 0, the number that entries other than checks carry.
  std::map<int, int32_t> next_check{{1, 2001}, {2, 501}, {3, 301}};
  int32_t trans = 1;
  for (const Posting& p : postings) {
    const int32_t check = p.type == kCheck ? next_check[p.bank]++ : 0;
    KOVA_TRY(Entry(p, trans++, check));
    // Each posting overwrites the one before, here and in purchases_, so these are the latest
    // dates only if the postings come in date order.
    Last& last = banks_[p.bank];
    (p.type == kDeposit ? last.deposit : last.check) = Ymd(p.date);
    if (p.type == kCheck) purchases_[p.payee] = {Ymd(p.date), p.Amount()};
  }
  return Status::OK();
}

// Income less expenses of a fund over the ledger's last year, which the
// year's close carried into its fund balance.
int64_t Writer::YearOf(std::string_view fund, uint8_t type) const {
  // Adds up one account type only; Beginning calls this for income and for expenses and takes the
  // difference. Accounts without postings have no entry in sums_ and count as zero.
  int64_t s = 0;
  for (const Account& a : kAccounts)
    if (a.fund == fund && a.type == type)
      if (auto it = sums_.find(a.num); it != sums_.end()) s += Total(it->second.ly_act);
  return s;
}

// Income and expense accounts start each year at zero. The others carry the opening balance plus
// last year's movement, and a fund balance also takes in the fund's result: 100000 opening with
// 50000 income and 42000 expenses begins at 108000. A fund with two fund balance accounts would
// carry that result twice.
int64_t Writer::Beginning(const Account& a) const {
  if (a.type == kIncome || a.type == kExpense) return 0;
  auto it = sums_.find(a.num);
  int64_t b = OpeningBalance(a.num, o_.families) + (it == sums_.end() ? 0 : Total(it->second.ly_act));
  if (a.type == kFundBalance) b += YearOf(a.fund, kIncome) - YearOf(a.fund, kExpense);
  return b;
}

// Uses find, as Beginning does, because a const method cannot let the map add an entry.
int64_t Writer::Balance(const Account& a) const {
  auto it = sums_.find(a.num);
  return Beginning(a) + (it == sums_.end() ? 0 : Total(it->second.act));
}

// A year's budget in twelve even parts, the remainder in the last.
NewRecord& Budget(NewRecord& r, const std::string& prefix, int64_t year) {
  // For 100000 the first eleven months get 8333 each and December 100000 - 91663 = 8337, so the
  // months add up to the total exactly.
  const int64_t month = year / 12;
  for (int m = 1; m <= 12; ++m) r.Cents(prefix + std::to_string(m), m < 12 ? month : year - 11 * month);
  return r;
}

Status Writer::Accounts() {
  for (const Account& a : kAccounts) {
    // An account without postings gets an entry of zeros here, so it is still written.
    const Amounts& s = sums_[a.num];
    const bool budgeted = a.type == kIncome || a.type == kExpense;
    // The address difference is the account's index and holds only while `a` refers into
    // kAccounts; a loop over copies would break it. Moving an account in the table changes its
    // budget.
    Rng rng = Rng::For(o_.seed, kBudgetPart, static_cast<uint64_t>(&a - kAccounts.data()));
    // Both parts together are the twelve months of activity, taken at 95 to 110 percent and cut to
    // whole hundreds of dollars: 1234567 at 103 percent is 1271604, which becomes 1270000. The
    // final division and multiplication do the cutting, so their order matters.
    const int64_t year = budgeted ? (Total(s.act) + Total(s.ly_act)) * rng.Between(95, 110) / 100 / 10000 * 10000 : 0;
    // 95 percent of this year's, cut the same way: 1270000 gives 1206500, then 1200000.
    const int64_t last_year = year * 95 / 100 / 10000 * 10000;
    NewRecord r(files_[dict::kAcct]);
    r.Number("ACC:TYPE", a.type).Text("ACC:NUM", a.num).Text("ACC:DESC", a.desc).Text("ACC:FUN_NUM", a.fund)
        .Cents("ACC:ACT_BAL", Balance(a)).Cents("ACC:BEG_BAL", Beginning(a))
        .Cents("ACC:LY_BEG_BAL", OpeningBalance(a.num, o_.families))
        .Cents("ACC:BUD_TOT", year).Cents("ACC:LY_BUD_TOT", last_year);
    for (int m = 1; m <= 12; ++m)
      r.Cents("ACC:ACT_" + std::to_string(m), s.act[m - 1]).Cents("ACC:LY_ACT_" + std::to_string(m), s.ly_act[m - 1]);
    Budget(r, "ACC:BUD_", year);
    // Add comes last, once every field of the record has been set.
    KOVA_TRY(Budget(r, "ACC:LY_BUD_", last_year).Add());
  }
  return Status::OK();
}

// Built from the same Beginning and Balance as the account records, so that funds and accounts
// agree.
Status Writer::Funds() {
  for (const Fund& f : kFunds) {
    int64_t begin = 0, src = 0, use = 0, adj = 0;
    for (const Account& a : kAccounts) {
      if (a.fund != f.num) continue;
      if (a.type == kFundBalance) {
        begin += Beginning(a);
        // What was posted straight to the fund balance this year. Beginning 108000, income 30000,
        // expenses 25000 and -2000 here give an actual balance of 111000.
        adj += Balance(a) - Beginning(a);
      }
      // Income and expense accounts begin at zero, so their balance is this year's movement alone.
      if (a.type == kIncome) src += Balance(a);
      if (a.type == kExpense) use += Balance(a);
    }
    KOVA_TRY(NewRecord(files_[dict::kFund])
                 .Text("FUN:NUM", f.num).Text("FUN:DESC", f.desc).Cents("FUN:BEG_BAL", begin)
                 .Cents("FUN:SRC_AMT", src).Cents("FUN:USE_AMT", use).Cents("FUN:ADJ_AMT", adj)
                 .Cents("FUN:ACT_BAL", begin + src - use + adj)
                 .Add());
  }
  return Status::OK();
}

Status Writer::Banks() {
  for (const Bank& b : kBanks) {
    // A bank without postings gets an entry of zeros, and so zero dates.
    const Last& last = banks_[b.num];
    // The bank's balance is that of its asset account in the ledger, uncleared checks included.
    KOVA_TRY(NewRecord(files_[dict::kBank])
                 .Number("BAN:NUM", b.num).Text("BAN:NAME", b.name).Text("BAN:DESC", b.desc)
                 .Text("BAN:BANKACCNO", b.bank_account).Text("BAN:ADDRESS1", "Main Street")
                 .Text("BAN:ADDRESS2", "Brookmere, KV 00101").Text("BAN:CONTACT", "Branch Manager")
                 .Number("BAN:PHONE", 5555550110 + b.num).Number("BAN:FAX", 5555550120 + b.num)
                 .Text("BAN:ASS_ACC_NUM", b.asset_account).Text("BAN:ASS_EXP_ACC", b.expense_account)
                 .Cents("BAN:BAL", Balance(AccountOf(b.asset_account)))
                 .Number("BAN:LAS_DEP_DATE", last.deposit).Number("BAN:LAS_CHE_DAT", last.check)
                 .Add());
  }
  return Status::OK();
}

Status Writer::Vendors() {
  for (size_t i = 0; i < kVendors.size(); ++i) {
    const Vendor& v = kVendors[i];
    // Found by payee, so a vendor's name must be spelled exactly as in the postings; otherwise its
    // last purchase is written as date 0 and amount 0.
    const auto p = purchases_.find(std::string(v.name));
    KOVA_TRY(NewRecord(files_[dict::kVend])
                 .Text("VEN:NAME", v.name).Text("VEN:ADDRESS1", v.address1).Text("VEN:ADDRESS2", v.town)
                 .Text("VEN:CONTACT", v.contact).Number("VEN:PHONE", 5555550130 + static_cast<int64_t>(i))
                 .Number("VEN:FAX", 0).Text("VEN:COMMENTS", "Expense account " + std::string(v.expense_account))
                 .Number("VEN:LAS_PUR_DATE", p == purchases_.end() ? 0 : p->second.first)
                 .Cents("VEN:LAS_PUR_AMT", p == purchases_.end() ? 0 : p->second.second)
                 .Add());
  }
  return Status::OK();
}

}  // namespace

// Options are checked before anything is written. Entries comes before the rest, which read its
// sums; a failure ends the run there and leaves the records already added in the files.
Status FillLedger(FileSet& files, const ChurchOptions& o) {
  KOVA_TRY(CheckOptions(o));
  Writer w(files, o);
  KOVA_TRY(w.Entries(MakePostings(o.seed, YearBefore(o.today), o.families)));
  KOVA_TRY(w.Accounts());
  KOVA_TRY(w.Funds());
  KOVA_TRY(w.Banks());
  return w.Vendors();
}

}  // namespace kova::demo
