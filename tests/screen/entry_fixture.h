// A declaration of our own with a field of every kind an entry edits, for
// the entry, form and browse tests; and the shared test support (TempDir).
#pragma once

#include <array>
#include <string_view>

#include "runtime/core/decl.h"
#include "runtime/screen/entry.h"
#include "tests/support/test_support.h"

namespace kova::testing {

inline constexpr std::string_view kPhone = "(###) ###-####";
inline constexpr std::array kEntFields{
    FieldDecl{"ENT:NAME", FieldType::kString, 10, 0},
    FieldDecl{"ENT:CODE", FieldType::kString, 4, 10},
    FieldDecl{"ENT:NUM", FieldType::kShort, 2, 14},
    FieldDecl{"ENT:SMALL", FieldType::kByte, 1, 16},
    FieldDecl{"ENT:AMOUNT", FieldType::kDecimal, 4, 17, 7, 2},
    FieldDecl{"ENT:DATE", FieldType::kLong, 4, 21},
    FieldDecl{"ENT:RDATE", FieldType::kReal, 8, 25},
    FieldDecl{"ENT:PHONE", FieldType::kPattern, 14, 33, 0, 0, kPhone},
    FieldDecl{"ENT:FLAG", FieldType::kString, 1, 47},
    FieldDecl{"ENT:KIND", FieldType::kString, 1, 48},
    FieldDecl{"ENT:FAMILY", FieldType::kShort, 2, 49},
};
inline constexpr std::array kEntKeys{
    KeyDecl{"ENT:K_NAME", {"ENT:NAME"}, 10, kKeyUnique | kKeyNoCase},
    KeyDecl{"ENT:K_FAMILY", {"ENT:FAMILY", "ENT:NAME"}, 12, kKeyNoCase},
    KeyDecl{"ENT:K_CODE", {"ENT:CODE"}, 4, kKeyUnique | kKeyNoCase | kKeyExcludeBlank},
};
inline constexpr FileDecl kEnt{"ENT_KOVA.DAT", "ENT", kFileCreate | kFileReclaim, kEntFields,
                               kEntKeys, nullptr, 51};

inline constexpr Choice kMarriage[] = {
    {"S", "Single"}, {"M", "Married"}, {"W", "Widowed"}, {"D", "Divorced"}};

}  // namespace kova::testing
