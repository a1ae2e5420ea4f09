// The contribution totals of MBR, MFD and FND, derived from the posted
// transactions: reading and writing the ten amounts of a record, summing the
// transactions, and the retotal that compares the two and corrects what
// differs (gifts --retotal).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gifts/donation_files.h"
#include "gifts/journal.h"
#include "gifts/period.h"

namespace kova::gifts {

enum class TotalFile { kMbr, kMfd, kFnd };

// The ten amount fields of a total record, in Amounts order.
const std::array<std::string_view, 10>& AmountFields(TotalFile f);
// Reads them (kDamaged in `status` when one is not a packed decimal).
Amounts ReadAmounts(const Record& r, TotalFile f, Status* status = nullptr);
// The journal's values that make a record hold `a` (and, for MBR, the date
// of the last gift).
std::vector<FieldValue> AmountValues(const FileDecl& d, TotalFile f, const Amounts& a,
                                     int32_t last_donate = -1);
// Whether every amount fits the file's fields (DECIMAL(9,2) for MBR and MFD,
// DECIMAL(11,2) for FND).
bool Fits(TotalFile f, const Amounts& a);

// What the transactions say every total must be.
struct Derived {
  std::map<int32_t, Amounts> member;
  std::map<int32_t, int32_t> last_donate;  // member -> date of the latest posted gift
  std::map<std::pair<int32_t, int32_t>, Amounts> member_fund;
  std::map<int32_t, Amounts> fund;
};
// Sums every posted transaction (types 1 and 2) of TRN under period `p`.
// The loose offering (member 0) counts for its fund only.
Status Derive(DataFile& trn, const Period& p, Derived* out);

struct TotalsPlan {
  Journal journal;                 // the records to write
  std::vector<std::string> lines;  // each correction, for the operator
  std::vector<std::string> problems;  // what cannot be corrected (a member or fund not on file)
  int corrected_fields = 0;
  int corrected_records = 0;
};
// How stored amounts would be expected to move without any correction: the
// identity for a retotal, the quarter or year move for the closes.
using Expected = std::function<Amounts(const Amounts&)>;
// Plans every record's totals under period `p`: a journal entry for each
// record that must change, and a correction line for each whose new values
// differ from `expected` of its stored ones.
Status PlanTotals(DonationFiles& f, const Period& p, const Expected& expected, TotalsPlan* plan);

// gifts --retotal: recomputes every total from the transactions under the
// control record's period, and writes the corrections when `apply` (through
// the journal, so a crash part way is finished at the next start).
Status Retotal(DonationFiles& f, bool apply, TotalsPlan* plan);

}  // namespace kova::gifts
