/*
 * Posts closed batches and single corrections, and settles such work after a crash. PostBatch and
 * PostCorrection do their checks, copy the transactions into Pending items and take a stamp; Post
 * then plans the new totals with PlanTotalsOf, adds the transactions in posted form, and hands one
 * journal to RunJournal. Recover must run before other work on the files, as it finishes or clears
 * what an earlier run left. The transaction file's single buffer is shared by many steps here, so
 * record bytes are copied out before another call moves it.
 */
#include "gifts/posting.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include "gifts/codes.h"
#include "gifts/journal.h"
#include "gifts/money.h"
#include "gifts/totals.h"
#include "runtime/core/text.h"
#include "runtime/files/io.h"

namespace kova::gifts {

namespace {

// One transaction on its way to being posted: its slot and record bytes.
struct Pending {
  uint64_t slot;
  std::vector<uint8_t> image;
  int32_t date, member, fund;
  int64_t cents;
  bool gift;
};

Status CheckOnFile(DonationFiles& f, const Pending& p) {
  Gift g;
  g.member = p.member;
  g.fund = p.fund;
  // The amount is fixed at one cent because only the member and fund are being checked here.
  g.cents = 1;
  Status s = CheckGift(f, g);
  return s.code() == kBadValue ? Status(kBadValue, "Cannot post: " + s.text()) : s;
}

// Reads the stored amounts of a member, member fund or fund (zero when the
// member fund record does not exist yet).
Status Stored(DonationFiles& f, JournalEntry::File file, int32_t member, int32_t fund, Amounts* a,
              int32_t* last) {
  DataFile& d = file == JournalEntry::kMbr ? f.mbr : file == JournalEntry::kMfd ? f.mfd : f.fnd;
  d.ClearBuffer();
  Record& r = d.record();
  Status s;
  if (file == JournalEntry::kMbr) {
    (void)r.SetNumber("MBR:MEMBER_NO", member);
    s = d.Get("MBR:CHMKEY1");
  } else if (file == JournalEntry::kMfd) {
    (void)r.SetNumber("MFD:MEMBER_NO", member);
    (void)r.SetNumber("MFD:FUND_NO", fund);
    s = d.Get("MFD:KEY");
    // Zero amounts are enough here, since ApplyOne adds a member fund record that is missing. A
    // missing member or fund is an error below.
    if (s.code() == kNoRecord) {
      *a = Amounts{};
      return Status::OK();
    }
  } else {
    (void)r.SetNumber("FND:FUND_NO", fund);
    s = d.Get("FND:CHDKEY1");
  }
  if (!s.ok()) return Status(s.code(), d.FileName() + ": " + s.text());
  const TotalFile tf = file == JournalEntry::kMbr ? TotalFile::kMbr
                       : file == JournalEntry::kMfd ? TotalFile::kMfd : TotalFile::kFnd;
  *a = ReadAmounts(r, tf);
  if (last) *last = int32_t(r.Number("MBR:LAST_DONATE"));
  return Status::OK();
}

Amounts Plus(Amounts a, const Amounts& d) {
  for (size_t q = 0; q < 4; ++q) {
    a.cont[q] += d.cont[q];
    a.ly[q] += d.ly[q];
  }
  a.qtd += d.qtd;
  a.ytd += d.ytd;
  return a;
}

// Plans the totals' new values for `items` and appends them to `j`.
Status PlanTotalsOf(DonationFiles& f, const std::vector<Pending>& items, const Period& p, Journal* j) {
  // Amounts are summed per record first, so each total record gets one entry. Two entries would
  // both start from the same stored values, and the second would wipe out the first: gifts of 1000
  // and 2500 cents from member 7 must become one change of 3500.
  std::map<int32_t, Amounts> member, fund;
  std::map<int32_t, int32_t> last;
  std::map<std::pair<int32_t, int32_t>, Amounts> member_fund;
  for (const Pending& t : items) {
    Count(fund[t.fund], t.date, t.cents, p);
    // An item with member 0 adds to the fund's total alone.
    if (t.member == 0) continue;
    Count(member[t.member], t.date, t.cents, p);
    Count(member_fund[{t.member, t.fund}], t.date, t.cents, p);
    // Corrections do not move the date of the last donation.
    if (t.gift) last[t.member] = std::max(last[t.member], t.date);
  }
  auto add = [&](JournalEntry::File file, int32_t m, int32_t fu, const Amounts& delta) -> Status {
    Amounts had;
    int32_t last_had = 0;
    Status s = Stored(f, file, m, fu, &had, file == JournalEntry::kMbr ? &last_had : nullptr);
    if (!s.ok()) return s;
    const Amounts now = Plus(had, delta);
    const TotalFile tf = file == JournalEntry::kMbr ? TotalFile::kMbr
                         : file == JournalEntry::kMfd ? TotalFile::kMfd : TotalFile::kFnd;
    // Checked while planning, before the journal is written, so a refusal leaves the stored totals
    // as they were.
    if (!Fits(tf, now))
      return Status(kBadValue, "Cannot post: a total of " +
                                   std::string(file == JournalEntry::kFnd ? "fund " + std::to_string(fu)
                                                                          : "member " + std::to_string(m)) +
                                   " would pass the largest amount it holds.");
    JournalEntry e;
    e.file = file;
    e.member = m;
    e.fund = fu;
    const FileDecl& d = file == JournalEntry::kMbr ? f.mbr.decl() : file == JournalEntry::kMfd ? f.mfd.decl() : f.fnd.decl();
    const auto it = last.find(m);
    // The later date wins, so posting a gift of 20260115 leaves a last donation of 20260310 alone.
    // For the other files -1 is passed instead of a date.
    const int32_t new_last = file != JournalEntry::kMbr ? -1
                             : std::max(last_had, it == last.end() ? 0 : it->second);
    e.values = AmountValues(d, tf, now, new_last);
    j->entries.push_back(std::move(e));
    return Status::OK();
  };
  Status s;
  for (const auto& [m, a] : member)
    if (s.ok()) s = add(JournalEntry::kMbr, m, 0, a);
  for (const auto& [k, a] : member_fund)
    if (s.ok()) s = add(JournalEntry::kMfd, k.first, k.second, a);
  for (const auto& [fu, a] : fund)
    if (s.ok()) s = add(JournalEntry::kFnd, 0, fu, a);
  return s;
}

// The posting stamp: now, moved on a second if a posted batch of the same
// day already carries it (the stamp tells posted batches apart).
void Stamp(DonationFiles& f, const Clock& clock, int32_t batch_date, int32_t* date, int32_t* time) {
  const DateTime now = clock.Now();
  *date = DateNumber(now);
  // Counted in seconds so that a step carries into minutes and hours: 105959 plus one becomes
  // 110000.
  int secs = now.hour * 3600 + now.minute * 60 + now.second;
  for (;;) {
    bool taken = false;
    f.trn.ClearBuffer();
    (void)f.trn.record().SetNumber("TRN:TRANS_TYPE", kBatchPosted);
    (void)f.trn.record().SetNumber("TRN:FUND_NO", 0);
    (void)f.trn.record().SetNumber("TRN:TRANS_DATE", batch_date);
    Status s = f.trn.SetFromBuffer("TRN:CHTKEY1");
    // Walks the posted headers of this batch date until one carries the same stamp or the key
    // changes. Each new second starts the walk again.
    while (!taken && s.ok() && (s = f.trn.Next()).ok()) {
      const Record& r = f.trn.record();
      if (r.Number("TRN:TRANS_TYPE") != kBatchPosted || r.Number("TRN:TRANS_DATE") != batch_date) break;
      const int t = int(r.Number("TRN:POST_TIME"));
      // The stored time is HHMMSS in digits: 143005 is 14 * 3600 + 30 * 60 + 5 = 52205 seconds.
      taken = r.Number("TRN:POST_DATE") == *date && t / 10000 * 3600 + t / 100 % 100 * 60 + t % 100 == secs;
    }
    // 86399 is 23:59:59. The search stops there, as a further step would leave the day.
    if (!taken || secs >= 86399) break;
    ++secs;
  }
  *time = secs / 3600 * 10000 + secs / 60 % 60 * 100 + secs % 60;
}

// The posted form of a pending record: its type, stamp and batch mark.
std::vector<uint8_t> Posted(DataFile& trn, const std::vector<uint8_t>& image, int type, int32_t date,
                            int32_t time) {
  // Uses the file's own buffer as a workspace, so whatever record was in it is gone afterwards.
  // The image must have the buffer's length, as those from PendingOf do.
  std::copy(image.begin(), image.end(), trn.bytes().begin());
  Record& r = trn.record();
  (void)r.SetNumber("TRN:TRANS_TYPE", type);
  (void)r.SetNumber("TRN:POST_DATE", date);
  (void)r.SetNumber("TRN:POST_TIME", time);
  return std::vector<uint8_t>(trn.bytes().begin(), trn.bytes().end());
}

Status Post(DonationFiles& f, const std::vector<Pending>& items, const Pending* header, const Period& p,
            int32_t date, int32_t time, const std::string& what, PostResult* out) {
  Journal j;
  j.what = what;
  Status s = PlanTotalsOf(f, items, p, &j);
  if (!s.ok()) return s;
  for (const Pending& t : items) {
    JournalEntry e;
    e.file = JournalEntry::kTrn;
    e.slot = t.slot;
    e.image = Posted(f.trn, t.image, t.gift ? kGift : kCorrection, date, time);
    j.entries.push_back(std::move(e));
    out->total += t.cents;
    ++out->gifts;
  }
  if (header) {
    JournalEntry e;
    e.file = JournalEntry::kTrn;
    e.slot = header->slot;
    e.image = Posted(f.trn, header->image, kBatchPosted, date, time);
    j.entries.push_back(std::move(e));
  }
  out->post_date = date;
  out->post_time = time;
  // Totals and transactions go in one journal, so a crash during the writing cannot leave a gift
  // posted without its totals once recovery has run.
  return RunJournal(f, j, &out->skipped);
}

// Copies the record now in the buffer, so it must be called straight after the read or Add that
// put it there.
Pending PendingOf(DataFile& trn, bool gift) {
  const Record& r = trn.record();
  return {uint64_t(trn.Current()), std::vector<uint8_t>(trn.bytes().begin(), trn.bytes().end()),
          int32_t(r.Number("TRN:TRANS_DATE")), int32_t(r.Number("TRN:MEMBER_NO")),
          int32_t(r.Number("TRN:FUND_NO")), Cents(r, "TRN:AMOUNT"), gift};
}

}  // namespace

Status PostBatch(DonationFiles& f, BatchId id, const Clock& clock, PostResult* out) {
  *out = PostResult{};
  BatchHeader h;
  std::vector<Gift> gifts;
  Period p;
  Status s = FindBatch(f, id, &h);
  // Each check runs only if those before it passed, so `s` holds the first refusal. Nothing is
  // written before Post.
  if (s.ok() && !h.closed)
    s = Status(kNotSupported, "Close the batch against the counted total before posting it.");
  if (s.ok()) s = BatchGifts(f, id, &gifts);
  if (s.ok()) s = f.ReadPeriod(&p);
  if (!s.ok()) return s;
  if (Place(id.date, p) != Placing::kOpen)
    return Status(kBadValue, "Cannot post: " + DateText(id.date) + " is " + PlacingText(id.date, p) + ".");
  std::vector<Pending> items;
  std::map<int64_t, bool> checked;  // member and fund pairs already found on file
  for (const Gift& g : gifts) {
    // Read again by slot because the journal stores the whole record's bytes.
    if (!(s = f.trn.GetSlot(g.slot)).ok()) return s;
    items.push_back(PendingOf(f.trn, true));
    // Member above, fund in the low 16 bits: member 7 and fund 3 give 458752 + 3 = 458755. The
    // cast comes first so that the shift has 64 bits.
    const int64_t k = int64_t(g.member) << 16 ^ (g.fund & 0xffff);
    if (checked[k]) continue;
    if (!(s = CheckOnFile(f, items.back())).ok()) return s;
    checked[k] = true;
  }
  if (!(s = f.trn.GetSlot(h.slot)).ok()) return s;
  const Pending header = PendingOf(f.trn, false);
  int32_t date = 0, time = 0;
  Stamp(f, clock, id.date, &date, &time);
  return Post(f, items, &header, p, date, time,
              "posting of batch " + std::to_string(id.number) + " of " + DateText(id.date), out);
}

Status PostedNet(DonationFiles& f, int32_t member, int32_t fund, int32_t date, int64_t* net,
                 bool* any_gift) {
  *net = 0;
  *any_gift = false;
  for (int type : {int(kGift), int(kCorrection)}) {
    f.trn.ClearBuffer();
    Record& r = f.trn.record();
    (void)r.SetNumber("TRN:TRANS_TYPE", type);
    (void)r.SetNumber("TRN:MEMBER_NO", member);
    (void)r.SetNumber("TRN:TRANS_DATE", date);
    (void)r.SetNumber("TRN:FUND_NO", fund);
    // Starts at the first record of this key; the loop ends when any part of the key changes.
    Status s = f.trn.SetFromBuffer("TRN:CHTKEY2");
    while (s.ok() && (s = f.trn.Next()).ok()) {
      if (r.Number("TRN:TRANS_TYPE") != type || r.Number("TRN:MEMBER_NO") != member ||
          r.Number("TRN:TRANS_DATE") != date || r.Number("TRN:FUND_NO") != fund)
        break;
      *net += Cents(r, "TRN:AMOUNT");
      if (type == kGift) *any_gift = true;
    }
    if (!s.ok() && s.code() != kNoRecord) return s;
  }
  return Status::OK();
}

Status Correctable(DonationFiles& f, int32_t date) {
  Period p;
  Status s = f.ReadPeriod(&p);
  if (s.ok() && Place(date, p) != Placing::kOpen)
    s = Status(kBadValue, "Cannot correct a gift of " + DateText(date) + ": the date is " + PlacingText(date, p) + ".");
  return s;
}

Status PostedGifts(DonationFiles& f, int32_t member, std::vector<PostedLine>* out) {
  out->clear();
  for (int type : {int(kGift), int(kCorrection)}) {
    f.trn.ClearBuffer();
    Record& r = f.trn.record();
    (void)r.SetNumber("TRN:TRANS_TYPE", type);
    (void)r.SetNumber("TRN:MEMBER_NO", member);
    (void)r.SetNumber("TRN:TRANS_DATE", INT32_MIN);
    (void)r.SetNumber("TRN:FUND_NO", SHRT_MIN);
    // The lowest date and fund start the walk ahead of all the member's records of this type.
    Status s = f.trn.SetFromBuffer("TRN:CHTKEY2");
    while (s.ok() && (s = f.trn.Next()).ok()) {
      if (r.Number("TRN:TRANS_TYPE") != type || r.Number("TRN:MEMBER_NO") != member) break;
      out->push_back({int32_t(r.Number("TRN:TRANS_DATE")), int32_t(r.Number("TRN:FUND_NO")),
                      Cents(r, "TRN:AMOUNT"), Clip(r.Text("TRN:REFERENCE")), type == kCorrection});
    }
    if (!s.ok() && s.code() != kNoRecord) return s;
  }
  // Newest date first, then by fund, with gifts ahead of corrections. The sort is stable, so lines
  // equal in all three keep the order they were read in.
  std::stable_sort(out->begin(), out->end(), [](const PostedLine& a, const PostedLine& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.fund != b.fund) return a.fund < b.fund;
    return !a.correction && b.correction;
  });
  return Status::OK();
}

Status PostCorrection(DonationFiles& f, const Correction& c, const Clock& clock, PostResult* out) {
  *out = PostResult{};
  Period p;
  Status s = f.ReadPeriod(&p);
  if (!s.ok()) return s;
  if (c.cents == 0) return Status(kBadValue, "A correction of 0.00 changes nothing.");
  if (c.cents > kMaxGift || c.cents < -kMaxGift) return Status(kBadValue, "A correction is at most 99,999.99.");
  if (!(s = Correctable(f, c.date)).ok()) return s;
  int64_t net = 0;
  bool any = false;
  if (!(s = PostedNet(f, c.member, c.fund, c.date, &net, &any)).ok()) return s;
  if (!any) return Status(kBadValue, "There is no posted gift of that member to fund " +
                                         std::to_string(c.fund) + " on " + DateText(c.date) + ".");
  // With 5000 cents posted, -5000 is allowed and -5001 is refused, so a correction cannot take the
  // day's gifts below zero.
  if (net + c.cents < 0)
    return Status(kBadValue, "The gifts of that day come to " + MoneyText(net) + ": a correction takes at most that.");
  Record& r = f.trn.record();
  // PostedNet used this same buffer; without clearing, fields of another transaction could go into
  // the new record.
  r.Clear();
  (void)r.SetNumber("TRN:TRANS_TYPE", kCorrectionEntered);
  (void)r.SetNumber("TRN:TRANS_DATE", c.date);
  (void)r.SetNumber("TRN:MEMBER_NO", c.member);
  (void)r.SetNumber("TRN:FUND_NO", c.fund);
  (void)r.SetText("TRN:USERID", c.userid);
  (void)SetCents(r, "TRN:AMOUNT", c.cents);
  (void)r.SetText("TRN:REFERENCE", c.reference);
  // Added as entered, not posted, because the journal names transactions by slot and a new one has
  // none until it is in the file. If the program dies before the journal is committed, Recover
  // finds this type and deletes the record.
  if (!(s = f.trn.Add()).ok()) return s;
  const std::vector<Pending> items{PendingOf(f.trn, false)};
  int32_t date = 0, time = 0;
  Stamp(f, clock, 0, &date, &time);
  return Post(f, items, nullptr, p, date, time, "correction of a gift of " + DateText(c.date), out);
}

Status Recover(DonationFiles& f, std::vector<std::string>* report) {
  Journal j;
  Status s = ReadJournal(f.dir(), &j);
  if (s.ok()) {
    std::vector<std::string> skipped;
    // The stored values are final, so it does not matter how far the earlier run got.
    s = ApplyJournal(f, j, &skipped);
    if (s.ok()) s = RemoveJournal(f.dir());
    if (!s.ok()) return s;
    report->push_back("Finished the " + j.what + " cut short earlier.");
    for (const auto& line : skipped) report->push_back("  " + line);
  } else if (s.code() == kDamaged) {
    s = files::DefaultIo().Rename(f.dir() / kJournalName, f.dir() / "GIFTPOST.BAD");
    if (!s.ok()) return Status(s.code(), "cannot set the damaged posting journal aside: " + s.text());
    TotalsPlan plan;
    // What the damaged plan had already written is unknown, so the totals are rebuilt from the
    // posted transactions.
    if (!(s = Retotal(f, true, &plan)).ok()) return s;
    report->push_back("The posting journal was damaged (kept as GIFTPOST.BAD); every total was recomputed: " +
                      std::to_string(plan.corrected_fields) + " corrected.");
  } else if (s.code() != kNoFile) {
    return s;
  } else if (!(s = RemoveJournal(f.dir())).ok()) {
    return s;
  }
  // A correction written but not posted was cut short before its journal.
  for (;;) {
    // Runs after the journal, which turns a committed correction into a posted one; a record that
    // still has the entered type was not posted. Each round seeks afresh, as the one before
    // deleted the record it stood on.
    f.trn.ClearBuffer();
    (void)f.trn.record().SetNumber("TRN:TRANS_TYPE", kCorrectionEntered);
    (void)f.trn.record().SetNumber("TRN:FUND_NO", SHRT_MIN);
    (void)f.trn.record().SetNumber("TRN:TRANS_DATE", INT32_MIN);
    s = f.trn.SetFromBuffer("TRN:CHTKEY1");
    if (s.ok()) s = f.trn.Next();
    if (s.code() == kNoRecord || (s.ok() && f.trn.record().Number("TRN:TRANS_TYPE") != kCorrectionEntered))
      break;
    if (s.ok()) s = f.trn.Delete();
    if (!s.ok()) return s;
    report->push_back("Removed a correction that was cut short before it was posted: enter it again.");
  }
  return Status::OK();
}

}  // namespace kova::gifts
