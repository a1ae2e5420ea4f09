// KOVAMENU, the main menu program: its globals and procedures, under their
// own names, over the run time. The program body (main.cc) builds the run
// time, the launcher and the control file, then calls Body().
//
// The procedures take no parameters but the two that name a command or a
// file, and return nothing; a fatal start-up condition ends the process
// through the run time's end-program service and never returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/core/clock.h"
#include "runtime/core/record.h"
#include "runtime/core/status.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"

namespace kova::menu {

// The size of a control file of the current record layout holding exactly
// its one record: the version marker between the initializer and the menu.
inline constexpr int64_t kCurrentCtlSize = 1198;

// The help file the program names; where it is looked for: FindHelpFile().
inline constexpr std::string_view kHelpFileName = "KOVA.HLP";
inline constexpr std::string_view kHelpDirSetting = "KOVA_HELP_DIR";

// The clock's two forms: " 1/05/92", "10/31/92"; " 9:05AM", "10:30PM",
// midnight "12:00AM", noon "12:00PM".
std::string DateText(const DateTime& t);
std::string TimeText(const DateTime& t);

// The help file: KOVA.HLP in `data_dir` when it is there, else in
// `help_dir` (the KOVA_HELP_DIR setting; empty: none), else beside the
// program (`program_dir`), else in ../docs or ../../docs from it, else in
// ../share/kova from it (an installed suite). When none exists, the plain name (F1 then says there is no help).
std::filesystem::path FindHelpFile(const std::filesystem::path& data_dir,
                                   const std::filesystem::path& help_dir,
                                   const std::filesystem::path& program_dir);

// What the operator can do about a data file `file` that failed with `code`
// and `error_text`, as the stop texts of G_OPENFILES2 and INIT_SCREEN1 end.
std::string WhatToDo(int code, std::string_view error_text, std::string_view file);

// What G_OPENFILES2 and INIT_SCREEN1 ask of a declared data file. The real
// one is DeclaredFile (declared_file.h); tests give a fake.
class TargetFile {
 public:
  virtual ~TargetFile() = default;
  // The name on disk ("CTL_KOVA.DAT").
  virtual std::string FileName() const = 0;
  virtual Status Open() = 0;
  virtual Status RebuildKeys() = 0;
  // Of the last operation.
  virtual int ErrorCode() const = 0;
  virtual std::string ErrorText() const = 0;
  // The file's record buffer (blank at program start).
  virtual Record& record() = 0;
  // Reads by `key` the record whose key fields equal those in the buffer;
  // on success the buffer holds it, else it is left as it was.
  virtual Status Get(std::string_view key) = 0;
};

class KovaMenu {
 public:
  // `ctl` is the control file (declared without the create attribute);
  // `data_dir` is where the installation checks look for CTL_KOVA.DAT.
  KovaMenu(Runtime& rt, Launcher& launcher, TargetFile& ctl, std::filesystem::path data_dir,
           std::filesystem::path help_file);

  // The program body: colours, blank display, help file, then MAIN. Returns
  // when the operator leaves the menu.
  void Body();

  // The procedures, in the order of the program's road.
  // The main menu: starts up, then takes choices until Esc or Ctrl-C.
  void MAIN();
  // Sets the closing procedure, runs the installation checks, starts the clock.
  void STARTUP();
  // Checks the control file is there and of this version, opens it and
  // takes the church and notice lines from its record.
  void INIT_SCREEN1();
  // Opens the control file (through G_OPENFILES2).
  void G_OPENFILES();
  // Opens `target_file`, rebuilding its keys when asked; stops when it cannot.
  void G_OPENFILES2(TargetFile& target_file);
  // Shows the date and time at the top of the display (each second).
  void SHOWTIME();
  // Starts a module program; a failure to start is told in the program's words.
  void G_RUNPROC(std::string_view run_command);
  // Starts a viewer or printer command; a failure is told in a report's words.
  void RUNPROC(std::string_view run_command);
  // Shows GLO:FAIL_MESSAGE in a window until a key is pressed.
  void FAIL();
  // Asks for the manual on the screen or the printer, then shows or prints it.
  void MANUAL();
  // The closing procedure: empty, as there is no closing logo to show; the
  // run time gives the terminal back on its own.
  static void ENDLOGO();
  // The procedure a fatal start-up stop ends with: empty, as nothing is open
  // yet that needs closing; the run time then gives the terminal back and
  // ends the program.
  static void ABORT();

  // The globals.
  std::string glo_fail_message = std::string(60, ' ');  // GLO:FAIL_MESSAGE
  std::string glo_church_line = std::string(50, ' ');   // GLO:CHURCH_LINE
  std::string glo_notice_line = std::string(48, ' ');   // GLO:NOTICE_LINE

  // The control file's record buffer (blank at program start).
  Record& ctl_record() { return ctl_.record(); }

 private:
  // The launch sequence shared by G_RUNPROC and RUNPROC.
  void RunSequence(std::string_view run_command, const ScreenSpec& wait_screen, bool report);

  Runtime& rt_;
  Launcher& launcher_;
  TargetFile& ctl_;
  std::filesystem::path data_dir_;
  std::filesystem::path help_file_;
  std::string menu_selection_ = std::string(32, ' ');  // MENU_SELECTION
};

}  // namespace kova::menu
