// Where an installed program finds the suite's shared files: the programs
// go to <prefix>/bin, the help file and the manual to <prefix>/share/kova.
// The place is found from the program's own directory, so an installation
// works under any prefix (and in a staging directory before packaging).
#pragma once

#include <filesystem>

namespace kova {

// The directory of the running program, from /proc/self/exe; empty when it
// cannot be told.
std::filesystem::path ProgramDir();

// <program_dir>/../share/kova; empty when `program_dir` is empty.
std::filesystem::path SharedFilesDir(const std::filesystem::path& program_dir);

}  // namespace kova
