/*
 * Keeps gift batches in the transaction file from opening to closing, and holds the envelope, name
 * and date conversions that entry needs. A batch is a control record plus gift records, tied
 * together by equal date and number, so finding them means scanning one record type and filtering.
 * A new or changed gift passes Editable, then CheckGift, and only then is written. The functions
 * share the single record buffer and position of f.trn, so a scan displaces whatever record was
 * read before it, and writers read or fill their record after the scans.
 */
#include "gifts/batch.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/core/text.h"
#include "runtime/screen/entry.h"

namespace kova::gifts {

namespace {

// Positions TRN:CHTKEY1 at the first record of `type`.
Status SeekType(DataFile& trn, int type) {
  trn.ClearBuffer();
  // The lowest fund and date fill the rest of the key, so the position falls before the first
  // record of the type whatever its fund and date are.
  Record& r = trn.record();
  (void)r.SetNumber("TRN:TRANS_TYPE", type);
  (void)r.SetNumber("TRN:FUND_NO", SHRT_MIN);
  (void)r.SetNumber("TRN:TRANS_DATE", INT32_MIN);
  return trn.SetFromBuffer("TRN:CHTKEY1");
}

// Calls `each` for every record of `type` (in key order) until it returns false.
template <typename F>
Status ForType(DataFile& trn, int type, F each) {
  Status s = SeekType(trn, type);
  while (s.ok() && (s = trn.Next()).ok()) {
    if (trn.record().Number("TRN:TRANS_TYPE") != type) break;
    if (!each(trn.record())) break;
  }
  // Reaching the end of the file is a normal end of the scan, so kNoRecord becomes OK. A caller
  // recognizes an empty result by what its callback gathered.
  return s.ok() || s.code() == kNoRecord ? Status::OK() : s;
}

// Describes the record now current in trn, slot included, so it has to be called before trn moves
// on.
BatchHeader HeaderOf(const DataFile& trn) {
  const Record& r = trn.record();
  BatchHeader h;
  h.id = {int32_t(r.Number("TRN:TRANS_DATE")), int32_t(r.Number("TRN:POST_TIME"))};
  h.closed = Clip(r.Text("TRN:REFERENCE")) == kBatchStateClosed;
  h.counted = Cents(r, "TRN:AMOUNT");
  h.userid = Clip(r.Text("TRN:USERID"));
  h.slot = uint64_t(trn.Current());
  return h;
}

bool InBatch(const Record& r, BatchId id) {
  return r.Number("TRN:TRANS_DATE") == id.date && r.Number("TRN:POST_TIME") == id.number;
}

// Clears the buffer first so that no field of an earlier record carries over into the gift.
// Nothing is written to the file here; the caller follows with Add or Put.
Status FillGift(Record& r, BatchId id, const Gift& g) {
  r.Clear();
  Status s = r.SetNumber("TRN:TRANS_TYPE", kGiftInBatch);
  if (s.ok()) s = r.SetNumber("TRN:TRANS_DATE", id.date);
  if (s.ok()) s = r.SetNumber("TRN:MEMBER_NO", g.member);
  if (s.ok()) s = r.SetNumber("TRN:FUND_NO", g.fund);
  if (s.ok()) s = r.SetText("TRN:USERID", g.userid);
  if (s.ok()) s = SetCents(r, "TRN:AMOUNT", g.cents);
  if (s.ok()) s = r.SetNumber("TRN:POST_TIME", id.number);
  if (s.ok()) s = r.SetText("TRN:REFERENCE", g.reference);
  return s;
}

// Reads the gift at `slot` and checks that it is in the batch.
Status GetGift(DonationFiles& f, BatchId id, uint64_t slot) {
  Status s = f.trn.GetSlot(slot);
  // The slot comes from the caller and may hold another type of record or another batch's gift, so
  // both are checked before a change or delete.
  if (s.ok() && (f.trn.record().Number("TRN:TRANS_TYPE") != kGiftInBatch || !InBatch(f.trn.record(), id)))
    s = Status(kNoRecord, "that gift is not in the batch");
  return s;
}

// The batch must be open for entry (not closed).
Status Editable(DonationFiles& f, BatchId id) {
  BatchHeader h;
  Status s = FindBatch(f, id, &h);
  if (s.ok() && h.closed)
    s = Status(kNotSupported, "The batch is closed: reopen it to change its gifts.");
  return s;
}

}  // namespace

// The new number is one above the highest open on that date: with 1 and 3 open it is 4, with none
// it is 1. A number can therefore return once its control record is gone. *id is written only
// after Add succeeds.
Status OpenBatch(DonationFiles& f, int32_t date, std::string_view initials, BatchId* id) {
  if (!ValidDate(date)) return Status(kBadValue, "That is not a date.");
  Period p;
  Status s = f.ReadPeriod(&p);
  if (!s.ok()) return s;
  if (Place(date, p) != Placing::kOpen)
    return Status(kBadValue, "Gifts of " + DateText(date) + " cannot be posted: the date is " +
                                 PlacingText(date, p) + ".");
  int32_t highest = 0;
  s = ForType(f.trn, kBatchOpen, [&](const Record& r) {
    if (r.Number("TRN:TRANS_DATE") == date) highest = std::max(highest, int32_t(r.Number("TRN:POST_TIME")));
    return true;
  });
  if (!s.ok()) return s;
  Record& r = f.trn.record();
  r.Clear();
  (void)r.SetNumber("TRN:TRANS_TYPE", kBatchOpen);
  (void)r.SetNumber("TRN:TRANS_DATE", date);
  (void)r.SetText("TRN:USERID", initials);
  (void)r.SetNumber("TRN:POST_TIME", highest + 1);
  (void)r.SetText("TRN:REFERENCE", kBatchStateOpen);
  if (!(s = f.trn.Add()).ok()) return s;
  *id = {date, highest + 1};
  return s;
}

Status OpenBatches(DonationFiles& f, std::vector<BatchHeader>* out) {
  out->clear();
  Status s = ForType(f.trn, kBatchOpen, [&](const Record&) {
    out->push_back(HeaderOf(f.trn));
    return true;
  });
  std::sort(out->begin(), out->end(), [](const BatchHeader& a, const BatchHeader& b) {
    return a.id.date != b.id.date ? a.id.date < b.id.date : a.id.number < b.id.number;
  });
  return s;
}

// Writes *out only on a match, and stops the scan there with trn still on the control record.
Status FindBatch(DonationFiles& f, BatchId id, BatchHeader* out) {
  bool found = false;
  Status s = ForType(f.trn, kBatchOpen, [&](const Record& r) {
    if (InBatch(r, id)) {
      *out = HeaderOf(f.trn);
      found = true;
    }
    return !found;
  });
  if (s.ok() && !found)
    s = Status(kNoRecord, "No batch " + std::to_string(id.number) + " of " + DateText(id.date) + " is open.");
  return s;
}

// Scans the gifts of all unposted batches and keeps this one's. After a failed read the list holds
// only what came before it, so check the status before using it.
Status BatchGifts(DonationFiles& f, BatchId id, std::vector<Gift>* out) {
  out->clear();
  Status s = ForType(f.trn, kGiftInBatch, [&](const Record& r) {
    if (InBatch(r, id))
      out->push_back({uint64_t(f.trn.Current()), int32_t(r.Number("TRN:MEMBER_NO")),
                      int32_t(r.Number("TRN:FUND_NO")), Cents(r, "TRN:AMOUNT"),
                      Clip(r.Text("TRN:REFERENCE")), Clip(r.Text("TRN:USERID"))});
    return true;
  });
  std::sort(out->begin(), out->end(), [](const Gift& a, const Gift& b) { return a.slot < b.slot; });
  return s;
}

Status CheckGift(DonationFiles& f, const Gift& g) {
  if (g.cents <= 0) return Status(kBadValue, "A gift is more than 0.00; a void removes it.");
  if (g.cents > kMaxGift) return Status(kBadValue, "A gift is at most 99,999.99: enter a larger one as two.");
  f.fnd.ClearBuffer();
  Status s = f.fnd.record().SetNumber("FND:FUND_NO", g.fund);
  if (s.ok()) s = f.fnd.Get("FND:CHDKEY1");
  // A fund number the field cannot hold gives kBadValue; no fund can have it, so it is reported
  // like a missing one.
  if (s.code() == kNoRecord || s.code() == kBadValue)
    return Status(kBadValue, "There is no fund " + std::to_string(g.fund) + ".");
  if (!s.ok()) return s;
  if (g.member == 0) return Status::OK();
  std::string name;
  s = MemberName(f, g.member, &name);
  if (s.code() == kNoRecord) return Status(kBadValue, "There is no member " + std::to_string(g.member) + ".");
  return s;
}

Status AddGift(DonationFiles& f, BatchId id, Gift* g) {
  Status s = Editable(f, id);
  if (s.ok()) s = CheckGift(f, *g);
  if (s.ok()) s = FillGift(f.trn.record(), id, *g);
  if (s.ok()) s = f.trn.Add();
  if (s.ok()) g->slot = uint64_t(f.trn.Current());
  return s;
}

// GetGift has to follow Editable, whose scan moves trn, and precede FillGift: it makes the gift's
// record current, and Put then rewrites that record. The stored user is replaced by the one in `g`
// too.
Status ChangeGift(DonationFiles& f, BatchId id, const Gift& g) {
  Status s = Editable(f, id);
  if (s.ok()) s = CheckGift(f, g);
  if (s.ok()) s = GetGift(f, id, g.slot);
  if (s.ok()) s = FillGift(f.trn.record(), id, g);
  if (s.ok()) s = f.trn.Put();
  return s;
}

Status VoidGift(DonationFiles& f, BatchId id, uint64_t slot) {
  Status s = Editable(f, id);
  if (s.ok()) s = GetGift(f, id, slot);
  if (s.ok()) s = f.trn.Delete();
  return s;
}

namespace {
// Reads the control record again by slot, because CloseBatch has scanned the gifts since finding
// it. Fields other than the state and the count keep their values.
Status SetState(DonationFiles& f, const BatchHeader& h, std::string_view state, int64_t counted) {
  Status s = f.trn.GetSlot(h.slot);
  if (s.ok()) s = f.trn.record().SetText("TRN:REFERENCE", state);
  if (s.ok()) s = SetCents(f.trn.record(), "TRN:AMOUNT", counted);
  if (s.ok()) s = f.trn.Put();
  return s;
}
}  // namespace

// Stores the count, not the gifts' total. With gifts of 125.00 and 50.00 and a count of 170.00,
// the total is 17500 and *difference becomes 500; without `accept_difference` nothing is written,
// with it 17000 is stored and the batch closes. `difference` may be null.
Status CloseBatch(DonationFiles& f, BatchId id, int64_t counted, bool accept_difference,
                  int64_t* difference) {
  BatchHeader h;
  std::vector<Gift> gifts;
  Status s = FindBatch(f, id, &h);
  if (s.ok()) s = BatchGifts(f, id, &gifts);
  if (!s.ok()) return s;
  if (counted < 0 || counted > kMaxGift)
    return Status(kBadValue, "A counted total is 0.00 to 99,999.99: enter a larger offering as two batches.");
  int64_t total = 0;
  for (const Gift& g : gifts) total += g.cents;
  if (difference) *difference = total - counted;
  if (total != counted && !accept_difference)
    return Status(kBadValue, "The gifts total " + MoneyText(total) + ", the count " + MoneyText(counted) +
                                 ": a difference of " + MoneyText(total - counted) + ".");
  return SetState(f, h, kBatchStateClosed, counted);
}

Status ReopenBatch(DonationFiles& f, BatchId id) {
  BatchHeader h;
  Status s = FindBatch(f, id, &h);
  if (s.ok()) s = SetState(f, h, kBatchStateOpen, 0);
  return s;
}

Status DropBatch(DonationFiles& f, BatchId id) {
  BatchHeader h;
  std::vector<Gift> gifts;
  Status s = FindBatch(f, id, &h);
  if (s.ok()) s = BatchGifts(f, id, &gifts);
  if (s.ok() && !gifts.empty()) return Status(kNotSupported, "The batch has gifts: void them first.");
  // BatchGifts has moved trn away from the control record, so it is read again before the delete.
  if (s.ok()) s = f.trn.GetSlot(h.slot);
  if (s.ok()) s = f.trn.Delete();
  return s;
}

Status AnyOpen(DonationFiles& f, bool* open) {
  *open = false;
  // Gifts are looked for in their own right, not through their control records. One record of any
  // of these types settles the answer, so the callback stops at the first.
  for (int type : {int(kBatchOpen), int(kGiftInBatch), int(kCorrectionEntered)}) {
    Status s = ForType(f.trn, type, [&](const Record&) {
      *open = true;
      return false;
    });
    if (!s.ok() || *open) return s;
  }
  return Status::OK();
}

Status FindEnvelope(DonationFiles& f, std::string_view envelope, int32_t* member) {
  const std::string env = Clip(std::string(envelope.substr(std::min(envelope.find_first_not_of(' '), envelope.size()))));
  // Without this test a blank text would go to the key lookup and could match a member with a
  // blank envelope number.
  if (env.empty()) return Status(kNoRecord, "no envelope number");
  f.mbr.ClearBuffer();
  (void)f.mbr.record().SetText("MBR:ENVELOPE_NO", env);
  Status s = f.mbr.Get("MBR:CHMKEY3");
  if (s.ok()) *member = int32_t(f.mbr.record().Number("MBR:MEMBER_NO"));
  else if (s.code() == kNoRecord) s = Status(kNoRecord, "No member has envelope " + env + ".");
  return s;
}

Status MemberName(DonationFiles& f, int32_t member, std::string* name) {
  f.mbr.ClearBuffer();
  Status s = f.mbr.record().SetNumber("MBR:MEMBER_NO", member);
  if (s.ok()) s = f.mbr.Get("MBR:CHMKEY1");
  // A number the field cannot hold belongs to no member, so it counts as not on file.
  if (s.code() == kBadValue) s = Status(kNoRecord, "no such member");
  if (!s.ok()) return s;
  std::string n = Clip(f.mbr.record().Text("MBR:LAST_NAME"));
  const std::string first = Clip(f.mbr.record().Text("MBR:FIRST_NAME"));
  if (!first.empty()) n += ", " + first;
  *name = n;
  return s;
}

std::string DateText(int32_t date) {
  if (date == 0) return "";
  // The qualifier selects the function in the outer namespace; without it this one would call
  // itself.
  return kova::DateText(date);
}

int32_t ParseDate(std::string_view text) {
  std::string t = Clip(std::string(text.substr(std::min(text.find_first_not_of(' '), text.size()))));
  int a = 0, b = 0, c = 0;
  char s1 = 0, s2 = 0, extra = 0;
  // Exactly five conversions are wanted. The sixth succeeds only when something follows the last
  // number, so "12/20/2026x" gives 6 and is refused.
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%c", &a, &s1, &b, &s2, &c, &extra) != 5) return 0;
  int32_t date = 0;
  if (s1 == '-' && s2 == '-') {
    date = a * 10000 + b * 100 + c;
  } else if (s1 == '/' && s2 == '/') {
    // In the order the settings give (KOVA_DATE_FORMAT), month first unless set.
    auto year = [](int y) { return y < 100 ? 2000 + y : y; };
    // Builds YYYYMMDD. With month first, "12/20/26" gives a = 12, b = 20, c = 26; the year becomes
    // 2026, and 20260000 + 1200 + 20 is 20261220.
    switch (CurrentDateOrder()) {
      case DateOrder::kDMY: date = year(c) * 10000 + b * 100 + a; break;
      case DateOrder::kYMD: date = year(a) * 10000 + b * 100 + c; break;
      case DateOrder::kMDY: date = year(c) * 10000 + a * 100 + b; break;
    }
  }
  // Mixed separators, as in "12/20-2026", match neither form and leave `date` at 0, so the result
  // is 0.
  return ValidDate(date) ? date : 0;
}

}  // namespace kova::gifts
