// The Donations reports as finished page text (runtime/report/page.h), for
// the viewer, the printer or a file: the batch report, giving by fund for a
// range of dates, pledge status, and the members who gave nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gifts/batch.h"
#include "gifts/donation_files.h"

namespace kova::gifts {

// Which batch a batch report shows: an open one by its number, or a posted
// one by its posting stamp (TRN:POST_DATE and TRN:POST_TIME of its records).
struct BatchRef {
  int32_t date = 0;
  int32_t number = 0;                 // an open batch; 0 for a posted one
  int32_t post_date = 0, post_time = 0;
};

// The batches a batch report can show: the open ones, then the posted ones,
// latest first; with a line for each to choose from.
Status BatchRefs(DonationFiles& f, std::vector<BatchRef>* refs, std::vector<std::string>* lines);

// `today` is the date printed at the top of each page.
// Each gift (envelope, member, fund, reference, amount), the totals by fund,
// the gifts' total and the counted total with any difference. kNoRecord
// when there is no such batch.
Status BatchReport(DonationFiles& f, const BatchRef& b, int32_t today, std::string* text);
// The posted gifts and corrections of each fund dated from..to (both
// included): their count and sum, and the sum of all.
Status GivingByFund(DonationFiles& f, int32_t from, int32_t to, int32_t today, std::string* text);
// Every member fund with a pledge for the year: pledged, given (year to
// date), remaining; by member, with totals.
Status PledgeStatus(DonationFiles& f, int32_t today, std::string* text);
// The members in the membership (not purged) with no posted gift dated
// from..to (or whose gifts of those dates were wholly corrected away).
Status NonGivers(DonationFiles& f, int32_t from, int32_t to, int32_t today, std::string* text);

}  // namespace kova::gifts
