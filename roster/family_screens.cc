// Families: the list in sort-name or number order, and the family's form
// with its members.
#include "dictionary/dictionary.h"
#include "roster/app.h"
#include "runtime/core/text.h"
#include "runtime/screen/browse.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/form.h"

namespace kova::roster {

namespace {
namespace d = kova::dictionary;

// ------------------------------------------------------------ the list
constexpr Element kListElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Families ", 0x1E),
    Text(2, 3, "  No. Family name                     Sort name     Telephone", 0x1E),
    Text(21, 3, "Enter open  Ins add  Del delete  F5 sort name  F6 number  Esc leave", 0x1E),
};
constexpr ScreenSpec kListWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                 .help = "FAMILIES", .elements = kListElements};
// Both lists use these columns, so a column moved here must also move in the heading texts of
// kListElements and kChooseElements. FAM:PURGE has no heading; it shows the removed mark at the
// end of the row.
constexpr Entry kListColumns[] = {
    {.kind = EntryKind::kNumber, .field = "FAM:FAMILY_NO", .col = 3, .width = 5},
    {.kind = EntryKind::kText, .field = "FAM:LAST_NAME", .col = 9},
    {.kind = EntryKind::kText, .field = "FAM:SORTNAME", .col = 41},
    {.kind = EntryKind::kPhone, .field = "FAM:PHONE_NO", .col = 55},
    {.kind = EntryKind::kText, .field = "FAM:PURGE", .col = 71},
};
// The key lines on row 21 of both windows name F5 and F6 as well; a changed hotkey has to be
// changed there too.
constexpr BrowseOrder kListOrders[] = {{.key = "FAM:KEY2", .hotkey = kKeyF5, .title = "by sort name"},
                                       {.key = "FAM:KEY1", .hotkey = kKeyF6, .title = "by number"}};
// Sixteen rows from row 3 end at row 18, which leaves 19 for messages, 20 for the title and 21 for
// the key line.
constexpr BrowseSpec kList{.screen = kListWindow, .first_row = 3, .rows = 16, .columns = kListColumns,
                           .orders = kListOrders, .message_row = 19, .title_row = 20,
                           .empty_text = "No families yet: press Ins to add one"};

// The same list for choosing a member's family.
constexpr Element kChooseElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Choose the Family ", 0x1E),
    Text(2, 3, "  No. Family name                     Sort name     Telephone", 0x1E),
    Text(21, 3, "Enter choose  F5 sort name  F6 number  type to find  Esc leave", 0x1E),
};
constexpr ScreenSpec kChooseWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                   .help = "FAMILIES", .elements = kChooseElements};
// Laid out like kList, but its key line offers no Ins or Del; ChooseFamily answers such keys with
// a message.
constexpr BrowseSpec kChooseList{.screen = kChooseWindow, .first_row = 3, .rows = 16,
                                 .columns = kListColumns, .orders = kListOrders, .message_row = 19,
                                 .title_row = 20, .empty_text = "No families yet: add one under Families"};

// ------------------------------------------------------------ the form
constexpr Choice kStatus[] = {{"A", "Active"}, {"I", "Inactive"}, {"M", "Moved away"}};
// The captions stand on the rows of their entries in kFormEntries. Rows 14 to 18, between the two
// rules, are left empty for ShowMembers, and row 20 for the form's messages.
constexpr Element kFormElements[] = {
    Box(1, 1, 22, 78, kDoubleLine),
    Text(1, 4, " Family ", 0x1E),
    Text(2, 3, "Family no."), Text(2, 28, "Status"), Text(2, 52, "Route"),
    Text(3, 3, "Family name"),
    Text(4, 3, "Sort name"), Text(4, 40, "Removed (P)"),
    Text(5, 3, "Address"),
    Text(8, 3, "Postal code"), Text(8, 40, "Telephone"),
    Text(9, 3, "Alternate"),
    Text(12, 3, "Alt. phone"), Text(12, 40, "Alt. family"), Text(12, 60, "Relation"),
    Fill(13, 2, 1, 76, 0xC4),
    Text(13, 4, " Members ", 0x1E),
    Fill(19, 2, 1, 76, 0xC4),
    Text(21, 3, "Ctrl-S save   Esc leave   F4 the members: add, open, remove", 0x1E),
};
constexpr ScreenSpec kFormWindow{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F,
                                 .help = "FAMILY", .elements = kFormElements};
// Family numbers start at 1, which keeps 0 free to mean no family, as ChooseFamily and ShowMembers
// use it.
constexpr Entry kFormEntries[] = {
    {.kind = EntryKind::kNumber, .field = "FAM:FAMILY_NO", .row = 2, .col = 15, .caption = "Family number",
     .width = 5, .min = 1, .max = 32767, .required = true},
    {.kind = EntryKind::kChoice, .field = "FAM:STATUS_CD", .row = 2, .col = 35, .caption = "Status",
     .width = 10, .choices = kStatus},
    {.kind = EntryKind::kNumber, .field = "FAM:ROUTE_NO", .row = 2, .col = 58, .caption = "Route", .width = 5},
    {.kind = EntryKind::kText, .field = "FAM:LAST_NAME", .row = 3, .col = 15, .caption = "Family name",
     .required = true},
    {.kind = EntryKind::kUpper, .field = "FAM:SORTNAME", .row = 4, .col = 15, .caption = "Sort name",
     .help = "SORTNAME"},
    {.kind = EntryKind::kUpper, .field = "FAM:PURGE", .row = 4, .col = 53, .caption = "Removed mark",
     .help = "PURGE"},
    {.kind = EntryKind::kText, .field = "FAM:ADDRESS1", .row = 5, .col = 15, .caption = "Address line 1"},
    {.kind = EntryKind::kText, .field = "FAM:ADDRESS2", .row = 6, .col = 15, .caption = "Address line 2"},
    {.kind = EntryKind::kText, .field = "FAM:ADDRESS3", .row = 7, .col = 15, .caption = "Address line 3"},
    {.kind = EntryKind::kUpper, .field = "FAM:ZIP_CODE", .row = 8, .col = 15, .caption = "Postal code"},
    {.kind = EntryKind::kPhone, .field = "FAM:PHONE_NO", .row = 8, .col = 51, .caption = "Telephone"},
    {.kind = EntryKind::kText, .field = "FAM:ALTADDRESS1", .row = 9, .col = 15, .caption = "Alternate address line 1"},
    {.kind = EntryKind::kText, .field = "FAM:ALTADDRESS2", .row = 10, .col = 15, .caption = "Alternate address line 2"},
    {.kind = EntryKind::kText, .field = "FAM:ALTADDRESS3", .row = 11, .col = 15, .caption = "Alternate address line 3"},
    {.kind = EntryKind::kPhone, .field = "FAM:ALTPHONE", .row = 12, .col = 15, .caption = "Alternate telephone"},
    {.kind = EntryKind::kNumber, .field = "FAM:ALT_FAM_NUM", .row = 12, .col = 52, .caption = "Alternate family",
     .width = 5},
    {.kind = EntryKind::kNumber, .field = "FAM:RELATION_NUM", .row = 12, .col = 69, .caption = "Relation number",
     .width = 5},
};
constexpr FormSpec kForm{.screen = kFormWindow, .entries = kFormEntries, .message_row = 20};
// Positions in kFormEntries, counted from 0. An entry added or moved ahead of FAM:SORTNAME shifts
// them, and the lock, the cursor or the proposed sort name would then land on the wrong entry.
constexpr int kNumberEntry = 0, kNameEntry = 3, kSortEntry = 4;

// The family's members on rows 14 to 18 of the form.
void ShowMembers(Runtime& rt, Screen& screen, Membership& m, int family) {
  // Number 0 stands for a family not saved yet: nothing is looked up, and the first row tells the
  // operator to save.
  std::vector<Record> members = family > 0 ? MembersOf(m, family) : std::vector<Record>();
  for (int i = 0; i < 5; ++i) {
    std::string line;
    size_t at = static_cast<size_t>(i);
    // The fifth row is a member only when there are at most five. With 7 members, four are shown
    // and the last row says 7 - 4 = 3 more.
    if (i == 4 && members.size() > 5) line = "... and " + std::to_string(members.size() - 4) + " more (F4)";
    else if (at < members.size()) {
      const Record& r = members[at];
      line = Fit(MemberName(r), 34) + " " + Fit(Str(r, "MBR:RELATION"), 13) + "Envelope " +
             Fit(Str(r, "MBR:ENVELOPE_NO"), 11) + (Str(r, "MBR:PURGE").empty() ? "" : "removed");
    } else if (i == 0) {
      line = family > 0 ? "No members yet: F4 adds them" : "Save the family, then F4 adds its members";
    }
    rt.Show(screen.top() + 13 + i, screen.left() + 3, Fit(line, 74), 0x1F);
  }
}

}  // namespace

// Each action on a family takes it from m_.fam.record(), where the browse leaves the row it was
// on. The list is reloaded after the form and after a deletion, since either may have changed what
// it shows.
void Roster::Families() {
  Browse list(rt_, kList, m_.fam);
  for (;;) {
    switch (list.Run()) {
      // The record is passed by value, so the form edits its own copy while other work goes on
      // through m_.fam.
      case Browse::Action::kChoose: FamilyForm(m_.fam.record(), false); list.Reload(); break;
      case Browse::Action::kAdd: FamilyForm(Record(d::kFam), true); list.Reload(); break;
      case Browse::Action::kDelete: {
        // Number and name are copied out first, because the deletion works on this same file and
        // its current record need not be this family afterwards.
        int number = static_cast<int>(m_.fam.record().Number("FAM:FAMILY_NO"));
        std::string name = Str(m_.fam.record(), "FAM:LAST_NAME");
        // This break leaves only the switch; the list runs on without a reload.
        if (!list.Confirm("Delete the family " + name + "? (Y/N)")) break;
        DeleteOutcome outcome;
        Status s = DeleteFamily(m_, number, &outcome);
        if (!s.ok()) Tell(rt_, s.text());
        else if (outcome == DeleteOutcome::kMarked)
          Tell(rt_, "The family " + name + " is marked as removed: donations of its members still name it.", false);
        list.Reload();
        break;
      }
      case Browse::Action::kLeave: return;
      case Browse::Action::kKey: break;
    }
  }
}

// Returns the number of the chosen family, or 0 when the operator leaves, so test for 0 before
// using the answer. The list is for choosing only: other actions get a message and the loop goes
// on.
int Roster::ChooseFamily() {
  Browse list(rt_, kChooseList, m_.fam);
  for (;;) {
    switch (list.Run()) {
      case Browse::Action::kChoose: return static_cast<int>(m_.fam.record().Number("FAM:FAMILY_NO"));
      case Browse::Action::kLeave: return 0;
      default: list.Message("Families are added and removed under Families"); break;
    }
  }
}

// Runs the form until the family is saved or left, and returns whether it was saved at least once.
// A new family goes through two stages: the first save turns it into an existing one and keeps the
// form open for its members, and a later save closes the form.
bool Roster::FamilyForm(Record family, bool is_new) {
  // Kept apart from the edited copy so that SaveFamily gets both the record as the form found it
  // and the record as it should become.
  Record as_read = family;
  if (is_new) {
    int number = 0;
    Status s = NextFamilyNo(m_, &number);
    if (!s.ok()) {
      Tell(rt_, s.text());
      return false;
    }
    family.Clear();
    family.SetNumber("FAM:FAMILY_NO", number);
  }
  Form form(rt_, kForm, family);
  form.Load();
  // The free number found above is only a proposal for a new family; the number of an existing one
  // cannot be changed here.
  form.Lock(kNumberEntry, !is_new);
  // Makes F4 end Run with kKey, which is how the loop below gets to the members.
  form.Alert(kKeyF4);
  form.Select(kNameEntry);
  bool saved = false;
  for (;;) {
    // Stays 0 until the family is saved, so ShowMembers gives its hint instead of looking for
    // members under a number that is not stored yet.
    int number = static_cast<int>(is_new ? 0 : family.Number("FAM:FAMILY_NO"));
    ShowMembers(rt_, form.screen(), m_, number);
    Form::Result r = form.Run();
    if (r == Form::Result::kCancelled) return saved;
    if (r == Form::Result::kKey) {
      if (is_new) form.Message("Save the family first (Ctrl-S), then F4 adds its members");
      else Members(number);
      // Back to the top, where ShowMembers draws the rows afresh and so shows what was changed
      // under F4.
      continue;
    }
    // A new family's sort name is proposed from its name; the operator may
    // change it before saving.
    if (is_new && Str(family, "FAM:SORTNAME").empty() && !Str(family, "FAM:LAST_NAME").empty()) {
      // This Ctrl-S saves nothing yet. On the next one the sort name is filled and the test above
      // lets the save through; blanking it brings the proposal back. An existing family gets no
      // proposal.
      form.SetValue(kSortEntry, ProposeSortName(Str(family, "FAM:LAST_NAME")));
      form.Select(kSortEntry);
      form.Message("Sort name proposed from the family name: change it, or Ctrl-S to save");
      continue;
    }
    std::string purge = Str(family, "FAM:PURGE");
    if (!purge.empty() && purge != "P") {
      form.Refuse("FAM:PURGE", "The removed mark is P or blank");
      continue;
    }
    Status s = SaveFamily(m_, family, is_new, is_new ? nullptr : &as_read);
    if (s.code() == kDuplicate) {
      form.Refuse("FAM:FAMILY_NO", s.text());
      continue;
    }
    if (s.code() == kBadValue) {
      // The code does not say which field was refused, so an empty family name is taken as the
      // cause first and the number otherwise.
      form.Refuse(Str(family, "FAM:LAST_NAME").empty() ? "FAM:LAST_NAME" : "FAM:FAMILY_NO", s.text());
      continue;
    }
    if (!s.ok()) {
      Tell(rt_, s.text());
      // May already be true: a new family stored on an earlier pass counts as saved even when a
      // later change fails.
      return saved;
    }
    saved = true;
    if (!is_new) return true;
    // A new family stays on screen, so that F4 can add its members.
    is_new = false;
    // The next save will be a change, so it needs the record that m_.fam holds after this save as
    // its starting point, not the blank one the form began with.
    as_read = m_.fam.record();
    form.Lock(kNumberEntry, true);
    form.Load();
    form.Message("Family saved: F4 adds its members, Esc goes back to the list");
  }
}

}  // namespace kova::roster
