/*
 * Turns membership records into CSV cells and back, and finds the CSV files an import is to read.
 * ExportMembership walks one data file after another, and ExportValue makes each field a UTF-8
 * cell. For an import, ImportFilesAt settles which files are meant and of what kind, ReadHeader
 * gives their titles, and ImportValue sets one field from one cell. KnownColumns lists the columns
 * from the dictionary's field declarations, so header, cells and accepted names stay in step. No
 * state is kept here between calls: the reading position and the current record belong to the
 * DataFile.
 */
#include "roster/exchange.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "dictionary/dictionary.h"
#include "roster/exchange_fields.h"
#include "runtime/core/text.h"
#include "runtime/csv/csv.h"
#include "runtime/report/output.h"
#include "runtime/term/cp437.h"

namespace kova::roster {
namespace d = kova::dictionary;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- text

std::string ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    // Printable ASCII is the same in both codings and is copied; 0x7F, the control bytes and
    // everything from 0x80 up go through the code page table.
    if (b >= 0x20 && b < 0x7F) out += c;
    else AppendUtf8(Cp437ToUnicode(b), &out);
  }
  return out;
}

Status FromUtf8(std::string_view s, std::string* out) {
  out->clear();
  // Stops at the first character it cannot turn, so after a failure *out holds just the characters
  // before it. Look at the status before using the text.
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      *out += s[i++];
      continue;
    }
    // Lead bytes of two, three and four byte sequences (no overlong forms).
    int n = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    // n counts the bytes after the lead byte, so the last one is at i + n and must still lie
    // inside the text; a sequence cut off at the end is refused before the loop can read past it.
    // A stray continuation byte gives n = 0.
    if (n == 0 || i + static_cast<size_t>(n) >= s.size())
      return Status(kBadValue, "is not UTF-8 text");
    // The mask drops the length bits: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. The bytes C3 A9 give
    // 0x03, then 0x03 << 6 | 0x29 = 0xE9, an e with an acute accent.
    uint32_t cp = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      uint8_t c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return Status(kBadValue, "is not UTF-8 text");
      cp = (cp << 6) | (c & 0x3F);
    }
    int byte = UnicodeToCp437(cp);
    if (byte < 0) {
      std::string ch(s.substr(i, static_cast<size_t>(n) + 1));
      return Status(kBadValue, "holds \"" + ch + "\", which the suite's characters lack");
    }
    *out += static_cast<char>(byte);
    i += static_cast<size_t>(n) + 1;
  }
  return Status::OK();
}

// ---------------------------------------------------------------- columns

const FileDecl& DeclOf(ImportKind kind) {
  // DeclOf and FileOf must pair the kinds alike: an export takes its header from the one and its
  // cells from the other.
  switch (kind) {
    case ImportKind::kFamilies: return d::kFam;
    case ImportKind::kMembers: return d::kMbr;
    case ImportKind::kDates: return d::kDat;
    case ImportKind::kOrganizations: return d::kOrg;
    case ImportKind::kSkills: return d::kSkl;
  }
  return d::kMbr;
}

DataFile& FileOf(Membership& m, ImportKind kind) {
  switch (kind) {
    case ImportKind::kFamilies: return m.fam;
    case ImportKind::kMembers: return m.mbr;
    case ImportKind::kDates: return m.dat;
    case ImportKind::kOrganizations: return m.org;
    case ImportKind::kSkills: return m.skl;
  }
  return m.mbr;
}

// Whatever is not dates or organizations comes out as skills, families and members too, so ask
// only for a kind that holds details.
DetailKind DetailOf(ImportKind k) {
  return k == ImportKind::kDates ? DetailKind::kDate
         : k == ImportKind::kOrganizations ? DetailKind::kOrganization
                                            : DetailKind::kSkill;
}

std::string Trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // Text of blanks alone has no first non-blank, and this test keeps npos from reaching substr.
  // Only the space counts as a blank; tabs stay.
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

namespace {

bool IsDetail(ImportKind k) { return k == ImportKind::kDates || k == ImportKind::kOrganizations || k == ImportKind::kSkills; }

// A name without a colon comes back whole, since npos + 1 wraps to 0.
std::string_view FieldKey(const FieldDecl& f) { return f.name.substr(f.name.find(':') + 1); }

// The number fields that hold dates as YYYYMMDD.
bool IsDate(const FieldDecl& f) {
  return f.name == "MBR:VISIT_DATE" || f.name == "MBR:JOIN_DATE" || f.name == "MBR:LAST_DONATE" ||
         f.name == "MBR:LAST_ATTEND";
}

bool PossibleDate(int64_t y, int64_t mo, int64_t day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays below.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || day < 1) return false;
  // February 2024 gets 28 + 1 = 29 days; 1900 divides by 100 but not by 400 and stays at 28.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return day <= kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

std::string IsoDate(int64_t n) {
  if (n == 0) return "";
  // A number that is no calendar day keeps its plain digits, so the cell shows what the record
  // holds: 20260230 stays 20260230.
  if (!PossibleDate(n / 10000, n / 100 % 100, n % 100)) return std::to_string(n);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(n / 10000),
                static_cast<int>(n / 100 % 100), static_cast<int>(n % 100));
  return buf;
}

std::string ExportValue(const Record& r, const FieldDecl& f) {
  switch (f.type) {
    case FieldType::kString:
    case FieldType::kPattern: return ToUtf8(Clip(r.Text(f.name)));
    case FieldType::kDecimal: return r.Decimal(f.name);
    case FieldType::kReal: {
      double v = r.Real(f.name);
      // A real is written as a date only when it is whole and names a day; the hyphen in IsoDate's
      // answer tells a formatted date from bare digits. 20261220.0 gives 2026-12-20, 20261301.0
      // falls through to the field's own text, and 0 becomes an empty cell.
      if (IsDate(f) && v == static_cast<double>(static_cast<int64_t>(v)) &&
          IsoDate(static_cast<int64_t>(v)).find('-') != std::string::npos)
        return IsoDate(static_cast<int64_t>(v));
      return v == 0 && IsDate(f) ? "" : r.Text(f.name);
    }
    default: return IsDate(f) ? IsoDate(r.Number(f.name)) : std::to_string(r.Number(f.name));
  }
}

// Reads a date as ISO 8601 or YYYYMMDD digits; "" is no date.
Status ParseDate(std::string_view text, int64_t* n) {
  std::string t = Trimmed(text);
  if (t.empty()) {
    *n = 0;
    return Status::OK();
  }
  std::string digits;
  // The hyphens are cut out by position, so 2026-12-20 becomes 20261220. Another shape, such as
  // 2026/12/20, is kept as it is and fails the test for eight digits.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') digits = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
  else digits = t;
  if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return Status(kBadValue, "\"" + t + "\" is not a date (write 2026-12-20)");
  // With exactly eight digits std::stoll can neither throw nor overflow.
  int64_t v = std::stoll(digits);
  if (!PossibleDate(v / 10000, v / 100 % 100, v % 100))
    return Status(kBadValue, "\"" + t + "\" is not a date that exists");
  *n = v;
  return Status::OK();
}

}  // namespace

// Chooses the reader by field: text through FromUtf8, dates through ParseDate, the rest as decimal
// text with an empty cell counting as 0. The record's own setter has the last word, and a refusal
// is recast as the column, a colon and the reason.
Status ImportValue(Record* r, const FieldDecl& f, std::string_view text) {
  Status s;
  if (f.type == FieldType::kString || f.type == FieldType::kPattern) {
    std::string cp;
    s = FromUtf8(text, &cp);
    if (s.ok()) s = r->SetText(f.name, cp);
  } else if (IsDate(f)) {
    int64_t n = 0;
    s = ParseDate(text, &n);
    if (s.ok()) s = f.type == FieldType::kReal ? r->SetReal(f.name, static_cast<double>(n)) : r->SetNumber(f.name, n);
  } else {
    std::string t = Trimmed(text);
    s = r->SetDecimal(f.name, t.empty() ? "0" : t);
  }
  if (s.ok()) return s;
  std::string why = s.text();
  // The value layer names the field itself; say it once, as the column.
  if (why.rfind(std::string(f.name), 0) == 0) why = Trimmed(why.substr(f.name.size()));
  // With the field name cut off, ": too long" would be left; this makes it "too long".
  if (!why.empty() && why[0] == ':') why = Trimmed(why.substr(1));
  return Status(kBadValue, std::string(FieldKey(f)) + ": " + (why.empty() ? "value refused" : why));
}

std::string_view ExportFileName(ImportKind kind) {
  switch (kind) {
    case ImportKind::kFamilies: return "families.csv";
    case ImportKind::kMembers: return "members.csv";
    case ImportKind::kDates: return "dates.csv";
    case ImportKind::kOrganizations: return "organizations.csv";
    case ImportKind::kSkills: return "skills.csv";
  }
  return "";
}

std::vector<std::string> KnownColumns(ImportKind kind) {
  std::vector<std::string> out;
  for (const FieldDecl& f : DeclOf(kind).fields) {
    out.emplace_back(FieldKey(f));
    // DESCRIPTION follows DESC_NO directly because ExportMembership adds its cell at that same
    // place; change both together.
    if (IsDetail(kind) && FieldKey(f) == "DESC_NO") out.emplace_back("DESCRIPTION");
  }
  if (kind == ImportKind::kMembers)
    for (std::string_view c : kFamilyColumns) out.emplace_back(c);
  return out;
}

std::string ColumnKey(std::string_view title) {
  std::string t = Trimmed(title);
  size_t colon = t.find(':');
  // Only a colon among the first five characters ends a prefix, so "MBR:Last name" loses "MBR:"
  // while a later colon stays in the title.
  if (colon != std::string::npos && colon <= 4) t = t.substr(colon + 1);
  std::string out;
  for (char c : Trimmed(t)) {
    if (c == ' ' || c == '-') out += '_';
    else out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// ---------------------------------------------------------------- export

Status ExportMembership(Membership& m, const fs::path& dir) {
  for (ImportKind kind : kAllKinds) {
    DataFile& f = FileOf(m, kind);
    const FileDecl& decl = f.decl();
    std::string text;
    std::vector<std::string> row = KnownColumns(kind);
    // The family's address columns are for importing only. The cells below come from decl.fields,
    // so the header is cut back to as many.
    if (kind == ImportKind::kMembers) row.resize(decl.fields.size());
    AppendCsvRow(row, &text);
    bool detail = IsDetail(kind);
    Status s = f.Set(0);
    while (s.ok() && (s = f.Next()).ok()) {
      row.clear();
      for (const FieldDecl& field : decl.fields) {
        row.push_back(ExportValue(f.record(), field));
        if (detail && FieldKey(field) == "DESC_NO") {
          std::string p(decl.prefix);
          // A description is looked up by record type and number together; DESC_NO alone does not
          // settle it.
          row.push_back(ToUtf8(DescriptionText(m, static_cast<uint8_t>(f.record().Number(p + ":DES_REC_TYPE")),
                                               static_cast<int>(f.record().Number(p + ":DESC_NO")))));
        }
      }
      AppendCsvRow(row, &text);
    }
    // The loop ends only on a status that is not ok: kNoRecord means the file was read to its end,
    // and another code stops the export before this file is saved. Files already written for
    // earlier kinds remain.
    if (s.code() != kNoRecord) return Status(s.code(), f.FileName() + ": " + s.text());
    s = SaveReport(text, dir / ExportFileName(kind), true);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// ---------------------------------------------------------------- import: files

Status ReadHeader(const fs::path& path, std::vector<std::string>* titles) {
  titles->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status(kNoFile, "Cannot read " + path.string());
  CsvReader reader(in);
  std::vector<std::string> fields;
  Status s = reader.Next(&fields);
  if (s.code() == kNoRecord) return Status(kBadValue, path.filename().string() + " is empty: it needs a header row");
  if (!s.ok()) return Status(s.code(), path.filename().string() + ": " + s.text());
  *titles = fields;
  return Status::OK();
}

Status ImportFilesAt(const fs::path& path, std::vector<ImportFile>* files) {
  files->clear();
  // The calls given ec answer false on trouble instead of throwing, so a path that cannot be
  // examined ends as kNoFile.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (ImportKind kind : kAllKinds)
      if (fs::is_regular_file(path / ExportFileName(kind), ec)) files->push_back({path / ExportFileName(kind), kind, {}});
    if (files->empty()) return Status(kNoFile, "No export files (members.csv, ...) are in " + path.string());
    return Status::OK();
  }
  if (!fs::is_regular_file(path, ec)) return Status(kNoFile, "There is no file " + path.string());
  ImportFile file{path, ImportKind::kMembers, {}};
  std::string name = path.filename().string();
  // Lowered before the comparison, so "Dates.CSV" counts as the dates file.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  for (ImportKind kind : kAllKinds)
    if (name == ExportFileName(kind)) file.kind = kind;
  files->push_back(file);
  return Status::OK();
}

}  // namespace kova::roster
