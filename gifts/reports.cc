/*
 * Builds the text of each report from the donation files. Most figures come from scans of the
 * transaction file, one transaction type at a time, gathered or summed in memory before they are
 * laid out in columns; pledge status instead relies on the year-to-date totals kept in the member
 * fund records. The functions share the files and record buffers of the DonationFiles they are
 * given, so values are copied out before the next read. Running out of records is the normal end
 * of a scan, while other failures go back to the caller, and the finished text is stored only on
 * success.
 */
#include "gifts/reports.h"

#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/core/text.h"
#include "runtime/report/page.h"

namespace kova::gifts {

namespace {

Status ChurchName(DonationFiles& f, std::string* name) {
  Status s = f.ReadControl();
  if (s.ok()) *name = Clip(f.ctl.record().Text("CTL:NAME"));
  return s;
}

// Calls `each` for every transaction of `type` in TRN:CHTKEY1 order.
template <typename F>
Status EachOfType(DataFile& trn, int type, F each) {
  // SHRT_MIN and INT32_MIN are the lowest 16-bit and 32-bit values, so the scan starts ahead of
  // every fund number and date of this type.
  trn.ClearBuffer();
  (void)trn.record().SetNumber("TRN:TRANS_TYPE", type);
  (void)trn.record().SetNumber("TRN:FUND_NO", SHRT_MIN);
  (void)trn.record().SetNumber("TRN:TRANS_DATE", INT32_MIN);
  Status s = trn.SetFromBuffer("TRN:CHTKEY1");
  // The callback sees the file's own current record, so it must copy what it wants to keep, and it
  // must not reposition `trn`, because the next step goes on from there.
  while (s.ok() && (s = trn.Next()).ok()) {
    // The key keeps the records of one type together, so the first record of another type ends the
    // scan.
    if (trn.record().Number("TRN:TRANS_TYPE") != type) break;
    each(trn.record());
  }
  // Both normal endings count as success: stopping at another type leaves the status OK, and
  // running off the end gives kNoRecord. A type with no records is therefore no error, and callers
  // must notice for themselves that nothing was found.
  return s.ok() || s.code() == kNoRecord ? Status::OK() : s;
}

// Member 0 stands for gifts without a giver and is answered without touching the member file. For
// other members MemberName has to run first, since the envelope number is taken from the record it
// leaves in f.mbr.
std::string Envelope(DonationFiles& f, int32_t member, std::string* name) {
  if (member == 0) {
    *name = "(loose offering)";
    return "";
  }
  if (!MemberName(f, member, name).ok()) *name = "member " + std::to_string(member) + "?";
  return Clip(f.mbr.record().Text("MBR:ENVELOPE_NO"));
}

std::string Count(int n) { return std::to_string(n) + (n == 1 ? " gift" : " gifts"); }

}  // namespace

// Both lists grow in step, so the index of the line picked is also the index of its BatchRef. Open
// batches come from OpenBatches; posted ones are found by scanning their header transactions. The
// lists are cleared first, so earlier contents never mix in.
Status BatchRefs(DonationFiles& f, std::vector<BatchRef>* refs, std::vector<std::string>* lines) {
  refs->clear();
  lines->clear();
  std::vector<BatchHeader> open;
  Status s = OpenBatches(f, &open);
  if (!s.ok()) return s;
  for (const BatchHeader& h : open) {
    // Only the date and number are set; a number other than 0 is what marks the batch as open in
    // the functions below.
    refs->push_back({h.id.date, h.id.number});
    lines->push_back("Batch " + std::to_string(h.id.number) + " of " + DateText(h.id.date) + "  not yet posted");
  }
  std::vector<std::pair<BatchRef, int64_t>> posted;
  s = EachOfType(f.trn, kBatchPosted, [&](const Record& r) {
    posted.push_back({{int32_t(r.Number("TRN:TRANS_DATE")), 0, int32_t(r.Number("TRN:POST_DATE")),
                       int32_t(r.Number("TRN:POST_TIME"))},
                      Cents(r, "TRN:AMOUNT")});
  });
  if (!s.ok()) return s;
  // Comparing with > puts the latest first. Two batches dated 20240107 and posted on 20240108 and
  // 20240109 are told apart by the posting date, the second one leading; the posting time settles
  // postings of the same day.
  std::sort(posted.begin(), posted.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.date, a.first.post_date, a.first.post_time) >
           std::tie(b.first.date, b.first.post_date, b.first.post_time);
  });
  for (const auto& [ref, counted] : posted) {
    refs->push_back(ref);
    lines->push_back("Batch of " + DateText(ref.date) + "  posted " + DateText(ref.post_date) + "  counted " +
                     MoneyText(counted));
  }
  return Status::OK();
}

namespace {

// Whether transaction `r` (a header or a gift) belongs to batch `b`.
bool InBatch(const Record& r, const BatchRef& b) {
  // TRN:POST_TIME has two uses. While a batch is open, its records carry post date 0 and the batch
  // number as the time; once posted, they carry the real stamp. Open batch 3 of 20240107 thus
  // matches only records with that date, post date 0 and post time 3.
  return r.Number("TRN:TRANS_DATE") == b.date &&
         (b.number != 0 ? r.Number("TRN:POST_DATE") == 0 && r.Number("TRN:POST_TIME") == b.number
                        : r.Number("TRN:POST_DATE") == b.post_date && r.Number("TRN:POST_TIME") == b.post_time);
}

// What a batch's header says: its counted total, and whether it is closed.
struct BatchState {
  int64_t counted = 0;
  bool closed = false;
};

// kNoRecord when there is no such batch.
Status ReadBatchState(DonationFiles& f, const BatchRef& b, BatchState* h) {
  // Open and posted headers are stored under different transaction types, so the kind of batch
  // decides which type is scanned.
  const bool open = b.number != 0;
  bool found = false;
  Status s = EachOfType(f.trn, open ? kBatchOpen : kBatchPosted, [&](const Record& r) {
    if (!InBatch(r, b)) return;
    found = true;
    h->counted = Cents(r, "TRN:AMOUNT");
    // A posted batch counts as closed without a look at its reference; an open one is closed only
    // when its header's reference says so.
    h->closed = !open || Clip(r.Text("TRN:REFERENCE")) == kBatchStateClosed;
  });
  // A read error is returned before the check for a missing header, so a failed scan is not
  // mistaken for a batch that does not exist.
  if (!s.ok()) return s;
  if (!found) return Status(kNoRecord, "There is no such batch of " + DateText(b.date) + ".");
  return Status::OK();
}

// `slot` is the record's position in the transaction file and serves only to sort the gifts.
struct BatchGift {
  uint64_t slot;
  int32_t member, fund;
  int64_t cents;
  std::string ref;
};

// The gifts of batch `b`, in the order they were entered.
Status ReadBatchGifts(DonationFiles& f, const BatchRef& b, std::vector<BatchGift>* rows) {
  // Gifts still in an open batch have a type of their own, distinct from posted gifts, so the type
  // must agree with the form of the BatchRef.
  Status s = EachOfType(f.trn, b.number != 0 ? kGiftInBatch : kGift, [&](const Record& r) {
    if (InBatch(r, b))
      rows->push_back({uint64_t(f.trn.Current()), int32_t(r.Number("TRN:MEMBER_NO")), int32_t(r.Number("TRN:FUND_NO")),
                       Cents(r, "TRN:AMOUNT"), Clip(r.Text("TRN:REFERENCE"))});
  });
  // The scan delivers the gifts in key order; sorting by file position brings back the order of
  // entry.
  std::sort(rows->begin(), rows->end(), [](const BatchGift& a, const BatchGift& c) { return a.slot < c.slot; });
  return s;
}

}  // namespace

// The header is read before the gifts, so an unknown batch ends with kNoRecord before any page is
// begun. The rows are then written while the totals by fund and overall build up, and the foot is
// added last.
Status BatchReport(DonationFiles& f, const BatchRef& b, int32_t today, std::string* text) {
  std::string church;
  std::map<int32_t, std::string> funds;
  Status s = ChurchName(f, &church);
  if (s.ok()) s = f.FundNames(&funds);
  if (!s.ok()) return s;
  const bool open = b.number != 0;
  BatchState state;
  if (!(s = ReadBatchState(f, b, &state)).ok()) return s;
  std::vector<BatchGift> rows;
  if (!(s = ReadBatchGifts(f, b, &rows)).ok()) return s;
  std::string title = "Batch of " + DateText(b.date) +
                      (open ? " (number " + std::to_string(b.number) + ", not yet posted)"
                            : " (posted " + DateText(b.post_date) + ")");
  ReportPages pages({church, title, DateText(today)},
                    {{"Envelope", 10}, {"Member", 26}, {"Fund", 20}, {"Reference", 10}, {"Amount", 10, Align::kRight}});
  std::map<int32_t, std::pair<int, int64_t>> by_fund;
  int64_t total = 0;
  for (const BatchGift& r : rows) {
    std::string name;
    const std::string env = Envelope(f, r.member, &name);
    // A fund without a name is shown by its number. Testing with count() first matters, because
    // funds[...] alone would insert an empty name.
    pages.Row(std::vector<std::string>{env, name, funds.count(r.fund) ? funds[r.fund] : std::to_string(r.fund), r.ref,
                                       MoneyText(r.cents)});
    by_fund[r.fund].first++;
    by_fund[r.fund].second += r.cents;
    total += r.cents;
  }
  std::vector<std::string> foot{"", "Totals by fund:"};
  for (const auto& [fund, t] : by_fund)
    foot.push_back(pages.FormatRow(std::vector<std::string>{Count(t.first), "",
                                                            funds.count(fund) ? funds[fund] : std::to_string(fund), "",
                                                            MoneyText(t.second)}));
  foot.push_back("");
  foot.push_back(pages.FormatRow(std::vector<std::string>{Count(int(rows.size())), "Total of the gifts", "", "", MoneyText(total)}));
  // A counted total exists only once the batch is closed. The difference is the gifts less the
  // count: gifts of 10500 cents against a count of 10000 show 500, and a shortfall comes out
  // negative.
  if (state.closed) {
    foot.push_back(pages.FormatRow(std::vector<std::string>{"", "Counted total", "", "", MoneyText(state.counted)}));
    if (state.counted != total)
      foot.push_back(pages.FormatRow(std::vector<std::string>{"", "Difference, accepted", "", "", MoneyText(total - state.counted)}));
  } else {
    foot.push_back("The batch is not yet closed against a counted total.");
  }
  pages.Block(foot);
  *text = pages.Finish();
  return Status::OK();
}

// Gifts and corrections are scanned separately but summed into one map by fund. The rows then
// follow the list of funds, so a fund that received nothing still appears, with zeros.
Status GivingByFund(DonationFiles& f, int32_t from, int32_t to, int32_t today, std::string* text) {
  std::string church;
  std::map<int32_t, std::string> funds;
  Status s = ChurchName(f, &church);
  if (s.ok()) s = f.FundNames(&funds);
  if (!s.ok()) return s;
  std::map<int32_t, std::pair<int, int64_t>> sums;
  for (int type : {int(kGift), int(kCorrection)}) {
    s = EachOfType(f.trn, type, [&](const Record& r) {
      const int32_t d = int32_t(r.Number("TRN:TRANS_DATE"));
      if (d < from || d > to) return;
      auto& sum = sums[int32_t(r.Number("TRN:FUND_NO"))];
      // A correction changes the amount but not the number of gifts: a gift of 5000 cents and its
      // void of -5000 leave a count of 1 and a sum of 0.
      if (type == kGift) ++sum.first;
      sum.second += Cents(r, "TRN:AMOUNT");
    });
    if (!s.ok()) return s;
  }
  ReportPages pages({church, "Giving by Fund, " + DateText(from) + " to " + DateText(to), DateText(today)},
                    {{"Fund", 6, Align::kRight}, {"Name", 40}, {"Gifts", 8, Align::kRight}, {"Amount", 16, Align::kRight}});
  int count = 0;
  int64_t total = 0;
  for (const auto& [no, name] : funds) {
    const auto it = sums.find(no);
    const auto sum = it == sums.end() ? std::pair<int, int64_t>{0, 0} : it->second;
    pages.Row(std::vector<std::string>{std::to_string(no), name, std::to_string(sum.first), MoneyText(sum.second)});
    count += sum.first;
    total += sum.second;
  }
  pages.Line("");
  pages.Row(std::vector<std::string>{"", "All funds", std::to_string(count), MoneyText(total)});
  *text = pages.Finish();
  return Status::OK();
}

// Given is the stored MFD:YTD rather than a fresh sum, so this report is only as current as the
// totals that posting moves. Member funds with a zero pledge are left out even if they received
// gifts.
Status PledgeStatus(DonationFiles& f, int32_t today, std::string* text) {
  std::string church;
  std::map<int32_t, std::string> funds;
  Status s = ChurchName(f, &church);
  if (s.ok()) s = f.FundNames(&funds);
  if (!s.ok()) return s;
  Period p;
  if (!(s = f.ReadPeriod(&p)).ok()) return s;
  struct Row { int32_t member, fund; int64_t pledged, given; };
  std::vector<Row> rows;
  s = f.mfd.Set("MFD:KEY");
  while (s.ok() && (s = f.mfd.Next()).ok()) {
    const Record& r = f.mfd.record();
    const int64_t pledged = Cents(r, "MFD:YR_PLEDGE");
    if (pledged != 0)
      rows.push_back({int32_t(r.Number("MFD:MEMBER_NO")), int32_t(r.Number("MFD:FUND_NO")), pledged, Cents(r, "MFD:YTD")});
  }
  // The loop ends only on a status that is not OK, so kNoRecord here means that every record was
  // read.
  if (s.code() != kNoRecord) return s;
  ReportPages pages({church, "Pledge Status " + std::to_string(p.year), DateText(today)},
                    {{"Member", 26}, {"Fund", 18}, {"Pledged", 10, Align::kRight}, {"Given", 10, Align::kRight},
                     {"Remaining", 10, Align::kRight}});
  int64_t tp = 0, tg = 0, tr = 0;
  for (const Row& r : rows) {
    std::string name;
    if (!MemberName(f, r.member, &name).ok()) name = "member " + std::to_string(r.member) + "?";
    // A pledge given beyond its amount has 0 remaining, not a negative figure, so the total
    // remaining can exceed total pledged less total given. Pledges of 10000 and 10000 with 12000
    // and 4000 given leave 0 + 6000 = 6000, although 20000 - 16000 is 4000.
    const int64_t remaining = std::max<int64_t>(0, r.pledged - r.given);
    pages.Row(std::vector<std::string>{name, funds.count(r.fund) ? funds[r.fund] : std::to_string(r.fund),
                                       MoneyText(r.pledged), MoneyText(r.given), MoneyText(remaining)});
    tp += r.pledged;
    tg += r.given;
    tr += remaining;
  }
  pages.Line("");
  pages.Row(std::vector<std::string>{std::to_string(rows.size()) + " pledges", "", MoneyText(tp), MoneyText(tg), MoneyText(tr)});
  *text = pages.Finish();
  return Status::OK();
}

// The net of gifts and corrections in the range is built for each member first; then the member
// file is walked and those with nothing above zero are listed.
Status NonGivers(DonationFiles& f, int32_t from, int32_t to, int32_t today, std::string* text) {
  std::string church;
  Status s = ChurchName(f, &church);
  if (!s.ok()) return s;
  std::map<int32_t, int64_t> net;
  for (int type : {int(kGift), int(kCorrection)}) {
    s = EachOfType(f.trn, type, [&](const Record& r) {
      const int32_t d = int32_t(r.Number("TRN:TRANS_DATE"));
      if (d >= from && d <= to) net[int32_t(r.Number("TRN:MEMBER_NO"))] += Cents(r, "TRN:AMOUNT");
    });
    if (!s.ok()) return s;
  }
  ReportPages pages({church, "Members Who Gave Nothing, " + DateText(from) + " to " + DateText(to), DateText(today)},
                    {{"Member", 8, Align::kRight}, {"Name", 30}, {"Envelope", 10}, {"Last gift", 10}});
  int count = 0;
  s = f.mbr.Set("MBR:CHMKEY2");
  while (s.ok() && (s = f.mbr.Next()).ok()) {
    const Record& r = f.mbr.record();
    const int32_t no = int32_t(r.Number("MBR:MEMBER_NO"));
    // net[no] yields 0 for a member with no transactions in the range, so such members are listed
    // just like those whose gifts were corrected down to 0.
    if (Clip(r.Text("MBR:PURGE")) == "P" || net[no] > 0) continue;
    std::string name = Clip(r.Text("MBR:LAST_NAME"));
    const std::string first = Clip(r.Text("MBR:FIRST_NAME"));
    if (!first.empty()) name += ", " + first;
    pages.Row(std::vector<std::string>{std::to_string(no), name, Clip(r.Text("MBR:ENVELOPE_NO")),
                                       DateText(int32_t(r.Number("MBR:LAST_DONATE")))});
    ++count;
  }
  if (s.code() != kNoRecord) return s;
  pages.Line("");
  pages.Line(std::to_string(count) + " members");
  *text = pages.Finish();
  return Status::OK();
}

}  // namespace kova::gifts
