// The program body shared by demo1 and demo2: arguments, the question over
// files that hold records, the progress line, and the exit codes
//   0 the group was made; 1 it could not be (the old files are kept);
//   2 bad arguments; 3 files hold records and no one confirmed replacing them.
#pragma once

#include <string_view>

#include "dataseed/creation.h"

namespace kova::demo {

int RunProgram(std::string_view name, dataseed::Group group, int argc, char** argv);

}  // namespace kova::demo
