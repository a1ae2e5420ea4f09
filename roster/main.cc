// ROSTER: the membership program, started by the menu as "ROSTER.EXE" in the
// directory of the data files, or from the command line to import and export
// (roster/command.h).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "roster/app.h"
#include "roster/command.h"
#include "roster/membership.h"
#include "runtime/core/settings.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/screen.h"
#include "suite/start.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  using namespace kova;
  const fs::path data_dir = ".";
  const Settings settings = Settings::ForProgram("roster", data_dir);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (roster::IsCommand(args)) return roster::RunCommand(args, ".", settings, std::cout, std::cerr);

  suite::ModuleScreens screens;
  Status s = screens.Start(data_dir, settings);
  if (!s.ok()) {
    std::fprintf(stderr, "roster: %s\n", s.text().c_str());
    return 1;
  }
  Runtime& rt = screens.rt();
  roster::Membership m(data_dir);
  s = m.Open(settings);
  if (!s.ok()) {
    Tell(rt, s.code() == kNoFile
                 ? "The membership files have not been created: run DATASEED first (" + s.text() + ")"
                 : "The membership files cannot be opened: " + s.text());
    rt.Finish();
    return 1;
  }
  // The user signs in when security is on, and needs the Membership right.
  suite::User user;
  if (!suite::SignInAtStart(rt, m.ctl, data_dir, suite::Module::kRoster, settings.OwnerPassword(), &user).ok()) {
    m.Close();
    rt.Finish();
    return 1;
  }
  roster::Roster program(rt, screens.launcher(), m, settings, SystemClock());
  program.MainMenu();
  s = m.Close();
  int code = rt.Finish();
  if (!s.ok()) {
    std::fprintf(stderr, "roster: %s\n", s.text().c_str());
    return 1;
  }
  return code;
}
