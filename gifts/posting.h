// Posting: a closed batch's gifts become posted transactions and every total
// they touch (member, member fund, fund; the member's last gift date) moves
// with them, all through one journal (journal.h): a posting killed at any
// instant is either not begun or finished by Recover() at the next start.
// Corrections of posted gifts are posted the same way, one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gifts/batch.h"
#include "gifts/donation_files.h"
#include "runtime/core/clock.h"

namespace kova::gifts {

struct PostResult {
  int gifts = 0;
  int64_t total = 0;                  // cents
  int32_t post_date = 0, post_time = 0;
  std::vector<std::string> skipped;   // records passed over (a member gone meanwhile)
};

// Posts a closed batch. kNotSupported when it is not closed; kBadValue when
// a gift names a member or fund no longer on file, falls where it cannot be
// posted, or would carry a total beyond its field (nothing is written then);
// the files' codes otherwise.
Status PostBatch(DonationFiles& f, BatchId id, const Clock& clock, PostResult* out);

// A correction of the posted gifts of `member` to `fund` on `date`: a signed
// amount (a void is minus their net). kBadValue when there is no such gift,
// when it would take their net below 0, or the date cannot be posted.
struct Correction {
  int32_t member = 0;
  int32_t fund = 0;
  int32_t date = 0;
  int64_t cents = 0;
  std::string reference;
  std::string userid;
};
Status PostCorrection(DonationFiles& f, const Correction& c, const Clock& clock, PostResult* out);
// The net of the posted gifts and corrections of member, fund and date.
Status PostedNet(DonationFiles& f, int32_t member, int32_t fund, int32_t date, int64_t* net,
                 bool* any_gift);
// OK when a posted gift dated `date` can still be corrected; kBadValue with
// the reason when its year is closed (or the date cannot be posted).
Status Correctable(DonationFiles& f, int32_t date);

// A posted gift or correction, as the correction screen lists them.
struct PostedLine {
  int32_t date = 0;
  int32_t fund = 0;
  int64_t cents = 0;
  std::string reference;
  bool correction = false;
};
// The posted gifts and corrections of `member` (0: the loose offering),
// newest first; on one date by fund, each gift before its corrections.
Status PostedGifts(DonationFiles& f, int32_t member, std::vector<PostedLine>* out);

// What every start of Donations does first: finishes a journal left by a
// crash, removes a correction written but never posted. `report` gets one
// line per thing done (empty when there was nothing to do). A journal that
// fails its check is set aside as GIFTPOST.BAD and every total is
// recomputed from the transactions instead.
Status Recover(DonationFiles& f, std::vector<std::string>* report);

}  // namespace kova::gifts
