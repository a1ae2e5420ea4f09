// What the sample church's tests share: a temporary data directory, the
// default settings, and every record of a file read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/record.h"
#include "runtime/core/settings.h"
#include "runtime/files/recfile.h"
#include "tests/support/test_support.h"

namespace kova::demo::testing {

namespace fs = std::filesystem;

inline Settings DefaultSettings() {
  return Settings::FromText("", [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

using kova::testing::TempDir;

struct Row {
  Record record;
  std::string memo;
  std::string Text(std::string_view f, int i = 1) const { return record.Text(f, i); }
  int64_t Number(std::string_view f) const { return record.Number(f); }
  // A DECIMAL of two places in cents.
  int64_t Cents(std::string_view f) const {
    int64_t units = 0;
    const FieldDecl& d = record.decl().fields[static_cast<size_t>(record.decl().field_index(f))];
    EXPECT_TRUE(UnpackDecimal(record.FieldBytes(d), d.digits, &units).ok()) << f;
    return units;
  }
};

// Every live record of `decl` in `dir`, in slot order.
inline std::vector<Row> ReadRows(const FileDecl& decl, const fs::path& dir) {
  DataFile f(decl, dir);
  OpenOptions o;
  o.read_only = true;
  if (decl.has(kFileOwner) || decl.has(kFileEncrypted)) o.owner_password = DefaultSettings().OwnerPassword();
  EXPECT_TRUE(f.Open(o).ok()) << decl.file_name << ": " << f.ErrorText();
  std::vector<Row> rows;
  for (uint64_t slot = 0; slot < f.Slots(); ++slot) {
    if (!f.GetSlot(slot).ok()) continue;
    rows.push_back({f.record(), std::string(f.memo().begin(), f.memo().end())});
  }
  return rows;
}

// Every regular file directly in `dir` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir);

}  // namespace kova::demo::testing
