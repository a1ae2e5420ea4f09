// The help file reader on arbitrary text: never a crash, and every topic it
// finds has no trailing empty line and no tab or line break left in a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/screen/help.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The topic asked for: the first line's name when the text has one, and the
  // suite's own topics.
  std::vector<std::string> names = {"KOVAMENU", "INTRO", "CONFIRM", ""};
  size_t at = text.find(".TOPIC ");
  if (at != std::string_view::npos) {
    size_t end = text.find('\n', at);
    names.emplace_back(text.substr(at + 7, end == std::string_view::npos ? std::string_view::npos : end - at - 7));
  }
  for (const std::string& name : names) {
    std::vector<std::string> lines;
    bool found = kova::FindHelpTopic(text, name, &lines);
    if (!found && !lines.empty()) std::abort();
    for (const std::string& l : lines)
      if (l.find('\t') != std::string::npos || l.find('\n') != std::string::npos) std::abort();
    if (!lines.empty() && lines.back().empty()) std::abort();
  }
  return 0;
}
