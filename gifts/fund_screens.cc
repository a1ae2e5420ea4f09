// Funds and pledges: the fund list and form (a fund that transactions or
// pledges name is not deleted), and each member's pledges by fund, entered
// from the member (by envelope or name) or from the fund.
#include <climits>

#include "gifts/app.h"
#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"

namespace kova::gifts {

namespace {

constexpr Element kFundElements[] = {
    Box(1, 1, 8, 60, kDoubleLine), Text(1, 25, " Fund ", 0x1E),
    Text(3, 3, "Fund no."), Text(4, 3, "Name"),
    Text(7, 3, "Ctrl-S save   F8 delete   Esc leave", 0x1E),
};
// The fund number must stay the first entry: Funds locks it by its position, 0.
constexpr Entry kFundEntries[] = {
    {.kind = EntryKind::kNumber, .field = "FND:FUND_NO", .row = 3, .col = 14, .caption = "Fund no.", .min = 1,
     .max = 32767, .required = true},
    {.kind = EntryKind::kText, .field = "FND:DESCRIPTION", .row = 4, .col = 14, .caption = "Name", .required = true},
};
constexpr FormSpec kFundForm{.screen = {.rows = 8, .cols = 60, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                                        .help = "GIFTFUND", .elements = kFundElements},
                             .entries = kFundEntries, .message_row = 6};

constexpr Element kPledgeElements[] = {
    Box(1, 1, 11, 60, kDoubleLine), Text(1, 24, " Pledge ", 0x1E),
    Text(3, 3, "Fund no."), Text(4, 3, "This year"), Text(5, 3, "Next year"), Text(6, 3, "Last year"),
    Text(7, 3, "LF pledge"),
    Text(10, 3, "Ctrl-S save   Esc leave", 0x1E),
};
// Here too the fund number must stay first, as Pledges locks entry 0.
constexpr Entry kPledgeEntries[] = {
    {.kind = EntryKind::kNumber, .field = "MFD:FUND_NO", .row = 3, .col = 14, .caption = "Fund no.", .min = 1,
     .max = 32767, .required = true},
    {.kind = EntryKind::kAmount, .field = "MFD:YR_PLEDGE", .row = 4, .col = 14, .caption = "This year"},
    {.kind = EntryKind::kAmount, .field = "MFD:NY_PLEDGE", .row = 5, .col = 14, .caption = "Next year"},
    {.kind = EntryKind::kAmount, .field = "MFD:LY_PLEDGE", .row = 6, .col = 14, .caption = "Last year"},
    {.kind = EntryKind::kAmount, .field = "MFD:LF_PLEDGE", .row = 7, .col = 14, .caption = "LF pledge"},
};
constexpr FormSpec kPledgeForm{.screen = {.rows = 11, .cols = 60, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                                          .help = "GIFTPLEDGE", .elements = kPledgeElements},
                               .entries = kPledgeEntries, .message_row = 9};

// Whether any transaction of any type, or any pledge record, names the fund.
Status FundInUse(DonationFiles& f, int32_t fund, bool* used) {
  *used = false;
  // The key is searched by type first, so each type needs its own search; the loop stops at the
  // first transaction found.
  for (int type : {int(kGift), int(kCorrection), int(kCorrectionEntered), int(kGiftInBatch)}) {
    f.trn.ClearBuffer();
    (void)f.trn.record().SetNumber("TRN:TRANS_TYPE", type);
    (void)f.trn.record().SetNumber("TRN:FUND_NO", fund);
    (void)f.trn.record().SetNumber("TRN:TRANS_DATE", INT32_MIN);
    // With the lowest possible date in the buffer, the search starts before the first transaction
    // of this type and fund, so a single Next() is enough to decide.
    Status s = f.trn.SetFromBuffer("TRN:CHTKEY1");
    if (s.ok()) s = f.trn.Next();
    // Next() may land on the following fund or type, so both are compared: a search for fund 3
    // that returns a record of fund 4 means fund 3 has none of this type.
    if (s.ok() && f.trn.record().Number("TRN:TRANS_TYPE") == type && f.trn.record().Number("TRN:FUND_NO") == fund)
      *used = true;
    if (*used) return Status::OK();
    // kNoRecord only means that nothing follows in the key. Any other failure is returned, so that
    // an unreadable file is not taken for an unused fund.
    if (!s.ok() && s.code() != kNoRecord) return s;
  }
  f.mfd.ClearBuffer();
  (void)f.mfd.record().SetNumber("MFD:FUND_NO", fund);
  Status s = f.mfd.Get("MFD:KEY2");
  *used = s.ok();
  return s.ok() || s.code() == kNoRecord ? Status::OK() : s;
}

}  // namespace

// Lists the funds again after each action. A new fund is added through a blank form; an existing
// one is opened for change, and from there F5 goes to its pledges and F8 to its deletion.
void Gifts::Funds() {
  for (;;) {
    // numbers and lines run in step, with 0 standing for the new fund, so a pick indexes both.
    std::vector<int32_t> numbers{0};
    std::vector<std::string> lines{"A new fund"};
    Status s = f_.fnd.Set("FND:CHDKEY1");
    while (s.ok() && (s = f_.fnd.Next()).ok()) {
      const Record& r = f_.fnd.record();
      numbers.push_back(int32_t(r.Number("FND:FUND_NO")));
      // The name takes 40 columns after the 6 of the number; the delete question below cuts it out
      // again with substr(6, 40), so the widths must agree.
      lines.push_back(Fit(std::to_string(numbers.back()), 6) + Fit(Clip(r.Text("FND:DESCRIPTION")), 40) +
                      "  year " + MoneyText(Cents(r, "FND:CONT_YTD")));
    }
    const int pick = PickLine(rt_, "Funds (Enter: open, F5 on the form: its pledges)", lines, "GIFTFUND");
    if (pick < 0) return;
    if (pick == 0) {
      f_.fnd.ClearBuffer();
      Form form(rt_, kFundForm, f_.fnd.record());
      form.Load();
      (void)EditRecord(form, f_.fnd, Saving::kAdd);
      continue;
    }
    // Building the list left the buffer elsewhere in the file, so the chosen fund is read again by
    // its number.
    f_.fnd.ClearBuffer();
    (void)f_.fnd.record().SetNumber("FND:FUND_NO", numbers[size_t(pick)]);
    if (!(s = f_.fnd.Get("FND:CHDKEY1")).ok()) {
      Tell(rt_, s.text());
      continue;
    }
    Form form(rt_, kFundForm, f_.fnd.record());
    form.Load();
    // Transactions and pledges refer to the fund by this number, so it cannot be changed on an
    // existing fund.
    form.Lock(0, true);
    form.Alert(kKeyF8);
    form.Alert(kKeyF5);
    const Form::Result r = EditRecord(form, f_.fnd, Saving::kChange);
    // Only F5 and F8 come back as kKey; after any other result the list is shown again.
    if (r != Form::Result::kKey) continue;
    if (form.key() == kKeyF5) {
      Pledges(0, numbers[size_t(pick)]);
      continue;
    }
    bool used = false;
    // The fund is deleted only if the check succeeded, found no use of it and the operator said
    // yes.
    if (!(s = FundInUse(f_, numbers[size_t(pick)], &used)).ok()) Tell(rt_, s.text());
    else if (used) Tell(rt_, "Transactions or pledges name this fund: it cannot be deleted.");
    else if (AskYesNo(rt_, "Delete the fund " + Clip(lines[size_t(pick)].substr(6, 40)) + "? (Y/N)") == Answer::kYes) {
      // The form has worked on this same buffer, so the record is read afresh and Delete acts on
      // the fund as stored. If that read fails, || reports it without deleting.
      f_.fnd.ClearBuffer();
      (void)f_.fnd.record().SetNumber("FND:FUND_NO", numbers[size_t(pick)]);
      if (!(s = f_.fnd.Get("FND:CHDKEY1")).ok() || !(s = f_.fnd.Delete()).ok()) Tell(rt_, s.text());
    }
  }
}

// Works from one side at a time: a member with fund 0 lists that member's pledges, and a fund with
// member 0 lists the pledges to that fund. With both 0 it asks for a member first.
void Gifts::Pledges(int32_t member, int32_t fund) {
  Status s;
  if (member == 0 && fund == 0) {
    if (!AskMember("Pledges", false, "GIFTPLEDGE", &member)) return;
  }
  for (;;) {
    // The pledges of the member, or of the fund.
    std::vector<std::pair<int32_t, int32_t>> keys{{member, fund}};
    std::vector<std::string> lines{member ? "A pledge to another fund" : "A pledge of another member"};
    f_.mfd.ClearBuffer();
    (void)f_.mfd.record().SetNumber("MFD:MEMBER_NO", member);
    (void)f_.mfd.record().SetNumber("MFD:FUND_NO", member ? SHRT_MIN : fund);
    // From the member's side the search starts at fund SHRT_MIN, below any fund number the form
    // accepts, so that the member's first pledge is not missed.
    s = f_.mfd.SetFromBuffer(member ? "MFD:KEY" : "MFD:KEY2");
    while (s.ok() && (s = f_.mfd.Next()).ok()) {
      const Record& r = f_.mfd.record();
      const int32_t m = int32_t(r.Number("MFD:MEMBER_NO")), fu = int32_t(r.Number("MFD:FUND_NO"));
      // Records of one member, or of one fund, stand together in the key in use, so the first one
      // that differs ends the list.
      if (member ? m != member : fu != fund) break;
      keys.emplace_back(m, fu);
      lines.push_back("member " + Fit(std::to_string(m), 7) + " fund " + Fit(std::to_string(fu), 6) + "pledged " +
                      Fit(MoneyText(Cents(r, "MFD:YR_PLEDGE")), 14) + "given " + MoneyText(Cents(r, "MFD:YTD")));
    }
    std::string who;
    if (member) (void)MemberName(f_, member, &who);
    const int pick = PickLine(rt_, member ? "Pledges of " + who : "Pledges to fund " + std::to_string(fund), lines,
                              "GIFTPLEDGE");
    if (pick < 0) return;
    // m and fu are copies, so asking for the member below leaves keys as it was.
    auto [m, fu] = keys[size_t(pick)];
    if (pick == 0 && m == 0) {
      if (!AskMember("A pledge", false, "GIFTPLEDGE", &m)) continue;
    }
    f_.mfd.ClearBuffer();
    (void)f_.mfd.record().SetNumber("MFD:MEMBER_NO", m);
    (void)f_.mfd.record().SetNumber("MFD:FUND_NO", fu);
    // Only a listed pledge that can still be read is changed; otherwise the form adds a record,
    // with the member and fund set above.
    const bool exists = pick > 0 && f_.mfd.Get("MFD:KEY").ok();
    Form form(rt_, kPledgeForm, f_.mfd.record());
    form.Load();
    // The fund is locked when it is part of a stored pledge or was given by the caller. Only a new
    // pledge made from the member's side leaves it open to type.
    if (exists || fund) form.Lock(0, true);
    (void)EditRecord(form, f_.mfd, exists ? Saving::kChange : Saving::kAdd, [this](Form& fm) {
      Gift g;
      g.fund = int32_t(fm.record().Number("MFD:FUND_NO"));
      // CheckGift is borrowed to test the fund. One cent gives it an amount that is not zero, so
      // that a pledge, which has no gift amount, can pass.
      g.cents = 1;
      Status c = CheckGift(f_, g);
      return c.ok() ? c : fm.Refuse("MFD:FUND_NO", "There is no fund " + std::to_string(g.fund) + ".");
    });
  }
}

}  // namespace kova::gifts
