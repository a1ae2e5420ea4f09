#include "runtime/files/errors.h"

#include <string>

namespace kova::files {

Status NotOpen(std::string_view file) { return Status(kNotOpen, std::string(file) + " is not open"); }

Status OpenForReading(std::string_view file) {
  return Status(kNotOpen, std::string(file) + " is open for reading only");
}

Status MustRebuild(std::string_view file, std::string_view why) {
  std::string text = "the keys of " + std::string(file) + " must be rebuilt";
  if (!why.empty()) text += ": " + std::string(why);
  return Status(kRebuildKeys, text);
}

}  // namespace kova::files
