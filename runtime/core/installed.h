// Where an installed program finds the suite's shared files: the programs
// go to <prefix>/bin, the help file and the manual to <prefix>/share/kova.
// The place is found from the program's own directory, so an installation
// works under any prefix (and in a staging directory before packaging).
#pragma once

#include <filesystem>
#include <string_view>

namespace kova {

// The directory of the running program, from /proc/self/exe; empty when it
// cannot be told.
std::filesystem::path ProgramDir();

// <program_dir>/../share/kova; empty when `program_dir` is empty.
std::filesystem::path SharedFilesDir(const std::filesystem::path& program_dir);

// A file of the suite's (the help file) by its `name`: in `data_dir`, else
// in `named_dir` (a setting; empty: none), else beside the program
// (`program_dir`; empty: none), in ../docs or ../../docs from it (a build's
// bin), or in SharedFilesDir(program_dir) (an installation). The first of
// them that holds it as a regular file; when none does, the plain name.
std::filesystem::path FindSuiteFile(std::string_view name, const std::filesystem::path& data_dir,
                                    const std::filesystem::path& named_dir,
                                    const std::filesystem::path& program_dir);

}  // namespace kova
