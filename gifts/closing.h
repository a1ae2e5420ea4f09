// The quarter and year ends. Closing a quarter moves CTL:QUARTER_CD on;
// closing the year moves the four quarters into the LY_ amounts, clears
// the current ones and opens quarter 1 of the next year, after a backup of
// the donation files. Both recompute every total from the transactions
// under the new period and write them through the journal, so a close
// killed part way is finished at the next start (Recover), and a close that
// had not reached its journal can simply be run again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "gifts/donation_files.h"
#include "gifts/totals.h"

namespace kova::gifts {

struct CloseResult {
  Period from, to;
  std::filesystem::path backup;  // the year end's backup folder (its name in the data folder)
  TotalsPlan plan;               // plan.lines: totals that did not match their transactions
};

// kNotSupported with the operator's text when a batch or correction is
// not yet posted, or when quarter 4 is open (the year end closes it).
Status CloseQuarter(DonationFiles& f, CloseResult* out);
// kNotSupported when a batch is open or quarters 1 to 3 are not yet closed;
// kIo or kNoSpace when the backup cannot be made (nothing is changed then).
// The files are closed for the backup and opened again.
Status CloseYear(DonationFiles& f, CloseResult* out);

// Copies the donation files into a new folder YE<year> of the data folder
// (YE<year>.2, .3, ... when taken), through a temporary folder renamed into
// place once every copy is synced. The files must be closed.
Status BackupDonationFiles(const std::filesystem::path& dir, int32_t year, std::filesystem::path* made);

}  // namespace kova::gifts
