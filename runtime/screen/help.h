// The help file reader (format: docs/help-format.md). A help topic is a list
// of text lines, shown one per row of the help window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/status.h"

namespace kova {

// The lines of topic `name` in the help text `text`, tabs expanded to the next
// multiple of eight columns and trailing blank lines dropped. Names compare
// without regard to case; the first topic of a name counts. Returns false
// (and leaves `lines` empty) when there is no such topic.
bool FindHelpTopic(std::string_view text, std::string_view name, std::vector<std::string>* lines);

// Reads `file` and finds topic `name` in it. When `file` does not exist as
// named, a file of its directory whose name differs only in case is used.
// Returns kNoFile when no such file can be read, kNoRecord when the topic is
// not in it; `lines` is then empty.
Status ReadHelpTopic(const std::filesystem::path& file, std::string_view name,
                     std::vector<std::string>* lines);

}  // namespace kova
