// ROSTER: the membership program, started by the menu as "ROSTER.EXE" in the
// directory of the data files, or from the command line to import and export
// (roster/command.h).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "roster/app.h"
#include "roster/command.h"
#include "roster/membership.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/screen.h"
#include "runtime/term/ansi_terminal.h"
#include "suite/signin.h"
#include "suite/start.h"

namespace fs = std::filesystem;


int main(int argc, char** argv) {
  using namespace kova;
  const fs::path data_dir = ".";
  const Settings settings = Settings::ForProgram("roster", data_dir);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (roster::IsCommand(args)) return roster::RunCommand(args, ".", settings, std::cout, std::cerr);

  suite::ApplyEntrySettings(settings);
  std::unique_ptr<Terminal> term;
  Status s = OpenTerminal(&term);
  if (!s.ok()) {
    std::fprintf(stderr, "roster: %s\n", s.text().c_str());
    return 1;
  }
  Runtime rt(*term);
  s = rt.Start();
  if (!s.ok()) {
    std::fprintf(stderr, "roster: %s\n", s.text().c_str());
    return 1;
  }
  rt.SetHelpFile(suite::FindHelpFile(data_dir, settings));
  LaunchOptions launch = LaunchOptionsFrom(settings);
  Launcher launcher(launch, Handover{.around = [&rt](const std::function<int()>& run) {
                      return rt.RunChild(run);
                    }});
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
  DataFile sec(dictionary::kSec, data_dir);
  suite::User user;
  s = suite::ReadControl(m.ctl);
  if (s.ok()) s = suite::OpenSuiteFile(sec, settings.OwnerPassword());
  if (!s.ok()) {
    Tell(rt, "The control and security files cannot be read: " + s.text());
    m.Close();
    rt.Finish();
    return 1;
  }
  s = suite::SignIn(rt, m.ctl.record(), sec, suite::Module::kRoster, settings.OwnerPassword(), &user);
  sec.Close();
  if (!s.ok()) {
    m.Close();
    rt.Finish();
    return 1;
  }
  roster::Roster program(rt, launcher, m, settings, SystemClock());
  program.MainMenu();
  s = m.Close();
  int code = rt.Finish();
  if (!s.ok()) {
    std::fprintf(stderr, "roster: %s\n", s.text().c_str());
    return 1;
  }
  return code;
}
