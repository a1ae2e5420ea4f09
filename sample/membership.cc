// demo1's part of the generator: the descriptions, the families one after
// another, the loose offerings, the fund totals, the appointment book, and
// the control record of the sample church.
#include <algorithm>

#include "sample/church.h"
#include "sample/codes.h"
#include "sample/lists.h"
#include "sample/members.h"
#include "sample/try.h"
#include "dictionary/dictionary.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;

// Each part names a separate family of random streams; 2 is taken by members.cc. A new part needs
// a number of its own, or its draws would repeat those of another part with the same key.
constexpr uint64_t kFamilyPart = 1, kLoosePart = 3, kAppointmentPart = 4;

// The position in the list becomes the number, starting at 1, so adding a name in the middle
// renumbers those after it and breaks the match with the constants other records use. Events are
// structs with a name, the other lists plain text; if constexpr compiles only the branch that
// fits.
template <typename List>
Status Describe(DataFile& des, uint8_t type, const List& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view name;
    if constexpr (std::is_same_v<typename List::value_type, codes::Event>) name = names[i].name;
    else name = names[i];
    KOVA_TRY(NewRecord(des).Number("DES:REC_TYPE", type).Number("DES:DESC_NO", static_cast<int64_t>(i + 1))
                 .Text("DES:DESC", name).Add());
  }
  return Status::OK();
}

Status WriteDescriptions(DataFile& des) {
  KOVA_TRY(Describe(des, codes::kDateKinds, codes::kDateKindNames));
  KOVA_TRY(Describe(des, codes::kOrganizations, codes::kOrganizationNames));
  KOVA_TRY(Describe(des, codes::kSkills, codes::kSkillNames));
  return Describe(des, codes::kEvents, codes::kEventList);
}

// Reads totals[i] unchecked, so kFundNames may not have more entries than the six of FundTotals.
Status WriteFunds(DataFile& fnd, const FundTotals& totals) {
  for (size_t i = 0; i < codes::kFundNames.size(); ++i) {
    NewRecord r(fnd);
    r.Number("FND:FUND_NO", static_cast<int64_t>(i + 1)).Text("FND:DESCRIPTION", codes::kFundNames[i]);
    KOVA_TRY(PutTotals(r, "FND", totals[i]).Add());
  }
  return Status::OK();
}

Status WriteLooseOfferings(DataFile& trn, const ChurchOptions& o, const Year& y, FundTotals& funds) {
  for (const Date& d : y.sundays) {
    // Keyed by the day itself, so a Sunday's draws don't depend on how many Sundays came before
    // it.
    Rng rng = Rng::For(o.seed, kLoosePart, static_cast<uint64_t>(DayNumber(d)));
    const Transaction t = LooseOffering(rng, d, o.families);
    // Member number 0 marks a gift from nobody in particular, since members are numbered from 1.
    // It reaches the fund totals but no member's sums.
    KOVA_TRY(WriteTransaction(trn, t, 0, o.user_initials));
    funds[static_cast<size_t>(t.fund - 1)].Post(y.periods, t.date, t.cents);
  }
  return Status::OK();
}

// A page for each weekday: a few of the 18 half-hour slots from 8:00 (slots
// 1 to 8 before noon), APP:AM and APP:PM counting the slots used.
Status WriteAppointments(DataFile& app, const ChurchOptions& o, const Year& y) {
  for (int64_t n = y.window.first; n <= y.window.last; ++n) {
    const Date d = FromDayNumber(n);
    // Weekday counts from Sunday as 0, so 6 is Saturday.
    if (Weekday(d) == 0 || Weekday(d) == 6) continue;
    Rng rng = Rng::For(o.seed, kAppointmentPart, static_cast<uint64_t>(n));
    NewRecord r(app);
    r.Number("APP:DATE", Ymd(d));
    int am = 0, pm = 0;
    for (int slot = 1; slot <= 18; ++slot) {
      // At 18 percent for each of 18 slots a page has about three entries; a day with none still
      // gets its record.
      if (!rng.Chance(18)) continue;
      r.Text("APP:APPOINTMENT", rng.Pick(lists::kAppointments), slot);
      // The conditional picks the variable itself, not its value, so the increment lands in am or
      // pm. Slot 8 begins at 11:30 and slot 9 at 12:00.
      ++(slot <= 8 ? am : pm);
    }
    r.Number("APP:AM", am).Number("APP:PM", pm);
    r.Memo(rng.Chance(15) ? "Office closes at noon." : "");
    KOVA_TRY(r.Add());
  }
  return Status::OK();
}

// The control record as the initializer wrote it, made the sample church's.
Status CompleteControl(DataFile& ctl, const Year& y) {
  // Set and Next place the file on its first record, which must already exist; otherwise the error
  // is returned here. The changes below are made in the file's own record buffer and reach the
  // file only with Put.
  KOVA_TRY(ctl.Set(0));
  KOVA_TRY(ctl.Next());
  Record& r = ctl.record();
  const struct { std::string_view field, text; } texts[] = {
      {"CTL:NAME", kChurchName},          {"CTL:ADDRESS1", "100 Chapel Hill Road"},
      {"CTL:ADDRESS2", "Brookmere, KV 00104"}, {"CTL:ADDRESS3", "(555) 555-0100"},
      {"CTL:PASTOR", "Rev. Miriam Hawthorne"}, {"CTL:ATDESC1", "Worship"},
      {"CTL:ATDESC2", "Communion"},       {"CTL:ATDESC3", "Sunday School"},
  };
  for (const auto& t : texts) KOVA_TRY(r.SetText(t.field, t.text));
  KOVA_TRY(r.SetNumber("CTL:CURRENT_YEAR", y.periods.current_year));
  KOVA_TRY(r.SetNumber("CTL:QUARTER_CD", y.periods.quarter));
  KOVA_TRY(r.SetNumber("CTL:CASH_YEAR", y.today.year));
  KOVA_TRY(r.SetNumber("CTL:CASH_MONTH", y.today.month));
  return ctl.Put();
}

}  // namespace

Status CheckOptions(const ChurchOptions& o) {
  if (o.families < 1 || o.families > kMaxFamilies)
    return Status(kBadArgument, "the number of families must be 1 to " + std::to_string(kMaxFamilies) +
                                    " (the largest family number the family file holds)");
  if (!IsValid(o.today) || o.today.year < 1901 || o.today.year > 9999)
    return Status(kBadArgument, "the date must be a real day of the years 1901 to 9999");
  return Status::OK();
}

// Options are checked before anything is written. A later failure returns at once and leaves the
// records written so far in place.
Status FillMembership(FileSet& files, const ChurchOptions& o, const Progress& progress) {
  KOVA_TRY(CheckOptions(o));
  const Year y = MakeYear(o.today);
  KOVA_TRY(WriteDescriptions(files[dict::kDes]));
  FundTotals funds{};
  // Both counters run across families: MakeFamily moves the envelope number on through the
  // pointer, while the member number is advanced below by the size of the family. After a first
  // family of four, the second starts at member 5.
  int32_t next_member = 1;
  int next_envelope = 1001;
  for (int f = 1; f <= o.families; ++f) {
    Rng rng = Rng::For(o.seed, kFamilyPart, static_cast<uint64_t>(f));
    const Family fam = MakeFamily(rng, f, next_member, o.today, &next_envelope);
    KOVA_TRY(WriteFamilyRecord(files[dict::kFam], fam));
    KOVA_TRY(WriteMembers(files, o, y, fam, funds));
    next_member += static_cast<int32_t>(fam.members.size());
    if (progress) progress(f, o.families);
  }
  // Must come after the families and before WriteFunds, which writes the totals as they stand; a
  // gift posted later would be missing from the fund records.
  KOVA_TRY(WriteLooseOfferings(files[dict::kTrn], o, y, funds));
  KOVA_TRY(WriteFunds(files[dict::kFnd], funds));
  KOVA_TRY(WriteAppointments(files[dict::kApp], o, y));
  return CompleteControl(files[dict::kCtl], y);
}

}  // namespace kova::demo
