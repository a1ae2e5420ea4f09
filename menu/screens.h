// The main menu program's screens, as constant data over the run time's
// screen descriptions. Each mirrors its layout table: rows and columns count
// from 1 within the screen, attributes are PC text attribute bytes.
#pragma once

#include <array>
#include <string_view>

#include "runtime/screen/screen.h"

namespace kova::menu {

// The full-screen message when the control file cannot be opened as a plain
// file. No input field: the caller waits for one key. Its help topic is
// MISSINGFILES (the screen tells the operator F1 gives help there).
extern const ScreenSpec kMissingFilesScreen;
// The message when the control file has the size of another version. Help
// topic OLDVERSION.
extern const ScreenSpec kOldVersionScreen;

// The failure window: 8 x 66, placed by the run time. Its one variable is
// the message (60 wide); its one field the pause prompt.
extern const ScreenSpec kFailWindow;
inline constexpr int kFailMessageVar = 0;

// The introduction screen, shown while the control file is opened.
extern const ScreenSpec kIntroScreen;

// The main menu. Variables: the church line (row 1) and the notice line
// (row 25). Fields: 1 and 2 hidden, 3 the menu of the seven items.
extern const ScreenSpec kMainMenuScreen;
inline constexpr int kChurchLineVar = 0;
inline constexpr int kNoticeLineVar = 1;
inline constexpr int kMenuField = 3;

// The two wait screens of a launch: module programs, and the manual.
extern const ScreenSpec kLaunchWaitScreen;
extern const ScreenSpec kReportWaitScreen;

// The manual confirmation window: 11 x 53 with its shadow, placed by the run
// time. Variables: the report title (40) and the direction (7).
extern const ScreenSpec kManualWindow;
inline constexpr int kReportTitleVar = 0;
inline constexpr int kDirectionVar = 1;

// The seven choices of the main menu, in menu order, and the program each
// starts.
struct MenuChoice {
  std::string_view item;
  int row;
  std::string_view program;
};
inline constexpr std::array<MenuChoice, 7> kMenuChoices{{
    {"A) Membership", 6, "ROSTER.EXE"},
    {"B) Donations", 8, "GIFTS.EXE"},
    {"C) Fund Accounting", 10, "LEDGER.EXE"},
    {"D) Attendance", 12, "PRESENT.EXE"},
    {"E) Visitation", 14, "CALLS.EXE"},
    {"F) Customize Setup", 16, "TAILOR.EXE"},
    {"G) Additional Reports", 18, "LISTINGS.EXE"},
}};
inline constexpr int kMenuItemCol = 31;

// Our five contact lines on the two message screens (each centred on its
// row between the frame's sides), and the five inside the introduction
// screen's cyan box (20 columns each).
inline constexpr std::array<std::string_view, 5> kContactLines{
    "KOVA - church administration for text terminals",
    "The user's reference manual is KOVA.DOC in the data directory;",
    "a copy of it is kept in the docs folder of the KOVA sources.",
    "Chapter 6 of the manual explains each start-up message.",
    "Press F1 on any screen of KOVA for help on that screen.",
};
inline constexpr std::array<std::string_view, 5> kIntroContactLines{
    "  The KOVA project  ",
    " Church admin suite ",
    "Manual:   KOVA.DOC  ",
    "Help:  F1 on screens",
    "Leave:  Esc on menu ",
};

}  // namespace kova::menu
