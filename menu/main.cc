// kovamenu: the main menu of the suite, started every day from the
// directory that holds the data files. It takes no arguments.
#include <cstdio>
#include <memory>

#include "dictionary/dictionary.h"
#include "menu/declared_file.h"
#include "menu/kovamenu.h"
#include "runtime/core/installed.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"
#include "runtime/term/ansi_terminal.h"

namespace fs = std::filesystem;

int main() {
  using namespace kova;
  const fs::path data_dir = ".";
  const Settings settings = Settings::ForProgram("kovamenu", data_dir);

  std::unique_ptr<Terminal> term;
  Status s = OpenTerminal(&term);
  if (!s.ok()) {
    std::fprintf(stderr, "kovamenu: %s\n", s.text().c_str());
    return 1;
  }
  Runtime rt(*term);
  s = rt.Start();
  if (!s.ok()) {
    std::fprintf(stderr, "kovamenu: %s\n", s.text().c_str());
    return 1;
  }

  // The manual of an installed suite is with its shared files.
  const fs::path program_dir = ProgramDir();
  LaunchOptions launch = LaunchOptionsFrom(settings);
  if (!program_dir.empty()) launch.document_dirs.push_back(SharedFilesDir(program_dir));
  // Children get the terminal through the run time, which repaints after.
  Launcher launcher(launch,
                    Handover{.around = [&rt](const std::function<int()>& run) {
                      return rt.RunChild(run);
                    }});
  menu::DeclaredFile ctl(dictionary::kCtlMenu, data_dir, settings.OwnerPassword());

  fs::path help_file = menu::FindHelpFile(data_dir, settings.Get(menu::kHelpDirSetting, ""), program_dir);

  menu::KovaMenu program(rt, launcher, ctl, data_dir, help_file);
  program.Body();
  return rt.Finish();
}
