// The codes the module programs share in the data files: the record types of
// the description file, the membership's marks, and the donation
// transaction types. Their table, for anyone reading the files, is in
// docs/values.md, "Codes shared by the module programs".
#pragma once

#include <cstdint>
#include <string_view>

namespace kova::suite {

// DES:REC_TYPE of the descriptions each kind of detail is chosen from.
inline constexpr uint8_t kDatesType = 1;          // special dates (DAT)
inline constexpr uint8_t kOrganizationsType = 2;  // organizations (ORG)
inline constexpr uint8_t kSkillsType = 3;         // skills (SKL)
inline constexpr uint8_t kAttendanceType = 4;     // attendance events (ATO)

// MBR:PURGE and FAM:PURGE: blank in the membership; 'P' removed from it but
// kept, because donation or attendance records name it.
inline constexpr char kPurged = 'P';

// MBR:LABEL_CD 'N': the member is not named on the family's label.
inline constexpr char kNotOnLabel = 'N';

// TRN:TRANS_TYPE.
enum TransType : uint8_t {
  kGift = 1,               // a gift, posted: counts in the totals
  kCorrection = 2,         // a correction of a posted gift, posted: counts
  kCorrectionEntered = 3,  // a correction written but not yet posted
  kBatchPosted = 7,        // the control record of a posted batch
  kBatchOpen = 8,          // the control record of a batch not yet posted
  kGiftInBatch = 9,        // a gift in a batch not yet posted
};

// Only these two count in any total.
constexpr bool Counts(int type) { return type == kGift || type == kCorrection; }

// TRN:REFERENCE of a batch's control record while it is not yet posted.
inline constexpr std::string_view kBatchStateOpen = "OPEN";
inline constexpr std::string_view kBatchStateClosed = "CLOSED";

// Limits of the amount fields, in cents.
inline constexpr int64_t kMaxGift = 9'999'999;            // DECIMAL(7,2)
inline constexpr int64_t kMaxMemberTotal = 999'999'999;   // DECIMAL(9,2)
inline constexpr int64_t kMaxFundTotal = 99'999'999'999;  // DECIMAL(11,2)

}  // namespace kova::suite
