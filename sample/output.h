// Where the generator writes: the open files of one group, and a record
// assembled field by field whose first failure is kept and returned by Add.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"

namespace kova::demo {

// The new files of a group, made through one Replacement of the data
// directory (runtime/files/replace.h): under temporary names, in batch mode
// (one sync each when staged), put in place by the Replacement only when
// every one of them is complete.
class FileSet {
 public:
  FileSet(std::span<const FileDecl* const> files, std::filesystem::path dir);
  ~FileSet();  // a file not staged is abandoned: nothing of it is put in place
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Creates every file through `r` (its Begin() and Hold()s done). The first
  // failure (the codes of DataFile::Create: kIo, kNoSpace, kNoAccess) is
  // returned, naming the file.
  Status Create(Replacement& r, const std::string& owner_password);
  // Stages every file through `r`: written, synced, closed, not yet in place.
  // The first failure is returned, naming the file.
  Status Stage(Replacement& r);
  DataFile& operator[](const FileDecl& decl);

 private:
  std::span<const FileDecl* const> decls_;
  std::filesystem::path dir_;
  std::map<const FileDecl*, std::unique_ptr<DataFile>> files_;
};

// One new record of `file`: the buffer starts fresh; each setter assigns a
// field unless an earlier one failed. Add() writes it (kBadValue naming the
// field whose value did not fit, kDuplicate, kIo, kNoSpace).
class NewRecord {
 public:
  explicit NewRecord(DataFile& file);
  NewRecord& Text(std::string_view field, std::string_view value, int index = 1);
  NewRecord& Number(std::string_view field, int64_t value, int index = 1);
  NewRecord& Real(std::string_view field, double value);
  NewRecord& Cents(std::string_view field, int64_t cents);  // a DECIMAL of two places
  NewRecord& Memo(std::string_view text);                   // the whole memo, blank padded
  Status Add();

 private:
  NewRecord& Keep(Status s);
  DataFile& file_;
  Status first_;
};

}  // namespace kova::demo
