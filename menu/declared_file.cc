/*
 * Passes opening and key rebuilding on to the record file, both with the same options, so the
 * owner password applies to each.
 */
#include "menu/declared_file.h"

namespace kova::menu {
namespace fs = std::filesystem;

DeclaredFile::DeclaredFile(const FileDecl& decl, fs::path dir, std::string owner_password)
    : file_(decl, std::move(dir)) {
  options_.owner_password = std::move(owner_password);
}

Status DeclaredFile::Open() { return file_.Open(options_); }

Status DeclaredFile::RebuildKeys() { return file_.RebuildKeys(options_); }

}  // namespace kova::menu
