// ROSTER: the membership program, started by the menu as "ROSTER.EXE" in the
// directory of the data files, or from the command line to import and export
// (roster/command.h).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "roster/app.h"
#include "roster/command.h"
#include "roster/membership.h"
#include "runtime/core/installed.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/screen.h"
#include "runtime/term/ansi_terminal.h"

namespace fs = std::filesystem;

namespace {

// KOVA.HLP: in the data directory, KOVA_HELP_DIR, beside the program, in the
// source tree's docs, or with an installed suite's shared files.
fs::path FindHelpFile(const fs::path& data_dir, const std::string& help_dir) {
  std::vector<fs::path> places{data_dir};
  if (!help_dir.empty()) places.push_back(help_dir);
  fs::path program_dir = kova::ProgramDir();
  if (!program_dir.empty()) {
    places.push_back(program_dir);
    places.push_back(program_dir / ".." / "docs");
    places.push_back(program_dir / ".." / ".." / "docs");
    places.push_back(kova::SharedFilesDir(program_dir));
  }
  for (const fs::path& dir : places) {
    std::error_code ec;
    if (fs::is_regular_file(dir / "KOVA.HLP", ec)) return (dir / "KOVA.HLP").lexically_normal();
  }
  return "KOVA.HLP";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova;
  const fs::path data_dir = ".";
  const Settings settings = Settings::ForProgram("roster", data_dir);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (roster::IsCommand(args)) return roster::RunCommand(args, ".", settings, std::cout, std::cerr);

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
  rt.SetHelpFile(FindHelpFile(data_dir, settings.Get("KOVA_HELP_DIR", "")));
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
