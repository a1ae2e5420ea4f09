// The control file as the menu's procedures see it: a record file of the
// run time behind the TargetFile operations.
#pragma once

#include <filesystem>
#include <string>

#include "menu/kovamenu.h"
#include "runtime/files/recfile.h"

namespace kova::menu {

// A declared record file in `dir`, opened with `owner_password`.
class DeclaredFile final : public TargetFile {
 public:
  DeclaredFile(const FileDecl& decl, std::filesystem::path dir, std::string owner_password);
  std::string FileName() const override { return file_.FileName(); }
  Status Open() override;
  Status RebuildKeys() override;
  int ErrorCode() const override { return file_.ErrorCode(); }
  std::string ErrorText() const override { return file_.ErrorText(); }
  Record& record() override { return file_.record(); }
  Status Get(std::string_view key) override { return file_.Get(key); }

 private:
  DataFile file_;
  OpenOptions options_;
};

}  // namespace kova::menu
