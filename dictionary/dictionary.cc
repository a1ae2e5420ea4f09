/*
 * Joins the file declarations into one table in creation order and scans it from the front for a
 * disk name or a prefix; the first match is returned.
 */
#include "dictionary/dictionary.h"

namespace kova::dictionary {
namespace {

constexpr std::array<const FileDecl*, 21> kAll{
    &kCtl,  &kSec,  &kFam,  &kMbr,   &kDat,  &kSkl, &kOrg, &kDes, &kMfd, &kFnd, &kTrn,
    &kVis,  &kApp,  &kAtc,  &kAto,   &kAcct, &kTran, &kVend, &kCheck, &kFund, &kBank};

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds a to z by subtracting 32 ('a' 97 becomes 'A' 65); other characters compare as they
    // are, whatever the locale.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const FileDecl* const> AllFiles() { return kAll; }

const FileDecl* FindFile(std::string_view file_name) {
  for (const FileDecl* f : kAll)
    if (SameNoCase(f->file_name, file_name)) return f;
  return nullptr;
}

const FileDecl* FindPrefix(std::string_view prefix) {
  for (const FileDecl* f : kAll)
    if (SameNoCase(f->prefix, prefix)) return f;
  return nullptr;
}

}  // namespace kova::dictionary
