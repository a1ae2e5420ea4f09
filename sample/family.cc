// Making a family: its size, the couple or single head at its top, their
// children, and where they live.
#include "sample/family.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sample/lists.h"

namespace kova::demo {
namespace {

// The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
// char may hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Pick(Rng& rng, lists::Names names) { return std::string(rng.Pick(names)); }

// Sizes 1 to 6, more than a quarter of them single people: 2.5 members on
// average, some 650 in a church of 250 families.
int FamilySize(Rng& rng) {
  // One draw of 0 to 99 against running totals, so the shares for sizes 1 to 6 are 28, 32, 14, 15,
  // 8 and 3 in a hundred. A draw of 73 gives 3 members and 74 gives 4.
  const int r = static_cast<int>(rng.Below(100));
  return r < 28 ? 1 : r < 60 ? 2 : r < 74 ? 3 : r < 89 ? 4 : r < 97 ? 5 : 6;
}

// A birth date that makes them `age` today (give or take the leap days).
Date BirthDate(Rng& rng, const Date& today, int age) {
  // The year counts as 365.25 days in whole numbers: age 40 goes back 40 * 36525 / 100 = 14610
  // days, then up to 364 more, so that birthdays spread over the year.
  return FromDayNumber(DayNumber(today) - int64_t{age} * 36525 / 100 - rng.Below(365));
}

// Reads p.age, so the age must be set first. Children under 5 and adults who miss the 85 in 100
// chance keep all three fields blank.
void Work(Rng& rng, Person& p) {
  if (p.age >= 67) {
    p.occupation = "Retired";
  } else if (p.age < 18) {
    if (p.age >= 5) p.occupation = "Student";
  } else if (rng.Chance(85)) {
    p.employer = Pick(rng, lists::kEmployers);
    p.occupation = Pick(rng, lists::kOccupations);
    p.work_phone = Phone555(rng);
  }
}

// Makes either head of the family; relation, marriage code and title are left to Heads, which
// knows whether there is a couple.
Person Adult(Rng& rng, char sex, int age, const std::string& last, const Date& today) {
  Person p;
  p.sex = sex;
  p.last = last;
  p.first = Pick(rng, sex == 'M' ? lists::kMaleNames : lists::kFemaleNames);
  p.middle = static_cast<char>('A' + rng.Below(26));
  p.age = age;
  p.birth = BirthDate(rng, today, age);
  Work(rng, p);
  p.shut_in = age >= 78 && rng.Chance(35);
  return p;
}

// Puts the head at members[0] and, for a couple, the spouse at members[1]. Children and MakeFamily
// rely on these places.
void Heads(Rng& rng, Family& f, int size, const Date& today) {
  const bool couple = size >= 2 && rng.Chance(85);
  const int age = static_cast<int>(couple || size > 1 ? rng.Between(26, 84) : rng.Between(22, 92));
  const char sex = rng.Chance(couple ? 85 : 45) ? 'M' : 'F';
  Person head = Adult(rng, sex, age, f.last, today);
  head.relation = "Head";
  // Someone alone at the top, with or without children, leaves f.wedding at its zero date.
  if (!couple) {
    head.marriage = age > 70 && rng.Chance(50) ? 'W' : rng.Chance(30) ? 'D' : 'S';
    head.title = sex == 'M' ? "Mr." : "Ms.";
    f.members.push_back(head);
    return;
  }
  const int spouse_age = std::clamp(age + static_cast<int>(rng.Between(-4, 4)), 20, 95);
  Person spouse = Adult(rng, sex == 'M' ? 'F' : 'M', spouse_age, f.last, today);
  if (rng.Chance(8)) spouse.last = Pick(rng, lists::kLastNames);
  spouse.relation = "Spouse";
  head.marriage = spouse.marriage = 'M';
  head.title = sex == 'M' ? "Mr." : "Mrs.";
  spouse.title = sex == 'M' ? "Mrs." : "Mr.";
  if (rng.Chance(4)) head.title = "Dr.";
  // Counts from the younger one's age less 20: for ages 40 and 37 the marriage has lasted 1 to 17
  // years. The inner max keeps the range from turning upside down when the younger is 20 or less.
  const int married_years = static_cast<int>(rng.Between(1, std::max(1, std::min(age, spouse_age) - 20)));
  f.wedding = FromDayNumber(DayNumber(today) - married_years * 365 - rng.Below(365));
  f.members.push_back(head);
  f.members.push_back(spouse);
}

void Children(Rng& rng, Family& f, int size, const Date& today) {
  // Only the heads are in the list yet, so a second member here is the spouse. Adding a child
  // before this line would make its age count as a parent's.
  const int youngest_parent = f.members.size() > 1 ? std::min(f.members[0].age, f.members[1].age)
                                                   : f.members[0].age;
  // A youngest parent of 28 allows children of 0 to 8; one of 60 would allow 40, which is cut to
  // 25.
  const int oldest_child = std::clamp(youngest_parent - 20, 0, 25);
  // Fills up to `size`, counting the heads already there: size 4 gives a couple two children and a
  // single head three. Size 1 adds nobody.
  while (static_cast<int>(f.members.size()) < size) {
    Person c;
    c.sex = rng.Chance(50) ? 'M' : 'F';
    c.last = f.last;
    c.first = Pick(rng, c.sex == 'M' ? lists::kMaleNames : lists::kFemaleNames);
    c.middle = static_cast<char>('A' + rng.Below(26));
    c.age = static_cast<int>(rng.Between(0, oldest_child));
    c.birth = BirthDate(rng, today, c.age);
    c.relation = c.sex == 'M' ? "Son" : "Daughter";
    c.marriage = 'S';
    if (c.adult()) c.title = c.sex == 'M' ? "Mr." : "Ms.";
    Work(rng, c);
    f.members.push_back(c);
  }
}

void Address(Rng& rng, Family& f) {
  // The town is kept as an index because both the town line and the ZIP code come from it: index 3
  // gives a ZIP from 00130 to 00139.
  const int64_t town = rng.Below(static_cast<int64_t>(lists::kTowns.size()));
  char line[64];
  std::snprintf(line, sizeof line, "%d %s %s", static_cast<int>(rng.Between(10, 9899)),
                std::string(rng.Pick(lists::kStreetNames)).c_str(),
                std::string(rng.Pick(lists::kStreetKinds)).c_str());
  f.address1 = line;
  if (rng.Chance(10)) f.address2 = "Apt " + std::to_string(rng.Between(1, 40));
  f.address3 = std::string(lists::kTowns[static_cast<size_t>(town)]);
  std::snprintf(line, sizeof line, "00%03d", static_cast<int>(100 + town * 10 + rng.Below(10)));
  f.zip = line;
  f.phone = Phone555(rng);
  f.route = static_cast<int>(rng.Between(1, 12));
  if (rng.Chance(4)) {  // a winter address
    std::snprintf(line, sizeof line, "%d Palm Court", static_cast<int>(rng.Between(10, 999)));
    f.alt_address1 = line;
    f.alt_address3 = "Sunport, PV";
    f.alt_phone = Phone555(rng);
  }
}

}  // namespace

std::string Phone555(Rng& rng) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "(555) 555-%04d", static_cast<int>(rng.Below(10000)));
  return buf;
}

// The caller must move first_member_no on by the number of members returned before making the next
// family, or member numbers would repeat. The envelope counter is advanced here.
Family MakeFamily(Rng& rng, int family_no, int32_t first_member_no, const Date& today,
                  int* next_envelope) {
  Family f;
  f.family_no = family_no;
  f.last = Pick(rng, lists::kLastNames);
  f.sortname = Upper(f.last).substr(0, 12);
  const int r = static_cast<int>(rng.Below(100));
  f.status = r < 88 ? 'A' : r < 96 ? 'I' : 'M';
  f.attend_percent = f.status != 'A' || rng.Chance(10) ? 0 : static_cast<int>(rng.Between(25, 95));
  Address(rng, f);
  const int size = FamilySize(rng);
  Heads(rng, f, size, today);
  Children(rng, f, size, today);

  // One joining date for the whole family, from 60 days to 40 years back. The max below moves it
  // to the birth date for a member born later, so nobody joins before being born.
  const int64_t joined = DayNumber(today) - rng.Between(60, 40 * 365);
  const bool gives = f.status == 'A' && rng.Chance(85);
  for (size_t i = 0; i < f.members.size(); ++i) {
    Person& p = f.members[i];
    p.member_no = first_member_no + static_cast<int32_t>(i);
    p.joined = FromDayNumber(std::max(joined, DayNumber(p.birth)));
    // In a giving family the head always has an envelope. The second member, who may be the spouse
    // or a single head's child, gets one only when adult, and then one time in four.
    const bool giver = gives && (i == 0 || (i == 1 && p.adult() && rng.Chance(25)));
    if (giver) p.envelope = std::to_string((*next_envelope)++);
  }
  return f;
}

Status WriteFamilyRecord(DataFile& fam, const Family& f) {
  return NewRecord(fam)
      .Number("FAM:FAMILY_NO", f.family_no)
      .Text("FAM:LAST_NAME", f.last)
      .Text("FAM:SORTNAME", f.sortname)
      .Text("FAM:ADDRESS1", f.address1)
      .Text("FAM:ADDRESS2", f.address2)
      .Text("FAM:ADDRESS3", f.address3)
      .Text("FAM:ZIP_CODE", f.zip)
      .Text("FAM:PHONE_NO", f.phone)
      .Number("FAM:ROUTE_NO", f.route)
      .Text("FAM:STATUS_CD", std::string(1, f.status))
      .Text("FAM:ALTADDRESS1", f.alt_address1)
      .Text("FAM:ALTADDRESS3", f.alt_address3)
      .Text("FAM:ALTPHONE", f.alt_phone)
      .Add();
}

}  // namespace kova::demo
