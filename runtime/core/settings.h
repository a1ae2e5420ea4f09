// Settings of the suite: KOVA_* names, looked up first in the environment,
// then in KOVA.CFG in the data directory, then the caller's default.
//
// HOW A PROGRAM GETS ITS SETTINGS. Every program of the suite (dataseed,
// kovamenu, kovafile and each module program) calls
//
//     const kova::Settings settings = kova::Settings::ForProgram("roster", dir);
//
// first thing in main(), before it takes the terminal. ForProgram marks the
// process not dumpable (it will hold the owner password and deciphered
// records), reads `dir`/KOVA.CFG, and when that file cannot be used it writes
// "roster: " and the reason (naming the file and the line) to standard error
// and ends the process with exit code 2. A program never goes on with
// defaults the operator did not choose. Settings::Load is the same without
// the process-wide parts, for a caller that reports the failure itself.
//
// KOVA.CFG holds "NAME = value" lines. Blank lines and lines starting with
// '#' are ignored; blanks around the name and the value are removed; a value
// may be wrapped in double quotes to keep blanks at its ends. Every other line
// is refused: the name must be one of kKnownSettings, spelt as listed (upper
// case), followed by '='. A program that adds a setting to the suite adds its
// name to kKnownSettings, or KOVA.CFG lines naming it are refused.
//
// A KOVA.CFG that names a password setting must be the user's own (or
// root's) and closed to everyone else, as a private key is: any permission
// for the group or others refuses it, and the message says
// "chmod 600 KOVA.CFG".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/core/status.h"

namespace kova {

// Defaults that more than one program needs. A default is only a starting
// point: each installation should set its own owner password.
inline constexpr std::string_view kOwnerPasswordSetting = "KOVA_OWNER_PASSWORD";
inline constexpr std::string_view kOwnerPasswordDefault = "QUINTAR";

// Every name KOVA.CFG may hold. Programs define their own constants for the
// names they read; each of them is listed here too.
inline constexpr std::string_view kKnownSettings[] = {
    kOwnerPasswordSetting,        // every program that opens the control file
    "KOVA_FIRST_USER_LAST",       // dataseed
    "KOVA_FIRST_USER_FIRST",      // dataseed
    "KOVA_FIRST_USER_INITIALS",   // dataseed
    "KOVA_FIRST_USER_PASSWORD",   // dataseed
    "KOVA_PRINT_COMMAND",         // the launch service (kovamenu)
    "KOVA_VIEWER",                // the launch service (kovamenu)
    "KOVA_HELP_DIR",              // kovamenu and the module programs
    "KOVA_DATE_FORMAT",           // the module programs (suite/start.h)
    "KOVA_STATEMENT_TEXT",        // gifts
};

// Whether setting `name` holds a secret (its name ends in "_PASSWORD"):
// such settings make KOVA.CFG private, and are kept from the programs that
// do not need them (the manual's viewer and print command).
bool IsSecretSetting(std::string_view name);

class Settings {
 public:
  using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
  using Values = std::map<std::string, std::string, std::less<>>;

  // The start of every program of the suite (see above): not dumpable, then
  // Load(dir); on failure "`program`: reason" on standard error and exit(2).
  static Settings ForProgram(std::string_view program, const std::filesystem::path& dir);

  // The settings over the process environment and `dir`/KOVA.CFG into *out.
  // An absent KOVA.CFG is no error. Returns kNoAccess when the file cannot be
  // read, is not a plain file, or names a password while others may read or
  // change it (or it belongs to another user); kBadValue when a line is not
  // understood. The text names the file and the line; it never repeats a
  // value. *out is left as it was on failure.
  static Status Load(const std::filesystem::path& dir, Settings* out);

  // For tests: an explicit environment and configuration text, read as Load
  // reads KOVA.CFG; lines Load would refuse are left out.
  static Settings FromText(std::string_view cfg_text, EnvLookup env);

  // Reads configuration text into *out. `file` names it in messages. Returns
  // kBadValue for the first line that is not understood (its number, and
  // what is wrong with it, in the text); *out then holds the lines before it.
  static Status Parse(std::string_view text, std::string_view file, Values* out);

  std::string Get(std::string_view name, std::string_view fallback) const;
  std::string OwnerPassword() const {
    return Get(kOwnerPasswordSetting, kOwnerPasswordDefault);
  }

 private:
  EnvLookup env_;
  Values file_;
};

}  // namespace kova
