// The donation codes every part of Donations shares: the transaction types
// of TRN:TRANS_TYPE and the marks of a batch's control record. The table of
// them, for the other programs of the suite, is in docs/values.md.
#pragma once

#include <cstdint>
#include <string_view>

namespace kova::gifts {

enum TransType : uint8_t {
  kGift = 1,            // a gift, posted: counts in the totals
  kCorrection = 2,      // a correction of a posted gift, posted: counts
  kCorrectionEntered = 3,  // a correction written but not yet posted
  kBatchPosted = 7,     // the control record of a posted batch
  kBatchOpen = 8,       // the control record of a batch not yet posted
  kGiftInBatch = 9,     // a gift in a batch not yet posted
};

// Only these two count in any total.
constexpr bool Counts(int type) { return type == kGift || type == kCorrection; }

// TRN:REFERENCE of a batch's control record while it is not yet posted.
inline constexpr std::string_view kBatchStateOpen = "OPEN";
inline constexpr std::string_view kBatchStateClosed = "CLOSED";

// Limits of the amount fields, in cents.
inline constexpr int64_t kMaxGift = 9'999'999;              // DECIMAL(7,2)
inline constexpr int64_t kMaxMemberTotal = 999'999'999;     // DECIMAL(9,2)
inline constexpr int64_t kMaxFundTotal = 99'999'999'999;    // DECIMAL(11,2)

// The work files of Donations, in the data directory beside the data files.
inline constexpr std::string_view kJournalName = "GIFTPOST.JNL";
inline constexpr std::string_view kJournalTempName = "GIFTPOST.TMP";

}  // namespace kova::gifts
