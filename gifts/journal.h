// The posting journal: how a piece of donation work that writes many
// records (a posting, a retotal, a quarter or year end) is finished after a
// crash. The work is planned in full first, as the values every record will
// hold afterwards; the plan is written to GIFTPOST.TMP, synced and renamed
// to GIFTPOST.JNL (the commit); then the records are written; then the
// journal is removed. A program that starts and finds GIFTPOST.JNL writes
// the plan again (writing a value twice is harmless) and removes it, so the
// work is either not begun (no journal) or finished. The layout is in
// docs/values.md, "The posting journal".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gifts/donation_files.h"
#include "runtime/core/status.h"

namespace kova::gifts {

struct FieldValue {
  uint8_t field;  // index of the field in its file's declaration
  int64_t value;  // cents for a DECIMAL, the number for a whole-number field
};

// One record as it must be afterwards.
struct JournalEntry {
  enum File : uint8_t { kCtl = 'C', kMbr = 'M', kMfd = 'D', kFnd = 'F', kTrn = 'T' };
  File file = kTrn;
  int32_t member = 0;  // MBR, MFD: the member number
  int32_t fund = 0;    // MFD, FND: the fund number
  uint64_t slot = 0;   // TRN: the record's slot
  std::vector<uint8_t> image;      // TRN: the whole record
  std::vector<FieldValue> values;  // CTL, MBR, MFD, FND: the fields that change
};

struct Journal {
  std::string what;  // for the operator: "posting of batch 1 of 20/12/2026"
  std::vector<JournalEntry> entries;
};

// Commits `j`: written under the temporary name, synced, renamed, and the
// directory synced. kIo or kNoSpace, with nothing committed.
Status WriteJournal(const std::filesystem::path& dir, const Journal& j);
// Reads a committed journal. kNoFile when there is none; kDamaged when it
// fails its check.
Status ReadJournal(const std::filesystem::path& dir, Journal* j);
// Removes the journal (and a temporary one left by a crash), syncing the
// directory. kIo when the system refuses.
Status RemoveJournal(const std::filesystem::path& dir);

// Writes every entry into the open files. An MFD record that does not exist
// yet is added; a member or fund that no longer exists is passed over and
// named in `skipped`. Returns the first failure of the files.
Status ApplyJournal(DonationFiles& f, const Journal& j, std::vector<std::string>* skipped);

// Commit, apply, remove: the whole road of a piece of work.
Status RunJournal(DonationFiles& f, const Journal& j, std::vector<std::string>* skipped);

}  // namespace kova::gifts
