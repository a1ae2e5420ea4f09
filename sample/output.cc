// The group's files and the record assembler.
#include "sample/output.h"

#include <algorithm>

#include "runtime/core/record.h"

namespace kova::demo {

FileSet::FileSet(std::span<const FileDecl* const> files, std::filesystem::path dir)
    : decls_(files), dir_(std::move(dir)) {}

FileSet::~FileSet() {
  // Stage takes each file it handles out of the map, so what is left here was created but never
  // staged.
  for (auto& [decl, file] : files_) file->Abandon();
}

namespace {

Status Named(const FileDecl* d, const Status& s) {
  return Status(s.code(), std::string(d->file_name) + ": " + s.text());
}

}  // namespace

Status FileSet::Create(Replacement& r, const std::string& owner_password) {
  for (const FileDecl* d : decls_) {
    auto f = std::make_unique<DataFile>(*d, dir_);
    OpenOptions o;
    o.batch = true;
    o.cache_bytes = size_t{8} << 20;
    // The password is set only for files declared with an owner or as encrypted; the others are
    // opened without one.
    if (d->has(kFileOwner) || d->has(kFileEncrypted)) o.owner_password = owner_password;
    // On failure this file never enters the map and goes with its pointer; the ones created before
    // it wait for the destructor.
    if (Status s = r.Create(*f, o); !s.ok()) return Named(d, s);
    files_[d] = std::move(f);
  }
  return Status::OK();
}

Status FileSet::Stage(Replacement& r) {
  for (const FileDecl* d : decls_) {
    auto it = files_.find(d);
    if (it == files_.end()) continue;
    Status s = r.Stage(*it->second);
    // The file is dropped before its status is looked at, so one whose staging failed is not
    // abandoned a second time by the destructor.
    files_.erase(it);
    if (!s.ok()) return Named(d, s);
  }
  return Status::OK();
}

// Files are found by the address of their declaration; one not created, or already staged, makes
// at() throw.
DataFile& FileSet::operator[](const FileDecl& decl) { return *files_.at(&decl); }

// The record is built in the file's own buffer, so a second NewRecord on the same file wipes the
// fields of the first.
NewRecord::NewRecord(DataFile& file) : file_(file) { file_.ClearBuffer(); }

NewRecord& NewRecord::Keep(Status s) {
  if (first_.ok() && !s.ok()) first_ = std::move(s);
  return *this;
}

NewRecord& NewRecord::Text(std::string_view field, std::string_view value, int index) {
  return first_.ok() ? Keep(file_.record().SetText(field, value, index)) : *this;
}

NewRecord& NewRecord::Number(std::string_view field, int64_t value, int index) {
  return first_.ok() ? Keep(file_.record().SetNumber(field, value, index)) : *this;
}

NewRecord& NewRecord::Real(std::string_view field, double value) {
  return first_.ok() ? Keep(file_.record().SetReal(field, value)) : *this;
}

NewRecord& NewRecord::Cents(std::string_view field, int64_t cents) {
  return first_.ok() ? Keep(file_.record().SetDecimal(field, DecimalText(cents, 2))) : *this;
}

NewRecord& NewRecord::Memo(std::string_view text) {
  std::span<uint8_t> m = file_.memo();
  // Blanks go in first, so a short text leaves nothing of an earlier memo behind it; a longer one
  // is cut at the memo's size.
  std::fill(m.begin(), m.end(), uint8_t{' '});
  std::copy_n(text.begin(), std::min(text.size(), m.size()), m.begin());
  return *this;
}

Status NewRecord::Add() {
  if (!first_.ok()) return first_;
  return file_.Add();
}

}  // namespace kova::demo
