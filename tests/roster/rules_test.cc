/*
 * Checks the rules for numbering, saving, detailing, deleting and searching members against real
 * files in a temporary directory. A test hands a record to a rule, checks the status, then reads
 * the stored record back to see what was changed or left alone. Reading goes through one buffer
 * for each file: set the key field, call Get, and the record found replaces the buffer. A record
 * needed later is therefore copied out first.
 */
#include "roster/rules.h"

#include <gtest/gtest.h>

#include "dictionary/dictionary.h"
#include "suite/member_search.h"
#include "tests/roster/church_support.h"

namespace kova::roster {
namespace {
namespace d = kova::dictionary;
using testing::Church;

// A record of its own, apart from the file's buffer, as a form would hand it to SaveMember.
Record NewMember(int32_t no, int family, const std::string& last, const std::string& first) {
  Record r(d::kMbr);
  r.SetNumber("MBR:MEMBER_NO", no);
  r.SetNumber("MBR:FAMILY_NO", family);
  r.SetText("MBR:LAST_NAME", last);
  r.SetText("MBR:FIRST_NAME", first);
  return r;
}

// Leaves the description's type unset; the DetailKind given with it says that it is a date.
Record NewDate(int32_t member, int desc, int mm, int dd) {
  Record r(d::kDat);
  r.SetNumber("DAT:MEMBER_NO", member);
  r.SetNumber("DAT:DESC_NO", desc);
  r.SetNumber("DAT:MM", mm);
  r.SetNumber("DAT:DD", dd);
  return r;
}

TEST(Numbering, NextFreeFamilyAndMemberNumbers) {
  static const struct {
    std::vector<int> kept;
    int next;
  } cases[] = {{{}, 1}, {{1, 2, 5}, 6}, {{-3}, 1}, {{32767, 1, 2, 4}, 3}, {{32767}, 1}};
  for (const auto& c : cases) {
    // A new church for each case, so the families of one do not count in the next.
    Church church;
    for (int n : c.kept) church.Family(n, "Family" + std::to_string(n));
    int next = 0;
    ASSERT_TRUE(NextFamilyNo(church.m(), &next).ok());
    EXPECT_EQ(next, c.next) << ::testing::PrintToString(c.kept);
  }
  Church church;
  int32_t member = 0;
  ASSERT_TRUE(NextMemberNo(church.m(), &member).ok());
  EXPECT_EQ(member, 1);
  church.Family(1, "Smith");
  church.Member(7, 1, "Smith", "Ann");
  church.Member(3, 1, "Smith", "Bob");
  ASSERT_TRUE(NextMemberNo(church.m(), &member).ok());
  // One more than the highest, 7, whatever the order of adding; the free numbers below are left.
  EXPECT_EQ(member, 8);
}

TEST(Numbering, SortNameIsProposedFromTheFamilyName) {
  EXPECT_EQ(ProposeSortName("O'Brien"), "OBRIEN");
  EXPECT_EQ(ProposeSortName("van der Berg"), "VANDERBERG");
  // The name ends at the comma, and hyphens, apostrophes and blanks are dropped.
  EXPECT_EQ(ProposeSortName("Smith-Johnson, Robert"), "SMITHJOHNSON");
  EXPECT_EQ(ProposeSortName("  "), "");
}

TEST(Members, AMembersFamilyMustExistAndAChangeKeepsThePostedAmounts) {
  Church church;
  Membership& m = church.m();
  // The last argument tells an add (true) from a change (false).
  Status s = SaveMember(m, NewMember(1, 9, "Smith", "Ann"), true);
  EXPECT_EQ(s.code(), kNoRecord);
  EXPECT_NE(s.text().find("no family number 9"), std::string::npos) << s.text();
  EXPECT_EQ(m.mbr.Records(), 0u);

  church.Family(9, "Smith");
  ASSERT_TRUE(SaveMember(m, NewMember(1, 9, "Smith", "Ann"), true).ok());
  EXPECT_EQ(SaveMember(m, NewMember(1, 9, "Other", "Ann"), true).code(), kDuplicate);
  // A last name of blanks counts as empty, and a member without any name is refused.
  EXPECT_EQ(SaveMember(m, NewMember(2, 9, " ", ""), true).code(), kBadValue);

  // The Donations module posts an amount meanwhile; a form's save keeps it.
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  m.mbr.record().SetDecimal("MBR:CONT_YTD", "125.50");
  ASSERT_TRUE(m.mbr.Put().ok());
  church.Organization(1, 1);
  // The form was never given the posted amount, so the 125.50 checked below can only come from the
  // stored record.
  Record form = NewMember(1, 9, "Jones", "Ann");
  ASSERT_TRUE(SaveMember(m, form, false).ok());
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  EXPECT_EQ(m.mbr.record().Decimal("MBR:CONT_YTD"), "125.50");
  EXPECT_EQ(Str(m.mbr.record(), "MBR:LAST_NAME"), "Jones");
  // The organization's sort name follows the new name.
  std::vector<Record> orgs = DetailsOf(m, DetailKind::kOrganization, 1);
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(Str(orgs[0], "ORG:NAMESORT"), "Jones Ann");
}

TEST(Details, UniqueKeysRefuseASecondDetailOfOneDescriptionWithAMessage) {
  Church church;
  Membership& m = church.m();
  church.Family(1, "Smith");
  church.Member(1, 1, "Smith", "Ann");
  church.Member(2, 1, "Smith", "Bob");
  ASSERT_TRUE(AddDetail(m, DetailKind::kDate, NewDate(1, 1, 3, 14)).ok());
  Status s = AddDetail(m, DetailKind::kDate, NewDate(1, 1, 4, 1));
  EXPECT_EQ(s.code(), kDuplicate);
  EXPECT_EQ(s.text(), "Smith, Ann already has the date \"Birthday\": change that one instead");
  ASSERT_TRUE(AddDetail(m, DetailKind::kDate, NewDate(2, 1, 4, 1)).ok());  // another member may
  ASSERT_TRUE(AddDetail(m, DetailKind::kDate, NewDate(1, 2, 6, 20)).ok());

  // The codes also show the order of the checks. Day 2/30 gives kBadValue although member 1
  // already has that date's description, so the day comes before the duplicate. Month 13 with the
  // unknown description 3 gives kNoRecord, so the description comes before the day.
  static const struct {
    int32_t member;
    int desc, mm, dd, code;
  } refused[] = {{1, 1, 2, 30, kBadValue}, {1, 3, 5, 5, kNoRecord}, {1, 3, 13, 1, kNoRecord},
                 {99, 1, 1, 1, kNoRecord}, {2, 2, 2, 29, kOk}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.desc * 100 + c.mm);
    EXPECT_EQ(AddDetail(m, DetailKind::kDate, NewDate(c.member, c.desc, c.mm, c.dd)).code(), c.code);
  }
  // Three added above the table and one by its last row.
  EXPECT_EQ(m.dat.Records(), 4u);
  // Changing the anniversary into a second birthday is refused, and nothing moves.
  EXPECT_EQ(ChangeDetail(m, DetailKind::kDate, 2, NewDate(1, 1, 6, 20)).code(), kDuplicate);
  std::vector<Record> dates = DetailsOf(m, DetailKind::kDate, 1);
  ASSERT_EQ(dates.size(), 2u);
  // The anniversary still has its own number after the refused change.
  EXPECT_EQ(dates[1].Number("DAT:DESC_NO"), 2);

  Record skill(d::kSkl);
  skill.SetNumber("SKL:MEMBER_NO", 1);
  skill.SetNumber("SKL:DESC_NO", 1);
  ASSERT_TRUE(AddDetail(m, DetailKind::kSkill, skill).ok());
  EXPECT_EQ(AddDetail(m, DetailKind::kSkill, skill).code(), kDuplicate);
  Record org(d::kOrg);
  org.SetNumber("ORG:MEMBER_NO", 1);
  org.SetNumber("ORG:DESC_NO", 2);
  ASSERT_TRUE(AddDetail(m, DetailKind::kOrganization, org).ok());
  EXPECT_EQ(AddDetail(m, DetailKind::kOrganization, org).code(), kDuplicate);
  // The record was added without a sort name; AddDetail filled it in from the member.
  EXPECT_EQ(Str(DetailsOf(m, DetailKind::kOrganization, 1)[0], "ORG:NAMESORT"), "Smith Ann");
}

TEST(Deletes, AMemberGoesWithItsDetailsUnlessDonationsNameIt) {
  Church church;
  Membership& m = church.m();
  church.Family(1, "Smith");
  church.Member(1, 1, "Smith", "Ann");
  church.Member(2, 1, "Smith", "Bob");
  church.Date(1, 1, 3, 14);
  church.Date(1, 2, 6, 20);
  church.Date(2, 1, 7, 1);
  church.Organization(1, 1);
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  // The numbers come from the files, with the singular for one: "1 organization".
  EXPECT_EQ(DeleteMemberQuestion(m, m.mbr.record()),
            "Delete Ann Smith with 2 dates, 1 organization and 0 skills?");

  // Bob and Ann both still count, so the family is refused before there is an outcome to report.
  Status s = DeleteFamily(m, 1, nullptr);
  EXPECT_EQ(s.code(), kBadArgument);
  EXPECT_EQ(s.text(), "The family Smith has 2 members: move them to another family or delete them first");

  DeleteOutcome outcome;
  ASSERT_TRUE(DeleteMember(m, 1, &outcome).ok());
  EXPECT_EQ(outcome, DeleteOutcome::kDeleted);
  EXPECT_EQ(CountDetails(m, 1).dates + CountDetails(m, 1).organizations, 0);
  EXPECT_EQ(m.dat.Records(), 1u);  // Bob's birthday stays
  EXPECT_EQ(DeleteMember(m, 1, &outcome).code(), kNoRecord);

  // Bob has given: he is marked, not deleted, and keeps his date.
  church.Transaction(2, 2);
  // Transaction replaced the Membership, so m now refers to an object that is gone and the new one
  // has to be fetched.
  Membership& m2 = church.m();
  m2.mbr.record().SetNumber("MBR:MEMBER_NO", 2);
  ASSERT_TRUE(m2.mbr.Get("MBR:CHMKEY1").ok());
  EXPECT_EQ(DeleteMemberQuestion(m2, m2.mbr.record()),
            "Mark Bob Smith as removed? (kept: donation transactions name this member)");
  ASSERT_TRUE(DeleteMember(m2, 2, &outcome).ok());
  EXPECT_EQ(outcome, DeleteOutcome::kMarked);
  m2.mbr.record().SetNumber("MBR:MEMBER_NO", 2);
  ASSERT_TRUE(m2.mbr.Get("MBR:CHMKEY1").ok());
  EXPECT_EQ(Str(m2.mbr.record(), "MBR:PURGE"), "P");
  EXPECT_EQ(m2.dat.Records(), 1u);
  // The family of a marked member only is marked too, so he still points at it.
  ASSERT_TRUE(DeleteFamily(m2, 1, &outcome).ok());
  EXPECT_EQ(outcome, DeleteOutcome::kMarked);
  // The record is kept; only its mark has changed.
  EXPECT_EQ(m2.fam.Records(), 1u);

  church.Family(2, "Jones");
  ASSERT_TRUE(DeleteFamily(m2, 2, &outcome).ok());
  EXPECT_EQ(outcome, DeleteOutcome::kDeleted);
  // Jones had no members and is gone, which leaves the marked Smith.
  EXPECT_EQ(m2.fam.Records(), 1u);

  // Bob taken back into the membership brings his family back too.
  m2.mbr.record().SetNumber("MBR:MEMBER_NO", 2);
  ASSERT_TRUE(m2.mbr.Get("MBR:CHMKEY1").ok());
  // Copied, since the file's buffer is used again by later calls.
  Record bob = m2.mbr.record();
  bob.SetText("MBR:PURGE", "");
  ASSERT_TRUE(SaveMember(m2, bob, false).ok());
  m2.fam.record().SetNumber("FAM:FAMILY_NO", 1);
  ASSERT_TRUE(m2.fam.Get("FAM:KEY1").ok());
  EXPECT_EQ(Str(m2.fam.record(), "FAM:PURGE"), "");
}

TEST(Search, APartOfANameFindsEveryMemberWhoseNameHoldsIt) {
  Church church;
  church.Family(1, "Mixed");
  church.Member(1, 1, "Smith", "Ann");
  church.Member(2, 1, "Johnson", "Carl");
  church.Member(3, 1, "Sonders", "Eve");
  church.Member(4, 1, "Adams", "Allison");
  church.Member(5, 1, "", "");
  // Matches in the first or the last name, whatever the case: "Allison" counts as well as
  // "Johnson". The results come in order of last name.
  std::vector<suite::NameMatch> found = suite::FindByNamePart(church.m().mbr, "SON");
  std::vector<std::string> names;
  for (const suite::NameMatch& f : found) names.push_back(f.last_name + "/" + f.first_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Adams/Allison", "Johnson/Carl", "Sonders/Eve"}));
  // Nothing but blanks finds nobody, not everybody.
  EXPECT_TRUE(suite::FindByNamePart(church.m().mbr, "  ").empty());
  EXPECT_EQ(suite::FindByNamePart(church.m().mbr, " ann ").size(), 1u);
  church.Member(6, 1, "M\x81ller", "J\x94rg");  // Müller, Jörg in the code page
  // An accented letter is found by its plain one, and in the next line by its capital.
  EXPECT_EQ(suite::FindByNamePart(church.m().mbr, "mull").size(), 1u);
  EXPECT_EQ(suite::FindByNamePart(church.m().mbr, "J\x99RG").size(), 1u);
}

TEST(Members, AChangeOverAMemberAnotherUserChangedIsRefusedButPostedAmountsDoNotCount) {
  Church church;
  Membership& m = church.m();
  church.Family(1, "Smith");
  church.Member(1, 1, "Smith", "Ann");
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  // The member as the form first saw it. SaveMember compares this copy with the stored record to
  // notice a change made in between.
  Record as_read = m.mbr.record();
  // Donations posts a gift: the form's save still goes through.
  m.mbr.record().SetDecimal("MBR:CONT_1", "10.00");
  ASSERT_TRUE(m.mbr.Put().ok());
  Record form = as_read;
  form.SetText("MBR:ENVELOPE_NO", "12");
  // Goes through although the stored record differs from as_read, because the only difference is a
  // posted amount.
  ASSERT_TRUE(SaveMember(m, form, false, &as_read).ok());
  // Another user changes the name meanwhile: this save is refused.
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  // Read again, so the next save starts from the current record and only the change of name stands
  // against it.
  as_read = m.mbr.record();
  m.mbr.record().SetText("MBR:FIRST_NAME", "Anna");
  ASSERT_TRUE(m.mbr.Put().ok());
  form = as_read;
  form.SetText("MBR:ENVELOPE_NO", "13");
  EXPECT_EQ(SaveMember(m, form, false, &as_read).code(), kChanged);
  m.mbr.record().SetNumber("MBR:MEMBER_NO", 1);
  ASSERT_TRUE(m.mbr.Get("MBR:CHMKEY1").ok());
  // Still the value of the first save: the refused one wrote nothing.
  EXPECT_EQ(Str(m.mbr.record(), "MBR:ENVELOPE_NO"), "12");
  // The gift outlasts the first save, though that form was copied before it was posted.
  EXPECT_EQ(m.mbr.record().Decimal("MBR:CONT_1"), "10.00");
}

}  // namespace
}  // namespace kova::roster
