/*
 * Turns a year's posted gifts into one contribution statement for each giver, a giver being a
 * single member or a family that gives together. ForEachStatement does the work: it nets gifts and
 * corrections by member, date and fund, groups the members into givers, lays out each page and
 * passes the statement to a callback. MakeStatements is the same run with a callback that collects
 * everything in a vector, which SaveStatements can then write out as one file each.
 */
#include "gifts/statements.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "dictionary/dictionary.h"
#include "gifts/batch.h"
#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/report/page.h"

namespace kova::gifts {

namespace {

struct GiftLine {
  int32_t date, fund, member;
  int64_t cents;
};

// Net of each member's gifts and corrections of the year, by date and fund.
Status NetGifts(DonationFiles& f, int32_t year, std::map<int32_t, std::map<std::pair<int32_t, int32_t>, int64_t>>* out) {
  for (int type : {int(kGift), int(kCorrection)}) {
    // The scan starts at member 1, which leaves out the loose offering kept under member 0, since
    // it has no giver to address.
    f.trn.ClearBuffer();
    (void)f.trn.record().SetNumber("TRN:TRANS_TYPE", type);
    (void)f.trn.record().SetNumber("TRN:MEMBER_NO", 1);
    Status s = f.trn.SetFromBuffer("TRN:CHTKEY2");
    while (s.ok() && (s = f.trn.Next()).ok()) {
      const Record& r = f.trn.record();
      if (r.Number("TRN:TRANS_TYPE") != type) break;
      const int32_t date = int32_t(r.Number("TRN:TRANS_DATE"));
      // 20240315 / 10000 is 2024. A gift of another year is skipped rather than ending the scan,
      // because gifts of the wanted year can still follow under later members.
      if (date / 10000 != year) continue;
      (*out)[int32_t(r.Number("TRN:MEMBER_NO"))][{date, int32_t(r.Number("TRN:FUND_NO"))}] += Cents(r, "TRN:AMOUNT");
    }
    if (!s.ok() && s.code() != kNoRecord) return s;
  }
  return Status::OK();
}

// Returns no lines when the family cannot be read. On success `fam` is left on the family's
// record, and ForEachStatement takes the family name from it right afterwards.
std::vector<std::string> AddressOf(DataFile& fam, int32_t family) {
  std::vector<std::string> out;
  fam.ClearBuffer();
  if (!fam.record().SetNumber("FAM:FAMILY_NO", family).ok() || !fam.Get("FAM:KEY1").ok()) return out;
  for (const char* field : {"FAM:ADDRESS1", "FAM:ADDRESS2", "FAM:ADDRESS3"}) {
    std::string line = Clip(fam.record().Text(field));
    if (!line.empty()) out.push_back(line);
  }
  // The postal code after the last line, unless that line holds it already.
  const std::string zip = Clip(fam.record().Text("FAM:ZIP_CODE"));
  // The code is searched for anywhere in the last line, so it is not printed twice; without an
  // address line it is not printed at all.
  if (!zip.empty() && !out.empty() && out.back().find(zip) == std::string::npos) out.back() += "  " + zip;
  return out;
}

std::string FullName(const Record& m) {
  std::string n;
  for (const char* field : {"MBR:TITLE", "MBR:FIRST_NAME", "MBR:MIDDLE_INIT", "MBR:LAST_NAME"}) {
    std::string part = Clip(m.Text(field));
    if (part.empty()) continue;
    // Wrapping the field in std::string compares the text, not the pointers. Only a lone letter
    // gets a period: "J" becomes "J.", while "J." stays as it is.
    if (field == std::string("MBR:MIDDLE_INIT") && part.size() == 1) part += ".";
    n += (n.empty() ? "" : " ") + part;
  }
  return n;
}

// Words of `text` in lines of at most `width`.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> out;
  std::string line, word;
  auto flush_word = [&] {
    if (word.empty()) return;
    // The 1 is the joining space: at width 78 a line of 70 takes a word of 7, but a word of 8
    // starts a new line. A word longer than the width stands uncut on its own line, and the test
    // for an empty line avoids a blank one before it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == ' ') flush_word();
    else word += c;
  }
  // The last word has no space after it, so it has to be flushed by hand.
  flush_word();
  if (!line.empty()) out.push_back(line);
  return out;
}

struct Church {
  std::string name;
  std::vector<std::string> address;
};

std::string Page(const Church& church, const Statement& s, const std::vector<GiftLine>& lines,
                 const std::map<int32_t, std::string>& funds, const std::map<int32_t, std::string>& names,
                 const StatementOptions& o) {
  ReportPages pages({church.name, "Contribution Statement " + std::to_string(o.year), DateText(o.today)});
  std::vector<std::string> top = church.address;
  top.push_back("");
  top.push_back(s.giver.name);
  for (const auto& l : s.giver.address) top.push_back(l);
  top.push_back("");
  top.push_back("Gifts received from January 1 to December 31, " + std::to_string(o.year) + ":");
  top.push_back("");
  char row[128];
  // The columns and their gaps add up to 78: 10 + 30 + 20 + 12 and three gaps of 2. The total line
  // (66 + 12) and the wrapped closing text use the same width, so a change to one needs the others
  // changed as well.
  std::snprintf(row, sizeof row, "%-10s  %-30s  %-20s  %12s", "Date", "Fund", s.giver.family ? "Given by" : "", "Amount");
  top.push_back(Clip(row));
  top.push_back(std::string(10, '-') + "  " + std::string(30, '-') + "  " + std::string(20, s.giver.family ? '-' : ' ') +
                "  " + std::string(12, '-'));
  pages.Block(top);
  for (const GiftLine& g : lines) {
    const auto fund = funds.find(g.fund);
    const auto who = names.find(g.member);
    std::snprintf(row, sizeof row, "%-10s  %-30s  %-20s  %12s", DateText(g.date).c_str(),
                  Fit(fund == funds.end() ? "Fund " + std::to_string(g.fund) : fund->second, 30).c_str(),
                  Fit(s.giver.family && who != names.end() ? who->second : "", 20).c_str(), MoneyText(g.cents).c_str());
    pages.Line(Clip(row));
  }
  std::vector<std::string> foot{std::string(78 - 12, ' ') + std::string(12, '-')};
  std::snprintf(row, sizeof row, "%-66s%12s", "Total", MoneyText(s.total).c_str());
  foot.push_back(row);
  foot.push_back("");
  for (const auto& l : Wrap(o.closing, 78)) foot.push_back(l);
  pages.Block(foot);
  return pages.Finish();
}

Status ReadChurch(DonationFiles& f, Church* c) {
  Status s = f.ReadControl();
  if (!s.ok()) return s;
  c->name = Clip(f.ctl.record().Text("CTL:NAME"));
  for (const char* field : {"CTL:ADDRESS1", "CTL:ADDRESS2", "CTL:ADDRESS3"}) {
    std::string line = Clip(f.ctl.record().Text(field));
    if (!line.empty()) c->address.push_back(line);
  }
  return s;
}

}  // namespace

std::string Statement::FileName(int32_t year) const {
  char b[32];
  // The letter keeps equal numbers apart: for 2024, family 12 gives 2024-F0012.TXT and member 12
  // gives 2024-M00012.TXT.
  std::snprintf(b, sizeof b, giver.family ? "%d-F%04d.TXT" : "%d-M%05d.TXT", year, giver.number);
  return b;
}

Status MakeStatements(DonationFiles& f, const StatementOptions& o, std::vector<Statement>* out) {
  out->clear();
  return ForEachStatement(f, o, [out](const Statement& s) {
    out->push_back(s);
    return Status::OK();
  });
}

// Works in two passes, because a family's lines come from several members and are complete only
// when all of them have been seen. The second pass sorts, filters and delivers, and an error from
// the callback stops it at once.
Status ForEachStatement(DonationFiles& f, const StatementOptions& o,
                        const std::function<Status(const Statement&)>& each) {
  int made = 0;
  Church church;
  std::map<int32_t, std::string> funds, names;
  std::map<int32_t, std::map<std::pair<int32_t, int32_t>, int64_t>> net;
  DataFile fam(dictionary::kFam, f.dir());
  Status s = ReadChurch(f, &church);
  if (s.ok()) s = f.FundNames(&funds);
  if (s.ok()) s = NetGifts(f, o.year, &net);
  if (s.ok()) s = fam.Open();
  if (!s.ok()) return s;
  // Givers: a family whose member gives on its statement, else the member.
  std::map<std::pair<bool, int32_t>, std::pair<Giver, std::vector<GiftLine>>> givers;
  int32_t only_family = -1;
  for (const auto& [member, by_day] : net) {
    f.mbr.ClearBuffer();
    (void)f.mbr.record().SetNumber("MBR:MEMBER_NO", member);
    if (!f.mbr.Get("MBR:CHMKEY1").ok()) continue;
    const Record& m = f.mbr.record();
    const int32_t family = int32_t(m.Number("MBR:FAMILY_NO"));
    // Members share a statement only if they are marked for it and have a family number; otherwise
    // each stands alone.
    const bool combine = Clip(m.Text("MBR:COMBINE")) == "Y" && family != 0;
    names[member] = Clip(m.Text("MBR:FIRST_NAME"));
    // The flag in the key keeps family 7 apart from member 7. Since false sorts before true,
    // single members are delivered before families.
    auto& [giver, lines] = givers[{combine, combine ? family : member}];
    // A number of 0 marks an entry just created, so name and address are filled in once, from the
    // giver's first member.
    if (giver.number == 0) {
      giver.family = combine;
      giver.number = combine ? family : member;
      giver.name = FullName(m);
      giver.address = AddressOf(fam, family);
      if (combine) {
        giver.name = Clip(fam.record().Text("FAM:LAST_NAME"));
        giver.name = "The " + (giver.name.empty() ? Clip(m.Text("MBR:LAST_NAME")) : giver.name) + " Family";
      }
    }
    // Asking for one member who gives with a family selects the whole family's statement, so the
    // family is remembered for the second pass.
    if (member == o.only_member) only_family = combine ? family : -1;
    for (const auto& [day, cents] : by_day)
      if (cents != 0) lines.push_back({day.first, day.second, member, cents});
  }
  for (auto& [key, giver_lines] : givers) {
    auto& [giver, lines] = giver_lines;
    // Lines that net to 0 were not added, so a giver whose gifts were all voided gets no
    // statement.
    if (lines.empty()) continue;
    if (o.only_member && !(key.first ? key.second == only_family : key.second == o.only_member)) continue;
    std::sort(lines.begin(), lines.end(), [](const GiftLine& a, const GiftLine& b) {
      return std::tie(a.date, a.fund, a.member) < std::tie(b.date, b.fund, b.member);
    });
    Statement st;
    st.giver = giver;
    for (const GiftLine& g : lines) st.total += g.cents;
    st.lines = int(lines.size());
    st.text = Page(church, st, lines, funds, names, o);
    // The page text is finished, so the lines are released now instead of piling up until the last
    // giver.
    lines.clear();
    lines.shrink_to_fit();
    ++made;
    if (!(s = each(st)).ok()) return s;
  }
  if (o.only_member && made == 0)
    return Status(kNoRecord, "Member " + std::to_string(o.only_member) + " gave nothing in " + std::to_string(o.year) + ".");
  return fam.Close();
}

// Stops at the first file that cannot be saved; those already written stay in the folder.
Status SaveStatements(const std::vector<Statement>& s, int32_t year, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status(kIo, "cannot make the folder " + dir.string() + ": " + ec.message());
  for (const Statement& st : s) {
    Status r = SaveReport(st.text, dir / st.FileName(year), true);
    if (!r.ok()) return r;
  }
  return Status::OK();
}

}  // namespace kova::gifts
