#include "menu/declared_file.h"

#include <algorithm>

namespace kova::menu {
namespace fs = std::filesystem;

DeclaredFile::DeclaredFile(const FileDecl& decl, fs::path dir, std::string owner_password)
    : file_(decl, std::move(dir)) {
  options_.owner_password = std::move(owner_password);
}

Status DeclaredFile::Open() { return file_.Open(options_); }

Status DeclaredFile::RebuildKeys() { return file_.RebuildKeys(options_); }

Status DeclaredFile::Get(std::string_view key, Record& record) {
  std::span<uint8_t> buffer = file_.bytes();
  std::span<const uint8_t> mine = record.bytes();
  std::copy_n(mine.begin(), std::min(mine.size(), buffer.size()), buffer.begin());
  Status s = file_.Get(key);
  if (s.ok()) {
    std::span<uint8_t> out = record.bytes();
    std::copy_n(buffer.begin(), std::min(out.size(), buffer.size()), out.begin());
  }
  return s;
}

}  // namespace kova::menu
