// The command-line forms of the membership program, for moving an office's
// records without the screens:
//   roster --import PATH [--map "TITLE=COLUMN,..."]   (a CSV file or an export directory)
//   roster --export DIR
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "runtime/core/settings.h"

namespace kova::roster {

// Whether `args` (without the program name) ask for a command-line form.
bool IsCommand(const std::vector<std::string>& args);

// Runs the command in the data directory `dir` and returns the exit code:
// 0 done, 1 refused or failed (the reasons on `err`), 2 the command is
// wrong. When security is on (CTL:SECURITY "Y") the command is refused: the
// import and export of the Membership menu ask who is signing in.
int RunCommand(const std::vector<std::string>& args, const std::string& dir, const Settings& settings,
               std::ostream& out, std::ostream& err);

}  // namespace kova::roster
