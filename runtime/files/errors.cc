/*
 * Builds the Status values the record files return when a file cannot be used, pairing a code for
 * the program with a sentence for its user. The functions only format their arguments: they keep
 * no state and touch no file. Most take a fixed code, while those given another Status carry its
 * code on, so that the caller can still act on the underlying failure.
 */
#include "runtime/files/errors.h"

#include <string>

namespace kova::files {

Status NotOpen(std::string_view file) { return Status(kNotOpen, std::string(file) + " is not open"); }

Status OpenForReading(std::string_view file) {
  return Status(kNotOpen, std::string(file) + " is open for reading only");
}

Status InUse(std::string_view file) {
  return Status(kNoAccess, std::string(file) + " is in use by another program: close it there, then try again");
}

Status MustRebuild(std::string_view file, std::string_view why) {
  std::string text = "the keys of " + std::string(file) + " must be rebuilt";
  if (!why.empty()) text += ": " + std::string(why);
  // The records are all there: the keys are made anew from them.
  text += " (kovafile rebuild " + std::string(file) + " does it, as does the next start of a program that uses it)";
  return Status(kRebuildKeys, text);
}

// The code is the cause's, except that kNoFile becomes kIo: a file missing during recovery must
// not read as the record file itself being absent.
Status RecoveryPending(std::string_view file, std::string_view journal, const Status& cause) {
  const std::string f(file);
  return Status(cause.code() == kNoFile ? kIo : cause.code(),
                f + ": recovery pending: an operation cut short could not be undone (" + cause.text() +
                    "). Its journal " + std::string(journal) +
                    " is kept. Correct the cause, then open the file again: the next open finishes the "
                    "recovery (kovafile check " + f + " tells whether it is done).");
}

namespace {
// What to do about a file that cannot be used as it stands.
constexpr std::string_view kRestore =
    "Keep a copy of the data directory as it is, then restore the directory from a backup (KOVA.DOC, "
    "section 3).";
}  // namespace

// Unlike RecoveryPending, opening again cannot help here, since the journal itself is unusable;
// the advice is therefore to restore.
Status JournalDamaged(std::string_view file, std::string_view journal) {
  return Status(kDamaged, std::string(file) + ": its journal " + std::string(journal) +
                              " is damaged (its entries do not fit it or the files), so the operation cut short "
                              "that it holds cannot be undone and the file cannot be opened. " +
                              std::string(kRestore));
}

// The text of `what` is a clause that reads on into "so it cannot be used", such as "its header is
// damaged".
Status Damaged(std::string_view file, std::string_view what) {
  return Status(kDamaged, std::string(file) + ": " + std::string(what) + ", so it cannot be used. " +
                              std::string(kRestore));
}

// The code stays that of the first failure; the cause that stopped the undoing appears only in the
// text.
Status NotUndone(std::string_view file, const Status& failure, const Status& cause) {
  return Status(failure.code(), failure.text() + "; then " + std::string(file) +
                                    " could not be put back as it was (" + cause.text() +
                                    "). Close it and open it again: the next open finishes putting it back.");
}

}  // namespace kova::files
