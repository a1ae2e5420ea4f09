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

namespace kova::demo {

// The files of a group, each open for writing. Every file is opened in
// batch mode (one sync at close), since the group is built where nobody uses
// it and put in place only when every file is complete.
class FileSet {
 public:
  FileSet(std::span<const FileDecl* const> files, std::filesystem::path dir);
  ~FileSet();  // closes what is open; errors are then lost: call Close()
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Opens every file. The first failure (kNoFile, kBadPassword, kDamaged,
  // kNoAccess, kIo) is returned, naming the file; nothing is left open then.
  Status Open(const std::string& owner_password);
  // Closes every file, syncing it; the first failure is returned.
  Status Close();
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
