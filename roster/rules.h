// The rules of the membership files: numbering, the family a member belongs
// to, the details of a member, and deletes that never leave a record that
// points at nothing.
//
// The procedures take the values to store as Records of their own and read
// and write through the files' buffers: after any of them, a file's buffer
// and current record are theirs, and a caller that wants to change a record
// reads it again first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "roster/membership.h"

namespace kova::roster {

// ---------------------------------------------------------------- families

// The number offered to a new family: one more than the highest in use (1 for
// the first family); when the highest is 32767, the lowest free number from
// 1. Returns kOk; kNoSpace when every number is in use.
Status NextFamilyNo(Membership& m, int* number);
// The sort name proposed for a family name: its letters and digits in
// capitals, cut to the 12 characters of FAM:SORTNAME ("O'Brien" -> "OBRIEN").
std::string ProposeSortName(std::string_view family_name);
// Stores a new family (`is_new`) or changes the family of that number.
// Returns kOk; kBadValue when the number is not above 0 or the name is blank;
// kDuplicate when a new family's number is in use; kNoRecord when the family
// to change is not there; kChanged when `as_read` (the family as the form
// read it) is given and another program changed the family since.
Status SaveFamily(Membership& m, const Record& family, bool is_new, const Record* as_read = nullptr);
// kOk when family `number` exists; kNoRecord with a message saying what to do.
Status FamilyExists(Membership& m, int number);

// ---------------------------------------------------------------- members

// The number offered to a new member: one more than the highest in use.
// Returns kOk; kNoSpace past the largest LONG.
Status NextMemberNo(Membership& m, int32_t* number);
// Stores a new member or changes the member of that number. The member's
// family must exist. A change keeps the contribution amounts and the dates
// of the last donation and attendance as the file has them (the Donations
// module posts them), and carries a new name to the member's organizations.
// A member not marked purged clears the purge mark of its family.
// Returns kOk; kBadValue when the number is not above 0 or both names are
// blank; kNoRecord when the family does not exist or the member to change is
// not there; kDuplicate when a new member's number is in use; kChanged when
// `as_read` is given and another program changed the member since (posted
// amounts aside).
Status SaveMember(Membership& m, const Record& member, bool is_new, const Record* as_read = nullptr);
// "Last, First M." of a member record.
std::string MemberName(const Record& member);

// ---------------------------------------------------------------- details

enum class DetailKind { kDate, kOrganization, kSkill };

// The declaration, the description record type and the name of each kind.
const FileDecl& DetailDecl(DetailKind kind);
uint8_t DetailType(DetailKind kind);
DataFile& DetailFile(Membership& m, DetailKind kind);
std::string_view DetailNoun(DetailKind kind);  // "date", "organization", "skill"

struct Description {
  int number = 0;
  std::string text;
};
// The descriptions of record type `type`, in number order.
std::vector<Description> Descriptions(Membership& m, uint8_t type);
// The text of description (type, number), or "" when there is none.
std::string DescriptionText(Membership& m, uint8_t type, int number);

// Adds a detail (a DAT, ORG or SKL record) of the member it names. Its
// description record type is set from the kind; an organization's sort name
// is set from the member's name. Returns kOk; kNoRecord when the member or
// the description does not exist; kBadValue for a date whose month or day
// cannot be (02/30); kDuplicate, with a message, when the member already has
// a detail of that description.
Status AddDetail(Membership& m, DetailKind kind, Record detail);
// Replaces the member's detail of description `old_desc_no` with `detail`
// (same member). Same codes as AddDetail; on failure nothing is changed.
Status ChangeDetail(Membership& m, DetailKind kind, int old_desc_no, Record detail);
// Deletes the member's detail of description `desc_no`. kOk or kNoRecord.
Status DeleteDetail(Membership& m, DetailKind kind, int32_t member_no, int desc_no);
// The member's details of one kind, in description order.
std::vector<Record> DetailsOf(Membership& m, DetailKind kind, int32_t member_no);

// ---------------------------------------------------------------- deletes

enum class DeleteOutcome { kDeleted, kMarked };

struct DetailCounts {
  int dates = 0, organizations = 0, skills = 0;
};
DetailCounts CountDetails(Membership& m, int32_t member_no);
// The confirmation a member's delete asks: it says what goes with the member.
std::string DeleteMemberQuestion(Membership& m, const Record& member);

// "" when no donation or attendance record names the member; else what does
// ("donation transactions", ...). Files that do not exist name nobody.
std::string NamedBy(Membership& m, int32_t member_no);

// Deletes member `member_no` with its dates, organizations and skills; a
// member that donation or attendance records name is marked purged instead
// (MBR:PURGE 'P') and keeps its details. Returns kOk (with *outcome set);
// kNoRecord when there is no such member.
Status DeleteMember(Membership& m, int32_t member_no, DeleteOutcome* outcome);

// Deletes family `number`. A family whose members are all marked purged is
// marked purged itself (FAM:PURGE 'P'), since they still name it. Returns kOk
// (with *outcome set); kNoRecord when there is no such family; kBadArgument,
// with a message, when members that are not purged belong to it.
Status DeleteFamily(Membership& m, int number, DeleteOutcome* outcome);

// The members of family `number` (MBR:KEY4 order).
std::vector<Record> MembersOf(Membership& m, int number);

}  // namespace kova::roster
