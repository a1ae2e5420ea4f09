// Internal to the import and export (exchange.h): the file of each kind, the
// family's columns a members file may carry, and values read from a cell.
#pragma once

#include <string>
#include <string_view>

#include "roster/exchange.h"
#include "roster/membership.h"
#include "roster/rules.h"

namespace kova::roster {

inline constexpr ImportKind kAllKinds[] = {ImportKind::kFamilies, ImportKind::kMembers, ImportKind::kDates,
                                           ImportKind::kOrganizations, ImportKind::kSkills};
// The family's columns a members file may carry.
inline constexpr std::string_view kFamilyColumns[] = {"ADDRESS1", "ADDRESS2", "ADDRESS3", "ZIP_CODE", "PHONE_NO"};

const FileDecl& DeclOf(ImportKind kind);
DataFile& FileOf(Membership& m, ImportKind kind);
// The kind of detail record a detail file holds (dates, organizations, skills).
DetailKind DetailOf(ImportKind k);
// `s` without its leading and trailing blanks.
std::string Trimmed(std::string_view s);
// Sets field `f` of `*r` from a cell's `text` (UTF-8; dates as 2026-12-20 or
// YYYYMMDD; amounts with a point). kBadValue, the text naming the column,
// when the field refuses it.
Status ImportValue(Record* r, const FieldDecl& f, std::string_view text);

}  // namespace kova::roster
