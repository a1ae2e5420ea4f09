/*
 * Builds the small set of donation files the tests run on and reads stored totals back from it.
 * MakeChurch fills and closes each file in turn, so a test must open them afterwards with a
 * DonationFiles of its own, under the same owner password. A failure while building aborts the
 * whole process, since no test could mean anything after it. The three readers look a record up by
 * key and leave it in that file's buffer, and tests rely on this to change or delete the record
 * they have just read.
 */
#include "tests/gifts/gifts_support.h"

#include <unistd.h>

#include "dictionary/dictionary.h"
#include "gifts/totals.h"

namespace kova::gifts::testing {

namespace dict = kova::dictionary;

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, and afterwards tmpl holds
  // the real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kovagifts.XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}
TempDir::~TempDir() {
  // The error_code form of remove_all reports a failure instead of throwing, which a destructor
  // must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Without a fill the std::function is empty and tests false, so the file is created with no
// records.
void Create(DataFile& f, const std::function<void(DataFile&)>& fill = {}) {
  OpenOptions o;
  o.owner_password = kOwner;
  if (!f.Create(o).ok()) std::abort();
  if (fill) fill(f);
  if (!f.Close().ok()) std::abort();
}
void Must(const Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "fixture: %s\n", s.text().c_str());
    std::abort();
  }
}
}  // namespace

void MakeChurch(const std::filesystem::path& dir, Period p, std::vector<MemberRow> members,
                std::vector<FundRow> funds) {
  // An empty list selects the default rows, so a church with no members or no funds cannot be
  // asked for.
  if (members.empty())
    members = {{1, "101", "ABEL", "ANNA", 1}, {2, "102", "ABEL", "BRUNO", 1},
               {3, "103", "CORAL", "CARL", 2}, {4, "104", "DUNN", "DORA", 3}};
  if (funds.empty()) funds = {{1, "GENERAL"}, {2, "BUILDING"}, {3, "MISSIONS"}};
  DataFile ctl(dict::kCtl, dir), mbr(dict::kMbr, dir), fam(dict::kFam, dir), fnd(dict::kFnd, dir),
      mfd(dict::kMfd, dir), trn(dict::kTrn, dir);
  Create(ctl, [&](DataFile& f) {
    Record& r = f.record();
    Must(r.SetNumber("CTL:CHURCH_NO", 1));
    Must(r.SetText("CTL:NAME", "GRACE CHAPEL"));
    Must(r.SetText("CTL:ADDRESS1", "1 CHURCH ROAD"));
    Must(r.SetText("CTL:ADDRESS2", "SPRINGFIELD 12345"));
    Must(r.SetNumber("CTL:CURRENT_YEAR", p.year));
    Must(r.SetNumber("CTL:QUARTER_CD", p.quarter));
    Must(f.Add());
  });
  Create(mbr, [&](DataFile& f) {
    for (const MemberRow& m : members) {
      // The buffer is cleared for each row so that nothing from the row before is carried into the
      // new record.
      f.ClearBuffer();
      Record& r = f.record();
      Must(r.SetNumber("MBR:MEMBER_NO", m.no));
      Must(r.SetNumber("MBR:FAMILY_NO", m.family));
      Must(r.SetText("MBR:LAST_NAME", m.last));
      Must(r.SetText("MBR:FIRST_NAME", m.first));
      Must(r.SetText("MBR:ENVELOPE_NO", m.envelope));
      Must(r.SetText("MBR:COMBINE", m.combine));
      Must(f.Add());
    }
  });
  Create(fam, [&](DataFile& f) {
    // The three families are written whatever members were passed in; a row that keeps the default
    // family 0 matches none of them.
    for (int no : {1, 2, 3}) {
      f.ClearBuffer();
      Record& r = f.record();
      Must(r.SetNumber("FAM:FAMILY_NO", no));
      Must(r.SetText("FAM:LAST_NAME", no == 1 ? "ABEL" : no == 2 ? "CORAL" : "DUNN"));
      Must(r.SetText("FAM:ADDRESS1", std::to_string(no) + " ELM STREET"));
      Must(r.SetText("FAM:ADDRESS2", "SPRINGFIELD"));
      Must(f.Add());
    }
  });
  Create(fnd, [&](DataFile& f) {
    for (const FundRow& fu : funds) {
      f.ClearBuffer();
      Must(f.record().SetNumber("FND:FUND_NO", fu.no));
      Must(f.record().SetText("FND:DESCRIPTION", fu.name));
      Must(f.Add());
    }
  });
  Create(mfd);
  Create(trn);
}

Amounts MemberAmounts(DonationFiles& f, int32_t member, int32_t* last_donate) {
  f.mbr.ClearBuffer();
  (void)f.mbr.record().SetNumber("MBR:MEMBER_NO", member);
  // Any failed lookup gives zeros, not just a missing member, and leaves last_donate as the caller
  // set it.
  if (!f.mbr.Get("MBR:CHMKEY1").ok()) return {};
  if (last_donate) *last_donate = int32_t(f.mbr.record().Number("MBR:LAST_DONATE"));
  return ReadAmounts(f.mbr.record(), TotalFile::kMbr);
}

Amounts MemberFundAmounts(DonationFiles& f, int32_t member, int32_t fund) {
  f.mfd.ClearBuffer();
  (void)f.mfd.record().SetNumber("MFD:MEMBER_NO", member);
  (void)f.mfd.record().SetNumber("MFD:FUND_NO", fund);
  if (!f.mfd.Get("MFD:KEY").ok()) return {};
  return ReadAmounts(f.mfd.record(), TotalFile::kMfd);
}

Amounts FundAmounts(DonationFiles& f, int32_t fund) {
  f.fnd.ClearBuffer();
  (void)f.fnd.record().SetNumber("FND:FUND_NO", fund);
  if (!f.fnd.Get("FND:CHDKEY1").ok()) return {};
  return ReadAmounts(f.fnd.record(), TotalFile::kFnd);
}

// The order is that of the expected values in the tests: a 100 in the eighth place is v[7], which
// goes to ly[1], last year's second quarter.
Amounts A(std::array<int64_t, 10> v) {
  Amounts a;
  for (size_t q = 0; q < 4; ++q) {
    a.cont[q] = v[q];
    a.ly[q] = v[6 + q];
  }
  a.qtd = v[4];
  a.ytd = v[5];
  return a;
}

}  // namespace kova::gifts::testing
