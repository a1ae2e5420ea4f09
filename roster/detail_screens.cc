// A member's details: special dates, organizations and skills, each chosen
// from the descriptions Customize Setup keeps for its kind.
#include <deque>

#include "roster/app.h"
#include "runtime/core/text.h"
#include "runtime/screen/browse.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"

namespace kova::roster {

namespace {

// A prefix of "DAT" and the name "MM" give "DAT:MM", the form in which record fields are
// addressed.
std::string Prefixed(DetailKind kind, std::string_view name) {
  return std::string(DetailDecl(kind).prefix) + ":" + std::string(name);
}

std::string_view Plural(DetailKind kind) {
  switch (kind) {
    case DetailKind::kDate: return "Special Dates";
    case DetailKind::kOrganization: return "Organizations";
    case DetailKind::kSkill: return "Skills";
  }
  return "";
}

// Any kind other than the first two gets the skills topic, so a new kind needs its own case here.
std::string_view ListHelp(DetailKind kind) {
  return kind == DetailKind::kDate ? "DATES" : kind == DetailKind::kOrganization ? "ORGS" : "SKILLS";
}

// The descriptions of a kind as choices of an entry. The texts live here, so
// that the entries' views of them stay valid while a list or form is open.
struct DescriptionChoices {
  // Each string is stored before the choice that refers to it is made.
  DescriptionChoices(Membership& m, DetailKind kind) {
    for (const Description& d : Descriptions(m, DetailType(kind))) {
      codes.push_back(std::to_string(d.number));
      texts.push_back(d.text);
      choices.push_back({codes.back(), texts.back()});
    }
  }
  // A deque leaves its elements in place when it grows at the end. In a vector the strings would
  // move and the views in `choices` would point at freed memory. A copy of this struct would still
  // refer to the strings of the original.
  std::deque<std::string> codes, texts;
  std::vector<Choice> choices;
};

// The column and entry names of a kind, prefixed; kept while a screen is open.
struct Names {
  explicit Names(DetailKind kind) : kind_(kind) {}
  // Each call stores another string, and the view returned is good for as long as this object
  // lives. It must therefore be declared before, and outlive, the browse or form that uses the
  // names.
  std::string_view operator()(std::string_view name) {
    names.push_back(Prefixed(kind_, name));
    return names.back();
  }
  DetailKind kind_;
  std::deque<std::string> names;
};

}  // namespace

void Roster::Details(const Record& member) {
  int32_t no = static_cast<int32_t>(member.Number("MBR:MEMBER_NO"));
  std::string name = Str(member, "MBR:FIRST_NAME") + " " + Str(member, "MBR:LAST_NAME");
  // `at` lives outside the loop body so that the line last chosen is handed back to PickLine. The
  // counts are taken anew on each turn and so include what was just added or deleted.
  for (int at = 0;;) {
    DetailCounts c = CountDetails(m_, no);
    std::vector<std::string> lines{"Special dates   (" + std::to_string(c.dates) + ")",
                                   "Organizations   (" + std::to_string(c.organizations) + ")",
                                   "Skills          (" + std::to_string(c.skills) + ")"};
    at = PickLine(rt_, "Details of " + name, lines, "DETAILS", at);
    if (at < 0) return;
    // The order must match `lines`: a pick of 1 is Organizations and opens kOrganization.
    static constexpr DetailKind kKinds[] = {DetailKind::kDate, DetailKind::kOrganization, DetailKind::kSkill};
    DetailList(kKinds[at], no, name);
  }
}

void Roster::DetailList(DetailKind kind, int32_t member_no, const std::string& name) {
  DescriptionChoices descs(m_, kind);
  // Every detail takes its description from this list, so with none kept there is nothing to
  // choose and the window is not opened.
  if (descs.choices.empty()) {
    Tell(rt_, "No " + std::string(DetailNoun(kind)) +
                  " descriptions are kept yet: add them in Customize Setup, Descriptions");
    return;
  }
  Names n(kind);
  std::string title = " " + std::string(Plural(kind)) + " of " + name + " ";
  bool dates = kind == DetailKind::kDate;
  std::vector<Element> elements{
      Box(1, 1, 22, 78, kDoubleLine), Text(1, 4, title, 0x1E),
      Text(2, 3, dates ? "Description                Month Day Year  Comments"
                       : "Description                Comments", 0x1E),
      Text(21, 3, "Enter open  Ins add  Del delete  Esc back", 0x1E)};
  ScreenSpec window{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F, .help = ListHelp(kind),
                    .elements = elements};
  std::vector<Entry> columns{{.kind = EntryKind::kChoice, .field = n("DESC_NO"), .col = 3, .width = 25,
                              .choices = descs.choices}};
  if (dates) {
    columns.push_back({.kind = EntryKind::kNumber, .field = n("MM"), .col = 30, .width = 5});
    columns.push_back({.kind = EntryKind::kNumber, .field = n("DD"), .col = 36, .width = 3});
    columns.push_back({.kind = EntryKind::kNumber, .field = n("YY"), .col = 41, .width = 3});
  }
  // Without the month, day and year columns the comments move left from 47 to 30, under the
  // shorter heading.
  columns.push_back({.kind = EntryKind::kText, .field = n("COMMENTS"), .col = dates ? 47 : 30});
  BrowseOrder orders[] = {{.key = n("KEY")}};
  // Seventeen rows from row 3 end at 19, leaving 20 for messages, 21 for the key hints and 22 for
  // the frame.
  BrowseSpec spec{.screen = window, .first_row = 3, .rows = 17, .columns = columns, .orders = orders,
                  .message_row = 20, .empty_text = "None yet: press Ins to add one"};
  DataFile& file = DetailFile(m_, kind);
  Browse list(rt_, spec, file);
  // Set before the first Run, so the list is held to this member from the start.
  list.Limit(std::to_string(member_no));
  for (;;) {
    switch (list.Run()) {
      // The form takes its record by value and edits a copy. The list is reloaded whether or not
      // anything was saved.
      case Browse::Action::kChoose: DetailForm(kind, file.record(), false); list.Reload(); break;
      case Browse::Action::kAdd: {
        Record fresh(DetailDecl(kind));
        // The form has no entry for the member number, so a new record must carry it beforehand.
        fresh.SetNumber(Prefixed(kind, "MEMBER_NO"), member_no);
        DetailForm(kind, fresh, true);
        list.Reload();
        break;
      }
      case Browse::Action::kDelete: {
        // The number is read while the file still stands on the chosen record. Together with the
        // member number it tells DeleteDetail which detail to remove.
        int desc = static_cast<int>(file.record().Number(Prefixed(kind, "DESC_NO")));
        std::string what = DescriptionText(m_, DetailType(kind), desc);
        if (!list.Confirm("Delete the " + std::string(DetailNoun(kind)) + " \"" + what + "\" of " + name + "? (Y/N)"))
          break;
        Status s = DeleteDetail(m_, kind, member_no, desc);
        // A failed delete is told, and the list is reloaded all the same to show what the file
        // holds.
        if (!s.ok()) Tell(rt_, s.text());
        list.Reload();
        break;
      }
      case Browse::Action::kLeave: return;
      case Browse::Action::kKey: break;
    }
  }
}

bool Roster::DetailForm(DetailKind kind, Record detail, bool is_new) {
  DescriptionChoices descs(m_, kind);
  Names n(kind);
  bool dates = kind == DetailKind::kDate;
  std::string title = std::string(" ") + (dates ? "Special Date" : kind == DetailKind::kOrganization ? "Organization" : "Skill") + " ";
  std::vector<Element> elements{Box(1, 1, 12, 64, kDoubleLine), Text(1, 4, title, 0x1E),
                                Text(2, 3, "Description"), Text(7, 3, "Comments"),
                                Text(11, 3, "Ctrl-S save   Esc leave   Space: the next description", 0x1E)};
  if (dates) {
    elements.push_back(Text(4, 3, "Month"));
    elements.push_back(Text(4, 16, "Day"));
    elements.push_back(Text(4, 27, "Year (two digits)"));
  }
  ScreenSpec window{.rows = 12, .cols = 64, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                    .help = dates ? "DATE" : kind == DetailKind::kOrganization ? "ORG" : "SKILL",
                    .elements = elements};
  std::vector<Entry> entries{{.kind = EntryKind::kChoice, .field = n("DESC_NO"), .row = 2, .col = 15,
                              .caption = "Description", .width = 25, .choices = descs.choices,
                              .required = true}};
  if (dates) {
    entries.push_back({.kind = EntryKind::kNumber, .field = n("MM"), .row = 4, .col = 10, .caption = "Month",
                       .width = 2, .min = 1, .max = 12, .required = true});
    // The limits look at the day alone: month 2 with day 31 passes both entries. A date refused on
    // saving comes back to this entry below.
    entries.push_back({.kind = EntryKind::kNumber, .field = n("DD"), .row = 4, .col = 21, .caption = "Day",
                       .width = 2, .min = 1, .max = 31, .required = true});
    // Not required, so a date may be kept with no year, while month and day must be filled in.
    entries.push_back({.kind = EntryKind::kNumber, .field = n("YY"), .row = 4, .col = 46, .caption = "Year",
                       .width = 2, .min = 0, .max = 99});
  }
  // The three comment lines take rows 7 to 9, just above the message row at 10.
  for (int i = 0; i < 3; ++i)
    entries.push_back({.kind = EntryKind::kText, .field = n(i == 0 ? "COMMENTS" : i == 1 ? "COMMENTS2" : "COMMENTS3"),
                       .row = 7 + i, .col = 13, .caption = "Comments"});
  FormSpec spec{.screen = window, .entries = entries, .message_row = 10};
  // Read before the form runs, because the operator may choose another description. If 4 becomes
  // 7, ChangeDetail gets 4 to find the stored detail and a record that now says 7.
  int old_desc = static_cast<int>(detail.Number(Prefixed(kind, "DESC_NO")));
  Form form(rt_, spec, detail);
  form.Load();
  for (;;) {
    // Any other result leaves without saving; false tells the caller so.
    if (form.Run() != Form::Result::kConfirmed) return false;
    Status s = is_new ? AddDetail(m_, kind, detail) : ChangeDetail(m_, kind, old_desc, detail);
    if (s.ok()) return true;
    // Errors the operator can correct are shown at the entry concerned and the form runs again
    // with the values still in place: a bad date at the day, a duplicate or absent record at the
    // description. Any other error is told and ends the form unsaved.
    if (s.code() == kBadValue && dates) form.Refuse(Prefixed(kind, "DD"), s.text());
    else if (s.code() == kDuplicate || s.code() == kNoRecord) form.Refuse(Prefixed(kind, "DESC_NO"), s.text());
    else {
      Tell(rt_, s.text());
      return false;
    }
  }
}

}  // namespace kova::roster
