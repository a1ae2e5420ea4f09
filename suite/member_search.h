// Finding members by any part of a name: "son" finds Johnson and Sonders.
// Membership's search and Donations' choice of a giver both use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/recfile.h"

namespace kova::suite {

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

// A match as a line of a list: "JOHNSON, ANNA   Envelope 1021   No. 17",
// " removed" after a purged member.
std::string MatchLine(const NameMatch& m);

}  // namespace kova::suite
