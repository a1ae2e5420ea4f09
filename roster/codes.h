// The codes of the membership files that other programs read too (their
// table is in docs/values.md, "Codes shared by the module programs").
#pragma once

#include <cstdint>
#include <string_view>

namespace kova::roster {

// DES:REC_TYPE of the descriptions each kind of detail is chosen from.
inline constexpr uint8_t kDatesType = 1;          // special dates (DAT)
inline constexpr uint8_t kOrganizationsType = 2;  // organizations (ORG)
inline constexpr uint8_t kSkillsType = 3;         // skills (SKL)

// MBR:PURGE and FAM:PURGE: blank in the membership; 'P' removed from it but
// kept, because donation or attendance records name it.
inline constexpr char kPurged = 'P';

// MBR:LABEL_CD 'N': the member is not named on the family's label.
inline constexpr char kNotOnLabel = 'N';

}  // namespace kova::roster
