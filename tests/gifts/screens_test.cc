// The Donations screens driven by keys through the headless terminal.
#include <gtest/gtest.h>

#include <fstream>

#include "gifts/app.h"
#include "gifts/batch.h"
#include "gifts/money.h"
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

bool Shows(const Grid& g, const std::string& text) {
  for (int r = 1; r <= kRows; ++r)
    if (RowText(g, r).find(text) != std::string::npos) return true;
  return false;
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeChurch(dir_.path(), {2026, 4});
    ASSERT_TRUE(f_.Open().ok());
    ASSERT_TRUE(rt_.Start().ok());
    printed_ = dir_.path() / "printed.txt";
    const fs::path printer = dir_.path() / "printer";
    std::ofstream(printer) << "#!/bin/sh\ncat > '" << printed_.string() << "'\n";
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
  term_.PushText("\t25\t1001\r");
  term_.PushText("103\r\t10.50\r\r");
  term_.PushText("102\r\t99\r\r");              // a typo: voided
  term_.PushSnapshot();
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
  ASSERT_EQ(term_.snapshots().size(), 4u);
  EXPECT_TRUE(Shows(term_.snapshots()[0], "Batch 1 of 12/20/2026   entered by TST"));
  EXPECT_NE(RowText(term_.snapshots()[0], 3).find("Envelope 101         Member ABEL, ANNA"), std::string::npos)
      << RowText(term_.snapshots()[0], 3);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "Gifts  3")) << RowText(term_.snapshots()[1], 21);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "134.50"));
  EXPECT_TRUE(Shows(term_.snapshots()[2], "a difference of")) << [&] { std::string s; for (int r = 1; r <= kRows; ++r) s += RowText(term_.snapshots()[2], r) + "\n"; return s; }();
  EXPECT_TRUE(Shows(term_.snapshots()[3], "2 gifts of 35.50 posted."));
  EXPECT_EQ(MemberAmounts(f_, 1).ytd, 2500);
  EXPECT_EQ(MemberAmounts(f_, 3).ytd, 1050);
  EXPECT_EQ(MemberAmounts(f_, 2).ytd, 0);
  std::vector<BatchHeader> open;
  ASSERT_TRUE(OpenBatches(f_, &open).ok());
  EXPECT_TRUE(open.empty());
}

TEST_F(Screens, AFundIsAddedAFundWithGiftsIsNotDeletedAndAPledgeIsEnteredByEnvelope) {
  BatchId id;
  ASSERT_TRUE(OpenBatch(f_, 20261220, "TST", &id).ok());
  Gift g{0, 1, 1, 500, "", "TST"};
  ASSERT_TRUE(AddGift(f_, id, &g).ok());
  term_.PushKey(kKeyEnter);                      // a new fund
  term_.PushText("7\tYouth Camp");
  term_.PushKey(kKeyScreenConfirm);
  term_.PushKey(kKeyDown);                       // fund 1, which has a gift: F8 is refused
  term_.PushKey(kKeyEnter);
  term_.PushKey(kKeyF8);
  term_.PushSnapshot();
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
  ASSERT_EQ(term_.snapshots().size(), 2u);
  EXPECT_TRUE(Shows(term_.snapshots()[1], "Pledges of ABEL, ANNA"));
  EXPECT_TRUE(Shows(term_.snapshots()[1], "520.00")) << RowText(term_.snapshots()[1], 5);
  EXPECT_EQ(testing::MemberFundAmounts(f_, 1, 2), Amounts{});
  EXPECT_EQ(Cents(f_.mfd.record(), "MFD:YR_PLEDGE"), 52000);
}

}  // namespace
}  // namespace kova::gifts
