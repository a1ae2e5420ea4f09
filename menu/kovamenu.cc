#include "menu/kovamenu.h"

#include <algorithm>
#include <cstdio>

#include "dictionary/dictionary.h"
#include "menu/screens.h"
#include "runtime/core/installed.h"
#include "runtime/core/text.h"
#include "runtime/files/plainfile.h"

namespace kova::menu {
namespace fs = std::filesystem;

namespace {

std::string TwoDigits(int n) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", ((n % 100) + 100) % 100);
  return buf;
}

// A leading zero is shown as a blank.
std::string BlankZero(std::string s) {
  if (!s.empty() && s[0] == '0') s[0] = ' ';
  return s;
}

// What a failed launch tells the operator, by launch status.
struct LaunchMessage {
  int status;
  std::string_view program;  // G_RUNPROC's
  std::string_view report;   // RUNPROC's
};
constexpr LaunchMessage kLaunchMessages[] = {
    {kLaunchNotFound, "The program you are attempting to load is missing",
     "Program Load Failure on program RRUN.EXE"},
    {kLaunchNoMemory, "Not enough memory to load program from  menu",
     "Not enough memory to load report"},
    {kLaunchNoSpace, "Not enough disk space to load program from menu",
     "Not enough disk space to load report"},
};

// A stop's text: what failed, why, and what to do when the reason does not
// say it already.
std::string StopText(const std::string& what, const std::string& error, const std::string& advice) {
  std::string text = what + " - Error: " + error;
  if (text.back() != '.') text += '.';
  return advice.empty() ? text : text + " " + advice;
}

}  // namespace

std::string DateText(const DateTime& t) {
  return BlankZero(TwoDigits(t.month)) + "/" + TwoDigits(t.day) + "/" + TwoDigits(t.year);
}

std::string TimeText(const DateTime& t) {
  int hour = t.hour % 12;
  if (hour == 0) hour = 12;  // midnight and noon are twelve o'clock
  return BlankZero(TwoDigits(hour)) + ":" + TwoDigits(t.minute) + (t.hour < 12 ? "AM" : "PM");
}

fs::path FindHelpFile(const fs::path& data_dir, const fs::path& help_dir,
                      const fs::path& program_dir) {
  return FindSuiteFile(kHelpFileName, data_dir, help_dir, program_dir);
}

// ------------------------------------------------------------ KovaMenu

KovaMenu::KovaMenu(Runtime& rt, Launcher& launcher, TargetFile& ctl, fs::path data_dir,
                   fs::path help_file)
    : rt_(rt),
      launcher_(launcher),
      ctl_(ctl),
      data_dir_(std::move(data_dir)),
      help_file_(std::move(help_file)) {}

void KovaMenu::Body() {
  rt_.SetColour(7, 0);
  rt_.BlankAll();
  rt_.SetHelpFile(help_file_);
  rt_.ClearColour();
  MAIN();
}

void KovaMenu::MAIN() {
  ScreenGuard menu(rt_, kMainMenuScreen, {{kMenuField, &menu_selection_}});
  rt_.HideCursor();
  menu_selection_ = std::string(32, ' ');
  STARTUP();
  for (;;) {
    rt_.ClearAlerts();
    rt_.Alert(kKeyScreenCancel);
    rt_.Alert(kKeyScreenConfirm);
    rt_.Alert(kKeyF2);
    menu->Store(kChurchLineVar, glo_church_line);
    menu->Store(kNoticeLineVar, glo_notice_line);
    rt_.Accept();
    if (rt_.key() == kKeyF2) {
      rt_.TakeCurrent();
      MANUAL();
      rt_.SelectCurrent();
      continue;
    }
    if (rt_.key() == kKeyScreenCancel) return;
    if (rt_.key() == kKeyScreenConfirm) {
      rt_.TakeAll();
      rt_.SelectCurrent();
      rt_.SelectAll();
      continue;
    }
    switch (rt_.field()) {
      case 1:  // the first field
        if (rt_.key() == kKeyEsc) return;
        break;
      case 2:  // the pre-menu field
        if (rt_.key() == kKeyEsc) {
          rt_.SelectPrevious();
        } else {
          rt_.SelectNext();
        }
        break;
      case kMenuField: {
        int choice = rt_.choice();
        if (choice >= 1 && choice <= static_cast<int>(kMenuChoices.size())) {
          G_RUNPROC(kMenuChoices[static_cast<size_t>(choice - 1)].program);
          // Input resumes on the menu itself. Passing through the hidden
          // fields instead would test the key that dismissed a failure
          // window, and an Esc there would end the program.
          rt_.Select(kMenuField);
        }
        break;
      }
      default:
        break;
    }
  }
}

void KovaMenu::STARTUP() {
  rt_.SetClosing(ENDLOGO);
  INIT_SCREEN1();
  rt_.SetTimer([this] { SHOWTIME(); }, 1);
}

void KovaMenu::INIT_SCREEN1() {
  // The installation checks, on the plain-byte view of the control file.
  PlainFile raw_ctl;
  if (!raw_ctl.Open(data_dir_ / std::string(dictionary::kCtlMenu.file_name)).ok()) {
    rt_.OpenScreen(kMissingFilesScreen);
    rt_.Ask();
    rt_.EndProgram(ABORT);
  }
  if (raw_ctl.Size() != kCurrentCtlSize) {
    rt_.OpenScreen(kOldVersionScreen);
    rt_.Ask();
    rt_.EndProgram(ABORT);
  }
  raw_ctl.Close();

  ScreenGuard intro(rt_, kIntroScreen);
  G_OPENFILES();
  Record& ctl = ctl_.record();
  ctl.SetNumber("CTL:CHURCH_NO", 1);
  // A record that is not there shows as blank lines. One that is there but
  // cannot be read (it fails its check) must not pass for a blank one.
  for (Status got = ctl_.Get("CTL:CHCKEY1"); !got.ok() && got.code() != kNoRecord;
       got = ctl_.Get("CTL:CHCKEY1")) {
    const std::string name = ctl_.FileName();
    rt_.Stop(StopText("Cannot Read the control record of " + name, got.text(), WhatToDo(got.code(), got.text(), name)));
  }
  glo_church_line = Centre(ctl.Text("CTL:NAME"), 50);
  glo_notice_line = Fit(ctl.Text("CTL:NOTICE"), 48);
}

void KovaMenu::G_OPENFILES() { G_OPENFILES2(ctl_); }

std::string WhatToDo(int code, std::string_view error_text, std::string_view file) {
  const std::string f(file);
  // The engine's own texts for a damaged file, a recovery still to be
  // finished or a file in use say what to do already.
  if (error_text.find("KOVA.DOC") != std::string_view::npos || error_text.find("kovafile ") != std::string_view::npos ||
      error_text.find("then try again") != std::string_view::npos)
    return "";
  if (code == kBadPassword)
    return "The owner password is not the one " + f + " was made with: set KOVA_OWNER_PASSWORD "
           "(in the environment or in KOVA.CFG) to that one.";
  if (code == kDamaged && error_text.find("record checks") != std::string_view::npos)
    return "If its records are known to be good, \"kovafile rebuild --trust " + f +
           "\" accepts them; read section 12 of KOVA.DOC first.";
  if (code == kDamaged)
    return "Run \"kovafile check " + f + "\" and keep what it prints, then restore the data "
           "directory from a backup (KOVA.DOC, section 12).";
  if (code == kNoAccess)
    return "Check that you may read and write " + f + " and its directory, and that no other "
           "program holds it.";
  if (code == kNoSpace) return "The disk is full: make room, then press Enter to try again.";
  if (code == kBadLayout)
    return f + " is not a control file of this version: restore it from a backup (KOVA.DOC, "
           "section 6).";
  return "\"kovafile check " + f + "\" tells more (KOVA.DOC, sections 6 and 12).";
}

void KovaMenu::G_OPENFILES2(TargetFile& target_file) {
  const std::string target_name = Fit(target_file.FileName(), 64);  // TARGET_NAME
  auto cannot_open = [&](bool rebuilding) {
    // The program cannot get past a file that does not open: the stop is
    // made again, freshly built, each time the operator chooses to go on.
    for (;;) {
      const std::string error = target_file.ErrorText();
      const std::string advice =
          rebuilding ? "Its keys cannot be rebuilt: run \"kovafile check " + Clip(target_name) +
                           "\" and keep what it prints (KOVA.DOC, section 12)."
                     : WhatToDo(target_file.ErrorCode(), error, Clip(target_name));
      rt_.Stop(StopText("Cannot Open " + Clip(target_name), error, advice));
    }
  };
  rt_.Show(24, 20, Centre("OPENING FILE: " + Clip(target_name), 40));
  if (!target_file.Open().ok()) {
    if (target_file.ErrorCode() == kRebuildKeys) {
      rt_.Show(24, 20, Centre("REBUILDING KEY FILES FOR " + Clip(target_name), 40));
      Status rebuilt = target_file.RebuildKeys();
      // A rebuild that leaves damaged records out still opens the file; one
      // that could not open it at all must not pass for an open file.
      if (!rebuilt.ok() && rebuilt.code() != kDamaged) cannot_open(true);
      rt_.Blank(24, 20, 1, 40);
    } else {
      cannot_open(false);
    }
  }
  rt_.Blank(24, 20, 1, 40);
}

// Both fields are written at row 1 of the display, whatever window is on top,
// in the colours the cells already have.
void KovaMenu::SHOWTIME() {
  const DateTime now = rt_.terminal().clock().Now();
  rt_.Show(1, 1, DateText(now));
  rt_.Show(1, 73, TimeText(now));
}

void KovaMenu::G_RUNPROC(std::string_view run_command) {
  RunSequence(run_command, kLaunchWaitScreen, false);
}

void KovaMenu::RUNPROC(std::string_view run_command) {
  RunSequence(run_command, kReportWaitScreen, true);
}

void KovaMenu::RunSequence(std::string_view command, const ScreenSpec& wait_screen,
                           bool report) {
  const std::string run_command = Fit(command, 40);  // RUN_COMMAND
  ScreenGuard wait(rt_, wait_screen);
  rt_.SetCursor(25, 1);
  launcher_.Launch(run_command);
  rt_.HideCursor();  // the cursor was placed for the child; the menu keeps it off
  const std::string verb = Sub(run_command, 1, 4);
  if (verb == "COPY" || verb == "BACK") return;
  for (const LaunchMessage& m : kLaunchMessages) {
    if (launcher_.status() != m.status) continue;
    glo_fail_message = report ? Fit(m.report, 60) : Centre(m.program, 60);
    FAIL();
    break;
  }
}

void KovaMenu::FAIL() {
  ScreenGuard window(rt_, kFailWindow);
  window->Store(kFailMessageVar, Centre(glo_fail_message, 60));
  rt_.Accept();
}

void KovaMenu::MANUAL() {
  Screen* window = &rt_.OpenScreen(kManualWindow);
  std::string direction = "SCREEN";  // DIRECTION
  window->Store(kDirectionVar, direction);
  window->Store(kReportTitleVar, Centre("KOVA User's Reference Manual", 40));
  for (;;) {
    rt_.Alert(kKeyEsc);
    rt_.Alert(kKeyScreenCancel);
    rt_.Alert(kKeyF2);
    rt_.Accept();
    if (rt_.key() == kKeyF2) {
      direction = direction == "SCREEN" ? "PRINTER" : "SCREEN";
      window->Store(kDirectionVar, direction);
      continue;
    }
    // The screen-cancel key cancels, as Esc does: it never starts the printer.
    if (rt_.key() == kKeyEsc || rt_.key() == kKeyScreenCancel) {
      rt_.CloseScreen(*window);
      return;
    }
    const std::string manual_command =  // MANUAL_COMMAND
        Fit(direction == "SCREEN" ? "LIST KOVA.DOC" : "COPY KOVA.DOC PRN", 20);
    rt_.CloseScreen(*window);
    RUNPROC(manual_command);
    return;
  }
}

void KovaMenu::ENDLOGO() {}

void KovaMenu::ABORT() {}

}  // namespace kova::menu
