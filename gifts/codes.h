// What every part of Donations shares: the suite's donation codes
// (suite/codes.h) under Donations' own names, and its work files.
#pragma once

#include <string_view>

#include "suite/codes.h"

namespace kova::gifts {

using suite::TransType;
using enum suite::TransType;
using suite::Counts;
using suite::kBatchStateClosed;
using suite::kBatchStateOpen;
using suite::kMaxFundTotal;
using suite::kMaxGift;
using suite::kMaxMemberTotal;

// The work files of Donations, in the data directory beside the data files.
inline constexpr std::string_view kJournalName = "GIFTPOST.JNL";
inline constexpr std::string_view kJournalTempName = "GIFTPOST.TMP";

}  // namespace kova::gifts
