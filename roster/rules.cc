/*
 * Keeps families, members and member details consistent when they are numbered, stored, changed or
 * deleted. A store procedure checks the record it is given, reads the stored one through its key,
 * lays the new bytes over the file's buffer and then calls Add or Put. The buffers and current
 * records in Membership are shared state: a helper that reads a file replaces its buffer, so
 * values needed later are copied out first, and a record is read again before it is rewritten.
 * Lists of details and members are returned as copies, which lets a caller change the same file
 * while going through them. Deletes look for records that still name the target before choosing
 * between removing it and marking it purged.
 */
#include "roster/rules.h"

#include <cctype>
#include <limits>

#include "dictionary/dictionary.h"
#include "suite/codes.h"
#include "runtime/core/text.h"

namespace kova::roster {

using suite::kDatesType;
using suite::kOrganizationsType;
using suite::kPurged;
using suite::kSkillsType;
namespace d = kova::dictionary;

namespace {

// Leaves the family found in the fam buffer as the current record, which the later Put or Delete
// acts on. Anything the buffer held before is lost, even when the family is not found.
Status GetFamily(Membership& m, int number) {
  m.fam.record().Clear();
  m.fam.record().SetNumber("FAM:FAMILY_NO", number);
  return m.fam.Get("FAM:KEY1");
}

// The same contract as GetFamily, for members: after kOk the mbr buffer holds the member and Put
// or Delete may follow.
Status GetMember(Membership& m, int32_t number) {
  m.mbr.record().Clear();
  m.mbr.record().SetNumber("MBR:MEMBER_NO", number);
  return m.mbr.Get("MBR:CHMKEY1");
}

// Builds a qualified name from the prefix in the kind's declaration, so one procedure serves all
// three detail files. For an organization, "DESC_NO" becomes "ORG:DESC_NO". Key names are formed
// the same way.
std::string Field(DetailKind kind, std::string_view name) {
  std::string f(DetailDecl(kind).prefix);
  return f + ":" + std::string(name);
}

// An error of a file operation, with the file's name in front.
Status FileError(const DataFile& f, const Status& s) {
  return Status(s.code(), f.FileName() + ": " + s.text());
}

}  // namespace

// ---------------------------------------------------------------- families

Status NextFamilyNo(Membership& m, int* number) {
  constexpr int kHighest = std::numeric_limits<int16_t>::max();
  // Previous straight after Set on the key reads from the top end, so a single read gives the
  // highest number without a scan.
  m.fam.Set("FAM:KEY1");
  Status s = m.fam.Previous();
  if (s.code() == kNoRecord) {
    *number = 1;
    return Status::OK();
  }
  if (!s.ok()) return FileError(m.fam, s);
  int64_t highest = m.fam.record().Number("FAM:FAMILY_NO");
  // Numbers of 0 or below do not count as used, so numbering starts at 1 even if such records
  // exist.
  if (highest < 1) {
    *number = 1;
    return Status::OK();
  }
  if (highest < kHighest) {
    *number = static_cast<int>(highest + 1);
    return Status::OK();
  }
  // The top is taken: the first gap from 1 in number order.
  m.fam.record().Clear();
  m.fam.record().SetNumber("FAM:FAMILY_NO", 1);
  m.fam.SetFromBuffer("FAM:KEY1");
  // `expect` is the lowest number not yet seen. With families 1, 2, 4 and 32767 it goes 1, 2, 3;
  // then 4 is greater than 3, the loop stops and 3 is offered.
  int expect = 1;
  while (m.fam.Next().ok()) {
    int64_t n = m.fam.record().Number("FAM:FAMILY_NO");
    if (n > expect) break;
    expect = static_cast<int>(n) + 1;
    // `expect` reaches 32768 only when the records read run from 1 to 32767 without a gap.
    if (expect > kHighest) return Status(kNoSpace, "Every family number is in use");
  }
  *number = expect;
  return Status::OK();
}

// Drops blanks and punctuation before counting, so the 12 places go to significant characters:
// "St. John-Smythe Jr" gives "STJOHNSMYTHE".
std::string ProposeSortName(std::string_view family_name) {
  std::string out;
  for (char c : family_name) {
    // The character functions are undefined for negative values other than EOF, and a plain char
    // above 127 may be negative.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out += static_cast<char>(std::toupper(u));
    else if (u >= 0x80) out += c;  // letters of the code page's upper half
    if (out.size() == 12) break;
  }
  return out;
}

// On kOk the family is also left in the fam buffer. SaveMember relies on this when it looks at the
// purge mark without reading again.
Status FamilyExists(Membership& m, int number) {
  Status s = GetFamily(m, number);
  if (s.code() == kNoRecord)
    return Status(kNoRecord, "There is no family number " + std::to_string(number) +
                                 ": choose the family from the list");
  return s.ok() ? s : FileError(m.fam, s);
}

// A new family is checked for a clash by Add itself, through kDuplicate, so no separate lookup is
// made first. `as_read` plays no part for a new family.
Status SaveFamily(Membership& m, const Record& family, bool is_new, const Record* as_read) {
  int64_t number = family.Number("FAM:FAMILY_NO");
  if (number < 1) return Status(kBadValue, "The family number must be 1 or more");
  if (Str(family, "FAM:LAST_NAME").empty())
    return Status(kBadValue, "The family needs a name");
  if (is_new) {
    std::copy(family.bytes().begin(), family.bytes().end(), m.fam.bytes().begin());
    Status s = m.fam.Add();
    if (s.code() == kDuplicate)
      return Status(kDuplicate, "Family number " + std::to_string(number) +
                                    " is already in use: take the number offered");
    return s.ok() ? s : FileError(m.fam, s);
  }
  // The stored family must be read before the new bytes are copied in: Put rewrites the current
  // record, and the comparison below needs the stored values.
  Status s = GetFamily(m, static_cast<int>(number));
  if (!s.ok()) return s.code() == kNoRecord ? Status(kNoRecord, "The family is no longer there") : FileError(m.fam, s);
  // The whole record is compared, so a change to any field since the form opened refuses the save.
  // Without `as_read` the new values overwrite whatever is there.
  if (as_read && !(m.fam.record() == *as_read))
    return Status(kChanged, "Another user changed this family since you opened it: leave it and open it again");
  // This comes after the comparison because it destroys the stored values in the buffer.
  std::copy(family.bytes().begin(), family.bytes().end(), m.fam.bytes().begin());
  s = m.fam.Put();
  return s.ok() ? s : FileError(m.fam, s);
}

// ---------------------------------------------------------------- members

Status NextMemberNo(Membership& m, int32_t* number) {
  // The last record in key order carries the highest number, as in NextFamilyNo, but gaps are not
  // searched for when the top is reached.
  m.mbr.Set("MBR:CHMKEY1");
  Status s = m.mbr.Previous();
  if (s.code() == kNoRecord) {
    *number = 1;
    return Status::OK();
  }
  if (!s.ok()) return FileError(m.mbr, s);
  int64_t highest = m.mbr.record().Number("MBR:MEMBER_NO");
  // Tested before adding 1, since the sum would not fit in an int32_t.
  if (highest >= std::numeric_limits<int32_t>::max())
    return Status(kNoSpace, "No member number above the highest is free");
  *number = highest < 1 ? 1 : static_cast<int32_t>(highest + 1);
  return Status::OK();
}

// Separators are added only for the parts present: "Smith", "Ann" and "J" give "Smith, Ann J.",
// while a blank last name gives "Ann J." with no leading comma.
std::string MemberName(const Record& member) {
  std::string last = Str(member, "MBR:LAST_NAME"), first = Str(member, "MBR:FIRST_NAME");
  std::string middle = Str(member, "MBR:MIDDLE_INIT");
  std::string out = last;
  if (!first.empty()) out += (out.empty() ? "" : ", ") + first;
  if (!middle.empty()) out += " " + middle + ".";
  return out;
}

namespace {

// The amounts the Donations module keeps in the member record: from
// MBR:CONT_1 to the end of MBR:LY_CONT_4, and the two dates at the end.
void KeepPostedValues(const Record& stored, Record* changed) {
  const FileDecl& decl = stored.decl();
  auto copy_field = [&](std::string_view name) {
    // The index is used directly, so each name in the list below must be a field of the member
    // declaration.
    const FieldDecl& f = decl.fields[static_cast<size_t>(decl.field_index(name))];
    auto from = stored.FieldBytes(f);
    std::copy(from.begin(), from.end(), changed->bytes().begin() + f.offset);
  };
  for (std::string_view name : {"MBR:CONT_1", "MBR:CONT_2", "MBR:CONT_3", "MBR:CONT_4",
                                "MBR:CONT_QTD", "MBR:CONT_YTD", "MBR:LY_CONT_1", "MBR:LY_CONT_2",
                                "MBR:LY_CONT_3", "MBR:LY_CONT_4", "MBR:LAST_DONATE",
                                "MBR:LAST_ATTEND"})
    copy_field(name);
}

// Gives the value kept in ORG:NAMESORT. SaveMember also compares two of these to detect a rename,
// so the stored form and the compared form stay the same.
std::string OrgSortName(const Record& member) {
  return Fit(Str(member, "MBR:LAST_NAME") + " " + Str(member, "MBR:FIRST_NAME"), 15);
}

// Writes the member's sort name into each of its organizations.
Status RenameInOrganizations(Membership& m, int32_t member_no, const std::string& sortname) {
  // DetailsOf returns copies, so the Get and Put on the same file below do not disturb the loop.
  for (Record r : DetailsOf(m, DetailKind::kOrganization, member_no)) {
    // All parts of ORG:KEY are set again before Get, because the buffer still holds whatever the
    // walk or the previous Put left in it.
    m.org.record().SetNumber("ORG:MEMBER_NO", member_no);
    m.org.record().SetNumber("ORG:DES_REC_TYPE", kOrganizationsType);
    m.org.record().SetNumber("ORG:DESC_NO", r.Number("ORG:DESC_NO"));
    Status s = m.org.Get("ORG:KEY");
    if (!s.ok()) return FileError(m.org, s);
    m.org.record().SetText("ORG:NAMESORT", sortname);
    s = m.org.Put();
    if (!s.ok()) return FileError(m.org, s);
  }
  return Status::OK();
}

}  // namespace

// Checks come first, then the family's purge mark, then the member, and last the organizations,
// which copy their sort name from the member. A change needs the stored member in the buffer for
// three things: the posted amounts, the comparison with `as_read` and the old name.
Status SaveMember(Membership& m, const Record& member, bool is_new, const Record* as_read) {
  int64_t number = member.Number("MBR:MEMBER_NO");
  if (number < 1) return Status(kBadValue, "The member number must be 1 or more");
  if (Str(member, "MBR:LAST_NAME").empty() && Str(member, "MBR:FIRST_NAME").empty())
    return Status(kBadValue, "The member needs a name");
  Status s = FamilyExists(m, static_cast<int>(member.Number("MBR:FAMILY_NO")));
  if (!s.ok()) return s;
  // A member in the membership brings a family marked removed back with it.
  if (Str(member, "MBR:PURGE").empty() && Str(m.fam.record(), "FAM:PURGE") == std::string(1, kPurged)) {
    m.fam.record().SetText("FAM:PURGE", "");
    if (!(s = m.fam.Put()).ok()) return FileError(m.fam, s);
  }
  int32_t no = static_cast<int32_t>(number);
  if (is_new) {
    // A new member has no stored record to take posted values from, so its bytes are stored as
    // given.
    std::copy(member.bytes().begin(), member.bytes().end(), m.mbr.bytes().begin());
    s = m.mbr.Add();
    if (s.code() == kDuplicate)
      return Status(kDuplicate, "Member number " + std::to_string(no) +
                                    " is already in use: take the number offered");
    return s.ok() ? s : FileError(m.mbr, s);
  }
  s = GetMember(m, no);
  if (s.code() == kNoRecord) return Status(kNoRecord, "The member is no longer there");
  if (!s.ok()) return FileError(m.mbr, s);
  if (as_read) {
    // The posted fields are made equal on both sides before comparing. If the form read 10 in
    // MBR:CONT_1 and the file now has 25, both sides hold 25 and the posting does not count as
    // another user's change; a different first name still does.
    Record read = *as_read;
    KeepPostedValues(m.mbr.record(), &read);
    if (!(read == m.mbr.record()))
      return Status(kChanged, "Another user changed this member since you opened it: leave it and open it again");
  }
  Record changed = member;
  // Whatever the form holds in the posted fields is replaced by the file's current values, so an
  // old form cannot undo a posting.
  KeepPostedValues(m.mbr.record(), &changed);
  // Must be worked out before the copy below, while the buffer still holds the old name.
  bool renamed = OrgSortName(m.mbr.record()) != OrgSortName(changed);
  std::copy(changed.bytes().begin(), changed.bytes().end(), m.mbr.bytes().begin());
  s = m.mbr.Put();
  if (!s.ok()) return FileError(m.mbr, s);
  // The organizations are touched only after the member has been stored, and only if their sort
  // name differs, which spares reading them on an ordinary change.
  return renamed ? RenameInOrganizations(m, no, OrgSortName(changed)) : s;
}

// ---------------------------------------------------------------- details

const FileDecl& DetailDecl(DetailKind kind) {
  switch (kind) {
    case DetailKind::kDate: return d::kDat;
    case DetailKind::kOrganization: return d::kOrg;
    case DetailKind::kSkill: return d::kSkl;
  }
  // Reached only by a value outside the enumeration; the switch covers the three kinds.
  return d::kDat;
}

uint8_t DetailType(DetailKind kind) {
  switch (kind) {
    case DetailKind::kDate: return kDatesType;
    case DetailKind::kOrganization: return kOrganizationsType;
    case DetailKind::kSkill: return kSkillsType;
  }
  return 0;
}

// Returns the open file itself, not a copy, so its buffer and current record are shared with other
// code that uses the same Membership.
DataFile& DetailFile(Membership& m, DetailKind kind) {
  switch (kind) {
    case DetailKind::kDate: return m.dat;
    case DetailKind::kOrganization: return m.org;
    case DetailKind::kSkill: return m.skl;
  }
  return m.dat;
}

std::string_view DetailNoun(DetailKind kind) {
  switch (kind) {
    case DetailKind::kDate: return "date";
    case DetailKind::kOrganization: return "organization";
    case DetailKind::kSkill: return "skill";
  }
  return "";
}

// Walks the key from the lowest possible number of the type, so negative numbers are included, and
// stops at the first record of another type. The key groups records by type, so no later record
// can belong to it.
std::vector<Description> Descriptions(Membership& m, uint8_t type) {
  std::vector<Description> out;
  m.des.record().Clear();
  m.des.record().SetNumber("DES:REC_TYPE", type);
  m.des.record().SetNumber("DES:DESC_NO", std::numeric_limits<int16_t>::min());
  m.des.SetFromBuffer("DES:DESKEY1");
  while (m.des.Next().ok() && m.des.record().Number("DES:REC_TYPE") == type)
    out.push_back({static_cast<int>(m.des.record().Number("DES:DESC_NO")),
                   Str(m.des.record(), "DES:DESC")});
  return out;
}

// A failed Get of whatever kind gives the empty text, so a caller cannot tell a read error from a
// missing description here.
std::string DescriptionText(Membership& m, uint8_t type, int number) {
  m.des.record().Clear();
  m.des.record().SetNumber("DES:REC_TYPE", type);
  m.des.record().SetNumber("DES:DESC_NO", number);
  return m.des.Get("DES:DESKEY1").ok() ? Str(m.des.record(), "DES:DESC") : std::string();
}

namespace {

bool PossibleDay(int64_t month, int64_t day) {
  // February has 29 because a detail date carries no year: 2/29 passes, 2/30 and 4/31 do not. The
  // month is tested before it is used as an index, so 0 or 13 never reaches the table.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

// Checks a detail before it is written and completes it. kOk or the refusal.
Status PrepareDetail(Membership& m, DetailKind kind, Record* detail) {
  int32_t member_no = static_cast<int32_t>(detail->Number(Field(kind, "MEMBER_NO")));
  Status s = GetMember(m, member_no);
  if (s.code() == kNoRecord) return Status(kNoRecord, "There is no member number " + std::to_string(member_no));
  if (!s.ok()) return FileError(m.mbr, s);
  // Copied out while the member is in the buffer; it is needed at the end for organizations.
  std::string sortname = OrgSortName(m.mbr.record());
  uint8_t type = DetailType(kind);
  // Overrides any type the caller put in, which keeps a detail of one kind from referring to a
  // description of another.
  detail->SetNumber(Field(kind, "DES_REC_TYPE"), type);
  int desc_no = static_cast<int>(detail->Number(Field(kind, "DESC_NO")));
  m.des.record().Clear();
  m.des.record().SetNumber("DES:REC_TYPE", type);
  m.des.record().SetNumber("DES:DESC_NO", desc_no);
  if (!m.des.Get("DES:DESKEY1").ok())
    return Status(kNoRecord, "There is no " + std::string(DetailNoun(kind)) + " description number " +
                                 std::to_string(desc_no) + ": choose one from the list");
  if (kind == DetailKind::kDate &&
      !PossibleDay(detail->Number("DAT:MM"), detail->Number("DAT:DD")))
    return Status(kBadValue, "There is no day " + std::to_string(detail->Number("DAT:MM")) + "/" +
                                 std::to_string(detail->Number("DAT:DD")) + " in the year");
  if (kind == DetailKind::kOrganization) detail->SetText("ORG:NAMESORT", sortname);
  return Status::OK();
}

// Turns a key clash into a message with names in place of numbers. If the member cannot be read,
// its number stands in for the name. It reads mbr and des again, so those buffers change even on
// this refusal.
Status DuplicateDetail(Membership& m, DetailKind kind, const Record& detail) {
  int32_t member_no = static_cast<int32_t>(detail.Number(Field(kind, "MEMBER_NO")));
  std::string name = GetMember(m, member_no).ok() ? MemberName(m.mbr.record()) : std::to_string(member_no);
  std::string desc = DescriptionText(m, DetailType(kind), static_cast<int>(detail.Number(Field(kind, "DESC_NO"))));
  return Status(kDuplicate, name + " already has the " + std::string(DetailNoun(kind)) + " \"" +
                                desc + "\": change that one instead");
}

// Sets the full key of member, type and description, and leaves the match as current record for
// the Put or Delete that follows.
Status GetDetail(Membership& m, DetailKind kind, int32_t member_no, int desc_no) {
  DataFile& f = DetailFile(m, kind);
  f.record().Clear();
  f.record().SetNumber(Field(kind, "MEMBER_NO"), member_no);
  f.record().SetNumber(Field(kind, "DES_REC_TYPE"), DetailType(kind));
  f.record().SetNumber(Field(kind, "DESC_NO"), desc_no);
  return f.Get(Field(kind, "KEY"));
}

}  // namespace

// `detail` is taken by value because PrepareDetail fills in fields; the caller's record stays as
// it was. Duplicates are found by Add, not by a search beforehand.
Status AddDetail(Membership& m, DetailKind kind, Record detail) {
  Status s = PrepareDetail(m, kind, &detail);
  if (!s.ok()) return s;
  DataFile& f = DetailFile(m, kind);
  std::copy(detail.bytes().begin(), detail.bytes().end(), f.bytes().begin());
  s = f.Add();
  if (s.code() == kDuplicate) return DuplicateDetail(m, kind, detail);
  return s.ok() ? s : FileError(f, s);
}

// The member number comes from `detail`, but the record to replace is found by `old_desc_no`. The
// description may therefore change: going from 3 to 5 reads detail 3 and rewrites it with key 5,
// which gives kDuplicate if the member already has a 5.
Status ChangeDetail(Membership& m, DetailKind kind, int old_desc_no, Record detail) {
  Status s = PrepareDetail(m, kind, &detail);
  if (!s.ok()) return s;
  int32_t member_no = static_cast<int32_t>(detail.Number(Field(kind, "MEMBER_NO")));
  DataFile& f = DetailFile(m, kind);
  s = GetDetail(m, kind, member_no, old_desc_no);
  if (s.code() == kNoRecord) return Status(kNoRecord, "The " + std::string(DetailNoun(kind)) + " is no longer there");
  if (!s.ok()) return FileError(f, s);
  // Must follow GetDetail, which fills this same buffer with the stored detail.
  std::copy(detail.bytes().begin(), detail.bytes().end(), f.bytes().begin());
  s = f.Put();
  if (s.code() == kDuplicate) return DuplicateDetail(m, kind, detail);
  return s.ok() ? s : FileError(f, s);
}

Status DeleteDetail(Membership& m, DetailKind kind, int32_t member_no, int desc_no) {
  DataFile& f = DetailFile(m, kind);
  Status s = GetDetail(m, kind, member_no, desc_no);
  // kNoRecord is passed on as it is; other errors get the file name in front.
  if (!s.ok()) return s.code() == kNoRecord ? s : FileError(f, s);
  s = f.Delete();
  return s.ok() ? s : FileError(f, s);
}

// Returns copies of the buffer, so the result stays valid when the file is read, changed or
// deleted from afterwards. A member without details gives an empty vector.
std::vector<Record> DetailsOf(Membership& m, DetailKind kind, int32_t member_no) {
  std::vector<Record> out;
  DataFile& f = DetailFile(m, kind);
  std::string member_field = Field(kind, "MEMBER_NO");
  f.record().Clear();
  f.record().SetNumber(member_field, member_no);
  // Starting at the lowest short includes descriptions with negative numbers. The walk ends at the
  // first record of another member.
  f.record().SetNumber(Field(kind, "DESC_NO"), std::numeric_limits<int16_t>::min());
  f.SetFromBuffer(Field(kind, "KEY"));
  while (f.Next().ok() && f.record().Number(member_field) == member_no) out.push_back(f.record());
  return out;
}

// ---------------------------------------------------------------- deletes

DetailCounts CountDetails(Membership& m, int32_t member_no) {
  return {static_cast<int>(DetailsOf(m, DetailKind::kDate, member_no).size()),
          static_cast<int>(DetailsOf(m, DetailKind::kOrganization, member_no).size()),
          static_cast<int>(DetailsOf(m, DetailKind::kSkill, member_no).size())};
}

// Makes the same NamedBy test as DeleteMember, so the question asked matches the action taken.
// Otherwise it reads like "Delete Ann Smith with 1 date, 0 organizations and 2 skills?".
std::string DeleteMemberQuestion(Membership& m, const Record& member) {
  int32_t no = static_cast<int32_t>(member.Number("MBR:MEMBER_NO"));
  std::string name = Str(member, "MBR:FIRST_NAME") + " " + Str(member, "MBR:LAST_NAME");
  std::string by = NamedBy(m, no);
  if (!by.empty()) return "Mark " + name + " as removed? (kept: " + by + " name this member)";
  DetailCounts c = CountDetails(m, no);
  auto n = [](int k, const char* one, const char* many) {
    return std::to_string(k) + " " + (k == 1 ? one : many);
  };
  return "Delete " + name + " with " + n(c.dates, "date", "dates") + ", " +
         n(c.organizations, "organization", "organizations") + " and " + n(c.skills, "skill", "skills") + "?";
}

namespace {

// Whether open file `f` has a record whose key `key` begins with `leading`
// components set by `fill` (the rest of the key at its lowest).
template <typename Fill, typename Match>
bool HasRecord(DataFile& f, std::string_view key, Fill fill, Match match) {
  // A file that is not open counts as having no such record.
  if (!f.is_open()) return false;
  f.record().Clear();
  fill(f.record());
  f.SetFromBuffer(key);
  return f.Next().ok() && match(f.record());
}

}  // namespace

std::string NamedBy(Membership& m, int32_t no) {
  // Transactions are keyed by their type first: look under every type.
  if (m.trn.is_open()) {
    // The member is the second part of this key, so there is no single place to look; each of the
    // 256 possible types gets its own positioned read. The loop leaves at the first hit.
    for (int type = 0; type < 256; ++type) {
      bool found = HasRecord(
          m.trn, "TRN:CHTKEY2",
          [&](Record& r) {
            r.SetNumber("TRN:TRANS_TYPE", type);
            r.SetNumber("TRN:MEMBER_NO", no);
            r.SetNumber("TRN:TRANS_DATE", std::numeric_limits<int32_t>::min());
            r.SetNumber("TRN:FUND_NO", std::numeric_limits<int16_t>::min());
          },
          [&](const Record& r) {
            return r.Number("TRN:TRANS_TYPE") == type && r.Number("TRN:MEMBER_NO") == no;
          });
      if (found) return "donation transactions";
    }
  }
  // Describes the files whose key begins with the member number, so a single positioned read
  // answers for each. `member` must be the first component of `key`, because the loop below lowers
  // the components from the second on.
  struct Other {
    DataFile* file;
    const char* key;
    const char* member;
    const char* what;
  } others[] = {{&m.mfd, "MFD:KEY", "MFD:MEMBER_NO", "pledges by fund"},
                {&m.atc, "ATC:KEY2", "ATC:MEMBER_NO", "attendance records"},
                {&m.ato, "ATO:KEY", "ATO:MEMBER_NO", "attendance records"}};
  for (const Other& o : others) {
    const FileDecl& decl = o.file->decl();
    bool found = HasRecord(
        *o.file, o.key,
        [&](Record& r) {
          r.SetNumber(o.member, no);
          // The other components at their lowest values.
          const KeyDecl& k = decl.keys[static_cast<size_t>(o.file->KeyIndex(o.key))];
          // Starts at 1 to leave the member number alone, and an empty name ends the components in
          // use. Shorts and longs are lowered because they can be negative; other types keep what
          // Clear gave them.
          for (size_t i = 1; i < k.components.size() && !k.components[i].empty(); ++i) {
            const FieldDecl& f = decl.fields[static_cast<size_t>(decl.field_index(k.components[i]))];
            if (f.type == FieldType::kShort) r.SetNumber(f.name, std::numeric_limits<int16_t>::min());
            if (f.type == FieldType::kLong) r.SetNumber(f.name, std::numeric_limits<int32_t>::min());
          }
        },
        [&](const Record& r) { return r.Number(o.member) == no; });
    if (found) return o.what;
  }
  return "";
}

// Chooses between marking and deleting before anything is written. The marked path leaves the
// details untouched, while the other removes them and then the member.
Status DeleteMember(Membership& m, int32_t no, DeleteOutcome* outcome) {
  Status s = GetMember(m, no);
  if (s.code() == kNoRecord) return Status(kNoRecord, "There is no member number " + std::to_string(no));
  if (!s.ok()) return FileError(m.mbr, s);
  if (!NamedBy(m, no).empty()) {
    GetMember(m, no);
    m.mbr.record().SetText("MBR:PURGE", std::string(1, kPurged));
    s = m.mbr.Put();
    if (!s.ok()) return FileError(m.mbr, s);
    *outcome = DeleteOutcome::kMarked;
    return s;
  }
  // The details go first: a delete cut short leaves a member with fewer
  // details, never a detail without its member.
  for (DetailKind kind : {DetailKind::kDate, DetailKind::kOrganization, DetailKind::kSkill}) {
    // Goes through a copied list, so deleting from the same file does not affect which details are
    // visited. The first failure stops the delete with the member still in place.
    for (const Record& r : DetailsOf(m, kind, no)) {
      s = DeleteDetail(m, kind, no, static_cast<int>(r.Number(Field(kind, "DESC_NO"))));
      if (!s.ok()) return s;
    }
  }
  // Makes the member the current record again, since Delete removes the record last read.
  s = GetMember(m, no);
  if (s.ok()) s = m.mbr.Delete();
  if (!s.ok()) return FileError(m.mbr, s);
  *outcome = DeleteOutcome::kDeleted;
  return s;
}

// MBR:KEY4 groups members by family, so the walk stops at the first member of another one. Members
// marked purged are included, which DeleteFamily depends on.
std::vector<Record> MembersOf(Membership& m, int number) {
  std::vector<Record> out;
  m.mbr.record().Clear();
  m.mbr.record().SetNumber("MBR:FAMILY_NO", number);
  m.mbr.SetFromBuffer("MBR:KEY4");
  while (m.mbr.Next().ok() && m.mbr.record().Number("MBR:FAMILY_NO") == number)
    out.push_back(m.mbr.record());
  return out;
}

Status DeleteFamily(Membership& m, int number, DeleteOutcome* outcome) {
  Status s = GetFamily(m, number);
  if (s.code() == kNoRecord) return Status(kNoRecord, "There is no family number " + std::to_string(number));
  if (!s.ok()) return FileError(m.fam, s);
  std::string family = Str(m.fam.record(), "FAM:LAST_NAME");
  std::vector<Record> members = MembersOf(m, number);
  int active = 0;
  // A blank MBR:PURGE means active. Three members with one marked give 2 and the delete is
  // refused; two members, both marked, give 0 and the family is marked; no members at all means it
  // is deleted.
  for (const Record& r : members) active += Str(r, "MBR:PURGE").empty() ? 1 : 0;
  if (active > 0)
    return Status(kBadArgument, "The family " + family + " has " + std::to_string(active) +
                                    (active == 1 ? " member" : " members") +
                                    ": move them to another family or delete them first");
  // Reads the family again so that the Put or Delete below acts on it as it stands now.
  s = GetFamily(m, number);
  if (!s.ok()) return FileError(m.fam, s);
  // The remaining members here are all marked purged, as active ones were refused above.
  if (!members.empty()) {
    m.fam.record().SetText("FAM:PURGE", std::string(1, kPurged));
    s = m.fam.Put();
    *outcome = DeleteOutcome::kMarked;
  } else {
    s = m.fam.Delete();
    *outcome = DeleteOutcome::kDeleted;
  }
  return s.ok() ? s : FileError(m.fam, s);
}

}  // namespace kova::roster
