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
// kRebuildKeys: "the keys of X must be rebuilt", and ": why" when given.
Status MustRebuild(std::string_view file, std::string_view why = {});
// An operation cut short on `file` that cannot be undone now (`cause`): its
// journal stays, and every open fails with this until one can undo it. The
// cause's code (kIo where it is kNoFile); the text says "recovery pending",
// why, and what to do.
Status RecoveryPending(std::string_view file, std::string_view journal, const Status& cause);

}  // namespace kova::files
