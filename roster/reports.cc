/*
 * Builds each report as one string from the open membership files. MakeReport picks the builder;
 * the listing reports fill a ReportPages, while the two label layouts assemble their lines
 * directly and carry no heading. The builders share the file objects' record buffers and
 * positions, so a lookup in a file moves whatever walk is under way in it. That is why some
 * builders copy records out first and others look up only in a file they aren't walking.
 */
#include "roster/reports.h"

#include <algorithm>
#include <limits>

#include "suite/codes.h"
#include "roster/rules.h"
#include "runtime/core/text.h"
#include "runtime/report/page.h"

namespace kova::roster {

using suite::kDatesType;
using suite::kNotOnLabel;
using suite::kPurged;

namespace {

// Compares the whole trimmed field with the one purge character, so a blank field means not
// purged.
bool Purged(const Record& r, std::string_view field) {
  return Str(r, field) == std::string(1, kPurged);
}

// Families in FAM:KEY2 order, then those without a sort name (absent from
// that key) in number order. `visit` gets each family not marked purged; it
// must leave FAM's buffer and position alone.
template <typename Visit>
void EachFamily(Membership& m, Visit visit) {
  // The visitor gets a reference to FAM's live buffer, not a copy. FamilyPhone clears and refills
  // that buffer, so it can't be called from inside a visit. A failed Set skips this pass and goes
  // on to the next.
  for (Status s = m.fam.Set("FAM:KEY2"); s.ok() && m.fam.Next().ok();)
    if (!Purged(m.fam.record(), "FAM:PURGE")) visit(m.fam.record());
  // This pass reads the whole file again; the test for an empty sort name keeps families already
  // visited from appearing twice.
  for (Status s = m.fam.Set("FAM:KEY1"); s.ok() && m.fam.Next().ok();)
    if (Str(m.fam.record(), "FAM:SORTNAME").empty() && !Purged(m.fam.record(), "FAM:PURGE"))
      visit(m.fam.record());
}

// Filters a vector of its own, so the result stays usable whatever is read next, and the order
// from MembersOf is kept.
std::vector<Record> ActiveMembers(Membership& m, int family_no) {
  std::vector<Record> out = MembersOf(m, family_no);
  std::erase_if(out, [](const Record& r) { return Purged(r, "MBR:PURGE"); });
  return out;
}

// "Ann", "B" and "Lee" give "Ann B. Lee". With only a last name the result is "Lee", without a
// leading blank.
std::string FirstLast(const Record& r) {
  std::string first = Str(r, "MBR:FIRST_NAME"), last = Str(r, "MBR:LAST_NAME");
  std::string mid = Str(r, "MBR:MIDDLE_INIT");
  std::string out = first;
  if (!mid.empty()) out += " " + mid + ".";
  if (!last.empty()) out += (out.empty() ? "" : " ") + last;
  return out;
}

// The address lines of a family, the postal code after the last of them.
std::vector<std::string> AddressLines(const Record& f) {
  std::vector<std::string> lines;
  for (std::string_view field : {"FAM:ADDRESS1", "FAM:ADDRESS2", "FAM:ADDRESS3"}) {
    std::string l = Str(f, field);
    if (!l.empty()) lines.push_back(l);
  }
  std::string zip = Str(f, "FAM:ZIP_CODE");
  if (!zip.empty()) {
    // A family with a postal code but no address still gets a line for it.
    if (lines.empty()) lines.push_back(zip);
    else lines.back() += "  " + zip;
  }
  return lines;
}

// Overwrites FAM's buffer and moves its position, so it suits callers that are walking another
// file. A family that isn't found yields an empty telephone number.
std::string FamilyPhone(Membership& m, int family_no) {
  m.fam.record().Clear();
  m.fam.record().SetNumber("FAM:FAMILY_NO", family_no);
  return m.fam.Get("FAM:KEY1").ok() ? Str(m.fam.record(), "FAM:PHONE_NO") : std::string();
}

ReportHeading Heading(Membership& m, const ReportChoice& c, std::string title) {
  return {m.ChurchName(), std::move(title), c.date};
}

// Each family becomes one block: name and telephone, indented address, members indented further,
// then an empty line as separator. The telephone is taken from the visited record itself, since a
// lookup through FamilyPhone would disturb the walk.
std::string Directory(Membership& m, const ReportChoice& c) {
  ReportPages pages(Heading(m, c, std::string(ReportTitle(c.kind))));
  int families = 0;
  EachFamily(m, [&](const Record& f) {
    std::vector<std::string> block;
    std::string name = Str(f, "FAM:LAST_NAME"), phone = Clip(f.Text("FAM:PHONE_NO"));
    block.push_back(Fit(name, 62) + " " + phone);
    for (const std::string& l : AddressLines(f)) block.push_back("  " + l);
    for (const Record& r : ActiveMembers(m, static_cast<int>(f.Number("FAM:FAMILY_NO")))) {
      std::string line = "      " + Fit(FirstLast(r), 32);
      std::string relation = Str(r, "MBR:RELATION");
      if (!relation.empty()) line += " " + relation;
      block.push_back(line);
    }
    block.push_back("");
    pages.Block(block);
    ++families;
  });
  if (families == 0) pages.Line("No families to list.");
  return pages.Finish();
}

std::string MemberList(Membership& m, const ReportChoice& c) {
  ReportPages pages(Heading(m, c, std::string(ReportTitle(c.kind))),
                    {{"Name", 34}, {"Envelope", 10}, {"Telephone", 14}, {"Family", 6, Align::kRight}});
  int listed = 0;
  for (Status s = m.mbr.Set("MBR:CHMKEY2"); s.ok() && m.mbr.Next().ok();) {
    // r refers to MBR's live buffer and stays good through the loop body because FamilyPhone reads
    // only FAM.
    const Record& r = m.mbr.record();
    if (Purged(r, "MBR:PURGE")) continue;
    int family = static_cast<int>(r.Number("MBR:FAMILY_NO"));
    std::vector<std::string> cells{MemberName(r), Str(r, "MBR:ENVELOPE_NO"), FamilyPhone(m, family),
                                   std::to_string(family)};
    pages.Row(cells);
    ++listed;
  }
  if (listed == 0) pages.Line("No members to list.");
  return pages.Finish();
}

// One label's lines fitted to `width`, always `height` of them.
std::vector<std::string> FittedLabel(Membership& m, const Record& f, size_t width, size_t height) {
  std::vector<std::string> lines = LabelLines(m, f);
  // Cuts or extends to the exact height. LabelLines returns at most four lines, the name and three
  // address lines with the postal code on the last, so the heights of 5 and 6 used here only add
  // blank ones.
  lines.resize(height);
  for (std::string& l : lines) l = Fit(l, width);
  return lines;
}

// Three across: labels 26 characters wide at a pitch of 28, 6 lines high,
// ten rows a sheet of 66 lines with 3 lines above and below.
std::string LabelsSheet(Membership& m) {
  // The height adds up to 3 + 10 * 6 + 3 = 66 lines. The pitch exceeds the width by 2, which
  // leaves two blanks between neighbouring labels.
  constexpr size_t kWidth = 26, kPitch = 28, kHeight = 6, kAcross = 3, kRows = 10, kTop = 3;
  std::vector<std::vector<std::string>> labels;
  // Fitted to five lines; the sixth line of each row is left blank to separate it from the next.
  EachFamily(m, [&](const Record& f) { labels.push_back(FittedLabel(m, f, kWidth, kHeight - 1)); });
  std::string out;
  size_t per_sheet = kAcross * kRows;
  // Taking at least 1 gives one blank sheet when there are no families. With 31 labels the loop
  // runs for sheets 0 and 1 and stops at 60.
  for (size_t sheet = 0; sheet * per_sheet < std::max<size_t>(labels.size(), 1); ++sheet) {
    out += std::string(kTop, '\n');
    for (size_t row = 0; row < kRows; ++row) {
      for (size_t line = 0; line < kHeight; ++line) {
        std::string text;
        for (size_t col = 0; col < kAcross; ++col) {
          // Labels run across, then down: sheet 1, row 2, column 1 is label 30 + 6 + 1 = 37.
          size_t i = sheet * per_sheet + row * kAcross + col;
          // Past the last label the text stays empty but its newline is still written, so a
          // part-filled sheet keeps its full length.
          if (i >= labels.size() || line >= kHeight - 1) continue;
          // Pads to the column's start, 0, 28 or 56, before the label is added.
          text.resize(col * kPitch, ' ');
          text += labels[i][line];
        }
        out += Clip(text) + '\n';
      }
    }
    out += std::string(66 - kTop - kRows * kHeight, '\n');
  }
  return out;
}

// One across: labels 6 lines apart, 34 characters wide.
std::string LabelsOneUp(Membership& m) {
  std::string out;
  // Every family takes exactly six lines, blank ones included, which keeps the text in step with
  // the labels. Without families the result is an empty string.
  EachFamily(m, [&](const Record& f) {
    for (const std::string& l : FittedLabel(m, f, 34, 6)) out += Clip(l) + '\n';
  });
  return out;
}

// Works in two steps: the month's matching DAT records are copied out, then each is joined to its
// member. The title takes its plural from an added "s", so a description "Birthday" in March gives
// "Birthdays - March".
std::string DatesOfMonth(Membership& m, const ReportChoice& c) {
  std::string title = c.desc_no == 0 ? std::string(ReportTitle(c.kind))
                                     : DescriptionText(m, kDatesType, c.desc_no) + "s";
  title += " - " + std::string(MonthName(c.month));
  ReportPages pages(Heading(m, c, title),
                    {{"Date", 5}, {"Name", 34}, {"Occasion", 25}, {"Year", 4, Align::kRight}});
  std::vector<Record> dates;
  // Clearing first keeps values left from an earlier read out of the starting position.
  m.dat.record().Clear();
  m.dat.record().SetNumber("DAT:MM", c.month);
  m.dat.SetFromBuffer("DAT:KEY2");
  // Stops at the first record of another month, so it relies on DAT:KEY2 keeping a month's records
  // together.
  while (m.dat.Next().ok() && m.dat.record().Number("DAT:MM") == c.month) {
    const Record& r = m.dat.record();
    // Records of another type or description are skipped, not taken as the end, since wanted ones
    // may follow.
    if (r.Number("DAT:DES_REC_TYPE") != kDatesType) continue;
    if (c.desc_no != 0 && r.Number("DAT:DESC_NO") != c.desc_no) continue;
    dates.push_back(r);
  }
  int listed = 0;
  for (const Record& r : dates) {
    m.mbr.record().Clear();
    m.mbr.record().SetNumber("MBR:MEMBER_NO", r.Number("DAT:MEMBER_NO"));
    // A date whose member is missing or purged is dropped without a row, and listed counts only
    // the rows written. A month with such dates alone therefore prints the "No dates" line.
    if (!m.mbr.Get("MBR:CHMKEY1").ok() || Purged(m.mbr.record(), "MBR:PURGE")) continue;
    char day[8];
    std::snprintf(day, sizeof day, "%02d/%02d", static_cast<int>(r.Number("DAT:MM")),
                  static_cast<int>(r.Number("DAT:DD")));
    char year[8];
    // The year is shown as two digits after an apostrophe: 85 prints as '85.
    std::snprintf(year, sizeof year, "'%02d", static_cast<int>(r.Number("DAT:YY")));
    std::vector<std::string> cells{day, MemberName(m.mbr.record()),
                                   DescriptionText(m, kDatesType, static_cast<int>(r.Number("DAT:DESC_NO"))),
                                   year};
    pages.Row(cells);
    ++listed;
  }
  if (listed == 0) pages.Line("No dates in " + std::string(MonthName(c.month)) + ".");
  return pages.Finish();
}

// The members of one organization (ORG:KEY3 order) or skill (by name).
std::string GroupMembers(Membership& m, const ReportChoice& c, DetailKind kind) {
  // Serves both organizations and skills: kind selects the file, its key and the type, and the
  // file's prefix completes the field names. Detail records are copied, joined to their members,
  // sorted and only then written.
  uint8_t type = DetailType(kind);
  std::string title = std::string(ReportTitle(c.kind)) + ": " + DescriptionText(m, type, c.desc_no);
  ReportPages pages(Heading(m, c, title),
                    {{"Name", 30}, {"Envelope", 10}, {"Telephone", 14}, {"Comments", 22}});
  DataFile& f = DetailFile(m, kind);
  std::string p(f.decl().prefix);
  std::vector<Record> details;
  f.record().Clear();
  f.record().SetNumber(p + ":DES_REC_TYPE", type);
  f.record().SetNumber(p + ":DESC_NO", c.desc_no);
  if (kind == DetailKind::kSkill) f.record().SetNumber("SKL:MEMBER_NO", std::numeric_limits<int32_t>::min());
  f.SetFromBuffer(kind == DetailKind::kOrganization ? "ORG:KEY3" : "SKL:KEY2");
  // The walk ends at the first record of another type or description, so the key must keep one
  // group's records together.
  while (f.Next().ok() && f.record().Number(p + ":DES_REC_TYPE") == type &&
         f.record().Number(p + ":DESC_NO") == c.desc_no)
    details.push_back(f.record());
  struct Row {
    std::string sort;
    std::vector<std::string> cells;
  };
  std::vector<Row> rows;
  for (const Record& d : details) {
    m.mbr.record().Clear();
    m.mbr.record().SetNumber("MBR:MEMBER_NO", d.Number(p + ":MEMBER_NO"));
    if (!m.mbr.Get("MBR:CHMKEY1").ok() || Purged(m.mbr.record(), "MBR:PURGE")) continue;
    const Record& r = m.mbr.record();
    int family = static_cast<int>(r.Number("MBR:FAMILY_NO"));
    std::string name = MemberName(r), envelope = Str(r, "MBR:ENVELOPE_NO");
    // Organizations get an empty sort text, so all their rows compare equal.
    rows.push_back({kind == DetailKind::kSkill ? name : std::string(),
                    {name, envelope, FamilyPhone(m, family), Str(d, p + ":COMMENTS")}});
  }
  // The sort must be stable: equal rows keep the order they were read in, which preserves the key
  // order for organizations. Skills are ordered by a plain character comparison, so capitals come
  // before small letters.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sort < b.sort; });
  for (const Row& r : rows) pages.Row(r.cells);
  if (rows.empty()) pages.Line("No members to list.");
  return pages.Finish();
}

}  // namespace

// The report menu uses positions in this vector as its choices. A new kind needs an entry here as
// well as a case in ReportTitle and in MakeReport. The vector is built once, so the returned
// reference stays valid.
const std::vector<ReportKind>& AllReports() {
  static const std::vector<ReportKind> all{ReportKind::kDirectory,    ReportKind::kMemberList,
                                           ReportKind::kLabelsSheet,  ReportKind::kLabelsOneUp,
                                           ReportKind::kDatesOfMonth, ReportKind::kOrganization,
                                           ReportKind::kSkill};
  return all;
}

// The views point at string literals and don't expire. A value outside the enumeration gets an
// empty title.
std::string_view ReportTitle(ReportKind kind) {
  switch (kind) {
    case ReportKind::kDirectory: return "Church Directory";
    case ReportKind::kMemberList: return "Member List";
    case ReportKind::kLabelsSheet: return "Mailing Labels, Three Across";
    case ReportKind::kLabelsOneUp: return "Mailing Labels, One Across";
    case ReportKind::kDatesOfMonth: return "Birthdays and Anniversaries";
    case ReportKind::kOrganization: return "Members of an Organization";
    case ReportKind::kSkill: return "Members with a Skill";
  }
  return "";
}

std::string_view MonthName(int month) {
  static const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  // The range is checked before indexing; month 12 reads kNames[11].
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// The name line depends on how many members remain once purged ones and those marked to stay off
// labels are removed. Both label layouts get their lines here.
std::vector<std::string> LabelLines(Membership& m, const Record& family) {
  std::vector<Record> named = ActiveMembers(m, static_cast<int>(family.Number("FAM:FAMILY_NO")));
  std::erase_if(named, [](const Record& r) { return Str(r, "MBR:LABEL_CD") == std::string(1, kNotOnLabel); });
  std::string family_name = Str(family, "FAM:LAST_NAME");
  std::string name;
  if (named.size() == 1) {
    std::string title = Str(named[0], "MBR:TITLE");
    // The title is used only when a single member is named.
    name = (title.empty() ? "" : title + " ") + FirstLast(named[0]);
  } else if (named.size() == 2) {
    std::string last0 = Str(named[0], "MBR:LAST_NAME"), last1 = Str(named[1], "MBR:LAST_NAME");
    // With a shared last name the first member gives only the first name: "John & Ann B. Lee".
    // Otherwise both are written out: "John Lee & Ann Hill". The comparison is exact, so a
    // difference in case counts as two names.
    name = last0 == last1 ? Str(named[0], "MBR:FIRST_NAME") + " & " + FirstLast(named[1])
                          : FirstLast(named[0]) + " & " + FirstLast(named[1]);
  } else if (named.size() > 2) {
    name = "The " + family_name + " Family";
  } else {
    // Reached when no member is left to name, so the label still carries the family's last name.
    name = family_name;
  }
  std::vector<std::string> lines{name};
  for (const std::string& l : AddressLines(family)) lines.push_back(l);
  return lines;
}

// The label builders take no choice, since they print neither date nor title. Organization and
// skill reports share GroupMembers and differ only in the detail kind passed.
std::string MakeReport(Membership& m, const ReportChoice& c) {
  switch (c.kind) {
    case ReportKind::kDirectory: return Directory(m, c);
    case ReportKind::kMemberList: return MemberList(m, c);
    case ReportKind::kLabelsSheet: return LabelsSheet(m);
    case ReportKind::kLabelsOneUp: return LabelsOneUp(m);
    case ReportKind::kDatesOfMonth: return DatesOfMonth(m, c);
    case ReportKind::kOrganization: return GroupMembers(m, c, DetailKind::kOrganization);
    case ReportKind::kSkill: return GroupMembers(m, c, DetailKind::kSkill);
  }
  return "";
}

}  // namespace kova::roster
