// Importing the membership from CSV files (exchange.h): every row read and
// checked into a plan, then the plan written, or undone when a write fails.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "dictionary/dictionary.h"
#include "roster/exchange.h"
#include "roster/exchange_fields.h"
#include "roster/rules.h"
#include "runtime/core/text.h"
#include "runtime/csv/csv.h"

namespace kova::roster {
namespace d = kova::dictionary;

namespace {

// One record to write: added, or changing the record of the same first key.
struct Planned {
  // The whole record, not only the given columns: for a kept one it starts as a copy of what the
  // file holds, with the row's values laid over it.
  Record record;
  // Settled when the row is read. WriteOne adds when true; when false it must find the record by
  // its first key again before replacing it.
  bool is_new;
};

// A family that the import makes for members without a FAMILY_NO.
struct NewFamily {
  // Without a number until GiveNumbers, which sets it here and then copies the record into
  // families_.
  Record record;
  size_t first;  // index of its first member in the plan
};

// Read turns the rows of one file into plans and notes the rows it refuses; Write stores the plans
// and is meant to run once, after all files are read and none of their rows was refused. A member
// row finds a family of this import only when that family's row was read before it, and a detail
// row finds its member the same way, so the kinds must come families first, then members, then
// details.
class Importer {
 public:
  Importer(Membership& m, ImportResult* result) : m_(m), result_(result) {}

  Status Read(const ImportFile& file);
  Status Write();
  bool refused() const { return !result_->refused.empty(); }

 private:
  struct Row {
    // Read fills the same vector for row after row, so a Row is good only until the next one is
    // read.
    const std::vector<std::string>* fields;
    const std::vector<int>* columns;  // column index -> known column index, -1 left out
    const std::vector<std::string>* known;
    // The value of known column `name`, or nullopt when the file does not give it.
    std::optional<std::string> Get(std::string_view name) const {
      // A row may be shorter than the header. With 5 columns and 3 values, the last two columns
      // count as not given, while an empty cell among the first three gives an empty string.
      // Callers that treat both alike test for each.
      for (size_t i = 0; i < columns->size() && i < fields->size(); ++i)
        if ((*columns)[i] >= 0 && (*known)[static_cast<size_t>((*columns)[i])] == name) return (*fields)[i];
      return std::nullopt;
    }
  };

  void Refuse(const std::string& file, int64_t line, const std::string& why) {
    result_->refused.push_back(file + " line " + std::to_string(line) + ": " + why);
  }
  // Sets every given column of `row` that is a field of `rec`; the first
  // refusal is returned. For a record already kept (`kept`), an empty cell
  // leaves its field as it is.
  Status Apply(const Row& row, Record* rec, bool kept, const std::vector<std::string>& skip = {});
  void FamilyRow(const std::string& file, int64_t line, const Row& row);
  void MemberRow(const std::string& file, int64_t line, const Row& row);
  Status PlaceInFamily(const Row& row, bool is_new, Record* rec, size_t* new_family);
  void ScanFamilies();
  void DetailRow(ImportKind kind, const std::string& file, int64_t line, const Row& row);
  Status DetailKeys(ImportKind kind, const Row& row, Record* rec);
  Status MemberSortName(int64_t member, std::string* sortname);
  bool FamilyKnown(int number);
  Status GiveNumbers();
  std::string FamilyKey(std::string_view last, std::string_view address1, std::string_view zip) const;
  // A record written, with its bytes before (empty for a new one).
  struct Done {
    DataFile* file;
    const Planned* planned;
    std::vector<uint8_t> before;
  };
  // Takes back what `done` wrote after the write that `failed`. Returns
  // `failed` saying nothing was imported, or, when a record cannot be put
  // back, `failed` naming each file and how many records may remain.
  Status Undo(const std::vector<Done>& done, const Status& failed);

  // Lookups go through the record buffers of these files, so a lookup overwrites what an earlier
  // one left there. A record needed later is copied out first.
  Membership& m_;
  ImportResult* result_;
  std::vector<Planned> families_, members_;
  // Indexed by the kind counted from ImportKind::kDates; Write sends 0 to m_.dat, 1 to m_.org and
  // 2 to m_.skl.
  std::vector<Planned> details_[3];
  std::vector<NewFamily> new_families_;
  std::vector<size_t> member_family_;  // for each planned member: index into new_families_ + 1, or 0
  std::unordered_map<int64_t, int64_t> family_line_, member_line_;  // numbers given in the files -> line
  // Holds just the members whose number the files give. One numbered later by GiveNumbers is not
  // here, so a detail row cannot refer to it.
  std::unordered_map<int64_t, size_t> member_index_;                 // member number -> index in members_
  std::set<std::tuple<int, int64_t, int64_t>> detail_keys_;          // (kind, member, desc) seen
  std::unordered_map<std::string, int64_t> family_of_key_;           // kept families by name and address
  std::unordered_map<std::string, size_t> new_family_of_key_;
  bool families_scanned_ = false;
  // GiveNumbers starts above this, so that a number it hands out cannot meet one given in a row.
  int64_t highest_given_member_ = 0;
};

std::string Upper(std::string_view s) {
  std::string out;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 may have.
  for (char c : Trimmed(s)) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Importer::FamilyKey(std::string_view last, std::string_view address1, std::string_view zip) const {
  // The separator keeps the parts from running together: without it "AB" + "C" and "A" + "BC"
  // would be one key. Case and outer blanks do not count, so " Smith" and "SMITH" give the same
  // family.
  return Upper(last) + '\x1f' + Upper(address1) + '\x1f' + Upper(zip);
}

Status Importer::Apply(const Row& row, Record* rec, bool kept, const std::vector<std::string>& skip) {
  // Columns are taken in the file's order. Those before a refused one are already set in `rec`, so
  // a caller must drop the record when this fails, as the row methods do.
  for (size_t i = 0; i < row.columns->size() && i < row.fields->size(); ++i) {
    int k = (*row.columns)[i];
    if (k < 0) continue;
    const std::string& name = (*row.known)[static_cast<size_t>(k)];
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    // Only for a kept record. In a new one the empty cell goes through ImportValue like any other
    // value.
    if (kept && Trimmed((*row.fields)[i]).empty()) continue;
    std::string field = std::string(rec->decl().prefix) + ":" + name;
    int idx = rec->decl().field_index(field);
    // A column may be known for the kind and yet be no field of this record. It is passed over
    // here; PlaceInFamily and DetailKeys read such columns from the row themselves.
    if (idx < 0) continue;
    Status s = ImportValue(rec, rec->decl().fields[static_cast<size_t>(idx)], (*row.fields)[i]);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

bool Importer::FamilyKnown(int number) {
  // A family of this import counts although it is not in the file yet, since Write stores families
  // before members. The buffer of m_.fam is not touched in this case.
  if (family_line_.count(number)) return true;
  m_.fam.record().Clear();
  m_.fam.record().SetNumber("FAM:FAMILY_NO", number);
  // On success the kept family stays in m_.fam.record(), and FamilyRow takes its copy from there.
  return m_.fam.Get("FAM:KEY1").ok();
}

void Importer::FamilyRow(const std::string& file, int64_t line, const Row& row) {
  std::optional<std::string> no_text = row.Get("FAMILY_NO");
  Record rec(d::kFam);
  if (!no_text || Trimmed(*no_text).empty()) return Refuse(file, line, "FAMILY_NO: a family needs its number");
  // Relies on FAMILY_NO being the first field of the declaration, as the number is read back by
  // name just below.
  if (Status s = ImportValue(&rec, d::kFam.fields[0], *no_text); !s.ok()) return Refuse(file, line, s.text());
  int64_t no = rec.Number("FAM:FAMILY_NO");
  if (no < 1) return Refuse(file, line, "FAMILY_NO: the number must be 1 or more");
  // Must come before FamilyKnown, which also answers true for numbers in family_line_. Once
  // repeats are refused here, true can only mean a kept family whose record is in the buffer.
  if (auto it = family_line_.find(no); it != family_line_.end())
    return Refuse(file, line, "family number " + std::to_string(no) + " is also on line " + std::to_string(it->second));
  bool is_new = !FamilyKnown(static_cast<int>(no));
  // Starting from the kept record leaves the fields that the file has no column for as they were.
  if (!is_new) rec = m_.fam.record();
  if (Status s = Apply(row, &rec, !is_new); !s.ok()) return Refuse(file, line, s.text());
  if (Str(rec, "FAM:LAST_NAME").empty()) return Refuse(file, line, "LAST_NAME: the family needs a name");
  // Proposed only when the file has no SORTNAME column at all; a column with an empty cell does
  // not bring a proposal.
  if (is_new && !row.Get("SORTNAME")) rec.SetText("FAM:SORTNAME", ProposeSortName(Str(rec, "FAM:LAST_NAME")));
  // Noted only once the row has passed every check. A refused row's number stays unknown, so
  // members that name it are refused too unless such a family is kept.
  family_line_[no] = line;
  families_.push_back({rec, is_new});
  (is_new ? result_->families_added : result_->families_changed)++;
}

// The member's family: given by number, or found or made from the name
// and address. `*new_family` is the planned new family's index + 1, or 0.
// kBadValue, saying why, when the row cannot be placed.
Status Importer::PlaceInFamily(const Row& row, bool is_new, Record* rec, size_t* new_family) {
  // There are three ways through: a number in the row must name a known family; a kept member
  // without one stays where it is; otherwise the family is looked up by last name, first address
  // line and zip code, and made when none fits.
  std::optional<std::string> family_text = row.Get("FAMILY_NO");
  if (family_text && !Trimmed(*family_text).empty()) {
    // Apply has already put the row's FAMILY_NO into the record, so the number is read from there.
    int64_t family = rec->Number("MBR:FAMILY_NO");
    if (family < 1 || !FamilyKnown(static_cast<int>(family)))
      return Status(kBadValue, "FAMILY_NO: there is no family number " + std::to_string(family));
    return Status::OK();
  }
  // Leaving the number out does not move a kept member, even when the row gives a different
  // address. One whose number is 0 goes on to be placed like a new member.
  if (!is_new && rec->Number("MBR:FAMILY_NO") != 0) return Status::OK();
  Record fam(d::kFam);
  for (std::string_view c : kFamilyColumns)
    if (auto v = row.Get(c)) {
      // The address cells belong to the family, so they are checked and converted by the family
      // file's own fields before the key is made from them.
      Status s = ImportValue(&fam, d::kFam.fields[static_cast<size_t>(d::kFam.field_index("FAM:" + std::string(c)))], *v);
      if (!s.ok()) return s;
    }
  std::string last = Str(*rec, "MBR:LAST_NAME");
  if (last.empty())
    return Status(kBadValue, "LAST_NAME: a member without a FAMILY_NO needs a last name to find the family");
  std::string key = FamilyKey(last, Str(fam, "FAM:ADDRESS1"), Str(fam, "FAM:ZIP_CODE"));
  ScanFamilies();
  // Kept families come before those made in this import. Families from the import's own family
  // rows are not searched by name; members reach those by number.
  if (auto it = family_of_key_.find(key); it != family_of_key_.end()) {
    rec->SetNumber("MBR:FAMILY_NO", it->second);
  } else if (auto jt = new_family_of_key_.find(key); jt != new_family_of_key_.end()) {
    *new_family = jt->second + 1;
  } else {
    fam.SetText("FAM:LAST_NAME", last);
    fam.SetText("FAM:SORTNAME", ProposeSortName(last));
    // The member is not in the plan yet, so the present size is the index it will get. MemberRow
    // refuses nothing after this point, so no family is left behind without its first member.
    new_families_.push_back({fam, members_.size()});
    // The map holds the index, the caller gets index + 1. For the first new family that is 0 here
    // and 1 in `*new_family`, because 0 there means none.
    new_family_of_key_[key] = new_families_.size() - 1;
    *new_family = new_families_.size();
  }
  return Status::OK();
}

// The kept families by name and address, read once.
void Importer::ScanFamilies() {
  if (families_scanned_) return;
  // Done at the first member that needs it, so an import whose members all have family numbers
  // never reads the file through. When two families share a key, emplace keeps the first one met.
  for (Status s = m_.fam.Set("FAM:KEY1"); s.ok() && m_.fam.Next().ok();) {
    const Record& f = m_.fam.record();
    family_of_key_.emplace(FamilyKey(Str(f, "FAM:LAST_NAME"), Str(f, "FAM:ADDRESS1"), Str(f, "FAM:ZIP_CODE")),
                           f.Number("FAM:FAMILY_NO"));
  }
  families_scanned_ = true;
}

void Importer::MemberRow(const std::string& file, int64_t line, const Row& row) {
  Record rec(d::kMbr);
  bool is_new = true;
  // Stays 0 when the row gives no number; GiveNumbers then assigns one.
  int64_t no = 0;
  std::optional<std::string> no_text = row.Get("MEMBER_NO");
  if (no_text && !Trimmed(*no_text).empty()) {
    if (Status s = ImportValue(&rec, d::kMbr.fields[0], *no_text); !s.ok()) return Refuse(file, line, s.text());
    no = rec.Number("MBR:MEMBER_NO");
    if (no < 1) return Refuse(file, line, "MEMBER_NO: the number must be 1 or more");
    if (auto it = member_line_.find(no); it != member_line_.end())
      return Refuse(file, line, "member number " + std::to_string(no) + " is also on line " + std::to_string(it->second));
    m_.mbr.record().Clear();
    m_.mbr.record().SetNumber("MBR:MEMBER_NO", no);
    // A given number that is not on file is no error: the member is added under that very number.
    if (m_.mbr.Get("MBR:CHMKEY1").ok()) {
      rec = m_.mbr.record();
      is_new = false;
    }
  }
  if (Status s = Apply(row, &rec, !is_new); !s.ok()) return Refuse(file, line, s.text());
  // Either name is enough here, but PlaceInFamily asks for a last name when it has to find the
  // family by it.
  if (Str(rec, "MBR:LAST_NAME").empty() && Str(rec, "MBR:FIRST_NAME").empty())
    return Refuse(file, line, "LAST_NAME, FIRST_NAME: the member needs a name");

  size_t new_family = 0;
  if (Status s = PlaceInFamily(row, is_new, &rec, &new_family); !s.ok()) return Refuse(file, line, s.text());
  if (no != 0) {
    member_line_[no] = line;
    // The index the record is about to get, so this has to come before the push_back.
    member_index_[no] = members_.size();
    highest_given_member_ = std::max(highest_given_member_, no);
  }
  // Pushed together with the entry in member_family_; GiveNumbers pairs the two by index.
  members_.push_back({rec, is_new});
  member_family_.push_back(new_family);
  (is_new ? result_->members_added : result_->members_changed)++;
}

// A detail's MEMBER_NO and DESC_NO from the row into `*rec`; a DESC_NO not
// given is found by its DESCRIPTION. kBadValue, saying why, when one is
// missing or refused.
Status Importer::DetailKeys(ImportKind kind, const Row& row, Record* rec) {
  const DetailKind dk = DetailOf(kind);
  const FileDecl& decl = DeclOf(kind);
  const std::string p(decl.prefix);
  for (std::string_view key : {"MEMBER_NO", "DESC_NO"}) {
    auto v = row.Get(key);
    if (!v || Trimmed(*v).empty()) {
      auto desc = row.Get("DESCRIPTION");
      if (key == "DESC_NO" && desc && !Trimmed(*desc).empty()) {
        std::string cp;
        // The kept descriptions are not in UTF-8, so the cell is converted before the two are
        // compared.
        FromUtf8(*desc, &cp);
        int found = 0;
        // The loop runs to the end, so of several descriptions with the same text the last one
        // listed is taken. Case and outer blanks are ignored.
        for (const Description& dsc : Descriptions(m_, DetailType(dk)))
          if (Upper(dsc.text) == Upper(cp)) found = dsc.number;
        // No description number is 0 here; it stands for nothing found.
        if (found == 0)
          return Status(kBadValue, "DESCRIPTION: there is no " + std::string(DetailNoun(dk)) + " \"" + Trimmed(*desc) + "\"");
        rec->SetNumber(p + ":DESC_NO", found);
        continue;
      }
      return Status(kBadValue, std::string(key) + ": a " + std::string(DetailNoun(dk)) + " needs it");
    }
    Status s = ImportValue(rec, decl.fields[static_cast<size_t>(decl.field_index(p + ":" + std::string(key)))], *v);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// The name a detail of `member` sorts by: of the member in this import, or
// else of the one kept. kBadValue when there is no such member.
Status Importer::MemberSortName(int64_t member, std::string* sortname) {
  // The import comes before the file because its row may change the name of a kept member, and the
  // detail should sort by the new one.
  if (auto it = member_index_.find(member); it != member_index_.end()) {
    const Record& r = members_[it->second].record;
    *sortname = Fit(Str(r, "MBR:LAST_NAME") + " " + Str(r, "MBR:FIRST_NAME"), 15);
    return Status::OK();
  }
  m_.mbr.record().Clear();
  m_.mbr.record().SetNumber("MBR:MEMBER_NO", member);
  if (!m_.mbr.Get("MBR:CHMKEY1").ok())
    return Status(kBadValue, "MEMBER_NO: there is no member number " + std::to_string(member));
  *sortname = Fit(Str(m_.mbr.record(), "MBR:LAST_NAME") + " " + Str(m_.mbr.record(), "MBR:FIRST_NAME"), 15);
  return Status::OK();
}

void Importer::DetailRow(ImportKind kind, const std::string& file, int64_t line, const Row& row) {
  DetailKind dk = DetailOf(kind);
  const FileDecl& decl = DeclOf(kind);
  std::string p(decl.prefix);
  Record rec(decl);
  if (Status s = DetailKeys(kind, row, &rec); !s.ok()) return Refuse(file, line, s.text());
  int64_t member = rec.Number(p + ":MEMBER_NO"), desc = rec.Number(p + ":DESC_NO");
  // The type follows from the kind of file. A cell that gives it may only confirm it, and a blank
  // one is accepted.
  if (auto t = row.Get("DES_REC_TYPE"); t && !Trimmed(*t).empty() && Trimmed(*t) != std::to_string(DetailType(dk)))
    return Refuse(file, line, "DES_REC_TYPE: a " + std::string(DetailNoun(dk)) + " has the type " + std::to_string(DetailType(dk)));
  // Set by hand, since Apply below skips the column, and set before the record is looked up by its
  // first key.
  rec.SetNumber(p + ":DES_REC_TYPE", DetailType(dk));
  std::string sortname;
  if (Status s = MemberSortName(member, &sortname); !s.ok()) return Refuse(file, line, s.text());
  m_.des.record().Clear();
  m_.des.record().SetNumber("DES:REC_TYPE", DetailType(dk));
  m_.des.record().SetNumber("DES:DESC_NO", desc);
  if (!m_.des.Get("DES:DESKEY1").ok())
    return Refuse(file, line, "DESC_NO: there is no " + std::string(DetailNoun(dk)) + " description number " + std::to_string(desc));
  auto key = std::make_tuple(static_cast<int>(kind), member, desc);
  // Two rows for one detail would both be planned as new or both as changes of the same record, so
  // the second is refused.
  if (detail_keys_.count(key))
    return Refuse(file, line, "member " + std::to_string(member) + " has this " + std::string(DetailNoun(dk)) + " on an earlier line too");
  // A detail kept already is changed.
  DataFile& f = FileOf(m_, kind);
  // Get(0) searches by the first key of whatever is in the file's buffer, so the record with its
  // key fields goes in first.
  std::copy(rec.bytes().begin(), rec.bytes().end(), f.bytes().begin());
  bool is_new = !f.Get(0).ok();
  if (!is_new) rec = f.record();
  // The key fields are already set and checked. Applying them again could let an empty DESC_NO
  // cell replace the number found from DESCRIPTION.
  if (Status s = Apply(row, &rec, !is_new, {"MEMBER_NO", "DESC_NO", "DES_REC_TYPE"}); !s.ok()) return Refuse(file, line, s.text());
  if (dk == DetailKind::kDate) {
    // February has 29 because the date carries no year: 2/29 passes and 4/31 is refused. The month
    // is tested first, so a month of 0 or 13 never indexes the table.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t mm = rec.Number("DAT:MM"), dd = rec.Number("DAT:DD");
    if (mm < 1 || mm > 12 || dd < 1 || dd > kDays[mm - 1])
      return Refuse(file, line, "MM, DD: there is no day " + std::to_string(mm) + "/" + std::to_string(dd) + " in the year");
  }
  // Without the column the member's name is used, for a changed record as well as for a new one.
  if (dk == DetailKind::kOrganization && !row.Get("NAMESORT"))
    rec.SetText("ORG:NAMESORT", sortname);
  detail_keys_.insert(key);
  details_[static_cast<int>(kind) - static_cast<int>(ImportKind::kDates)].push_back({rec, is_new});
  (is_new ? result_->details_added : result_->details_changed)++;
}

// For each of the header's `titles`, the index in `known` of the column it
// stands for (through the file's mapping), or -1 for one left out.
// kBadArgument when two titles stand for one column or a title is no column.
Status MapColumns(const ImportFile& file, const std::vector<std::string>& titles,
                  const std::vector<std::string>& known, std::vector<int>* columns) {
  const std::string name = file.path.filename().string();
  std::vector<std::string> unknown;
  std::set<int> used;
  for (const std::string& title : titles) {
    std::string key = ColumnKey(title);
    auto mapped = file.mapping.find(key);
    std::string target = mapped != file.mapping.end() ? mapped->second : key;
    // An empty target leaves the column out, which is how a mapping drops one. The -1 still has to
    // be pushed, as `columns` must match the header position by position.
    if (target.empty()) {
      columns->push_back(-1);
      continue;
    }
    auto it = std::find(known.begin(), known.end(), ColumnKey(target));
    if (it == known.end()) {
      // Collected rather than returned at once, so that one message names all the unknown columns.
      unknown.push_back(title);
      columns->push_back(-1);
      continue;
    }
    int k = static_cast<int>(it - known.begin());
    // Columns left out are not in `used`, so there may be several of them.
    if (!used.insert(k).second)
      return Status(kBadArgument, name + ": two columns are " + *it + "; leave one of them out");
    columns->push_back(k);
  }
  if (unknown.empty()) return Status::OK();
  std::string list;
  for (const std::string& u : unknown) list += (list.empty() ? "\"" : ", \"") + u + "\"";
  return Status(kBadArgument, name + ": the columns " + list +
                                  " are not fields of the suite: pair them with fields on the import screen, or name them as an export does");
}

// Trouble with the file or its header is returned and ends the import; trouble with a row is noted
// by Refuse and reading goes on, so the user sees all refused rows at once.
Status Importer::Read(const ImportFile& file) {
  std::string name = file.path.filename().string();
  std::ifstream in(file.path, std::ios::binary);
  if (!in) return Status(kNoFile, "Cannot read " + file.path.string());
  CsvReader reader(in);
  std::vector<std::string> fields;
  Status s = reader.Next(&fields);
  if (s.code() == kNoRecord) return Status(kBadValue, name + " is empty: it needs a header row");
  if (!s.ok()) return Status(kBadValue, name + ": " + s.text());
  std::vector<std::string> known = KnownColumns(file.kind);
  std::vector<int> columns;
  if (!(s = MapColumns(file, fields, known, &columns)).ok()) return s;
  for (;;) {
    s = reader.Next(&fields);
    if (s.code() == kNoRecord) break;
    if (!s.ok()) {
      // The reader's text begins "Line N:".
      std::string why = s.text();
      size_t colon = why.find(':');
      // The reader's own prefix is cut off because Refuse puts the file name and line in front.
      Refuse(name, reader.line(), colon == std::string::npos ? why : Trimmed(why.substr(colon + 1)));
      continue;
    }
    // Blank rows are skipped without a word, including those made of nothing but commas.
    if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return Trimmed(f).empty(); })) continue;
    // Surplus cells matter only when they hold something. With 5 columns, a row of 7 values passes
    // if the last two are blank and is refused otherwise.
    if (fields.size() > columns.size()) {
      bool extra = false;
      for (size_t i = columns.size(); i < fields.size(); ++i) extra |= !Trimmed(fields[i]).empty();
      if (extra) {
        Refuse(name, reader.line(), std::to_string(fields.size()) + " values for " + std::to_string(columns.size()) + " columns");
        continue;
      }
    }
    Row row{&fields, &columns, &known};
    switch (file.kind) {
      case ImportKind::kFamilies: FamilyRow(name, reader.line(), row); break;
      case ImportKind::kMembers: MemberRow(name, reader.line(), row); break;
      default: DetailRow(file.kind, name, reader.line(), row); break;
    }
  }
  return Status::OK();
}

// Numbers for the new families and for the new members that have none.
// kNoSpace when there are not enough free.
Status Importer::GiveNumbers() {
  int family_no = 0;
  if (!new_families_.empty()) {
    if (Status s = NextFamilyNo(m_, &family_no); !s.ok()) return s;
    // Families added by number in this import are not on file yet, so the start must clear them
    // too. If the next number is 120 and a row gives 200, numbering starts at 201.
    for (const Planned& p : families_) family_no = std::max<int>(family_no, static_cast<int>(p.record.Number("FAM:FAMILY_NO")) + 1);
    // Checks the last number to be given, not the first: starting at 32766, two new families end
    // at 32767 and fit, while three do not. The sum is made in 64 bits.
    if (family_no + static_cast<int64_t>(new_families_.size()) - 1 > std::numeric_limits<int16_t>::max())
      return Status(kNoSpace, "The import needs more family numbers than are free");
  }
  for (NewFamily& f : new_families_) {
    // The number is set in new_families_ itself, not just in the copy, because the member loop
    // below reads it from there.
    f.record.SetNumber("FAM:FAMILY_NO", family_no++);
    families_.push_back({f.record, true});
    result_->families_added++;
  }
  int32_t next_member = 0;
  if (Status s = NextMemberNo(m_, &next_member); !s.ok()) return s;
  // Starts above both the kept members and the numbers given in the files. It is 64 bits wide so
  // that it can pass the 32-bit limit and be caught below.
  int64_t next = std::max<int64_t>(next_member, highest_given_member_ + 1);
  for (size_t i = 0; i < members_.size(); ++i) {
    Record& r = members_[i].record;
    if (r.Number("MBR:MEMBER_NO") == 0) {
      if (next > std::numeric_limits<int32_t>::max()) return Status(kNoSpace, "No member number is free");
      r.SetNumber("MBR:MEMBER_NO", next++);
    }
    // Takes off the 1 that PlaceInFamily added to the index; 0 means the member already has its
    // family number.
    if (member_family_[i]) r.SetNumber("MBR:FAMILY_NO", new_families_[member_family_[i] - 1].record.Number("FAM:FAMILY_NO"));
  }
  return Status::OK();
}

// Adds `p`, or puts it over the record of its first key, keeping that
// record's bytes in `*before`. The file's error.
Status WriteOne(DataFile& f, const Planned& p, std::vector<uint8_t>* before) {
  // The buffer is filled twice for a changed record: first so that Get(0) can find it by key, then
  // again because Get has read the kept bytes over it.
  std::copy(p.record.bytes().begin(), p.record.bytes().end(), f.bytes().begin());
  if (p.is_new) return f.Add();
  Status s = f.Get(0);
  if (!s.ok()) return s;
  // Has to be taken between the read and the second copy, the one moment the old bytes are in the
  // buffer.
  before->assign(f.bytes().begin(), f.bytes().end());
  std::copy(p.record.bytes().begin(), p.record.bytes().end(), f.bytes().begin());
  return f.Put();
}

Status Importer::Write() {
  if (Status s = GiveNumbers(); !s.ok()) return s;
  struct Step {
    DataFile* file;
    std::vector<Planned>* plan;
  };
  // Families first, then members, then details, so that a record is written after the one it
  // refers to. Undo goes through the same order backwards.
  std::vector<Step> steps{{&m_.fam, &families_}, {&m_.mbr, &members_}, {&m_.dat, &details_[0]},
                          {&m_.org, &details_[1]}, {&m_.skl, &details_[2]}};
  // What was written, so that a failure part way can be undone.
  std::vector<Done> done;
  Status failed;
  for (const Step& step : steps) {
    DataFile& f = *step.file;
    for (const Planned& p : *step.plan) {
      std::vector<uint8_t> before;
      if (Status s = WriteOne(f, p, &before); !s.ok()) {
        failed = Status(s.code(), f.FileName() + ": " + s.text());
        break;
      }
      // Keeps a pointer into the plan, which is sound because the plan vectors no longer grow once
      // GiveNumbers has returned.
      done.push_back({&f, &p, std::move(before)});
    }
    if (!failed.ok()) break;
  }
  if (failed.ok()) return failed;
  // The counts were made while the rows were read, so they are cleared when the import does not go
  // through.
  result_->families_added = result_->families_changed = result_->members_added = 0;
  result_->members_changed = result_->details_added = result_->details_changed = 0;
  return Undo(done, failed);
}

Status Importer::Undo(const std::vector<Done>& done, const Status& failed) {
  // Newest first: details before their members, members before families.
  std::vector<std::pair<std::string, int>> left;  // file, records not put back
  Status why;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    DataFile& f = *it->file;
    // The record is found by the first key of what was written, which is the same in the old and
    // the new bytes.
    std::copy(it->planned->record.bytes().begin(), it->planned->record.bytes().end(), f.bytes().begin());
    Status s = f.Get(0);
    // Empty `before` marks a record the import added, so taking it back means deleting it.
    if (s.ok() && it->before.empty()) s = f.Delete();
    else if (s.ok()) {
      std::copy(it->before.begin(), it->before.end(), f.bytes().begin());
      s = f.Put();
    }
    if (s.ok()) continue;
    // A failure does not end the loop; the remaining records are still put back, and the first
    // reason is the one reported.
    if (why.ok()) why = Status(s.code(), f.FileName() + ": " + s.text());
    // `done` holds the files one after another, so records of one file are neighbours and
    // comparing with the last entry is enough.
    if (left.empty() || left.back().first != f.FileName()) left.emplace_back(f.FileName(), 0);
    left.back().second++;
  }
  std::string first = failed.text();  // a sentence of the engine's may end in a full stop
  if (!first.empty() && first.back() == '.') first.pop_back();
  if (why.ok()) return Status(failed.code(), first + "; nothing was imported");
  std::string counts, names;
  for (size_t i = 0; i < left.size(); ++i) {
    // Makes a list such as "2 records in A, 1 record in B and 3 records in C".
    const char* sep = i == 0 ? "" : i + 1 == left.size() ? " and " : ", ";
    counts += sep + std::to_string(left[i].second) + (left[i].second == 1 ? " record in " : " records in ") + left[i].first;
    names += sep + left[i].first;
  }
  std::string undo = why.text();
  if (!undo.empty() && undo.back() == '.') undo.pop_back();
  return Status(failed.code(), first + "; the import could not be undone (" + undo + "): " + counts +
                                   " may remain as the import wrote them. Correct the cause, run kovafile check on " +
                                   names + ", and look those records over before importing again");
}

}  // namespace

std::string ImportResult::Summary() const {
  auto part = [](int64_t added, int64_t changed, const char* what) {
    // The full line reads like "2 families added, 0 changed; 5 members added, 1 changed; 0 details
    // added, 0 changed".
    return std::to_string(added) + " " + what + " added, " + std::to_string(changed) + " changed";
  };
  return part(families_added, families_changed, "families") + "; " + part(members_added, members_changed, "members") +
         "; " + part(details_added, details_changed, "details");
}

Status ImportMembership(Membership& m, const std::vector<ImportFile>& files, ImportResult* result) {
  *result = ImportResult();
  Importer importer(m, result);
  // The files are read by kind, whatever order the caller lists them in, because later kinds look
  // up what earlier ones planned.
  for (ImportKind kind : kAllKinds)
    for (const ImportFile& f : files)
      if (f.kind == kind)
        if (Status s = importer.Read(f); !s.ok()) {
          *result = ImportResult();
          return s;
        }
  if (importer.refused()) {
    ImportResult only;
    // Only the refusals are kept. The counts of the accepted rows go, since none of those is
    // written.
    only.refused = std::move(result->refused);
    *result = std::move(only);
    return Status(kBadValue, std::to_string(result->refused.size()) +
                                 (result->refused.size() == 1 ? " row was" : " rows were") +
                                 " refused; nothing was imported");
  }
  return importer.Write();
}

}  // namespace kova::roster
