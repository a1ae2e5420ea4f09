// Finding members by any part of a name: "son" finds Johnson and Sonders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "roster/membership.h"

namespace kova::roster {

struct NameMatch {
  int32_t member_no = 0;
  int family_no = 0;
  std::string last_name, first_name, envelope;
  bool purged = false;
};

// The members whose last or first name holds `part` (letters compared
// without regard to case or accents; blanks at its ends ignored), sorted by last name,
// first name and member number. The file is read once, record by record in
// the order they lie on disk; the matches alone are kept. An empty part
// matches nobody. Damaged records are passed over and counted in *damaged
// when it is given.
std::vector<NameMatch> FindByNamePart(DataFile& mbr, std::string_view part,
                                      int64_t* damaged = nullptr);

}  // namespace kova::roster
