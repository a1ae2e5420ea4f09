// What every module program of the suite does at its start, beside signing
// in (signin.h): its data files opened with the owner password (keys rebuilt
// when the file asks for it), the help file found, the entry fields set
// from the settings, and its screens started.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "runtime/core/settings.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"
#include "runtime/term/terminal.h"
#include "suite/signin.h"

namespace kova::suite {

inline constexpr std::string_view kDateFormatSetting = "KOVA_DATE_FORMAT";  // MDY, DMY or YMD
inline constexpr std::string_view kHelpFileName = "KOVA.HLP";
inline constexpr std::string_view kHelpDirSetting = "KOVA_HELP_DIR";

// Opens `file` with `owner_password` (used when its declaration asks for
// one). When the keys must be rebuilt (kRebuildKeys), rebuilds them. Returns
// the status of the open or of the rebuild.
Status OpenSuiteFile(DataFile& file, std::string_view owner_password);

// Reads the control record (CTL:CHURCH_NO 1 by CTL:CHCKEY1) into ctl's
// buffer. kNoRecord when it is not there.
Status ReadControl(DataFile& ctl);

// The date order every entry and column uses, from KOVA_DATE_FORMAT.
void ApplyEntrySettings(const Settings& settings);

// The help file: KOVA.HLP in `data_dir`, else in the KOVA_HELP_DIR setting's
// directory, else beside the program, in ../docs or ../../docs from it, or
// in ../share/kova from it. When none exists, the plain name (F1 then says
// there is no help).
std::filesystem::path FindHelpFile(const std::filesystem::path& data_dir, const Settings& settings);

// Before a module program's first screen: reads the control record into
// `ctl`'s buffer (ctl open), opens the security file in `data_dir` and signs
// the operator in for `module` (SignIn). Returns OK with `*user` set;
// otherwise the program must end, the operator has been told why, and the
// error is the read's or the open's, or SignIn's (kNoAccess).
Status SignInAtStart(Runtime& rt, DataFile& ctl, const std::filesystem::path& data_dir, Module module,
                     std::string_view owner_password, User* user);

// A module program's screens: the terminal, the run time over it with the
// help file, and a launcher that hands the terminal to the programs it starts.
class ModuleScreens {
 public:
  // Sets the entry fields from `settings` (ApplyEntrySettings), opens the
  // terminal and starts the run time, help from FindHelpFile(data_dir,
  // settings). Returns the terminal's error or the start's; the terminal is
  // then as it was.
  Status Start(const std::filesystem::path& data_dir, const Settings& settings);

  // REQUIRES: Start returned OK.
  Runtime& rt() { return *rt_; }
  Launcher& launcher() { return *launcher_; }
  // Gives the terminal back; returns the program's exit code (Runtime::Finish).
  int Finish() { return rt_->Finish(); }

 private:
  std::unique_ptr<Terminal> term_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<Launcher> launcher_;
};

}  // namespace kova::suite
