/*
 * Sums the counted transactions into totals per member, per member and fund, and per fund, then
 * compares them with the amounts stored in the three total files. Each stored record that differs
 * becomes a journal entry holding its full new values, along with text lines for the operator.
 * Planning writes nothing: the data files change only when the finished journal is run. The ten
 * amounts of a record travel as one flat array whose order the field tables, the reader and the
 * writer all share.
 */
#include "gifts/totals.h"

#include <functional>

#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/core/text.h"

namespace kova::gifts {

// The position in each table is the meaning: 0 to 3 are the quarters, 4 the quarter to date, 5 the
// year to date, 6 to 9 last year's quarters. Flat and ReadAmounts rely on the same order, so a
// change here must be made in all three.
const std::array<std::string_view, 10>& AmountFields(TotalFile f) {
  static const std::array<std::string_view, 10> kMbr{
      "MBR:CONT_1",    "MBR:CONT_2",    "MBR:CONT_3",    "MBR:CONT_4",    "MBR:CONT_QTD",
      "MBR:CONT_YTD",  "MBR:LY_CONT_1", "MBR:LY_CONT_2", "MBR:LY_CONT_3", "MBR:LY_CONT_4"};
  static const std::array<std::string_view, 10> kMfd{
      "MFD:CONT_1",    "MFD:CONT_2",    "MFD:CONT_3",    "MFD:CONT_4",    "MFD:QTD",
      "MFD:YTD",       "MFD:LY_CONT_1", "MFD:LY_CONT_2", "MFD:LY_CONT_3", "MFD:LY_CONT_4"};
  static const std::array<std::string_view, 10> kFnd{
      "FND:CONT_1",    "FND:CONT_2",    "FND:CONT_3",    "FND:CONT_4",    "FND:CONT_QTD",
      "FND:CONT_YTD",  "FND:LY_CONT_1", "FND:LY_CONT_2", "FND:LY_CONT_3", "FND:LY_CONT_4"};
  return f == TotalFile::kMbr ? kMbr : f == TotalFile::kMfd ? kMfd : kFnd;
}

namespace {
std::array<int64_t, 10> Flat(const Amounts& a) {
  return {a.cont[0], a.cont[1], a.cont[2], a.cont[3], a.qtd, a.ytd, a.ly[0], a.ly[1], a.ly[2], a.ly[3]};
}
}  // namespace

// Reads all ten fields even after one fails, and reports the first failure. A caller that passes
// no status isn't told of it.
Amounts ReadAmounts(const Record& r, TotalFile f, Status* status) {
  std::array<int64_t, 10> v{};
  Status worst;
  for (size_t i = 0; i < 10; ++i) {
    Status s;
    v[i] = Cents(r, AmountFields(f)[i], &s);
    if (!s.ok() && worst.ok()) worst = s;
  }
  if (status) *status = worst;
  Amounts a;
  for (size_t q = 0; q < 4; ++q) {
    a.cont[q] = v[q];
    // Last year's quarters start at index 6, so q = 2 takes v[8], the LY_CONT_3 field.
    a.ly[q] = v[6 + q];
  }
  a.qtd = v[4];
  a.ytd = v[5];
  return a;
}

// A negative `last_donate` leaves the date out of the values, as MFD and FND need; 0 is written,
// and so clears a stored date.
std::vector<FieldValue> AmountValues(const FileDecl& d, TotalFile f, const Amounts& a,
                                     int32_t last_donate) {
  std::vector<FieldValue> out;
  const auto flat = Flat(a);
  for (size_t i = 0; i < 10; ++i) out.push_back({uint8_t(d.field_index(AmountFields(f)[i])), flat[i]});
  if (last_donate >= 0) out.push_back({uint8_t(d.field_index("MBR:LAST_DONATE")), last_donate});
  return out;
}

// The limit holds for both signs, since corrections can take a total below zero.
bool Fits(TotalFile f, const Amounts& a) {
  const int64_t limit = f == TotalFile::kFnd ? kMaxFundTotal : kMaxMemberTotal;
  for (int64_t v : Flat(a))
    if (v > limit || v < -limit) return false;
  return true;
}

// A member's gift to a fund is counted three times over: for member 42 and fund 3 it goes into
// fund[3], member[42] and member_fund[{42, 3}]. Map entries start at zero on first use.
Status Derive(DataFile& trn, const Period& p, Derived* out) {
  *out = Derived{};
  Status s = trn.Set("TRN:CHTKEY2");
  while (s.ok() && (s = trn.Next()).ok()) {
    const Record& r = trn.record();
    const int type = int(r.Number("TRN:TRANS_TYPE"));
    if (!Counts(type)) continue;
    const int32_t date = int32_t(r.Number("TRN:TRANS_DATE"));
    const int32_t member = int32_t(r.Number("TRN:MEMBER_NO"));
    const int32_t fund = int32_t(r.Number("TRN:FUND_NO"));
    Status bad;
    const int64_t cents = Cents(r, "TRN:AMOUNT", &bad);
    // One unreadable amount ends the run, because totals summed without it would be written as if
    // they were right.
    if (!bad.ok()) return Status(kDamaged, "a transaction of member " + std::to_string(member) + ": " + bad.text());
    Count(out->fund[fund], date, cents, p);
    // The fund was counted above, so the loose offering still reaches its fund's total.
    if (member == 0) continue;
    Count(out->member[member], date, cents, p);
    Count(out->member_fund[{member, fund}], date, cents, p);
    // Only a gift moves the date, not a correction. Keeping the larger date makes the result
    // independent of the order in which the key delivers the records.
    if (type == kGift) {
      int32_t& last = out->last_donate[member];
      if (date > last) last = date;
    }
  }
  // Running out of records is the normal end of the walk, so kNoRecord becomes OK; an empty file
  // gives empty totals.
  return s.code() == kNoRecord ? Status::OK() : s;
}

namespace {

void Describe(TotalsPlan* plan, const std::string& who, TotalFile f, const Amounts& had,
              const Amounts& now) {
  const auto a = Flat(had), b = Flat(now);
  for (size_t i = 0; i < 10; ++i) {
    if (a[i] == b[i]) continue;
    ++plan->corrected_fields;
    // Drops the four-character file prefix: "MFD:YTD" is shown as "YTD".
    std::string field(AmountFields(f)[i].substr(4));
    plan->lines.push_back(who + " " + field + " " + MoneyText(a[i]) + " -> " + MoneyText(b[i]));
  }
}

std::string MemberName(const Record& r) {
  std::string n = Clip(r.Text("MBR:LAST_NAME"));
  std::string first = Clip(r.Text("MBR:FIRST_NAME"));
  if (!first.empty()) n += ", " + first;
  return n;
}

// One record of one file: stored values against the derived ones.
void PlanRecord(TotalsPlan* plan, JournalEntry entry, const FileDecl& d, TotalFile f,
                const std::string& who, const Amounts& stored, const Amounts& derived,
                const Expected& expected, int32_t stored_last = -1, int32_t derived_last = -1) {
  // Nothing is journaled for a total that doesn't fit, so the record keeps its stored amounts.
  if (!Fits(f, derived)) {
    plan->problems.push_back(who + ": a total of its transactions is beyond what the record holds");
    return;
  }
  const Amounts expect = expected(stored);
  // Whether to write depends on the stored values, but what to report depends on the expected
  // ones. With 10000 stored, 0 expected and 0 derived, the record is written without a line; with
  // 500 derived, a line shows the change from 0 to 500.
  const bool change = !(stored == derived) || stored_last != derived_last;
  if (!change) return;
  entry.values = AmountValues(d, f, derived, derived_last);
  plan->journal.entries.push_back(std::move(entry));
  const int before = plan->corrected_fields;
  Describe(plan, who, f, expect, derived);
  if (stored_last != derived_last) {
    ++plan->corrected_fields;
    plan->lines.push_back(who + " LAST_DONATE " + std::to_string(stored_last) + " -> " +
                          std::to_string(derived_last));
  }
  // Counts the record once, however many of its fields were corrected.
  if (plan->corrected_fields > before) ++plan->corrected_records;
}

Status PlanMembers(DonationFiles& f, const Derived& d, const Expected& expected, TotalsPlan* plan) {
  std::map<int32_t, bool> seen;
  Status s = f.mbr.Set("MBR:CHMKEY1");
  while (s.ok() && (s = f.mbr.Next()).ok()) {
    const Record& r = f.mbr.record();
    const int32_t no = int32_t(r.Number("MBR:MEMBER_NO"));
    seen[no] = true;
    Status bad;
    const Amounts stored = ReadAmounts(r, TotalFile::kMbr, &bad);
    auto it = d.member.find(no);
    // A member without counted transactions derives to zeros and date 0, so leftover totals are
    // cleared.
    const Amounts derived = it == d.member.end() ? Amounts{} : it->second;
    auto lt = d.last_donate.find(no);
    const int32_t last = lt == d.last_donate.end() ? 0 : lt->second;
    JournalEntry e;
    e.file = JournalEntry::kMbr;
    e.member = no;
    PlanRecord(plan, e, f.mbr.decl(), TotalFile::kMbr,
               "member " + std::to_string(no) + " (" + MemberName(r) + ")", stored, derived, expected,
               int32_t(r.Number("MBR:LAST_DONATE")), last);
  }
  if (s.code() != kNoRecord) return Status(s.code(), f.mbr.FileName() + ": " + s.text());
  // The opposite check: a derived total with no member record has nowhere to go, so it is reported
  // as a problem.
  for (const auto& [no, a] : d.member)
    if (!seen.count(no))
      plan->problems.push_back("member " + std::to_string(no) +
                               " has posted transactions but is not in the member file");
  return Status::OK();
}

Status PlanMemberFunds(DonationFiles& f, const Derived& d, const Expected& expected, TotalsPlan* plan) {
  std::map<std::pair<int32_t, int32_t>, bool> seen;
  Status s = f.mfd.Set("MFD:KEY");
  while (s.ok() && (s = f.mfd.Next()).ok()) {
    const Record& r = f.mfd.record();
    const std::pair<int32_t, int32_t> k{int32_t(r.Number("MFD:MEMBER_NO")), int32_t(r.Number("MFD:FUND_NO"))};
    seen[k] = true;
    auto it = d.member_fund.find(k);
    JournalEntry e;
    e.file = JournalEntry::kMfd;
    e.member = k.first;
    e.fund = k.second;
    PlanRecord(plan, e, f.mfd.decl(), TotalFile::kMfd,
               "member " + std::to_string(k.first) + " fund " + std::to_string(k.second),
               ReadAmounts(r, TotalFile::kMfd), it == d.member_fund.end() ? Amounts{} : it->second,
               expected);
  }
  if (s.code() != kNoRecord) return Status(s.code(), f.mfd.FileName() + ": " + s.text());
  // A member and fund with transactions but no record: it is added.
  for (const auto& [k, a] : d.member_fund) {
    // Sums that cancel to zero need no new record.
    if (seen.count(k) || a == Amounts{}) continue;
    JournalEntry e;
    e.file = JournalEntry::kMfd;
    e.member = k.first;
    e.fund = k.second;
    PlanRecord(plan, e, f.mfd.decl(), TotalFile::kMfd,
               "member " + std::to_string(k.first) + " fund " + std::to_string(k.second) + " (new record)",
               Amounts{}, a, [](const Amounts& x) { return x; });
  }
  return Status::OK();
}

Status PlanFunds(DonationFiles& f, const Derived& d, const Expected& expected, TotalsPlan* plan) {
  std::map<int32_t, bool> seen;
  Status s = f.fnd.Set("FND:CHDKEY1");
  while (s.ok() && (s = f.fnd.Next()).ok()) {
    const Record& r = f.fnd.record();
    const int32_t no = int32_t(r.Number("FND:FUND_NO"));
    seen[no] = true;
    auto it = d.fund.find(no);
    JournalEntry e;
    e.file = JournalEntry::kFnd;
    e.fund = no;
    PlanRecord(plan, e, f.fnd.decl(), TotalFile::kFnd,
               "fund " + std::to_string(no) + " (" + Clip(r.Text("FND:DESCRIPTION")) + ")",
               ReadAmounts(r, TotalFile::kFnd), it == d.fund.end() ? Amounts{} : it->second, expected);
  }
  if (s.code() != kNoRecord) return Status(s.code(), f.fnd.FileName() + ": " + s.text());
  for (const auto& [no, a] : d.fund)
    if (!seen.count(no))
      plan->problems.push_back("fund " + std::to_string(no) +
                               " has posted transactions but is not in the fund file");
  return Status::OK();
}

}  // namespace

// Adds to the plan without clearing it, and stops at the first failure. The plan may then be
// partial, so its journal must be run only after OK.
Status PlanTotals(DonationFiles& f, const Period& p, const Expected& expected, TotalsPlan* plan) {
  Derived d;
  Status s = Derive(f.trn, p, &d);
  if (s.ok()) s = PlanMembers(f, d, expected, plan);
  if (s.ok()) s = PlanMemberFunds(f, d, expected, plan);
  if (s.ok()) s = PlanFunds(f, d, expected, plan);
  return s;
}

Status Retotal(DonationFiles& f, bool apply, TotalsPlan* plan) {
  Period p;
  Status s = f.ReadPeriod(&p);
  if (!s.ok()) return s;
  *plan = TotalsPlan{};
  plan->journal.what = "retotal of the donation amounts";
  // A retotal expects no movement, so every difference from the stored amounts is reported as a
  // correction.
  s = PlanTotals(f, p, [](const Amounts& a) { return a; }, plan);
  // Without `apply` the filled plan serves as a preview. Problems found don't hold back the
  // entries that could be planned.
  if (!s.ok() || !apply || plan->journal.entries.empty()) return s;
  return RunJournal(f, plan->journal, &plan->problems);
}

}  // namespace kova::gifts
