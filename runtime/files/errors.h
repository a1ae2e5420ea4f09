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

}  // namespace kova::files
