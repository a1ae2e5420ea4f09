/*
 * Builds a working set of membership files in a temporary directory for the roster tests. The
 * constructor creates each file and closes it, and only then opens a Membership over the
 * directory. The helpers fill the record buffer of one file and add it directly, past the checks
 * in the roster's rules, so a test can set up what it likes. Reopen and Transaction put a new
 * Membership in place of the old one, so a reference taken from m() before such a call must not be
 * used after it.
 */
#include "tests/roster/church_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "dictionary/dictionary.h"
#include "roster/rules.h"

namespace kova::roster::testing {
namespace d = kova::dictionary;
namespace fs = std::filesystem;

// Empty text and a lookup that finds nothing: no value set on the machine gets in through either.
Settings TestSettings() {
  return Settings::FromText("", [](std::string_view) { return std::optional<std::string>(); });
}

namespace {

// A failed ASSERT leaves only this function, not its caller; the test is marked as failed but goes
// on.
void Create(const FileDecl& decl, const fs::path& dir, const std::function<void(DataFile&)>& fill = {}) {
  DataFile f(decl, dir);
  OpenOptions o;
  // The same settings are given to Membership::Open, so creating and opening agree on the
  // password.
  o.owner_password = TestSettings().OwnerPassword();
  ASSERT_TRUE(f.Create(o).ok()) << decl.file_name;
  if (fill) fill(f);
  ASSERT_TRUE(f.Close().ok()) << decl.file_name;
}

// The type groups the numbers: 1 for dates, 2 for organizations, 3 for skills. Number 1 can thus
// be Birthday, Choir and Music at once.
void AddDes(DataFile& f, int type, int no, const char* text) {
  f.ClearBuffer();
  f.record().SetNumber("DES:REC_TYPE", type);
  f.record().SetNumber("DES:DESC_NO", no);
  f.record().SetText("DES:DESC", text);
  ASSERT_TRUE(f.Add().ok());
}

}  // namespace

Church::Church() {
  Create(d::kCtl, dir_, [](DataFile& f) {
    f.record().SetNumber("CTL:CHURCH_NO", 1);
    f.record().SetText("CTL:NAME", "First Church");
    f.record().SetText("CTL:MEM1DESC", "Usher");
    f.record().SetText("CTL:SECURITY", "N");
    ASSERT_TRUE(f.Add().ok());
  });
  for (const FileDecl* decl : {&d::kFam, &d::kMbr, &d::kDat, &d::kOrg, &d::kSkl, &d::kTrn})
    Create(*decl, dir_);
  Create(d::kDes, dir_, [](DataFile& f) {
    AddDes(f, 1, 1, "Birthday");
    AddDes(f, 1, 2, "Anniversary");
    AddDes(f, 2, 1, "Choir");
    AddDes(f, 2, 2, "Youth Group");
    AddDes(f, 3, 1, "Music");
  });
  m_ = std::make_unique<Membership>(dir_);
  Status s = m_->Open(TestSettings());
  // EXPECT, because ASSERT returns from its function in a way a constructor does not allow.
  EXPECT_TRUE(s.ok()) << s.text();
}

// Also runs after a test has closed the files itself, so the status is not looked at.
Church::~Church() { m_->Close(); }

void Church::Reopen(bool batch) {
  ASSERT_TRUE(m_->Close().ok());
  m_ = std::make_unique<Membership>(dir_);
  Status s = m_->Open(TestSettings(), batch);
  ASSERT_TRUE(s.ok()) << s.text();
}

void Church::Family(int number, const std::string& name, const std::string& address1,
                    const std::string& zip, const std::string& phone) {
  DataFile& f = m_->fam;
  f.ClearBuffer();
  f.record().SetNumber("FAM:FAMILY_NO", number);
  f.record().SetText("FAM:LAST_NAME", name);
  // Derived here because the add goes straight to the file: "O'Brien" is stored with "OBRIEN".
  f.record().SetText("FAM:SORTNAME", ProposeSortName(name));
  f.record().SetText("FAM:ADDRESS1", address1);
  f.record().SetText("FAM:ZIP_CODE", zip);
  ASSERT_TRUE(f.record().SetText("FAM:PHONE_NO", phone).ok());
  ASSERT_TRUE(f.Add().ok());
}

// The family is not looked up, unlike in SaveMember.
void Church::Member(int32_t number, int family, const std::string& last, const std::string& first,
                    const std::string& envelope) {
  DataFile& f = m_->mbr;
  f.ClearBuffer();
  f.record().SetNumber("MBR:MEMBER_NO", number);
  f.record().SetNumber("MBR:FAMILY_NO", family);
  f.record().SetText("MBR:LAST_NAME", last);
  f.record().SetText("MBR:FIRST_NAME", first);
  f.record().SetText("MBR:ENVELOPE_NO", envelope);
  ASSERT_TRUE(f.Add().ok());
}

void Church::Date(int32_t member, int desc_no, int month, int day, int year) {
  DataFile& f = m_->dat;
  f.ClearBuffer();
  f.record().SetNumber("DAT:MEMBER_NO", member);
  f.record().SetNumber("DAT:DES_REC_TYPE", 1);
  f.record().SetNumber("DAT:DESC_NO", desc_no);
  f.record().SetNumber("DAT:MM", month);
  f.record().SetNumber("DAT:DD", day);
  f.record().SetNumber("DAT:YY", year);
  ASSERT_TRUE(f.Add().ok());
}

void Church::Organization(int32_t member, int desc_no) {
  DataFile& f = m_->org;
  f.ClearBuffer();
  f.record().SetNumber("ORG:MEMBER_NO", member);
  f.record().SetNumber("ORG:DES_REC_TYPE", 2);
  f.record().SetNumber("ORG:DESC_NO", desc_no);
  ASSERT_TRUE(f.Add().ok());
}

void Church::Transaction(int32_t member, int type) {
  // TRN is open read only here, as the module has it: close, write through a
  // file of its own, and open again.
  ASSERT_TRUE(m_->Close().ok());
  // Has to be closed again before the new Membership opens the files.
  DataFile f(d::kTrn, dir_);
  ASSERT_TRUE(f.Open().ok());
  f.record().SetNumber("TRN:TRANS_TYPE", type);
  f.record().SetNumber("TRN:MEMBER_NO", member);
  f.record().SetNumber("TRN:TRANS_DATE", 20261220);
  f.record().SetNumber("TRN:FUND_NO", 1);
  f.record().SetDecimal("TRN:AMOUNT", "25.00");
  ASSERT_TRUE(f.Add().ok());
  ASSERT_TRUE(f.Close().ok());
  m_ = std::make_unique<Membership>(dir_);
  ASSERT_TRUE(m_->Open(TestSettings()).ok());
}

// Joins the raw bytes without separators, so two equal dumps mean the same records in the same
// order. A file that cannot be positioned gives an empty string.
std::string Church::Dump(DataFile& f) {
  std::string out;
  for (Status s = f.Set(0); s.ok() && f.Next().ok();)
    out.append(reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size());
  return out;
}

}  // namespace kova::roster::testing
