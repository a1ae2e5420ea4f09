// Moving the membership to and from spreadsheets: CSV files with a header row.
//
// An export writes five files into a directory: families.csv, members.csv,
// dates.csv, organizations.csv and skills.csv, each with one column for
// every field of its record (the field's name without the prefix), in the
// order of the file's first key. Text is UTF-8 (the files keep code page
// 437), dates are ISO 8601 (2026-12-20, empty for none), amounts have a
// point and two places. The detail files carry a DESCRIPTION column beside
// DESC_NO, for reading; importing goes by DESC_NO.
//
// An import reads such files, or a members file from a spreadsheet: one row a
// member, columns named as in members.csv (or mapped to those names), with
// the family's ADDRESS1, ADDRESS2, ADDRESS3, ZIP_CODE and PHONE_NO beside
// them. A row without a FAMILY_NO joins the family of the same last name,
// first address line and postal code, in the file or already kept, and such a
// family is made when there is none. A row whose MEMBER_NO is kept changes
// that member (its columns only); a row without one is a new member with the
// next free number. Every value goes through the field's own checks.
//
// All or nothing: every row is checked before anything is written; when any
// row is refused nothing is imported, and each refused row is reported with
// its file, line and reason. A write that fails part way is undone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "roster/membership.h"

namespace kova::roster {

enum class ImportKind { kFamilies, kMembers, kDates, kOrganizations, kSkills };

// The file name an export gives each kind ("members.csv").
std::string_view ExportFileName(ImportKind kind);
// The columns an import of `kind` knows, in export order (members: with the
// family's address columns at the end).
std::vector<std::string> KnownColumns(ImportKind kind);
// A column title as the import compares it: capitals, blanks and '-' as
// '_', a field prefix ("MBR:") dropped: "Last name" -> "LAST_NAME".
std::string ColumnKey(std::string_view title);

// Writes the five files into `dir` (which must exist), each replaced whole
// or left as it was. Returns kOk; the first failure otherwise, its text
// naming the file.
Status ExportMembership(Membership& m, const std::filesystem::path& dir);

struct ImportFile {
  std::filesystem::path path;
  ImportKind kind = ImportKind::kMembers;
  // The file's column titles (as ColumnKey gives them) paired with known
  // columns; a title paired with "" is left out. Titles not named here must
  // be known columns themselves.
  std::map<std::string, std::string> mapping;
};

// The files to import for `path`: the export files found in a directory, or
// the one file: a members file unless it bears the name an export gives
// another kind ("families.csv"). kNoFile when there is nothing to import there.
Status ImportFilesAt(const std::filesystem::path& path, std::vector<ImportFile>* files);
// The column titles of a file's header row, as the file writes them.
Status ReadHeader(const std::filesystem::path& path, std::vector<std::string>* titles);

struct ImportResult {
  // Every refused row: "members.csv line 12: ENVELOPE_NO: ...". Empty when
  // the import was made.
  std::vector<std::string> refused;
  int64_t families_added = 0, families_changed = 0;
  int64_t members_added = 0, members_changed = 0;
  int64_t details_added = 0, details_changed = 0;
  // A one-line account for the operator.
  std::string Summary() const;
};

// Imports `files` (families first, then members, then details, whatever
// their order here). Returns kOk when everything was imported; kBadValue
// when rows were refused (result->refused lists them; nothing was written);
// kBadArgument when a column is unknown and not mapped; kNoFile or kIo when a
// file cannot be read; another code when a write failed: what was written
// was undone, or, when a record cannot be put back, the text names each file
// and how many records may remain, and never says nothing was imported.
Status ImportMembership(Membership& m, const std::vector<ImportFile>& files, ImportResult* result);

// Text of code page 437 as UTF-8, and back: kBadValue when the text is not
// UTF-8 or holds a character the code page lacks.
std::string ToUtf8(std::string_view cp437);
Status FromUtf8(std::string_view utf8, std::string* cp437);

}  // namespace kova::roster
