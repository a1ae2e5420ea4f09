// A small declaration of our own for the record-file tests: every key
// attribute in use, a numeric key of two components and a memo.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/record.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tests/support/test_support.h"

namespace kova::testing {

inline constexpr std::array kTstFields{
    FieldDecl{"TST:ID", FieldType::kLong, 4, 0},
    FieldDecl{"TST:NAME", FieldType::kString, 10, 4},
    FieldDecl{"TST:SORT", FieldType::kString, 6, 14},
    FieldDecl{"TST:SHORTV", FieldType::kShort, 2, 20},
    FieldDecl{"TST:BYTEV", FieldType::kByte, 1, 22},
    FieldDecl{"TST:CODE", FieldType::kString, 4, 23},
};
inline constexpr std::array kTstKeys{
    KeyDecl{"TST:K_ID", {"TST:ID"}, 4, kKeyUnique | kKeyNoCase},
    KeyDecl{"TST:K_NAME", {"TST:NAME"}, 10, kKeyUnique | kKeyNoCase},
    KeyDecl{"TST:K_SORT", {"TST:SORT"}, 6, kKeyNoCase | kKeyExcludeBlank},
    KeyDecl{"TST:K_NUM", {"TST:SHORTV", "TST:BYTEV"}, 3, kKeyDuplicates},
    KeyDecl{"TST:K_CODE", {"TST:CODE"}, 4, kKeyUnique | kKeyExcludeBlank},
};
inline constexpr MemoDecl kTstMemo{"TST:NOTE", 40, 2, 20};
inline constexpr FileDecl kTst{"TST_KOVA.DAT", "TST", kFileCreate | kFileReclaim | kFileMemo,
                               kTstFields, kTstKeys, &kTstMemo, 27};
// The same file enciphered (its owner password set in each test).
inline constexpr FileDecl kTstSecret{"TST_KOVA.DAT", "TST",
                                     kFileCreate | kFileReclaim | kFileMemo | kFileOwner | kFileEncrypted, kTstFields,
                                     kTstKeys, &kTstMemo, 27};

struct Row {
  Row(int32_t i = 0, std::string n = "", std::string s = "", int16_t sv = 0, uint8_t bv = 0,
      std::string c = "")
      : id(i), name(std::move(n)), sort(std::move(s)), shortv(sv), bytev(bv), code(std::move(c)) {}
  int32_t id = 0;
  std::string name, sort;
  int16_t shortv = 0;
  uint8_t bytev = 0;
  std::string code;
};

// Fills the file's buffer with a row (other fields fresh).
inline void Fill(DataFile& f, const Row& r) {
  Record rec(f.decl());
  (void)rec.SetNumber("TST:ID", r.id);
  (void)rec.SetText("TST:NAME", r.name);
  (void)rec.SetText("TST:SORT", r.sort);
  (void)rec.SetNumber("TST:SHORTV", r.shortv);
  (void)rec.SetNumber("TST:BYTEV", r.bytev);
  (void)rec.SetText("TST:CODE", r.code);
  std::copy(rec.bytes().begin(), rec.bytes().end(), f.bytes().begin());
}

inline int32_t IdOf(const DataFile& f) {
  const uint8_t* b = f.bytes().data();
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// IDs of every record in a key's order.
inline std::vector<int32_t> Order(DataFile& f, std::string_view key) {
  std::vector<int32_t> ids;
  if (!f.Set(key).ok()) return ids;
  while (f.Next().ok()) ids.push_back(IdOf(f));
  return ids;
}

// The file check's verdict: "ok", or its error and report.
inline std::string CheckReport(const FileDecl& d, const std::filesystem::path& dir, const OpenOptions& o = {}) {
  std::string report;
  Status s = CheckFile(d, dir, o, &report);
  return s.ok() ? "ok" : s.text() + "\n" + report;
}

}  // namespace kova::testing
