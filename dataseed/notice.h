// The suite's notice line: row 24 of the initializer screen, and the text the
// initializer writes into the control record's notice field (CTL:NOTICE), so
// the main menu shows the same line. Exactly 48 characters.
#pragma once

#include <string_view>

namespace kova::dataseed {

inline constexpr std::string_view kNoticeLine = "KOVA Church Administration - Manual in KOVA.DOC.";
static_assert(kNoticeLine.size() == 48, "the notice line is 48 characters");

}  // namespace kova::dataseed
