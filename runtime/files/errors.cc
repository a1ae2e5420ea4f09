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

Status RecoveryPending(std::string_view file, std::string_view journal, const Status& cause) {
  const std::string f(file);
  return Status(cause.code() == kNoFile ? kIo : cause.code(),
                f + ": recovery pending: an operation cut short could not be undone (" + cause.text() +
                    "). Its journal " + std::string(journal) +
                    " is kept. Correct the cause, then open the file again: the next open finishes the "
                    "recovery (kovafile check " + f + " tells whether it is done).");
}

}  // namespace kova::files
