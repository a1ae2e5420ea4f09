// Record files for tools: the layout a data file stores, read without a
// declaration, and the consistency check of data against keys.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"

namespace kova {

// The layout stored in a data file, read without a declaration (for tools).
// Owns the names the FileDecl points into.
struct StoredLayout {
  FileDecl decl{};
  std::string file_name, prefix;
  std::vector<std::string> names;  // field names then key names
  std::vector<FieldDecl> fields;
  std::vector<KeyDecl> keys;
  MemoDecl memo{};
  std::string memo_name;
  StoredLayout() = default;
  StoredLayout(const StoredLayout&) = delete;
  StoredLayout& operator=(const StoredLayout&) = delete;
};
// Reads the header and definitions of the data file at `path` into `out`
// (through `io`, the default when null). kNoFile, kDamaged or kBadLayout
// (not a data file of this suite).
Status ReadStoredLayout(const std::filesystem::path& path, StoredLayout& out, files::Io* io = nullptr);

// A consistency check of data against keys (for tools and tests). Opens the
// file read-only; ok when every live record is in every key it belongs in,
// every key entry names a live record with that value, and no record is
// damaged. The text lists what disagrees.
Status CheckFile(const FileDecl& decl, const std::filesystem::path& dir,
                 const OpenOptions& opts, std::string* report);

}  // namespace kova
