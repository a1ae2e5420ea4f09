// A family of the sample church and its members, as the generator makes them
// before anything is written: names, ages, codes, address, who gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample/calendar.h"
#include "sample/output.h"
#include "sample/rng.h"

namespace kova::demo {

struct Person {
  int32_t member_no = 0;
  std::string last, first, title, relation;
  char middle = ' ', marriage = 'S', sex = 'M';
  Date birth{};
  int age = 0;
  Date joined{};
  std::string employer, occupation, work_phone;
  std::string envelope;  // blank for those who do not give
  bool shut_in = false;
  bool adult() const { return age >= 18; }
};

struct Family {
  int family_no = 0;
  std::string last, sortname, address1, address2, address3, zip, phone;
  std::string alt_address1, alt_address3, alt_phone;
  int route = 0;
  char status = 'A';       // A active, I inactive, M moved away
  Date wedding{};          // of the first two members, when they are married
  int attend_percent = 0;  // how many Sundays in a hundred the family comes
  std::vector<Person> members;
};

// Makes family `family_no`, numbering its members from `first_member_no` and
// its givers' envelopes from *next_envelope (advanced).
Family MakeFamily(Rng& rng, int family_no, int32_t first_member_no, const Date& today,
                  int* next_envelope);

// A telephone number in the 555 exchange: "(555) 555-0123".
std::string Phone555(Rng& rng);

// Writes the FAM record.
Status WriteFamilyRecord(DataFile& fam, const Family& f);

}  // namespace kova::demo
