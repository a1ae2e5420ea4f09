// The Donations screens driven by keys through the headless terminal.
#include <gtest/gtest.h>

#include <fstream>

#include "gifts/app.h"
#include "gifts/batch.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "runtime/screen/entry.h"
#include "runtime/term/headless.h"
#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

namespace fs = std::filesystem;
using testing::FixedClock;
using testing::MakeChurch;
using testing::MemberAmounts;
using testing::TempDir;

// Drives the Donations screens without a person at the keys. A test first queues its keys, text
// and snapshots in term_, then calls one method of app_, which works through that queue and
// returns when the last keys leave the screen. Only then does the test look at the snapshots and
// at what reached the donation files. The queue has to match the screens key for key: a prompt
// added or dropped shifts the keys after it. Snapshots pile up in term_ for the length of a test,
// so their indexes run on over several calls. Shows looks within single rows, so text that wraps
// must be checked in pieces.
bool Shows(const Grid& g, const std::string& text) {
  for (int r = 1; r <= kRows; ++r)
    if (RowText(g, r).find(text) != std::string::npos) return true;
  return false;
}

std::string Dump(const Grid& g) {
  std::string s;
  for (int r = 1; r <= kRows; ++r) s += RowText(g, r) + "\n";
  return s;
}

// The order of the fields matters. rt_ refers to term_, and app_ is built from rt_, the launcher,
// the files, the settings and the clock, so it is declared last and destroyed first. dir_ comes
// first, so the folder outlives the files opened in it.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeChurch(dir_.path(), {2026, 4});
    ASSERT_TRUE(f_.Open().ok());
    ASSERT_TRUE(rt_.Start().ok());
    printed_ = dir_.path() / "printed.txt";
    // The print command is a small script that copies its input to printed_, so that printing
    // needs no printer and stays inside the test's folder.
    const fs::path printer = dir_.path() / "printer";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before it can be run.
    std::ofstream(printer) << "#!/bin/sh\ncat > '" << printed_.string() << "'\n";
    // A newly written file has no execute permission, and the script is run by its path.
    fs::permissions(printer, fs::perms(0755));
    LaunchOptions o;
    o.current_dir = dir_.path();
    o.print_command = printer.string();
    launcher_ = std::make_unique<Launcher>(o);
    app_ = std::make_unique<Gifts>(rt_, *launcher_, f_, settings_, clock_, "TST");
  }
  TempDir dir_;
  DonationFiles f_{dir_.path(), testing::kOwner};
  HeadlessTerminal term_;
  Runtime rt_{term_};
  // The lookup returns no value for whatever name it is asked, so the settings take nothing from
  // it.
  Settings settings_ = Settings::FromText("", [](std::string_view) { return std::optional<std::string>(); });
  FixedClock clock_{DateTime{2026, 12, 20, 12, 0, 0}};
  fs::path printed_;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<Gifts> app_;
};

TEST_F(Screens, ABatchIsEnteredByEnvelopeClosedAgainstTheCountAndPosted) {
  term_.PushKey(kKeyEnter);                     // a new batch
  term_.PushKey(kKeyCtrlY);
  term_.PushText("12/20/2026\r");
  term_.PushText("101\r");
  term_.PushSnapshot();                         // the name shows once the envelope is typed
  // The tab passes over the fund, which keeps its proposed value; then come the amount, 25.00, and
  // the reference.
  term_.PushText("\t25\t1001\r");
  term_.PushText("103\r\t10.50\r\r");
  term_.PushText("102\r\t99\r\r");              // a typo: voided
  term_.PushSnapshot();
  // At this point the batch holds 25.00 + 10.50 + 99.00 = 134.50. These keys void the 99.00 of
  // envelope 102, which leaves 35.50.
  term_.PushKey(kKeyF3);
  term_.PushKey(kKeyEnter);
  term_.PushText("y");
  term_.PushKey(kKeyF2);
  term_.PushText("35.00\r");                    // counted 35.00: a difference of 0.50
  term_.PushSnapshot();
  term_.PushText("n");                          // not accepted: back to entry
  term_.PushKey(kKeyF2);
  term_.PushText("35.50\r");
  term_.PushText("y");                          // post it
  term_.PushSnapshot();
  term_.PushKey(kKeyEnter);
  term_.PushText("n");                          // no batch report
  term_.PushKey(kKeyEsc);
  app_->Batches();
  // Asserted before the indexing below, since reading past the end of the vector is undefined. A
  // wrong number means that the keys and the screens went out of step.
  ASSERT_EQ(term_.snapshots().size(), 4u);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "Batch 1 of 12/20/2026   entered by TST"));
  EXPECT_NE(RowText(term_.snapshots()[0], 3).find("Envelope 101         Member ABEL, ANNA"), std::string::npos)
      << RowText(term_.snapshots()[0], 3);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "Gifts  3")) << RowText(term_.snapshots()[1], 21);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "134.50"));
  EXPECT_TRUE(Shows(term_.snapshots()[2], "a difference of")) << [&] { std::string s; for (int r = 1; r <= kRows; ++r) s += RowText(term_.snapshots()[2], r) + "\n"; return s; }();
  EXPECT_TRUE(Shows(term_.snapshots()[3], "2 gifts of 35.50 posted."));
  // Amounts are in cents. Posting raises the year-to-date totals of the two givers, and the voided
  // gift must leave member 2 at 0.
  EXPECT_EQ(MemberAmounts(f_, 1).ytd, 2500);
  EXPECT_EQ(MemberAmounts(f_, 3).ytd, 1050);
  EXPECT_EQ(MemberAmounts(f_, 2).ytd, 0);
  // The batch went back to entry once after the refused count; it must still end as one posted
  // batch, with nothing left open.
  std::vector<BatchHeader> open;
  ASSERT_TRUE(OpenBatches(f_, &open).ok());
  EXPECT_TRUE(open.empty());
}

TEST_F(Screens, AFundIsAddedAFundWithGiftsIsNotDeletedAndAPledgeIsEnteredByEnvelope) {
  BatchId id;
  ASSERT_TRUE(OpenBatch(f_, 20261220, "TST", &id).ok());
  Gift g{0, 1, 1, 500, "", "TST"};
  // The gift is in an open batch and not posted, and that is already enough to keep fund 1 from
  // being deleted.
  ASSERT_TRUE(AddGift(f_, id, &g).ok());
  term_.PushKey(kKeyEnter);                      // a new fund
  term_.PushText("7\tYouth Camp");
  term_.PushKey(kKeyScreenConfirm);
  term_.PushKey(kKeyDown);                       // fund 1, which has a gift: F8 is refused
  term_.PushKey(kKeyEnter);
  term_.PushKey(kKeyF8);
  term_.PushSnapshot();
  // The first Enter leaves the refusal, End goes to the last fund in the list, which is the new
  // fund 7, and the next Enter opens it for F8.
  term_.PushKeys({kKeyEnter, kKeyEnd, kKeyEnter, kKeyF8});  // fund 7: deleted
  term_.PushText("y");
  term_.PushKey(kKeyEsc);
  app_->Funds();
  ASSERT_EQ(term_.snapshots().size(), 1u);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "name this fund: it cannot be")) << [&] { std::string s; for (int r = 1; r <= kRows; ++r) s += RowText(term_.snapshots()[0], r) + "\n"; return s; }();
  EXPECT_EQ(f_.fnd.Records(), 3u) << "fund 7 added, then deleted";

  term_.PushText("101\r");
  term_.PushKey(kKeyEnter);                      // a pledge to another fund
  term_.PushText("2\t520");
  term_.PushKey(kKeyScreenConfirm);
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  app_->Pledges();
  // One snapshot is from the Funds call above, so the pledge screen is at index 1.
  ASSERT_EQ(term_.snapshots().size(), 2u);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "Pledges of ABEL, ANNA"));
  EXPECT_TRUE(Shows(term_.snapshots()[1], "520.00")) << RowText(term_.snapshots()[1], 5);
  // A pledge is not a gift, so the amounts given stay zero. The next line reads the pledge from
  // the mfd record buffer without a read of its own, so it needs the member's record for fund 2 to
  // be current there; keep the two lines together.
  EXPECT_EQ(testing::MemberFundAmounts(f_, 1, 2), Amounts{});
  EXPECT_EQ(Cents(f_.mfd.record(), "MFD:YR_PLEDGE"), 52000);
}

// A member is reached by envelope or by any part of a last or first name,
// from the pledges and from gift entry's F4.
TEST_F(Screens, PledgesFindTheMemberByEnvelopeOrAnyPartOfTheName) {
  // One search: what is typed, how the list is answered if one shows, and what must be on the
  // screen after it. The keys of a case must be just enough to come back out of Pledges, or those
  // left over would be taken by the next case.
  struct Case {
    std::string typed;
    int downs;            // in the list of names
    std::string list;     // its title ("" when no list shows)
    std::string shown;    // what the next screen shows
    int escs = 1;         // to leave it
  } cases[] = {
      {"104", 0, "", "Pledges of DUNN, DORA"},
      {"unn", 0, "1 names hold \"unn\"", "Pledges of DUNN, DORA"},      // not the start of the name
      {"bel", 1, "2 names hold \"bel\"", "Pledges of ABEL, BRUNO"},
      {"bruno", 0, "1 names hold \"bruno\"", "Pledges of ABEL, BRUNO"},  // a first name
      {"zed", 0, "", "No member has envelope zed or a name that holds it.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The cases share one terminal, so each counts its snapshots from the number already there.
    const size_t seen = term_.snapshots().size();
    term_.PushText(c.typed + "\r");
    // A search by part of a name shows the list even for a single match, as with "unn", so it
    // needs an Enter to choose and gives one snapshot more. An envelope number goes straight to
    // the member.
    if (!c.list.empty()) {
      term_.PushSnapshot();
      for (int i = 0; i < c.downs; ++i) term_.PushKey(kKeyDown);
      term_.PushKey(kKeyEnter);
    }
    term_.PushSnapshot();
    // When nobody is found, one more Esc is needed, because the message has to be left as well.
    for (int i = 0; i < c.escs; ++i) term_.PushKey(kKeyEsc);
    app_->Pledges();
    ASSERT_EQ(term_.snapshots().size() - seen, c.list.empty() ? 1u : 2u);
    if (!c.list.empty()) {
      EXPECT_TRUE(Shows(term_.snapshots()[seen], c.list)) << Dump(term_.snapshots()[seen]);
    }
    EXPECT_TRUE(Shows(term_.snapshots().back(), c.shown)) << Dump(term_.snapshots().back());
  }
}

TEST_F(Screens, GiftEntryFindsTheGiverByAnyPartOfTheName) {
  BatchId id;
  ASSERT_TRUE(OpenBatch(f_, 20261220, "TST", &id).ok());
  term_.PushKey(kKeyF4);
  term_.PushText("ora\r");                      // CORAL (last name) and DORA (first name)
  term_.PushSnapshot();
  // The list has CORAL, CARL before DUNN, DORA, so one Down reaches Dora, who matched by her first
  // name.
  term_.PushKeys({kKeyDown, kKeyEnter});
  term_.PushSnapshot();
  term_.PushText("\t12\r\r");
  term_.PushKey(kKeyF4);
  term_.PushText("qq\r");                       // nobody
  term_.PushSnapshot();
  // Enter leaves the message that nobody was found, and Esc ends the entry so that EnterGifts
  // returns.
  term_.PushKeys({kKeyEnter, kKeyEsc});
  app_->EnterGifts(id);
  ASSERT_EQ(term_.snapshots().size(), 3u);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "2 names hold \"ora\"")) << Dump(term_.snapshots()[0]);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "CORAL, CARL")) << Dump(term_.snapshots()[0]);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "DUNN, DORA"));
  EXPECT_NE(RowText(term_.snapshots()[1], 3).find("Envelope 104         Member DUNN, DORA"), std::string::npos)
      << RowText(term_.snapshots()[1], 3);
  EXPECT_TRUE(Shows(term_.snapshots()[2], "No member's name holds \"qq\".")) << Dump(term_.snapshots()[2]);
  std::vector<Gift> gifts;
  ASSERT_TRUE(BatchGifts(f_, id, &gifts).ok());
  // Only Dora's gift of 12.00 is stored; the search that found nobody must not add one.
  ASSERT_EQ(gifts.size(), 1u);
  EXPECT_EQ(gifts[0].member, 4);
  EXPECT_EQ(gifts[0].cents, 1200);
}

// The member's posted gifts are listed to choose the one corrected; the
// refusals stand (net below 0, a closed year).
TEST_F(Screens, ACorrectionIsMadeToAGiftChosenFromTheMembersPostedGifts) {
  // Posts on the day after the later gift, while app_ keeps its own clock_ of 12/20/2026.
  const FixedClock later{DateTime{2026, 12, 21, 9, 0, 0}};
  // A batch has one date, so gifts of two dates need two batches. Each is closed with its exact
  // amount as the count, so there is no difference to accept.
  for (auto [date, fund, cents, ref] : {std::tuple{20261213, 2, 1000, "77"}, {20261220, 1, 2500, "1001"}}) {
    BatchId id;
    Gift g{0, 1, fund, cents, ref, "TST"};
    int64_t diff = 0;
    PostResult r;
    ASSERT_TRUE(OpenBatch(f_, date, "TST", &id).ok());
    ASSERT_TRUE(AddGift(f_, id, &g).ok());
    ASSERT_TRUE(CloseBatch(f_, id, cents, false, &diff).ok());
    ASSERT_TRUE(PostBatch(f_, id, later, &r).ok());
  }
  // A gift of the year before, already closed (written as it stands).
  f_.trn.ClearBuffer();
  // Written straight to the transaction file, past AddGift and PostBatch, so this 40.00 is listed
  // among Anna's gifts but is not added to her totals.
  Record& t = f_.trn.record();
  (void)t.SetNumber("TRN:TRANS_TYPE", 1);
  (void)t.SetNumber("TRN:TRANS_DATE", 20251228);
  (void)t.SetNumber("TRN:MEMBER_NO", 1);
  (void)t.SetNumber("TRN:FUND_NO", 1);
  (void)SetCents(t, "TRN:AMOUNT", 4000);
  ASSERT_TRUE(f_.trn.Add().ok());

  term_.PushText("nna\r");                      // ANNA, by part of the name
  term_.PushKey(kKeyEnter);
  term_.PushSnapshot();                         // the posted gifts, newest first
  // With the newest first, the rows are 12/20/2026, 12/13/2026 and 12/28/2025, so one Down reaches
  // the gift of 10.00.
  term_.PushKeys({kKeyDown, kKeyEnter});        // the 10.00 to BUILDING
  term_.PushSnapshot();
  // 10.00 - 15.00 would bring the net to -5.00. The -10.00 typed afterwards brings it to exactly
  // 0, which is still allowed.
  term_.PushText("-15\r\r");                   // more than the day's net: refused
  term_.PushSnapshot();
  term_.PushKeys({kKeyEnter, kKeyEnter});
  term_.PushText("-10\rVOID\r");
  term_.PushKey(kKeyEnter);
  term_.PushSnapshot();                         // the correction is listed
  // End is used because the correction now has a row of its own, which moves the gift of 2025 down
  // from row 6.
  term_.PushKeys({kKeyEnd, kKeyEnter});         // the gift of 2025
  term_.PushSnapshot();
  term_.PushKeys({kKeyEnter, kKeyEsc});
  app_->Correction();
  const auto& shots = term_.snapshots();
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_TRUE(Shows(shots[0], "Posted gifts of ABEL, ANNA")) << Dump(shots[0]);
  EXPECT_NE(RowText(shots[0], 4).find("12/20/2026 1 GENERAL                      25.00  1001"), std::string::npos)
      << Dump(shots[0]);
  EXPECT_NE(RowText(shots[0], 5).find("12/13/2026 2 BUILDING                     10.00  77"), std::string::npos);
  EXPECT_NE(RowText(shots[0], 6).find("12/28/2025 1 GENERAL                      40.00"), std::string::npos);
  EXPECT_TRUE(Shows(shots[1], "Fund 2 on 12/13/2026: gifts 10.00")) << Dump(shots[1]);
  EXPECT_TRUE(Shows(shots[2], "come to 10.00: a correction takes at")) << Dump(shots[2]);
  EXPECT_NE(RowText(shots[3], 6).find("12/13/2026 2 BUILDING                    -10.00  VOID        correction"), std::string::npos)
      << Dump(shots[3]);
  EXPECT_TRUE(Shows(shots[4], "Cannot correct a gift of 12/28/2025")) << Dump(shots[4]);
  // 25.00 + 10.00 - 10.00 = 25.00: the correction reached the member's total, and the refused
  // attempts changed nothing. For fund 2 alone, 10.00 - 10.00 leaves 0.
  EXPECT_EQ(MemberAmounts(f_, 1).ytd, 2500);
  EXPECT_EQ(testing::MemberFundAmounts(f_, 1, 2).ytd, 0);
}

}  // namespace
}  // namespace kova::gifts
