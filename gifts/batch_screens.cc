// The batch screens: choosing a batch, entering its gifts, closing it
// against the counted total and posting it; correcting a posted gift.
#include <algorithm>
#include <map>

#include "gifts/app.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/reports.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"

namespace kova::gifts {

namespace {

// The list starts on row 8, under the headings on row 7, so 11 rows end on row 18 and leave row 19
// free for the messages of the two entry forms.
constexpr int kListRows = 11;
constexpr Element kBatchElements[] = {
    Box(1, 1, 24, 80, kDoubleLine),
    Text(1, 30, " Gifts by Batch ", 0x1E),
    Text(3, 3, "Envelope"), Text(3, 24, "Member"),
    Text(5, 3, "Fund"), Text(5, 24, "Amount"), Text(5, 48, "Reference"),
    Text(7, 3, "Envelope   Member                     Fund  Reference        Amount", 0x1B),
    Text(21, 3, "Gifts"), Text(21, 24, "Total"),
    Text(23, 3, "Enter next   F2 close & post   F3 void a gift   F4 find by name   Esc leave", 0x1E),
};
// Store() names these by position, so reordering them means changing the numbers in EnterGifts,
// ShowBatch and AskGiver. Variable 4 lies exactly under the entry field of kEnvelopeForm, and
// keeps the envelope on view once that form is gone.
constexpr Var kBatchVars[] = {
    {.row = 2, .col = 3, .width = 76, .attr = 0x1F},    // 0 the batch
    {.row = 3, .col = 31, .width = 46, .attr = 0x1F},   // 1 the member's name
    {.row = 21, .col = 10, .width = 8, .attr = 0x1F},   // 2 count
    {.row = 21, .col = 30, .width = 14, .attr = 0x1F},  // 3 total
    {.row = 3, .col = 12, .width = 10, .attr = 0x1E},   // 4 the envelope typed
};
constexpr ScreenSpec kBatchScreen{.attr = 0x1F, .help = "GIFTBATCH", .elements = kBatchElements,
                                  .vars = kBatchVars};

// The envelope, then the rest of the line: two forms over the batch screen
// (see through), whose messages show on row 19 of the display.
constexpr Entry kEnvelopeEntries[] = {
    {.kind = EntryKind::kUpper, .row = 1, .col = 10, .caption = "Envelope", .width = 10, .help = "GIFTLINE"}};
// Form positions count from the form's own corner. Field row 1, column 10 falls on display row 3,
// column 12 (3 + 10 - 1), the place of variable 4; message row 17 falls on 3 + 17 - 1 = 19.
constexpr FormSpec kEnvelopeForm{
    .screen = {.rows = 17, .cols = 76, .row = 3, .col = 3, .attr = 0x1F, .help = "GIFTLINE", .transparent = true},
    .entries = kEnvelopeEntries, .message_row = 17, .ask_on_leave = false};
// EnterLine reads these by position (0 fund, 1 amount, 2 reference) and refuses them by caption,
// so both must stay in step with it. The amount is a text entry because ParseMoney judges what was
// typed.
constexpr Entry kLineEntries[] = {
    {.kind = EntryKind::kNumber, .row = 1, .col = 8, .caption = "Fund", .width = 5, .min = 1, .max = 32767,
     .help = "GIFTLINE", .required = true},
    {.kind = EntryKind::kText, .row = 1, .col = 29, .caption = "Amount", .width = 10, .help = "GIFTLINE",
     .required = true},
    {.kind = EntryKind::kText, .row = 1, .col = 56, .caption = "Reference", .width = 10, .help = "GIFTLINE"},
};
// Message row 15 of a form that starts on row 5 is display row 19 again (5 + 15 - 1), the same
// line the envelope form uses.
constexpr FormSpec kLineForm{
    .screen = {.rows = 15, .cols = 76, .row = 5, .col = 3, .attr = 0x1F, .help = "GIFTLINE", .transparent = true},
    .entries = kLineEntries, .message_row = 15, .ask_on_leave = false};

}  // namespace

// Runs until the operator leaves the list or it cannot be read. The batches are read again on each
// turn, so one just posted, dropped or reopened shows as it now stands.
void Gifts::Batches() {
  for (;;) {
    std::vector<BatchHeader> open;
    Status s = OpenBatches(f_, &open);
    if (!s.ok()) return Tell(rt_, s.text());
    std::vector<std::string> lines{"A new batch"};
    for (const BatchHeader& h : open)
      lines.push_back("Batch " + std::to_string(h.id.number) + " of " + DateText(h.id.date) +
                      (h.closed ? "  closed, counted " + MoneyText(h.counted) : "  open") + "  (" + h.userid + ")");
    const int pick = PickLine(rt_, "Gifts by Batch: choose a batch", lines, "GIFTBATCHES");
    if (pick < 0) return;
    if (pick > 0) {
      const BatchHeader& h = open[size_t(pick - 1)];
      if (h.closed) {
        // There are three ways out: yes goes to posting, no reopens the batch for entry, and any
        // other answer goes back to the list with the batch still closed.
        const Answer a = AskYesNo(rt_, "The batch is closed. Post it now? (N: reopen it for entry)", true);
        if (a == Answer::kYes) CloseAndPost(h.id);
        else if (a == Answer::kNo && ReopenBatch(f_, h.id).ok()) EnterGifts(h.id);
      } else {
        EnterGifts(h.id);
      }
      continue;
    }
    int32_t date = Today();
    // Leaving the date question makes no batch; OpenBatch runs only once a date is given.
    if (!AskDate("A new batch", "Date of the offering: ", &date)) continue;
    BatchId id;
    if (!(s = OpenBatch(f_, date, initials_, &id)).ok()) {
      Tell(rt_, s.text());
      continue;
    }
    EnterGifts(id);
  }
}

// Each pass reads the batch from the files, shows it, asks for the giver and then for the rest of
// the line. The display is therefore built from what is stored, not from what was typed.
void Gifts::EnterGifts(BatchId id) {
  ScreenGuard screen(rt_, kBatchScreen);
  screen->Store(0, "Batch " + std::to_string(id.number) + " of " + DateText(id.date) + "   entered by " + initials_);
  // Fund 1 is offered on the first line; after that EnterLine puts in the fund of the last gift
  // that was added.
  std::string last_fund = "1";
  for (;;) {
    std::vector<Gift> gifts;
    Status s = BatchGifts(f_, id, &gifts);
    if (!s.ok()) return Tell(rt_, s.text());
    ShowBatch(*screen, gifts);
    // A fresh Gift on each pass keeps the member, amount or reference of an abandoned line from
    // reaching the next one.
    Gift g;
    g.userid = initials_;
    switch (AskGiver(*screen, &g.member)) {
      case LineStart::kLeave: return LeaveBatch(id, gifts.empty());
      case LineStart::kClose:
        // True means the batch is posted and there is nothing left to enter. On false the operator
        // stays on this screen.
        if (CloseAndPost(id)) return;
        continue;
      case LineStart::kVoid: VoidAGift(id, gifts); continue;
      case LineStart::kAgain: continue;
      case LineStart::kGiver: break;
    }
    EnterLine(id, &g, &last_fund);
  }
}

// The count and total of the batch and its last gifts, newest at the bottom.
void Gifts::ShowBatch(Screen& screen, const std::vector<Gift>& gifts) {
  int64_t total = 0;
  // The total runs over the whole batch, in cents, although at most kListRows gifts are shown.
  for (const Gift& g : gifts) total += g.cents;
  screen.Store(2, std::to_string(gifts.size()));
  screen.Store(3, MoneyText(total));
  // With 15 gifts the list starts at gifts[4] and ends at gifts[14]; with 11 or fewer it starts at
  // 0. The comparison comes first because the sizes are unsigned and 5 - 11 would wrap.
  const size_t first = gifts.size() > kListRows ? gifts.size() - kListRows : 0;
  // All the rows are written, blank ones too, so that the text of a voided gift does not stay on
  // the display.
  for (int i = 0; i < kListRows; ++i) {
    std::string line;
    if (first + size_t(i) < gifts.size()) {
      const Gift& g = gifts[first + size_t(i)];
      std::string name, env;
      // The envelope number comes from the member record that MemberName leaves in the buffer of
      // f_.mbr, so it is read only after that call succeeds. A loose offering has none.
      if (g.member == 0) name = "(loose offering)";
      else if (MemberName(f_, g.member, &name).ok()) env = Clip(f_.mbr.record().Text("MBR:ENVELOPE_NO"));
      const std::string amount = MoneyText(g.cents);
      // Blanks before the amount align it to the right in 14 columns: 8 characters get 6 blanks.
      // std::min holds the unsigned subtraction at 0 when the amount is longer than 14.
      line = Fit(env, 10) + " " + Fit(name, 26) + " " + Fit(std::to_string(g.fund), 5) + " " +
             Fit(g.reference, 10) + " " + Fit("", 14 - std::min<size_t>(14, amount.size())) + amount;
    }
    rt_.Show(screen.top() + 7 + i, screen.left() + 2, Fit(line, 76), 0x1F);
  }
  // Clears the name and envelope of the line before, so they do not stand beside the gift about to
  // be typed.
  screen.Store(1, "");
  screen.Store(4, "");
}

// The envelope of the next gift (or F4, a part of the name): the member's
// name shows as soon as it is known. F2, F3 and Esc end the line instead.
Gifts::LineStart Gifts::AskGiver(Screen& screen, int32_t* member) {
  // The form needs a record to work on. This one only borrows the layout of the transaction file
  // and is never written; the entry names no field and is read by its position.
  Record scratch(f_.trn.decl());
  Form env(rt_, kEnvelopeForm, scratch);
  env.Load();
  // An alerted key ends Run() with kKey, and key() then tells which one it was.
  env.Alert(kKeyF2);
  env.Alert(kKeyF3);
  env.Alert(kKeyF4);
  const Form::Result r = env.Run();
  if (r == Form::Result::kCancelled) return LineStart::kLeave;
  if (r == Form::Result::kKey && env.key() == kKeyF2) return LineStart::kClose;
  if (r == Form::Result::kKey && env.key() == kKeyF3) return LineStart::kVoid;
  *member = 0;
  // F2 and F3 have returned above, so F4 is the only alerted key left.
  if (r == Form::Result::kKey) {  // F4
    std::string part;
    if (!AskText(rt_, "Find a member", "Part of the name: ", 15, &part, "GIFTFINDNAME") ||
        !PickByName(part, "No member's name holds \"" + Clip(part) + "\".", member))
      return LineStart::kAgain;
  } else {
    // An empty envelope and "0" both leave the member at 0, the loose offering. Anything else must
    // be found by FindEnvelope, or the line starts again.
    const std::string typed = Clip(env.Value(0));
    Status s;
    if (!typed.empty() && typed != "0" && !(s = FindEnvelope(f_, typed, member)).ok()) {
      Tell(rt_, s.text() + " Type 0 for the loose offering, or F4 to find by name.");
      return LineStart::kAgain;
    }
  }
  std::string name = "(loose offering)";
  if (*member != 0) (void)MemberName(f_, *member, &name);
  screen.Store(1, name);
  // The number is taken from the member record, not from the typing, since after F4 no envelope
  // was typed. MemberName must run first to bring that record into the buffer.
  screen.Store(4, *member == 0 ? "0" : Clip(f_.mbr.record().Text("MBR:ENVELOPE_NO")));
  return LineStart::kGiver;
}

// F3: one of the batch's gifts chosen and, once confirmed, removed.
void Gifts::VoidAGift(BatchId id, const std::vector<Gift>& gifts) {
  // One line per gift in the same order and with no heading line, so the pick is directly the
  // index into gifts.
  std::vector<std::string> lines;
  for (const Gift& x : gifts)
    lines.push_back(std::to_string(x.member) + "  fund " + std::to_string(x.fund) + "  " + MoneyText(x.cents) +
                    "  " + x.reference);
  // The list opens on its last line, the newest gift.
  const int pick = PickLine(rt_, "Void which gift?", lines, "GIFTLINE", int(lines.size()) - 1);
  if (pick < 0) return;
  const Gift& g = gifts[size_t(pick)];
  if (AskYesNo(rt_, "Void this gift of " + MoneyText(g.cents) + "? (Y/N)") != Answer::kYes) return;
  // The gift is removed by its slot, as read at the start of this pass of EnterGifts; the next
  // pass reads the batch again and shows it without the gift.
  Status s = VoidGift(f_, id, g.slot);
  if (!s.ok()) Tell(rt_, s.text());
}

// Esc: an empty batch is offered to be dropped; any other stays open.
void Gifts::LeaveBatch(BatchId id, bool empty) {
  // The question is asked only for an empty batch, as || stops at the first true side. Any answer
  // but yes keeps the batch.
  if (!empty || AskYesNo(rt_, "The batch has no gifts. Drop it? (Y/N)") != Answer::kYes) return;
  Status s = DropBatch(f_, id);
  if (!s.ok()) Tell(rt_, s.text());
}

// The fund, amount and reference of the gift, until it is added or the
// operator leaves the line; the fund is offered again on the next line.
void Gifts::EnterLine(BatchId id, Gift* g, std::string* last_fund) {
  Record scratch(f_.trn.decl());
  Form line(rt_, kLineForm, scratch);
  line.Load();
  line.SetValue(0, *last_fund);
  // Any result but kConfirmed leaves without adding a gift. A refused line runs the same form
  // again, so the operator corrects it in place.
  while (line.Run() == Form::Result::kConfirmed) {
    const auto cents = ParseMoney(line.Value(1));
    if (!cents) {
      line.Refuse("Amount", "Type the amount as 25 or 25.50.");
      continue;
    }
    g->fund = int32_t(line.Number(0));
    g->cents = *cents;
    g->reference = line.Value(2);
    Status s = AddGift(f_, id, g);
    // The fund is remembered only after the gift is added, so a refused fund is not offered on the
    // next line.
    if (s.ok()) {
      *last_fund = std::to_string(g->fund);
      return;
    }
    // The entry to go back to is chosen by the word "fund", in small letters, in the status text.
    // A message without it points at the amount, so rewording those messages can move the refusal.
    line.Refuse(s.text().find("fund") != std::string::npos ? "Fund" : "Amount", s.text());
  }
}

// True only once the batch is posted. False can also leave it closed but unposted, when the
// operator declines the last question or PostBatch fails. The header is read here, so a batch that
// is already closed skips the counted total.
bool Gifts::CloseAndPost(BatchId id) {
  BatchHeader h;
  Status s = FindBatch(f_, id, &h);
  if (!s.ok()) {
    Tell(rt_, s.text());
    return false;
  }
  if (!h.closed) {
    std::string counted;
    if (!AskText(rt_, "Close the batch", "Counted total: ", 12, &counted, "GIFTCLOSE")) return false;
    const auto cents = ParseMoney(counted);
    if (!cents) {
      Tell(rt_, "Type the counted total as 1234.50.");
      return false;
    }
    int64_t diff = 0;
    s = CloseBatch(f_, id, *cents, false, &diff);
    // The first call does not accept a difference. A nonzero diff tells a counted total that
    // disagrees from other bad values; only then may the operator accept it, and the second call
    // passes true.
    if (s.code() == kBadValue && diff != 0) {
      if (AskYesNo(rt_, s.text() + " Accept the difference? (N: go back and find it)") != Answer::kYes) return false;
      s = CloseBatch(f_, id, *cents, true, &diff);
    }
    if (!s.ok()) {
      Tell(rt_, s.text());
      return false;
    }
  }
  if (AskYesNo(rt_, "The batch is closed. Post it now? (Y/N)") != Answer::kYes) return false;
  PostResult r;
  if (!(s = PostBatch(f_, id, clock_, &r)).ok()) {
    Tell(rt_, s.text());
    return false;
  }
  Tell(rt_, std::to_string(r.gifts) + " gifts of " + MoneyText(r.total) + " posted.", false);
  // The batch is posted by now, so declining the report or failing to make it still returns true.
  // The report is asked for by the batch's date and the posting date and time in r.
  if (AskYesNo(rt_, "Print the batch report? (Y/N)") == Answer::kYes) {
    std::string text;
    if ((s = BatchReport(f_, {id.date, 0, r.post_date, r.post_time}, Today(), &text)).ok()) Output("Batch Report", text);
    else Tell(rt_, s.text());
  }
  return true;
}

void Gifts::Correction() {
  int32_t member = 0;
  if (!AskMember("Correct a posted gift", true, "GIFTCORRECT", &member)) return;
  std::string who = "the loose offering";
  if (member != 0) (void)MemberName(f_, member, &who);
  // The fund names are read once, but the posted gifts on every turn below, so a correction just
  // made appears in the list.
  std::map<int32_t, std::string> funds;
  Status s = f_.FundNames(&funds);
  if (!s.ok()) return Tell(rt_, s.text());
  // The position is kept from turn to turn, and the list opens again on the line last chosen.
  for (int at = 0;;) {
    std::vector<PostedLine> posted;
    if (!(s = PostedGifts(f_, member, &posted)).ok()) return Tell(rt_, s.text());
    if (posted.empty()) return Tell(rt_, "There is no posted gift of " + who + ".");
    std::vector<std::string> lines;
    for (const PostedLine& p : posted) {
      const std::string amount = MoneyText(p.cents);
      // A fund number without a name shows alone, because funds[] yields an empty string for a
      // missing key.
      lines.push_back(Fit(DateText(p.date), 11) + Fit(std::to_string(p.fund) + " " + funds[p.fund], 24) +
                      Fit("", 12 - std::min<size_t>(12, amount.size())) + amount + "  " + Fit(p.reference, 10) +
                      (p.correction ? "  correction" : ""));
    }
    at = PickLine(rt_, "Posted gifts of " + who + ": choose one to correct", lines, "GIFTCORRECT", at);
    if (at < 0) return;
    CorrectGift(member, posted[size_t(at)]);
  }
}

// A correction of the posted gifts of the member, fund and date of `p`:
// their net shows, the operator types a signed amount and a reference.
void Gifts::CorrectGift(int32_t member, const PostedLine& p) {
  Status s = Correctable(f_, p.date);
  if (!s.ok()) return Tell(rt_, s.text());
  int64_t net = 0;
  bool any = false;
  if (!(s = PostedNet(f_, member, p.fund, p.date, &net, &any)).ok()) return Tell(rt_, s.text());
  std::string amount;
  // The prompt shows the amount that brings the net to zero: against gifts of 25.00, typing -25
  // voids them and -5 leaves 20.00.
  if (!AskText(rt_, "Fund " + std::to_string(p.fund) + " on " + DateText(p.date) + ": gifts " + MoneyText(net),
               "Correction (-" + MoneyText(net) + " voids): ", 12, &amount, "GIFTCORRECT"))
    return;
  const auto cents = ParseMoney(amount);
  if (!cents) return Tell(rt_, "Type the correction as -25 or 10.50.");
  // The type is written gifts::Correction because inside this class plain Correction names the
  // method. It carries the date of the gift, not today's.
  gifts::Correction c{.member = member, .fund = p.fund, .date = p.date, .cents = *cents, .reference = "", .userid = initials_};
  if (!AskText(rt_, "Correct a posted gift", "Reference: ", 10, &c.reference, "GIFTCORRECT")) return;
  PostResult r;
  if (!(s = PostCorrection(f_, c, clock_, &r)).ok()) return Tell(rt_, s.text());
  Tell(rt_, "The correction of " + MoneyText(c.cents) + " is posted.", false);
}

}  // namespace kova::gifts
