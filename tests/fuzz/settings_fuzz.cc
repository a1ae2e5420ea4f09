// The settings reader on arbitrary KOVA.CFG text: never a crash; no line break
// survives into a name or value; the environment wins over the file; and the
// settings object answers what the parser read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string, std::less<>> out;
  int bad = kova::Settings::Parse(text, out);
  if (bad < 0) std::abort();
  for (const auto& [name, value] : out) {
    if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
      std::abort();
  }
  // The environment wins over the file, whatever the file says.
  kova::Settings s = kova::Settings::FromText(text, [](std::string_view n) -> std::optional<std::string> {
    if (n == kova::kOwnerPasswordSetting) return std::string("FROM-ENV");
    return std::nullopt;
  });
  if (s.OwnerPassword() != "FROM-ENV") std::abort();
  if (s.bad_lines() != bad) std::abort();
  for (const auto& [name, value] : out)
    if (name != kova::kOwnerPasswordSetting && s.Get(name, "") != value) std::abort();
  return 0;
}
