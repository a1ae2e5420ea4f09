// Gift entry by batch. The office opens a batch for the date of the offering,
// enters one line per gift, closes the batch against the total it counted,
// and posts it (posting.h). Until it is posted a batch is its control record
// (TRN type 8) and its gifts (type 9), both carrying the batch number in
// TRN:POST_TIME; see docs/values.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gifts/donation_files.h"

namespace kova::gifts {

struct BatchId {
  int32_t date = 0;    // YYYYMMDD, the day of the offering
  int32_t number = 0;  // 1, 2, ... among the open batches of that date
  bool operator==(const BatchId&) const = default;
};

struct BatchHeader {
  BatchId id;
  bool closed = false;    // closed against the counted total, ready to post
  int64_t counted = 0;    // the counted total, cents (set when closed)
  std::string userid;     // who opened it
  uint64_t slot = 0;      // of its control record
};

struct Gift {
  uint64_t slot = 0;       // of its TRN record (set by AddGift)
  int32_t member = 0;      // 0: the loose offering
  int32_t fund = 0;
  int64_t cents = 0;
  std::string reference;   // check number, blank for cash
  std::string userid;      // who entered it
};

// Opens a new batch for `date`, entered by the user with `initials`.
// kBadValue when the date is not a real day or falls where nothing can be
// posted (a closed year, a quarter not yet open); the text says why.
Status OpenBatch(DonationFiles& f, int32_t date, std::string_view initials, BatchId* id);
// Every batch not yet posted, by date and number.
Status OpenBatches(DonationFiles& f, std::vector<BatchHeader>* out);
// kNoRecord when no such batch is open.
Status FindBatch(DonationFiles& f, BatchId id, BatchHeader* out);
// The gifts of an open batch, in the order of their slots.
Status BatchGifts(DonationFiles& f, BatchId id, std::vector<Gift>* out);

// Checks a gift line: member on file (or 0), fund on file, amount above 0
// and at most 99,999.99. kBadValue with the operator's text, else OK.
Status CheckGift(DonationFiles& f, const Gift& g);
// Adds a gift to an open (not closed) batch; sets g->slot. kBadValue as
// CheckGift; kNotSupported when the batch is closed; kNoRecord when none.
Status AddGift(DonationFiles& f, BatchId id, Gift* g);
// Rewrites the gift at g.slot (same checks).
Status ChangeGift(DonationFiles& f, BatchId id, const Gift& g);
// Removes a gift from its batch (before posting a void leaves no trace).
Status VoidGift(DonationFiles& f, BatchId id, uint64_t slot);

// Closes the batch against the counted total. When the gifts' total
// differs and `accept_difference` is false: kBadValue, `*difference` (gifts
// minus counted) set, and the batch stays open.
Status CloseBatch(DonationFiles& f, BatchId id, int64_t counted, bool accept_difference,
                  int64_t* difference);
// Back to entry after a close.
Status ReopenBatch(DonationFiles& f, BatchId id);
// Removes an open batch that has no gifts. kNotSupported when it has some.
Status DropBatch(DonationFiles& f, BatchId id);

// Whether any batch or correction is not yet posted (the closes refuse then).
Status AnyOpen(DonationFiles& f, bool* open);

// The member whose envelope number is `envelope` (blanks around it
// ignored). kNoRecord when none; the first by member key when several.
Status FindEnvelope(DonationFiles& f, std::string_view envelope, int32_t* member);
// "LAST, FIRST" of a member; kNoRecord when not on file.
Status MemberName(DonationFiles& f, int32_t member, std::string* name);

// Dates as the suite shows them, in the order of KOVA_DATE_FORMAT (month
// first unless set): "12/20/2026" from 20261220; and back from "12/20/2026",
// "12/20/26" (a two-digit year is 20yy) or "2026-12-20"; 0 when not a real day.
std::string DateText(int32_t date);
int32_t ParseDate(std::string_view text);

}  // namespace kova::gifts
