// Members: the list in name, envelope or number order (or one family's), the
// member's form, and the search by part of a name.
#include "dictionary/dictionary.h"
#include "roster/app.h"
#include "suite/member_search.h"
#include "runtime/core/text.h"
#include "runtime/screen/browse.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"

namespace kova::roster {

namespace {
namespace d = kova::dictionary;

// ------------------------------------------------------------ the list
constexpr Element kListElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Members ", 0x1E),
    Text(2, 3, "Last name       First name   Envelope    Member no. Family", 0x1E),
    Text(21, 3, "Enter open  Ins add  Del delete  F5 name  F6 envelope  F7 number  F8 find", 0x1E),
};
constexpr ScreenSpec kListWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                 .help = "MEMBERS", .elements = kListElements};
// Shared by the full list and the family's list, so the heading texts of both windows must line up
// with these columns.
constexpr Entry kListColumns[] = {
    {.kind = EntryKind::kText, .field = "MBR:LAST_NAME", .col = 3},
    {.kind = EntryKind::kText, .field = "MBR:FIRST_NAME", .col = 19},
    {.kind = EntryKind::kText, .field = "MBR:ENVELOPE_NO", .col = 32},
    {.kind = EntryKind::kNumber, .field = "MBR:MEMBER_NO", .col = 44, .width = 10},
    {.kind = EntryKind::kNumber, .field = "MBR:FAMILY_NO", .col = 55, .width = 6},
    {.kind = EntryKind::kText, .field = "MBR:PURGE", .col = 63},
};
constexpr BrowseOrder kListOrders[] = {
    {.key = "MBR:CHMKEY2", .hotkey = kKeyF5, .title = "by name"},
    {.key = "MBR:CHMKEY3", .hotkey = kKeyF6, .title = "by envelope"},
    {.key = "MBR:CHMKEY1", .hotkey = kKeyF7, .title = "by member number"},
};
// The 16 lines from row 3 end at row 18, which leaves 19 for messages, 20 for the title of the
// order and 21 for the key help.
constexpr BrowseSpec kList{.screen = kListWindow, .first_row = 3, .rows = 16, .columns = kListColumns,
                           .orders = kListOrders, .message_row = 19, .title_row = 20,
                           .empty_text = "No members yet: press Ins to add one"};

constexpr Element kFamilyListElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Members of the Family ", 0x1E),
    Text(2, 3, "Last name       First name   Envelope    Member no. Family", 0x1E),
    Text(21, 3, "Enter open  Ins add  Del delete  Esc back to the family", 0x1E),
};
constexpr ScreenSpec kFamilyListWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                       .help = "MEMBERS", .elements = kFamilyListElements};
// The one order of the family's list, by the key that Members limits to a family number. It has no
// hotkey because there is nothing to switch to.
constexpr BrowseOrder kFamilyOrders[] = {{.key = "MBR:KEY4", .title = "in the family"}};
constexpr BrowseSpec kFamilyList{.screen = kFamilyListWindow, .first_row = 3, .rows = 16,
                                 .columns = kListColumns, .orders = kFamilyOrders, .message_row = 19,
                                 .empty_text = "No members in this family: press Ins to add one"};

// ------------------------------------------------------------ the form
constexpr Choice kMarriage[] = {{"S", "Single"}, {"M", "Married"}, {"W", "Widowed"}, {"D", "Divorced"}};
constexpr Choice kSex[] = {{"M", "Male"}, {"F", "Female"}};
constexpr Choice kLabel[] = {{"Y", "On label"}, {"N", "Not on label"}};
// Rows 5 and 6 have no captions here; those are the variable texts in kFormVars, which MemberForm
// fills.
constexpr Element kFormElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Member ", 0x1E),
    Text(2, 3, "Member no."), Text(2, 28, "Family no."), Text(2, 52, "Removed (P)"),
    Text(3, 3, "Last name"), Text(3, 32, "First"), Text(3, 53, "Init."), Text(3, 62, "Title"),
    Text(4, 3, "Marriage"), Text(4, 32, "Sex"), Text(4, 53, "Relation"),
    Text(7, 3, "Label"), Text(7, 32, "Label sort"), Text(7, 57, "Shut-in"),
    Text(8, 3, "Joined"), Text(8, 32, "Visited"), Text(8, 57, "Visit route"),
    Text(9, 3, "Employer"), Text(9, 40, "Occupation"),
    Text(10, 3, "Work phone"), Text(10, 40, "Envelope"), Text(10, 64, "Combine"),
    Text(11, 3, "Comments"),
    Text(12, 3, "Pledge"),
    Fill(13, 2, 1, 76, 0xC4),
    Text(13, 4, " Contributions, posted by Donations ", 0x1E),
    Text(14, 3, "Quarter 1"), Text(14, 28, "Quarter 2"), Text(14, 53, "Quarter 3"),
    Text(15, 3, "Quarter 4"), Text(15, 28, "To date Q"), Text(15, 53, "Year to date"),
    Text(16, 3, "Last yr Q1"), Text(16, 28, "Last yr Q2"), Text(16, 53, "Last yr Q3"),
    Text(17, 3, "Last yr Q4"), Text(17, 28, "Last gift"), Text(17, 53, "Last attended"),
    Text(21, 3, "Ctrl-S save  Esc leave  F4 choose the family  F5 dates, groups, skills", 0x1E),
};
// The captions of the four member codes come from the control record.
constexpr Var kFormVars[] = {{.row = 5, .col = 3, .width = 13}, {.row = 5, .col = 32, .width = 13},
                             {.row = 6, .col = 3, .width = 13}, {.row = 6, .col = 32, .width = 13}};
// The order of kFormVars counts: MemberForm stores the captions by their index 0 to 3.
constexpr ScreenSpec kFormWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                 .help = "MEMBER", .elements = kFormElements, .vars = kFormVars};
// The order of the entries counts, as kMemberEntry and the constants beside it are positions in
// this table. An entry put in or taken out before MBR:CONT_1 shifts them.
constexpr Entry kFormEntries[] = {
    {.kind = EntryKind::kNumber, .field = "MBR:MEMBER_NO", .row = 2, .col = 15, .caption = "Member number",
     .width = 10, .min = 1, .max = 2147483647, .required = true},
    {.kind = EntryKind::kNumber, .field = "MBR:FAMILY_NO", .row = 2, .col = 40, .caption = "Family number",
     .width = 6, .min = 1, .max = 32767, .help = "CHOOSEFAMILY", .required = true},
    {.kind = EntryKind::kUpper, .field = "MBR:PURGE", .row = 2, .col = 65, .caption = "Removed mark",
     .help = "PURGE"},
    {.kind = EntryKind::kText, .field = "MBR:LAST_NAME", .row = 3, .col = 15, .caption = "Last name"},
    {.kind = EntryKind::kText, .field = "MBR:FIRST_NAME", .row = 3, .col = 38, .caption = "First name"},
    {.kind = EntryKind::kUpper, .field = "MBR:MIDDLE_INIT", .row = 3, .col = 59, .caption = "Middle initial"},
    {.kind = EntryKind::kText, .field = "MBR:TITLE", .row = 3, .col = 68, .caption = "Title"},
    {.kind = EntryKind::kChoice, .field = "MBR:MARRIAGE_CD", .row = 4, .col = 15, .caption = "Marriage",
     .width = 9, .choices = kMarriage},
    {.kind = EntryKind::kChoice, .field = "MBR:SEX_CD", .row = 4, .col = 38, .caption = "Sex", .width = 7,
     .choices = kSex},
    {.kind = EntryKind::kText, .field = "MBR:RELATION", .row = 4, .col = 63, .caption = "Relation"},
    {.kind = EntryKind::kUpper, .field = "MBR:MEMBER_CD1", .row = 5, .col = 17, .caption = "Member code 1"},
    {.kind = EntryKind::kUpper, .field = "MBR:MEMBER_CD2", .row = 5, .col = 46, .caption = "Member code 2"},
    {.kind = EntryKind::kUpper, .field = "MBR:MEMBER_CD5", .row = 6, .col = 17, .caption = "Member code 5"},
    {.kind = EntryKind::kUpper, .field = "MBR:MEMBER_CD10", .row = 6, .col = 46, .caption = "Member code 10"},
    {.kind = EntryKind::kChoice, .field = "MBR:LABEL_CD", .row = 7, .col = 15, .caption = "Label",
     .width = 12, .choices = kLabel},
    {.kind = EntryKind::kText, .field = "MBR:LABEL_SORT", .row = 7, .col = 44, .caption = "Label sort"},
    {.kind = EntryKind::kSwitch, .field = "MBR:SHUTIN_CD", .row = 7, .col = 66, .caption = "Shut-in"},
    {.kind = EntryKind::kDate, .field = "MBR:JOIN_DATE", .row = 8, .col = 15, .caption = "Date joined"},
    {.kind = EntryKind::kDate, .field = "MBR:VISIT_DATE", .row = 8, .col = 41, .caption = "Date visited"},
    {.kind = EntryKind::kNumber, .field = "MBR:VISIT_ROUTE", .row = 8, .col = 70, .caption = "Visit route",
     .width = 3},
    {.kind = EntryKind::kText, .field = "MBR:EMPLOYER", .row = 9, .col = 15, .caption = "Employer"},
    {.kind = EntryKind::kText, .field = "MBR:OCCUPATION", .row = 9, .col = 52, .caption = "Occupation"},
    {.kind = EntryKind::kPhone, .field = "MBR:WORKPHONE", .row = 10, .col = 15, .caption = "Work phone"},
    {.kind = EntryKind::kUpper, .field = "MBR:ENVELOPE_NO", .row = 10, .col = 50, .caption = "Envelope"},
    {.kind = EntryKind::kSwitch, .field = "MBR:COMBINE", .row = 10, .col = 73, .caption = "Combine"},
    {.kind = EntryKind::kText, .field = "MBR:COMMENTS", .row = 11, .col = 15, .caption = "Comments"},
    {.kind = EntryKind::kAmount, .field = "MBR:PLEDGE_AMT", .row = 12, .col = 15, .caption = "Pledge"},
    // Shown only: the Donations module posts them.
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_1", .row = 14, .col = 14},
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_2", .row = 14, .col = 39},
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_3", .row = 14, .col = 64},
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_4", .row = 15, .col = 14},
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_QTD", .row = 15, .col = 39},
    {.kind = EntryKind::kAmount, .field = "MBR:CONT_YTD", .row = 15, .col = 64},
    {.kind = EntryKind::kAmount, .field = "MBR:LY_CONT_1", .row = 16, .col = 14},
    {.kind = EntryKind::kAmount, .field = "MBR:LY_CONT_2", .row = 16, .col = 39},
    {.kind = EntryKind::kAmount, .field = "MBR:LY_CONT_3", .row = 16, .col = 64},
    {.kind = EntryKind::kAmount, .field = "MBR:LY_CONT_4", .row = 17, .col = 14},
    {.kind = EntryKind::kDate, .field = "MBR:LAST_DONATE", .row = 17, .col = 39},
    {.kind = EntryKind::kDate, .field = "MBR:LAST_ATTEND", .row = 17, .col = 67},
};
constexpr FormSpec kForm{.screen = kFormWindow, .entries = kFormEntries, .message_row = 20};
// Positions in kFormEntries, counted from 0. kFirstShown is the place of MBR:CONT_1: entries 0 to
// 26 can be edited, and those from 27 to the end are locked.
constexpr int kMemberEntry = 0, kFamilyEntry = 1, kLastNameEntry = 3, kFirstShown = 27;

}  // namespace

// With a family above 0 the list holds that family's members; with 0 it holds all of them and F8
// searches by name.
void Roster::Members(int family) {
  Browse list(rt_, family > 0 ? kFamilyList : kList, m_.mbr);
  if (family > 0) list.Limit(std::to_string(family));
  else list.Alert(kKeyF8);
  for (;;) {
    switch (list.Run()) {
      // MemberForm takes its record by value, so it works on a copy while the file's buffer moves
      // on. The list is reloaded afterwards because the form may have changed the name or number
      // it is sorted by.
      case Browse::Action::kChoose: MemberForm(m_.mbr.record(), false); list.Reload(); break;
      case Browse::Action::kAdd: {
        Record fresh(d::kMbr);
        // With the family filled in, the form opens on the last name instead of the family number.
        if (family > 0) fresh.SetNumber("MBR:FAMILY_NO", family);
        MemberForm(fresh, true);
        list.Reload();
        break;
      }
      case Browse::Action::kDelete: {
        // A copy, since the name is still needed for the message after DeleteMember has done its
        // work.
        Record member = m_.mbr.record();
        if (!list.Confirm(DeleteMemberQuestion(m_, member) + " (Y/N)")) break;
        DeleteOutcome outcome;
        Status s = DeleteMember(m_, static_cast<int32_t>(member.Number("MBR:MEMBER_NO")), &outcome);
        // A member is either deleted along with the details or kept and marked P. The outcome is
        // looked at only when the call succeeded.
        if (!s.ok()) Tell(rt_, s.text());
        else if (outcome == DeleteOutcome::kMarked)
          list.Message(MemberName(member) + " is kept, marked P: removed from the membership");
        else
          list.Message(MemberName(member) + " and the member's details are deleted");
        list.Reload();
        break;
      }
      // F8 is the one key alerted here, and only for the full list, so the key need not be
      // checked.
      case Browse::Action::kKey: FindByName(); list.Reload(); break;
      case Browse::Action::kLeave: return;
    }
  }
}

// Returns true when the member was saved at least once, even if the user then leaves with Esc. The
// form edits `member` in place, so after each Run it holds what is on the screen.
bool Roster::MemberForm(Record member, bool is_new) {
  // Taken before the form can change anything, so that SaveMember gets the record as it was read
  // beside the edited one.
  Record as_read = member;
  if (is_new) {
    int32_t number = 0;
    Status s = NextMemberNo(m_, &number);
    if (!s.ok()) {
      Tell(rt_, s.text());
      return false;
    }
    // A proposal: the field stays open for a new member, and a number already in use comes back
    // from SaveMember as kDuplicate.
    member.SetNumber("MBR:MEMBER_NO", number);
  }
  Form form(rt_, kForm, member);
  static constexpr int kCodes[] = {1, 2, 5, 10};
  // Codes 1, 2, 5 and 10 go to variables 0 to 3, in the same order as the entries for
  // MBR:MEMBER_CD1, CD2, CD5 and CD10.
  for (int i = 0; i < 4; ++i) form.screen().Store(i, m_.CodeCaption(kCodes[i]));
  form.Load();
  // A kept member's number cannot be changed, for it is the number by which the member is found.
  form.Lock(kMemberEntry, !is_new);
  for (int n = kFirstShown; n < static_cast<int>(std::size(kFormEntries)); ++n) form.Lock(n, true);
  form.Alert(kKeyF4);
  form.Alert(kKeyF5);
  // A new member without a family starts at the family number, which is required; otherwise the
  // cursor starts at the last name.
  form.Select(is_new && member.Number("MBR:FAMILY_NO") == 0 ? kFamilyEntry : kLastNameEntry);
  bool saved = false;
  for (;;) {
    Form::Result r = form.Run();
    if (r == Form::Result::kCancelled) return saved;
    if (r == Form::Result::kKey) {
      if (form.key() == kKeyF4) {
        int family = ChooseFamily();
        // ChooseFamily gives 0 or less when no family was picked, and then the field keeps its
        // value.
        if (family > 0) form.SetValue(kFamilyEntry, std::to_string(family));
      } else if (is_new) {
        // Details belong to a member by number, so the record has to be saved before any can be
        // added.
        form.Message("Save the member first (Ctrl-S), then F5 keeps the member's details");
      } else {
        Details(member);
      }
      continue;
    }
    std::string purge = Str(member, "MBR:PURGE");
    if (!purge.empty() && purge != "P") {
      form.Refuse("MBR:PURGE", "The removed mark is P or blank");
      continue;
    }
    // A new member has no earlier state, hence the null.
    Status s = SaveMember(m_, member, is_new, is_new ? nullptr : &as_read);
    if (!s.ok()) {
      // Sends the cursor to the field at fault. The family case is told from other kNoRecord
      // errors by the word "family" in the text, so rewording that message in SaveMember would
      // change what happens here.
      const char* field = s.code() == kDuplicate ? "MBR:MEMBER_NO"
                          : s.code() == kNoRecord && s.text().find("family") != std::string::npos
                              ? "MBR:FAMILY_NO"
                              : s.code() == kBadValue ? "MBR:LAST_NAME" : nullptr;
      if (field) form.Refuse(field, s.text());
      else Tell(rt_, s.text());
      if (field) continue;
      // An error that no field can answer for has been shown in a dialog, and the form closes, as
      // trying again would not help.
      return saved;
    }
    // Saving a kept member closes the form. A new one stays open, so that its details can be added
    // with F5 straight away.
    if (!is_new) return true;
    saved = true;
    is_new = false;
    // From here on the member is treated as kept, so a second save is given the record as just
    // stored.
    as_read = m_.mbr.record();
    // The number is fixed now that the record exists under it.
    form.Lock(kMemberEntry, true);
    form.Load();
    form.Message("Member saved: F5 adds dates, organizations and skills; Esc goes back");
  }
}

void Roster::FindByName() {
  std::string part;
  if (!AskText(rt_, "Find by Part of a Name", "Part of the name: ", 15, &part, "FINDNAME")) return;
  int64_t damaged = 0;
  std::vector<suite::NameMatch> found = suite::FindByNamePart(m_.mbr, part, &damaged);
  std::vector<std::string> lines;
  // Built in step with `found`, so the line picked is also the index of its match.
  for (const suite::NameMatch& f : found) lines.push_back(suite::MatchLine(f));
  if (damaged > 0) Tell(rt_, std::to_string(damaged) + " damaged member records were passed over: run kovafile check");
  std::string title = std::to_string(found.size()) + " names hold \"" + Clip(part) + "\"";
  // `at` lives outside the picker, so the list opens again on the same line after a member has
  // been looked at.
  for (int at = 0;;) {
    at = PickLine(rt_, title, lines, "FINDNAME", at);
    if (at < 0) return;
    m_.mbr.record().Clear();
    m_.mbr.record().SetNumber("MBR:MEMBER_NO", found[static_cast<size_t>(at)].member_no);
    // The list was made once by the search, and the member may have been deleted since, even from
    // the form just closed, so the record is read again by number.
    if (m_.mbr.Get("MBR:CHMKEY1").ok()) MemberForm(m_.mbr.record(), false);
    else Tell(rt_, "That member is no longer there");
  }
}

}  // namespace kova::roster
