// Status: the one result type of the run time. A code and a text, never an
// exception. Code 0 is success; every other code is listed below and keeps its
// number for ever, since operators quote them and programs test them.
#pragma once

#include <string>
#include <utility>

namespace kova {

// DO NOT RENUMBER: programs test these values (46 above all).
enum ErrorCode : int {
  kOk = 0,
  kNoFile = 2,        // the file does not exist
  kNoAccess = 5,      // the operating system refused access
  kBadValue = 20,     // a value does not fit its field
  kNoRecord = 33,     // no record with that key, or the end of a key's order
  kDuplicate = 40,    // a unique key would hold a value twice
  kRebuildKeys = 46,  // the keys must be rebuilt (missing, damaged, out of step)
  kBadLayout = 47,    // the file's stored layout differs from the declaration
  kBadPassword = 48,  // the owner password does not open this file
  kDamaged = 49,      // a header, record, key page or memo failed its check
  kNotOpen = 50,      // the file is not open, or was opened read-only
  kChanged = 51,      // another program changed or deleted the record since it was read
  kIo = 90,           // a read, write or sync of the operating system failed
  kNoSpace = 91,      // the disk is full
  kBadArgument = 92,  // the caller asked for something that cannot be (unknown field...)
  kNotSupported = 93, // the declaration does not allow it (create without the create attribute)
};

class Status {
 public:
  Status() = default;
  Status(int code, std::string text) : code_(code), text_(std::move(text)) {}

  static Status OK() { return Status(); }

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  // The operator-facing text; empty on success.
  const std::string& text() const { return text_; }

 private:
  int code_ = kOk;
  std::string text_;
};

}  // namespace kova
