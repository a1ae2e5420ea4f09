// Member records for the benchmarks: every field of a member is a function of
// its member number, so a reader can check what it got back without keeping
// the records it wrote. Names come from fixed lists; a fifth of the envelope
// numbers are blank (those members are left out of the envelope key).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "sample/rng.h"

namespace bench {

using kova::demo::Mix;

// The benchmarks' draws: the sample church's generator started at `seed`
// itself, so that every run does the work the earlier figures were taken on.
class Rng {
 public:
  explicit Rng(uint64_t seed) : r_(kova::demo::Rng::AtState(seed)) {}
  // Gives 0 to n - 1; `n` must not be 0, as it is the divisor.
  uint64_t Below(uint64_t n) { return r_.Next() % n; }

 private:
  kova::demo::Rng r_;
};

// Members pick names by position, so reordering or resizing a list changes the generated records,
// and files written earlier would no longer match what a reader recomputes.
inline constexpr std::array<std::string_view, 64> kLastNames = {
    "Smith",    "Johnson",  "Williams", "Brown",     "Jones",    "Miller",   "Davis",
    "Garcia",   "Rodriguez","Wilson",   "Martinez",  "Anderson", "Taylor",   "Thomas",
    "Hernandez","Moore",    "Martin",   "Jackson",   "Thompson", "White",    "Lopez",
    "Lee",      "Gonzalez", "Harris",   "Clark",     "Lewis",    "Robinson", "Walker",
    "Perez",    "Hall",     "Young",    "Allen",     "Sanchez",  "Wright",   "King",
    "Scott",    "Green",    "Baker",    "Adams",     "Nelson",   "Hill",     "Ramirez",
    "Campbell", "Mitchell", "Roberts",  "Carter",    "Phillips", "Evans",    "Turner",
    "Torres",   "Parker",   "Collins",  "Edwards",   "Stewart",  "Flores",   "Morris",
    "Nguyen",   "Murphy",   "Rivera",   "Cook",      "Rogers",   "Morgan",   "Peterson",
    "Van der Berg"};

inline constexpr std::array<std::string_view, 48> kFirstNames = {
    "James",  "Mary",    "Robert",  "Patricia", "John",    "Jennifer", "Michael", "Linda",
    "David",  "Elizabeth","William","Barbara",  "Richard", "Susan",    "Joseph",  "Jessica",
    "Thomas", "Sarah",   "Charles", "Karen",    "Daniel",  "Lisa",     "Matthew", "Nancy",
    "Anthony","Betty",   "Mark",    "Margaret", "Donald",  "Sandra",   "Steven",  "Ashley",
    "Paul",   "Kimberly","Andrew",  "Emily",    "Joshua",  "Donna",    "Kenneth", "Michelle",
    "Kevin",  "Carol",   "Brian",   "Amanda",   "George",  "Melissa",  "Edward",  "Deborah"};

// In this list and the three after it the last entry is blank, so about one member in eight has no
// value there.
inline constexpr std::array<std::string_view, 8> kTitles = {"Mr.", "Mrs.", "Ms.", "Dr.",
                                                            "Rev.", "Miss", "Sr.", ""};
inline constexpr std::array<std::string_view, 8> kRelations = {
    "Head", "Spouse", "Son", "Daughter", "Parent", "Grandchild", "Other", ""};
inline constexpr std::array<std::string_view, 8> kEmployers = {
    "County Hospital", "City Schools", "Self employed", "First National Bank",
    "Hardware Store",  "State Office", "Retired",       ""};
inline constexpr std::array<std::string_view, 8> kOccupations = {
    "Nurse", "Teacher", "Carpenter", "Accountant", "Clerk", "Engineer", "Farmer", ""};

// One member, with values as the application would assign them.
struct Member {
  int32_t member_no = 0;
  int16_t family_no = 0;
  std::string last_name, first_name, middle_init, title, marriage_cd, sex_cd;
  std::string member_cd1, member_cd2, member_cd5, member_cd10, label_cd, label_sort, shutin_cd;
  // Dates as YYYYMMDD numbers held in a double, which represents them exactly.
  double visit_date = 0, join_date = 0;
  uint8_t visit_route = 0;
  std::string relation, employer, workphone, occupation, comments, envelope_no, combine;
  int64_t pledge_cents = 0;              // DECIMAL(7,2)
  std::array<int64_t, 6> cont_cents{};   // CONT_1..4, CONT_QTD, CONT_YTD: DECIMAL(9,2)
  std::array<int64_t, 4> ly_cents{};     // LY_CONT_1..4
  std::string purge;
  int32_t last_donate = 0, last_attend = 0;  // YYYYMMDD, 0 = none
};

// Takes year, month and day from separate parts of `h`. Years run from 1990 to 2025, and days stop
// at 28 so that the date exists in each month. For h = 0x020305 the year is 1990 + 13, the month 1
// + 11 and the day 1 + 2, giving 20031203.
inline int32_t DateNumber(uint64_t h) {
  int y = 1990 + static_cast<int>(h % 36), m = 1 + static_cast<int>((h >> 8) % 12),
      d = 1 + static_cast<int>((h >> 16) % 28);
  return y * 10000 + m * 100 + d;
}

// Depends on nothing but the number, so a writer and a later check build the same member
// independently. `h` is mixed from the number (member 1 feeds in 7936) and `g` from `h`; the
// fields then take their values from different shifts of the two. Changing a shift or a modulus
// changes the data that each benchmark runs on.
inline Member MakeMember(int32_t member_no) {
  Member m;
  uint64_t h = Mix(static_cast<uint64_t>(member_no) * 7919u + 17u);
  uint64_t g = Mix(h);
  m.member_no = member_no;
  // The remainder is at most 32766, so the result is 1 to 32767 and just fits an int16_t.
  m.family_no = static_cast<int16_t>(1 + h % 32767);
  m.last_name = kLastNames[(h >> 16) % kLastNames.size()];
  m.first_name = kFirstNames[(h >> 24) % kFirstNames.size()];
  m.middle_init = std::string(1, static_cast<char>('A' + (h >> 32) % 26));
  m.title = kTitles[(h >> 36) % kTitles.size()];
  m.marriage_cd = std::string(1, (h >> 40) & 1 ? 'M' : 'S');
  m.sex_cd = std::string(1, (h >> 41) & 1 ? 'F' : 'M');
  m.member_cd1 = std::string(1, 'A');
  m.member_cd2 = std::string_view("CM");
  m.member_cd5 = std::string_view((h >> 42) & 1 ? "ACTIV" : "");
  
  m.label_cd = std::string(1, 'Y');
  // Cuts to ten characters: "Van der Berg" becomes "Van der Be", while the other names in the list
  // are short enough to stay whole.
  m.label_sort = m.last_name.substr(0, 10);
  m.shutin_cd = std::string(1, (h >> 43) % 20 == 0 ? 'Y' : 'N');
  m.visit_date = static_cast<double>(DateNumber(g));
  m.visit_route = static_cast<uint8_t>(g % 12);
  m.join_date = static_cast<double>(DateNumber(g >> 20));
  m.relation = kRelations[(g >> 40) % kRelations.size()];
  m.employer = kEmployers[(g >> 44) % kEmployers.size()];
  char phone[16];
  // The text is 14 characters, such as "(200) 000-0000", and fits the buffer with its terminator.
  std::snprintf(phone, sizeof phone, "(%03u) %03u-%04u", static_cast<unsigned>(200 + g % 800),
                static_cast<unsigned>((g >> 10) % 1000), static_cast<unsigned>((g >> 20) % 10000));
  // About one member in three is left with a blank work phone.
  if ((g >> 48) % 3 != 0) m.workphone = std::string_view(phone);
  m.occupation = kOccupations[(g >> 52) % kOccupations.size()];
  if ((g >> 56) % 4 == 0) m.comments = std::string_view("Prefers contact by telephone in the evening");
  if ((h >> 48) % 5 != 0) {  // four in five members have an envelope number
    char env[11];
    // Member 42 gets "E0000042". The zero padding makes text order follow number order up to
    // 9,999,999; the buffer has room for nine digits.
    std::snprintf(env, sizeof env, "E%07d", member_no);
    m.envelope_no = env;
  }
  m.combine = std::string(1, 'N');
  // At most 499,999 cents, or 4,999.99, well inside DECIMAL(7,2).
  m.pledge_cents = static_cast<int64_t>(g % 500000);
  // Each amount has its own mix and stays below 100,000,000 cents, so the largest is 999,999.99
  // and fits DECIMAL(9,2).
  for (size_t i = 0; i < m.cont_cents.size(); ++i)
    m.cont_cents[i] = static_cast<int64_t>(Mix(g + i) % 100000000);
  // The offset of 10 keeps these inputs (g + 10 to g + 13) apart from g to g + 5 above, so last
  // year's amounts do not repeat this year's.
  for (size_t i = 0; i < m.ly_cents.size(); ++i)
    m.ly_cents[i] = static_cast<int64_t>(Mix(g + 10 + i) % 100000000);
  m.last_donate = DateNumber(h >> 3);
  // One bit of `g` decides whether there is a date at all; about half the members get 0.
  m.last_attend = (g >> 60) % 2 ? DateNumber(g >> 5) : 0;
  return m;
}

}  // namespace bench
