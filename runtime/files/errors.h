// Internal to the record files: the error texts that several parts of the
// engine give, each built in one place.
#pragma once

#include <string_view>

#include "runtime/core/status.h"

namespace kova::files {

// kNotOpen: "X is not open".
Status NotOpen(std::string_view file);
// kNotOpen: "X is open for reading only".
Status OpenForReading(std::string_view file);
// kNoAccess: "X is in use by another program", and what to do.
Status InUse(std::string_view file);
// kRebuildKeys: "the keys of X must be rebuilt", ": why" when given, and
// what does it.
Status MustRebuild(std::string_view file, std::string_view why = {});
// An operation cut short on `file` that cannot be undone now (`cause`): its
// journal stays, and every open fails with this until one can undo it. The
// cause's code (kIo where it is kNoFile); the text says "recovery pending",
// why, and what to do.
Status RecoveryPending(std::string_view file, std::string_view journal, const Status& cause);
// kDamaged: the journal of `file` is sealed but its entries do not fit it
// or the files, so the operation cut short cannot be undone; the text
// names both files and says to keep a copy and restore a backup.
Status JournalDamaged(std::string_view file, std::string_view journal);
// kDamaged: `file` cannot be used as it is (`what` is wrong with it); the
// text says to keep a copy and restore a backup.
Status Damaged(std::string_view file, std::string_view what);
// An operation on `file` that failed (`failure`, whose code it keeps) and
// could not then be undone in full (`cause`): the file is to be closed and
// opened again, which finishes undoing it from the journal and the marks.
Status NotUndone(std::string_view file, const Status& failure, const Status& cause);

}  // namespace kova::files
