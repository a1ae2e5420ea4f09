// The sample church read back from its files: every total is the sum of its
// transactions, every posting balances, every reference names a record that
// exists, every file passes its check. Over several days of the year, since
// the donation periods and the ledger's months turn on the date.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dataseed/creation.h"
#include "dataseed/notice.h"
#include "sample/calendar.h"
#include "sample/install.h"
#include "dictionary/dictionary.h"
#include "runtime/core/text.h"
#include "runtime/files/inspect.h"
#include "tests/demo/fixture.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;
namespace fs = std::filesystem;
using testing::ReadRows;
using testing::Row;

// Builds the sample church for a given day and number of families, then works out the stored
// totals again from the detail rows and compares the two. The fixture writes both groups into one
// directory and sets the year window before each test body. The tests read whole files through
// Rows and index them by number in maps and sets. Donations are summed through Sums, while ledger
// lines are gathered by check-book entry and by account and month before the balances are
// compared.
struct Case {
  Date today;
  int families;
};

class SampleChurch : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ChurchOptions o;
    // The seed is fixed, so the cases differ only in their day and number of families.
    o.seed = 11;
    o.today = GetParam().today;
    o.families = GetParam().families;
    const Settings s = testing::DefaultSettings();
    // A failed build is fatal here, and GoogleTest then skips the test body, so no test reads a
    // half-made directory.
    ASSERT_TRUE(BuildGroup(dataseed::Group::kMembershipDonation, dir_.path(), s, o, {}, nullptr).ok());
    ASSERT_TRUE(BuildGroup(dataseed::Group::kFundAccounting, dir_.path(), s, o, {}, nullptr).ok());
    window_ = YearBefore(o.today);
  }
  // The stored date becomes a Date and then a day number, which is what the window compares; the
  // raw number would not do, since it jumps at the end of a month.
  bool InYear(int64_t ymd) const { return window_.Contains(DayNumber(OfYmd(static_cast<int32_t>(ymd)))); }
  std::vector<Row> Rows(const FileDecl& d) const { return ReadRows(d, dir_.path()); }

  testing::TempDir dir_;
  Window window_;
};

// The amounts of one member, member and fund, or fund, as the rules of the
// donation periods derive them from the posted transactions.
struct Sums {
  // Amounts are in cents, and the arrays are indexed by quarter from 0 to 3. All start at zero, so
  // an entry that never had a posting expects zeros in its record.
  int64_t cont[4]{}, qtd = 0, ytd = 0, ly[4]{};
  // With year 2026 and quarter 4, 500 cents dated November 2026 go to cont[3], ytd and qtd. Dated
  // May 2026 they go to cont[1] and ytd only, and dated May 2025 to ly[1] only. A date in another
  // year adds nothing.
  void Post(int year, int quarter, int64_t ymd, int64_t cents) {
    const Date d = OfYmd(static_cast<int32_t>(ymd));
    const int q = Quarter(d) - 1;
    if (d.year == year) cont[q] += cents, ytd += cents, qtd += q + 1 == quarter ? cents : 0;
    if (d.year == year - 1) ly[q] += cents;
  }
  // The quarter fields share a naming pattern after the prefix, but the running totals do not
  // (MBR:CONT_QTD, MFD:QTD), so their names are passed whole.
  void Expect(const Row& r, const std::string& p, const std::string& qtd_name, const std::string& ytd_name) const {
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(r.Cents(p + ":CONT_" + std::to_string(q + 1)), cont[q]) << p << " quarter " << q + 1;
      EXPECT_EQ(r.Cents(p + ":LY_CONT_" + std::to_string(q + 1)), ly[q]) << p << " last year's quarter " << q + 1;
    }
    EXPECT_EQ(r.Cents(qtd_name), qtd);
    EXPECT_EQ(r.Cents(ytd_name), ytd);
  }
};

TEST_P(SampleChurch, EveryFilePassesItsCheck) {
  const Settings s = testing::DefaultSettings();
  for (const FileDecl* d : dict::AllFiles()) {
    OpenOptions o;
    // The owner password is given only for files whose declaration has the owner or encrypted
    // flag; the others are checked with default options.
    if (d->has(kFileOwner) || d->has(kFileEncrypted)) o.owner_password = s.OwnerPassword();
    std::string report;
    EXPECT_TRUE(CheckFile(*d, dir_.path(), o, &report).ok()) << d->file_name << ": " << report;
  }
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.is_directory()) << "work folder left behind: " << e.path().filename();
}

TEST_P(SampleChurch, ContributionAmountsAreTheSumsOfTheirTransactions) {
  // The year and quarter come from the control record and are checked against the case's day. They
  // then decide which period each transaction falls in, so a wrong control record also shows up in
  // the sums.
  const Row ctl = Rows(dict::kCtl).at(0);
  const int year = static_cast<int>(ctl.Number("CTL:CURRENT_YEAR"));
  const int quarter = static_cast<int>(ctl.Number("CTL:QUARTER_CD"));
  EXPECT_EQ(year, GetParam().today.year);
  EXPECT_EQ(quarter, Quarter(GetParam().today));
  std::map<int64_t, Sums> member, fund;
  std::map<std::pair<int64_t, int64_t>, Sums> member_fund;
  std::map<int64_t, int64_t> last_gift;
  for (const Row& t : Rows(dict::kTrn)) {
    const int64_t type = t.Number("TRN:TRANS_TYPE"), date = t.Number("TRN:TRANS_DATE");
    ASSERT_TRUE(type == 1 || type == 2) << type;
    EXPECT_TRUE(InYear(date)) << date;
    const int64_t m = t.Number("TRN:MEMBER_NO"), f = t.Number("TRN:FUND_NO"), c = t.Cents("TRN:AMOUNT");
    // A transaction with member 0 counts for its fund but for no member. Going on past the check
    // below would add a pair for member 0 to member_fund and upset the size comparison at the end.
    fund[f].Post(year, quarter, date, c);
    if (m == 0) continue;
    member[m].Post(year, quarter, date, c);
    member_fund[{m, f}].Post(year, quarter, date, c);
    // Types 1 and 2 both count in the amounts, but only type 1 moves the last gift date. Taking
    // the maximum makes the order of the rows irrelevant.
    if (type == 1) last_gift[m] = std::max(last_gift[m], date);
  }
  for (const Row& r : Rows(dict::kMbr)) {
    const int64_t m = r.Number("MBR:MEMBER_NO");
    // Indexing the map creates zero sums for a member without transactions, so that member's
    // record must show zeros, and a last gift date of 0 as well.
    member[m].Expect(r, "MBR", "MBR:CONT_QTD", "MBR:CONT_YTD");
    EXPECT_EQ(r.Number("MBR:LAST_DONATE"), last_gift[m]) << m;
  }
  const auto mfd = Rows(dict::kMfd);
  for (const Row& r : mfd)
    member_fund[{r.Number("MFD:MEMBER_NO"), r.Number("MFD:FUND_NO")}].Expect(r, "MFD", "MFD:QTD", "MFD:YTD");
  // This must follow the loop, which adds an entry for each record's pair that had no
  // transactions. The map then holds the pairs of both sides: records for A, B and D with gifts to
  // A, B and C give 4 entries against 3 records, and the check fails because C has no record.
  EXPECT_GE(mfd.size(), member_fund.size()) << "a member and fund with gifts has its record";
  for (const Row& r : Rows(dict::kFnd)) fund[r.Number("FND:FUND_NO")].Expect(r, "FND", "FND:CONT_QTD", "FND:CONT_YTD");
}

TEST_P(SampleChurch, EveryReferenceNamesARecordThatExists) {
  // Fund 0 is put in beforehand, so a row may name it without there being a fund record.
  std::set<int64_t> families, members, funds{0};
  // A description is known by its type and number together; the number alone is not enough to find
  // it.
  std::set<std::pair<int64_t, int64_t>> descriptions;
  std::map<int64_t, std::string> last_names;
  for (const Row& r : Rows(dict::kFam)) families.insert(r.Number("FAM:FAMILY_NO"));
  for (const Row& r : Rows(dict::kMbr)) {
    members.insert(r.Number("MBR:MEMBER_NO"));
    last_names[r.Number("MBR:MEMBER_NO")] = r.Text("MBR:LAST_NAME");
    EXPECT_TRUE(families.count(r.Number("MBR:FAMILY_NO"))) << r.Number("MBR:MEMBER_NO");
  }
  EXPECT_EQ(families.size(), static_cast<size_t>(GetParam().families));
  for (const Row& r : Rows(dict::kDes)) descriptions.insert({r.Number("DES:REC_TYPE"), r.Number("DES:DESC_NO")});
  for (const Row& r : Rows(dict::kFnd)) funds.insert(r.Number("FND:FUND_NO"));
  // file, member field, description type field (or ""), the type it must be, fund field (or "")
  const struct { const FileDecl* file; std::string_view member, type, desc; int64_t rec_type; std::string_view fund; } refs[] = {
      {&dict::kDat, "DAT:MEMBER_NO", "DAT:DES_REC_TYPE", "DAT:DESC_NO", 1, ""},
      {&dict::kOrg, "ORG:MEMBER_NO", "ORG:DES_REC_TYPE", "ORG:DESC_NO", 2, ""},
      {&dict::kSkl, "SKL:MEMBER_NO", "SKL:DES_REC_TYPE", "SKL:DESC_NO", 3, ""},
      {&dict::kAto, "ATO:MEMBER_NO", "ATO:DES_REC_TYPE", "ATO:DESC_NO", 4, ""},
      {&dict::kMfd, "MFD:MEMBER_NO", "", "", 0, "MFD:FUND_NO"},
      {&dict::kTrn, "TRN:MEMBER_NO", "", "", 0, "TRN:FUND_NO"},
      {&dict::kAtc, "ATC:MEMBER_NO", "", "", 0, ""},
      {&dict::kVis, "VIS:MBR_MEMBER", "", "", 0, ""},
  };
  for (const auto& ref : refs) {
    const auto rows = Rows(*ref.file);
    // Without this, an empty file would pass, since the loop below would check nothing.
    EXPECT_FALSE(rows.empty()) << ref.file->file_name;
    for (const Row& r : rows) {
      const int64_t m = r.Number(ref.member);
      // Member 0 is accepted in the transaction file alone, where it marks an amount that belongs
      // to no member.
      EXPECT_TRUE(members.count(m) || (m == 0 && ref.file == &dict::kTrn)) << ref.file->file_name << " " << m;
      if (!ref.type.empty()) {
        EXPECT_EQ(r.Number(ref.type), ref.rec_type) << ref.file->file_name;
        EXPECT_TRUE(descriptions.count({r.Number(ref.type), r.Number(ref.desc)})) << ref.file->file_name;
      }
      if (!ref.fund.empty()) {
        EXPECT_TRUE(funds.count(r.Number(ref.fund))) << ref.file->file_name;
      }
    }
  }
  // These two files carry a copy of the member's last name, compared here as stored, without
  // clipping.
  for (const Row& r : Rows(dict::kAtc)) EXPECT_EQ(r.Text("ATC:LAST_NAME"), last_names[r.Number("ATC:MEMBER_NO")]);
  for (const Row& r : Rows(dict::kAto)) EXPECT_EQ(r.Text("ATO:LAST_NAME"), last_names[r.Number("ATO:MEMBER_NO")]);
}

TEST_P(SampleChurch, ActivityFallsInTheYearAndTheMemberRecordFollowsIt) {
  std::map<int64_t, int64_t> last_attend, last_visit;
  for (const Row& r : Rows(dict::kAtc)) {
    EXPECT_TRUE(InYear(r.Number("ATC:DATE")));
    EXPECT_EQ(Weekday(OfYmd(static_cast<int32_t>(r.Number("ATC:DATE")))), 0) << "worship is on Sundays";
    // Only the latest date for each member is kept, whatever the order of the rows, to be matched
    // with the member record below.
    last_attend[r.Number("ATC:MEMBER_NO")] = std::max(last_attend[r.Number("ATC:MEMBER_NO")], r.Number("ATC:DATE"));
  }
  for (const Row& r : Rows(dict::kAto)) EXPECT_TRUE(InYear(r.Number("ATO:DATE")));
  for (const Row& r : Rows(dict::kApp)) EXPECT_TRUE(InYear(r.Number("APP:DATE")));
  for (const Row& r : Rows(dict::kVis)) {
    EXPECT_TRUE(InYear(r.Number("VIS:VISIT_DATE")));
    // A memo that is empty or holds nothing but blanks fails here.
    EXPECT_NE(r.memo.find_first_not_of(' '), std::string::npos) << "a visit has its notes";
    last_visit[r.Number("VIS:MBR_MEMBER")] = std::max(last_visit[r.Number("VIS:MBR_MEMBER")], r.Number("VIS:VISIT_DATE"));
  }
  for (const Row& r : Rows(dict::kMbr)) {
    // A member without attendance or visits gets 0 from the map, so the record must hold 0 too and
    // not some made-up date.
    EXPECT_EQ(r.Number("MBR:LAST_ATTEND"), last_attend[r.Number("MBR:MEMBER_NO")]);
    EXPECT_EQ(r.Number("MBR:VISIT_DATE"), last_visit[r.Number("MBR:MEMBER_NO")]);
  }
  int birthdays_this_month = 0;
  for (const Row& r : Rows(dict::kDat))
    birthdays_this_month += r.Number("DAT:DESC_NO") == 1 && r.Number("DAT:MM") == GetParam().today.month;
  EXPECT_GT(birthdays_this_month, 0);
}

TEST_P(SampleChurch, TheControlAndFirstUserRecordsAreTheInitializersWithTheChurchsName) {
  // The initializer's own records, made beside the church for comparison.
  testing::TempDir seeded;
  struct : dataseed::CreationDisplay {
    void SetProgressLine(std::string_view) override {}
    void ShowFailure(const dataseed::CreationFailure&) override {}
  } display;
  const Date t = GetParam().today;
  // The same day and settings are used for the comparison files, so what differs between the two
  // directories comes from the sample and not from the date.
  ASSERT_TRUE(dataseed::RunGroup(dataseed::Group::kMembershipDonation, seeded.path(), testing::DefaultSettings(),
                                 {t.year, t.month, t.day, 9, 0, 0}, display).ok());
  // The first user's record must match as a whole. The control record cannot, since it carries the
  // church's name, so its fields are compared one by one.
  EXPECT_EQ(Rows(dict::kSec).at(0).record, ReadRows(dict::kSec, seeded.path()).at(0).record);
  const Row ctl = Rows(dict::kCtl).at(0), theirs = ReadRows(dict::kCtl, seeded.path()).at(0);
  EXPECT_EQ(Clip(ctl.Text("CTL:NAME")), "Sample Church of KOVA");
  EXPECT_EQ(ctl.Text("CTL:NOTICE"), dataseed::kNoticeLine);
  for (std::string_view f : {"CTL:CHURCH_NO", "CTL:SECURITY", "CTL:PRINTFLAG", "CTL:MEM1DESC", "CTL:USERS", "CTL:NETWORK"})
    EXPECT_EQ(ctl.Text(f), theirs.Text(f)) << f;
  EXPECT_EQ(fs::file_size(DataFile::FileNames(dict::kCtl, dir_.path()).data),
            fs::file_size(DataFile::FileNames(dict::kCtl, seeded.path()).data))
      << "the control file's size marks its version";
}

TEST_P(SampleChurch, EveryPostingBalancesAndTheBooksAreTheSumsOfTheirLines) {
  const int year = GetParam().today.year;
  // Keys are clipped here and at each lookup, so that padding in fields of different widths cannot
  // keep equal numbers apart.
  std::map<std::string, Row> accounts;  // by number
  for (const Row& r : Rows(dict::kAcct)) accounts.emplace(Clip(r.Text("ACC:NUM")), r);
  std::set<std::string> funds, vendors, bank_accounts;
  for (const Row& r : Rows(dict::kFund)) funds.insert(Clip(r.Text("FUN:NUM")));
  for (const Row& r : Rows(dict::kVend)) vendors.insert(Clip(r.Text("VEN:NAME")));
  for (const Row& r : Rows(dict::kBank)) bank_accounts.insert(Clip(r.Text("BAN:ASS_ACC_NUM")));
  std::map<int64_t, Row> entries;
  for (const Row& r : Rows(dict::kCheck)) {
    entries.emplace(r.Number("CHE:TRANS"), r);
    EXPECT_TRUE(InYear(r.Number("CHE:DATE")));
  }

  struct Lines { int64_t debit = 0, credit = 0, bank = 0; };
  std::map<int64_t, Lines> by_entry;
  std::map<std::string, std::map<std::pair<int, int>, int64_t>> by_month;  // account -> (year, month) -> net
  for (const Row& r : Rows(dict::kTran)) {
    const std::string acc = Clip(r.Text("TRA:ACC_NUM"));
    // This has to be fatal, because the at() below would throw for an unknown account; the check
    // on the entry number further down is fatal for the same reason.
    ASSERT_TRUE(accounts.count(acc)) << acc;
    const Row& a = accounts.at(acc);
    EXPECT_EQ(Clip(r.Text("TRA:FUN_NUM")), Clip(a.Text("ACC:FUN_NUM")));
    EXPECT_TRUE(funds.count(Clip(r.Text("TRA:FUN_NUM"))));
    EXPECT_TRUE(bank_accounts.count(Clip(r.Text("TRA:BAN_NUM"))));
    const int64_t trans = r.Number("TRA:CHE_TRANS"), dr = r.Cents("TRA:DR_AMOUNT"), cr = r.Cents("TRA:CR_AMOUNT");
    ASSERT_TRUE(entries.count(trans)) << "every line has its check-book entry: " << trans;
    const Row& e = entries.at(trans);
    EXPECT_EQ(r.Number("TRA:DATE"), e.Number("CHE:DATE"));
    if (r.Number("TRA:TYPE") == 2) {
      EXPECT_TRUE(vendors.count(Clip(r.Text("TRA:VEN_NAME")))) << r.Text("TRA:VEN_NAME");
    }
    Lines& l = by_entry[trans];
    l.debit += dr, l.credit += cr;
    // Only lines on the entry's own bank account count. Debit and credit are added, not netted, so
    // a line of 500 on either side gives 500 to compare with the entry's amount.
    if (acc == Clip(e.Text("CHE:BAN_NUM"))) l.bank += dr + cr;
    const int64_t type = a.Number("ACC:TYPE");
    const Date d = OfYmd(static_cast<int32_t>(r.Number("TRA:DATE")));
    // Types 1 and 5 grow by debits, the others by credits. A debit of 700 and a credit of 200 make
    // +500 for type 1 and -500 for type 2.
    by_month[acc][{d.year, d.month}] += type == 1 || type == 5 ? dr - cr : cr - dr;
  }
  // Each line's entry was found above, so equal sizes mean that no entry is without lines.
  EXPECT_EQ(by_entry.size(), entries.size()) << "every check-book entry has its lines";
  for (const auto& [trans, l] : by_entry) {
    EXPECT_EQ(l.debit, l.credit) << "entry " << trans << " balances";
    EXPECT_EQ(l.bank, entries.at(trans).Cents("CHE:AMOUNT")) << "entry " << trans;
  }

  int64_t debit_side = 0, credit_side = 0;
  std::map<std::string, int64_t> fund_net;  // assets less liabilities
  for (const auto& [num, a] : accounts) {
    int64_t sum = 0, budget = 0;
    for (int m = 1; m <= 12; ++m) {
      // The extra parentheses keep the macro from splitting its arguments at the comma inside the
      // braces. A month without lines reads as 0, so the account must show 0 for it.
      EXPECT_EQ(a.Cents("ACC:ACT_" + std::to_string(m)), (by_month[num][{year, m}])) << num << " month " << m;
      EXPECT_EQ(a.Cents("ACC:LY_ACT_" + std::to_string(m)), (by_month[num][{year - 1, m}])) << num;
      sum += a.Cents("ACC:ACT_" + std::to_string(m));
      budget += a.Cents("ACC:BUD_" + std::to_string(m));
    }
    // The months were just matched with the ledger lines, so this ties the closing balance to them
    // through the opening balance.
    EXPECT_EQ(a.Cents("ACC:ACT_BAL"), a.Cents("ACC:BEG_BAL") + sum) << num;
    EXPECT_EQ(a.Cents("ACC:BUD_TOT"), budget) << num;
    const int64_t type = a.Number("ACC:TYPE"), bal = a.Cents("ACC:ACT_BAL");
    (type == 1 || type == 5 ? debit_side : credit_side) += bal;
    // Assets add to the fund and liabilities take away: 900 of type 1 and 200 of type 2 leave 700.
    // Other types do not enter.
    if (type == 1) fund_net[Clip(a.Text("ACC:FUN_NUM"))] += bal;
    if (type == 2) fund_net[Clip(a.Text("ACC:FUN_NUM"))] -= bal;
  }
  EXPECT_EQ(debit_side, credit_side) << "the trial balance";
  for (const Row& f : Rows(dict::kFund)) {
    const int64_t bal = f.Cents("FUN:ACT_BAL");
    EXPECT_EQ(bal, fund_net[Clip(f.Text("FUN:NUM"))]) << "a fund's balance is its assets less its liabilities";
    // The same balance must also follow from the fund's own movements, so the two checks together
    // tie the fund record to its accounts.
    EXPECT_EQ(bal, f.Cents("FUN:BEG_BAL") + f.Cents("FUN:SRC_AMT") - f.Cents("FUN:USE_AMT") + f.Cents("FUN:ADJ_AMT"));
  }
  // A bank record keeps no balance of its own making: it must equal that of its account. An
  // account number that does not exist makes at() throw, which fails the test.
  for (const Row& b : Rows(dict::kBank))
    EXPECT_EQ(b.Cents("BAN:BAL"), accounts.at(Clip(b.Text("BAN:ASS_ACC_NUM"))).Cents("ACC:ACT_BAL"));
}

// Each test above runs once for every case, and the last number is also the exact count of family
// records expected.
INSTANTIATE_TEST_SUITE_P(Days, SampleChurch,
                         ::testing::Values(Case{{2026, 12, 20}, 40},   // the year ends in its last quarter
                                           Case{{2026, 2, 10}, 40},    // most of it last year
                                           Case{{2024, 2, 29}, 25},    // a leap day
                                           Case{{2026, 12, 31}, 25}));  // one whole calendar year

}  // namespace
}  // namespace kova::demo
