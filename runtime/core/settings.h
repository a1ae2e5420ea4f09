// Settings of the suite: KOVA_* names, looked up first in the environment,
// then in KOVA.CFG in the data directory, then the caller's default.
//
// KOVA.CFG holds plain "NAME = value" lines. Blank lines and lines starting
// with '#' are ignored; blanks around the name and the value are removed; a
// value may be wrapped in double quotes to keep blanks at its ends. A line
// that is not of that form is ignored (load() reports how many were).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Defaults that more than one program needs. A default is only a starting
// point: each installation should set its own owner password.
inline constexpr std::string_view kOwnerPasswordSetting = "KOVA_OWNER_PASSWORD";
inline constexpr std::string_view kOwnerPasswordDefault = "QUINTAR";

class Settings {
 public:
  using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

  // Settings over the process environment and `dir`/KOVA.CFG (absent is fine).
  static Settings Load(const std::filesystem::path& dir);
  // For tests: an explicit environment and configuration text.
  static Settings FromText(std::string_view cfg_text, EnvLookup env);

  std::string Get(std::string_view name, std::string_view fallback) const;
  std::string OwnerPassword() const {
    return Get(kOwnerPasswordSetting, kOwnerPasswordDefault);
  }
  // Lines of KOVA.CFG that were neither blank, comments nor NAME = value.
  int bad_lines() const { return bad_lines_; }

  // Parses configuration text into `out`; returns the count of bad lines.
  static int Parse(std::string_view text, std::map<std::string, std::string, std::less<>>& out);

 private:
  EnvLookup env_;
  std::map<std::string, std::string, std::less<>> file_;
  int bad_lines_ = 0;
};

}  // namespace kova
