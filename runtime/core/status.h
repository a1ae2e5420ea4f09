// Status: the one result type of the run time. A code and a text, never an
// exception. Code 0 is success; every other code is listed below and keeps its
// number for ever, since operators quote them and programs test them.
#pragma once

#include <memory>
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

// A success holds nothing (one null pointer: made, moved and dropped at no
// cost on the paths every operation takes); a failure holds its code and
// text on the heap.
class Status {
 public:
  Status() = default;
  Status(int code, std::string text)
      : rep_(code == kOk && text.empty() ? nullptr : new Rep{code, std::move(text)}) {}
  Status(const Status& o) : rep_(o.rep_ ? new Rep(*o.rep_) : nullptr) {}
  Status& operator=(const Status& o) {
    // A success over a success (the common case) touches nothing, inline.
    if ((rep_ || o.rep_) && this != &o) [[unlikely]]
      CopyFrom(o);
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status OK() { return Status(); }

  bool ok() const { return !rep_ || rep_->code == kOk; }
  int code() const { return rep_ ? rep_->code : kOk; }
  // The operator-facing text; empty on success.
  const std::string& text() const { return rep_ ? rep_->text : Empty(); }

 private:
  struct Rep {
    int code;
    std::string text;
  };
  __attribute__((noinline)) void CopyFrom(const Status& o) { rep_.reset(o.rep_ ? new Rep(*o.rep_) : nullptr); }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::unique_ptr<Rep> rep_;
};

}  // namespace kova
