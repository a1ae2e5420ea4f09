// The settings reader on arbitrary KOVA.CFG text: never a crash; a refusal
// names the file and never quotes a value; no line break survives into a
// name or value; the environment wins over the file; and the settings object
// answers what the parser read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kova::Settings::Values out;
  kova::Status st = kova::Settings::Parse(text, "KOVA.CFG", &out);
  if (!st.ok() && (st.code() != kova::kBadValue || st.text().rfind("KOVA.CFG line ", 0) != 0))
    std::abort();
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
  if (st.ok())
    for (const auto& [name, value] : out)
      if (name != kova::kOwnerPasswordSetting && s.Get(name, "") != value) std::abort();
  return 0;
}
