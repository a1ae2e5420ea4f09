// ROSTER: the membership program, started by the menu as "ROSTER.EXE", or
// from the command line to import and export (roster/command.h).
#include <iostream>
#include <string>
#include <vector>

#include "roster/command.h"
#include "runtime/core/settings.h"

int main(int argc, char** argv) {
  const kova::Settings settings = kova::Settings::ForProgram("roster", ".");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (kova::roster::IsCommand(args))
    return kova::roster::RunCommand(args, ".", settings, std::cout, std::cerr);
  std::cerr << "roster: the Membership screens are not in this build yet; use --import or --export\n";
  return 1;
}
