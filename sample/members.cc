// The member's records, one concern at a time; each step draws on the
// member's own generator, so the members of a family never shift each other.
#include "sample/members.h"

#include <algorithm>
#include <set>
#include <string>

#include "sample/codes.h"
#include "sample/lists.h"
#include "sample/try.h"
#include "dictionary/dictionary.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;

// Keeps the members' random streams apart from those of membership.cc, which uses parts 1, 3 and
// 4. With part 1 here, member 7 and family 7 would be seeded by the same three values.
constexpr uint64_t kMemberPart = 2;

// What the member record says of the rest.
struct Summary {
  // Sum over the member's funds, added up by WriteGiving.
  Totals totals;
  // Cents, over the funds pledged to this year.
  int64_t pledge = 0;
  // Dates in Ymd form; 0 stays when there was no such event.
  int32_t last_donate = 0, last_attend = 0, last_visit = 0;
};

// The pair DES_REC_TYPE and DESC_NO points to a description written by WriteDescriptions. Only the
// last two digits of the year are kept, so 1987 is stored as 87 and 2004 as 4, and the century
// can't be read back from this record.
Status Dated(DataFile& dat, const Person& p, int kind, const Date& d, std::string_view comment = {}) {
  return NewRecord(dat)
      .Number("DAT:MEMBER_NO", p.member_no)
      .Number("DAT:DES_REC_TYPE", codes::kDateKinds)
      .Number("DAT:DESC_NO", kind)
      .Number("DAT:MM", d.month)
      .Number("DAT:DD", d.day)
      .Number("DAT:YY", d.year % 100)
      .Text("DAT:COMMENTS", comment)
      .Add();
}

Status WriteDates(DataFile& dat, Rng& rng, const Family& f, size_t i) {
  const Person& p = f.members[i];
  KOVA_TRY(Dated(dat, p, codes::kBirthday, p.birth));
  // The wedding belongs to the family, and only its first two members can have it as their own; a
  // year of 0 means there is no wedding date to write.
  if (i < 2 && p.marriage == 'M' && f.wedding.year != 0)
    KOVA_TRY(Dated(dat, p, codes::kAnniversary, f.wedding));
  if (rng.Chance(40)) {
    const int64_t after_birth = DayNumber(p.birth) + rng.Between(20, 200);
    KOVA_TRY(Dated(dat, p, codes::kBaptism, FromDayNumber(std::min(after_birth, DayNumber(p.joined) + 400))));
  }
  // 13 * 365 is 4745 days, a few short of the thirteenth birthday because leap days are not
  // counted. The random part then spreads the dates over almost two years.
  if (p.age >= 14 && rng.Chance(25))
    KOVA_TRY(Dated(dat, p, codes::kConfirmation, FromDayNumber(DayNumber(p.birth) + 13 * 365 + rng.Below(700))));
  return Status::OK();
}

// Returns organization numbers as used in ORG:DESC_NO. The set rules out duplicates and gives them
// in rising order, which fixes the order of the records and of the draws in WriteOrganizations.
// Because && stops early, a chance is drawn only for those who meet the age and sex tests;
// changing a test therefore shifts the later draws of the members it affects.
std::set<int> OrganizationsOf(Rng& rng, const Person& p) {
  std::set<int> o;
  if (p.age >= 14 && rng.Chance(8)) o.insert(codes::kChoir);
  if (p.age >= 12 && p.age <= 18 && rng.Chance(60)) o.insert(codes::kYouth);
  if (p.adult() && p.sex == 'F' && rng.Chance(25)) o.insert(codes::kWomensCircle);
  if (p.adult() && p.sex == 'M' && rng.Chance(20)) o.insert(codes::kMensFellowship);
  const int adult_chance[] = {3, 4, 6, 4, 5};  // council .. ushers
  // Entry k is the chance in percent for organization 5 + k, so 3 is for number 5, 6 for number 7
  // and the final 5 for number 9. Reordering the descriptions would give these chances to other
  // groups.
  for (int k = 0; k < 5; ++k)
    if (p.adult() && rng.Chance(adult_chance[k])) o.insert(5 + k);
  if (p.age >= 10 && rng.Chance(3)) o.insert(10);
  return o;
}

Status WriteOrganizations(DataFile& org, Rng& rng, const Person& p, const std::set<int>& orgs) {
  for (int o : orgs) {
    // Someone born in 1985 whose join date is in 1990 gets 1995, the later of 1990 and 1985 + 10.
    const int since = std::max(p.joined.year, p.birth.year + 10);  // no member of a group at five
    KOVA_TRY(NewRecord(org)
                 .Number("ORG:MEMBER_NO", p.member_no)
                 .Number("ORG:DES_REC_TYPE", codes::kOrganizations)
                 .Number("ORG:DESC_NO", o)
                 .Text("ORG:NAMESORT", p.last + " " + p.first)  // as Membership keeps it
                 .Text("ORG:COMMENTS", "Member since " + std::to_string(since))
                 .Text("ORG:COMMENTS2", rng.Chance(10) ? "Serves as an officer" : "")
                 .Add());
  }
  return Status::OK();
}

Status WriteSkills(DataFile& skl, Rng& rng, const Person& p) {
  if (!p.adult() || !rng.Chance(30)) return Status::OK();
  // Numbers start at 1 to match the descriptions. The second draw may repeat the first, in which
  // case the set keeps one, so a member chosen here has one or two skills.
  std::set<int> skills{static_cast<int>(rng.Between(1, codes::kSkillNames.size()))};
  if (rng.Chance(30)) skills.insert(static_cast<int>(rng.Between(1, codes::kSkillNames.size())));
  for (int k : skills)
    KOVA_TRY(NewRecord(skl)
                 .Number("SKL:MEMBER_NO", p.member_no)
                 .Number("SKL:DES_REC_TYPE", codes::kSkills)
                 .Number("SKL:DESC_NO", k)
                 .Text("SKL:COMMENTS", rng.Chance(50) ? "Willing to help" : "Ask in advance")
                 .Add());
  return Status::OK();
}

// Gifts (TRN), pledges and totals per fund (MFD), and the member's sums.
Status WriteGiving(FileSet& files, const ChurchOptions& o, const Year& y, Rng& rng, const Person& p,
                   FundTotals& funds, Summary& sum) {
  // No envelope means no pledges or gifts: no TRN or MFD records, and the sums stay at zero.
  if (p.envelope.empty()) return Status::OK();
  const Giving g = MakeGiving(rng, y.sundays, y.today);
  std::map<int, Totals> by_fund;
  for (const auto& [fund, cents] : g.pledge) {
    by_fund.try_emplace(fund);  // a pledge has its member-fund record, gifts or not
    sum.pledge += cents;
  }
  for (const Transaction& t : g.transactions) {
    KOVA_TRY(WriteTransaction(files[dict::kTrn], t, p.member_no, o.user_initials));
    by_fund[t.fund].Post(y.periods, t.date, t.cents);
    // Other transaction types still count in the totals but don't move the date of the last gift.
    // Taking the maximum makes this independent of the order of the transactions.
    if (t.type == codes::kGift) sum.last_donate = std::max(sum.last_donate, Ymd(t.date));
  }
  for (const auto& [fund, t] : by_fund) {
    // A fund may have gifts without a pledge, or a pledge this year and none last year; the
    // missing amount is written as 0.
    auto pledged = [&](const std::map<int, int64_t>& m) { auto it = m.find(fund); return it == m.end() ? 0 : it->second; };
    NewRecord r(files[dict::kMfd]);
    r.Number("MFD:MEMBER_NO", p.member_no).Number("MFD:FUND_NO", fund);
    r.Cents("MFD:YR_PLEDGE", pledged(g.pledge)).Cents("MFD:LY_PLEDGE", pledged(g.last_year_pledge));
    KOVA_TRY(PutTotals(r, "MFD", t).Add());
    sum.totals.Add(t);
    // Fund numbers start at 1 and must not pass 6, the size of FundTotals, since the index is not
    // checked. The same totals go to the member and to the church-wide fund, which keeps the two
    // levels in agreement.
    funds[static_cast<size_t>(fund - 1)].Add(t);
  }
  return Status::OK();
}

Status Attended(DataFile& ato, const Person& p, int event, const Date& d) {
  return NewRecord(ato)
      .Number("ATO:MEMBER_NO", p.member_no)
      .Text("ATO:LAST_NAME", p.last)
      .Number("ATO:DATE", Ymd(d))
      .Number("ATO:DES_REC_TYPE", codes::kEvents)
      .Number("ATO:DESC_NO", event)
      .Text("ATO:ATTENDSTAT", "Y")
      .Add();
}

// Sunday worship (ATC): communion on the first Sunday of the month, Sunday
// school for the children, which is also attendance at that event (ATO).
Status WriteSundays(FileSet& files, const Year& y, Rng& rng, const Person& p,
                    const std::vector<bool>& family_came, Summary& sum) {
  // Leaves before drawing anything, so a shut-in has no worship records and last_attend stays 0.
  if (p.shut_in) return Status::OK();
  const bool pupil = p.age >= 3 && p.age <= 17;
  for (size_t i = 0; i < y.sundays.size(); ++i) {
    // Both must hold: the family came that Sunday, and this member was with them, 90 times in 100.
    // In a family with attend_percent 50 a member is thus present on about 45 percent of Sundays.
    if (!family_came[i] || !rng.Chance(90)) continue;
    const Date& d = y.sundays[i];
    const bool school = pupil && rng.Chance(75);
    // The first Sunday of a month always falls on day 1 to 7, so d.day <= 7 is enough to find
    // communion; it is marked only for those aged 12 or more.
    KOVA_TRY(NewRecord(files[dict::kAtc])
                 .Number("ATC:DATE", Ymd(d))
                 .Number("ATC:MEMBER_NO", p.member_no)
                 .Text("ATC:LAST_NAME", p.last)
                 .Text("ATC:ATSTAT1", "Y")
                 .Text("ATC:ATSTAT2", d.day <= 7 && p.age >= 12 ? "Y" : "")
                 .Text("ATC:ATSTAT3", school ? "Y" : "")
                 .Add());
    if (school) KOVA_TRY(Attended(files[dict::kAto], p, codes::kSundaySchool, d));
    // Overwrites without comparing, so it relies on y.sundays running from earliest to latest.
    sum.last_attend = Ymd(d);
  }
  return Status::OK();
}

// The weekday events: who takes part, and how often they come.
int EventHabit(Rng& rng, const Person& p, const std::set<int>& orgs, int event) {
  // The result is the chance in percent of coming on each day of the event, 0 for someone who
  // takes no part. Bible study has no organization behind it, so taking part is drawn here; the
  // others follow from the groups already chosen. Events without a case, such as Sunday school,
  // give 0.
  switch (event) {
    case codes::kBibleStudy: return p.adult() && !p.shut_in && rng.Chance(15) ? 60 : 0;
    case codes::kYouthGroup: return orgs.count(codes::kYouth) ? 70 : 0;
    case codes::kChoirRehearsal: return orgs.count(codes::kChoir) ? 80 : 0;
    case codes::kMensBreakfast: return orgs.count(codes::kMensFellowship) ? 65 : 0;
    case codes::kWomensCircleMeeting: return orgs.count(codes::kWomensCircle) ? 75 : 0;
    default: return 0;
  }
}

Status WriteEvents(DataFile& ato, const Year& y, Rng& rng, const Person& p, const std::set<int>& orgs) {
  // Sunday school is left to WriteSundays, which ties it to worship. The habit is settled once per
  // event and holds for the whole year. These weekday events leave last_attend alone, so that date
  // speaks of worship only.
  for (int e = codes::kBibleStudy; e <= static_cast<int>(codes::kEventList.size()); ++e) {
    const int habit = EventHabit(rng, p, orgs, e);
    if (habit == 0) continue;
    for (const Date& d : y.event_days[static_cast<size_t>(e - 1)])
      if (rng.Chance(habit)) KOVA_TRY(Attended(ato, p, e, d));
  }
  return Status::OK();
}

std::string VisitNotes(Rng& rng) {
  std::string memo;
  const int lines = static_cast<int>(rng.Between(1, 4));
  for (int i = 0; i < lines; ++i) {
    std::string line(rng.Pick(lists::kVisitNotes));
    // The memo has no line breaks; each line takes exactly 60 characters, so the second starts at
    // offset 60 and three lines make 180.
    line.resize(60, ' ');
    memo += line;
  }
  return memo;
}

// Shut-ins are visited about once a month, a few others once in the year.
Status WriteVisits(DataFile& vis, const Year& y, Rng& rng, const Person& p, Summary& sum) {
  std::vector<int64_t> days;
  if (p.shut_in) {
    // The first visit falls within the first four weeks of the window, and the steps of 21 to 35
    // days average 28, giving about 13 visits in 365 days.
    for (int64_t d = y.window.first + rng.Below(28); d <= y.window.last; d += rng.Between(21, 35)) days.push_back(d);
  } else if (rng.Chance(3)) {
    // Both ends belong to the window, hence the + 1; without it the last day could not be drawn.
    days.push_back(y.window.first + rng.Below(y.window.last - y.window.first + 1));
  }
  for (int64_t d : days) {
    const Date date = FromDayNumber(d);
    KOVA_TRY(NewRecord(vis).Number("VIS:MBR_MEMBER", p.member_no).Number("VIS:VISIT_DATE", Ymd(date))
                 .Memo(VisitNotes(rng)).Add());
    sum.last_visit = Ymd(date);
  }
  return Status::OK();
}

// Has to come last, because the sums and last dates in `s` are complete only after the other
// steps. VISIT_DATE and JOIN_DATE are set through Real, LAST_DONATE and LAST_ATTEND through
// Number, although all four carry the same Ymd form. The visit route is given only to shut-ins and
// is 0 for the rest.
Status WriteMemberRecord(DataFile& mbr, const Family& f, const Person& p, const Summary& s) {
  NewRecord r(mbr);
  r.Number("MBR:MEMBER_NO", p.member_no)
      .Number("MBR:FAMILY_NO", f.family_no)
      .Text("MBR:LAST_NAME", p.last)
      .Text("MBR:FIRST_NAME", p.first)
      .Text("MBR:MIDDLE_INIT", std::string(1, p.middle))
      .Text("MBR:TITLE", p.title)
      .Text("MBR:MARRIAGE_CD", std::string(1, p.marriage))
      .Text("MBR:SEX_CD", std::string(1, p.sex))
      .Text("MBR:LABEL_CD", p.adult() ? "Y" : "N")
      .Text("MBR:SHUTIN_CD", p.shut_in ? "Y" : "")
      .Real("MBR:VISIT_DATE", s.last_visit)
      .Number("MBR:VISIT_ROUTE", p.shut_in ? f.route : 0)
      .Real("MBR:JOIN_DATE", Ymd(p.joined))
      .Text("MBR:RELATION", p.relation)
      .Text("MBR:EMPLOYER", p.employer)
      .Text("MBR:WORKPHONE", p.work_phone)
      .Text("MBR:OCCUPATION", p.occupation)
      .Text("MBR:COMMENTS", p.shut_in ? "Shut in: visited about once a month" : "")
      .Text("MBR:ENVELOPE_NO", p.envelope)
      .Cents("MBR:PLEDGE_AMT", s.pledge)
      .Number("MBR:LAST_DONATE", s.last_donate)
      .Number("MBR:LAST_ATTEND", s.last_attend);
  return PutTotals(r, "MBR", s.totals).Add();
}

// All steps share one generator, so their order is part of the result: a step added in the middle
// changes what follows for every member, while one added after WriteVisits leaves the earlier
// draws as they were. The organizations are chosen once and used twice, so that choir rehearsals
// are attended by the same people the ORG records list.
Status WriteMember(FileSet& files, const ChurchOptions& o, const Year& y, const Family& f, size_t i,
                   const std::vector<bool>& family_came, FundTotals& funds) {
  const Person& p = f.members[i];
  Rng rng = Rng::For(o.seed, kMemberPart, static_cast<uint64_t>(p.member_no));
  Summary sum;
  KOVA_TRY(WriteDates(files[dict::kDat], rng, f, i));
  const std::set<int> orgs = OrganizationsOf(rng, p);
  KOVA_TRY(WriteOrganizations(files[dict::kOrg], rng, p, orgs));
  KOVA_TRY(WriteSkills(files[dict::kSkl], rng, p));
  KOVA_TRY(WriteGiving(files, o, y, rng, p, funds, sum));
  KOVA_TRY(WriteSundays(files, y, rng, p, family_came, sum));
  KOVA_TRY(WriteEvents(files[dict::kAto], y, rng, p, orgs));
  KOVA_TRY(WriteVisits(files[dict::kVis], y, rng, p, sum));
  return WriteMemberRecord(files[dict::kMbr], f, p, sum);
}

}  // namespace

Status WriteMembers(FileSet& files, const ChurchOptions& o, const Year& y, const Family& f,
                    FundTotals& funds) {
  // The offset keeps family keys clear of member keys within the same part: member numbers are
  // 32-bit signed and end at 0x7fffffff, while family 1 gets 0x80000001.
  Rng rng = Rng::For(o.seed, kMemberPart, 0x80000000ull + static_cast<uint64_t>(f.family_no));
  std::vector<bool> came(y.sundays.size());
  // Drawn once per Sunday for the whole family, so its members tend to come and stay away
  // together.
  for (size_t i = 0; i < came.size(); ++i) came[i] = rng.Chance(f.attend_percent);
  for (size_t i = 0; i < f.members.size(); ++i) KOVA_TRY(WriteMember(files, o, y, f, i, came, funds));
  return Status::OK();
}

}  // namespace kova::demo
