/*
 * Builds the main menu program's eight screens as constant data; nothing here draws or waits for a
 * key. Private arrays hold the fixed drawing, the places for changing text and the input fields,
 * and the ScreenSpec objects at the end join them for use through the header. Callers reach
 * variables and fields by number, so the order within those arrays must agree with the index
 * constants in the header. The contact lines and menu choices also come from there.
 */
#include "menu/screens.h"

namespace kova::menu {
namespace {

// A text centred between the message screens' frame sides (columns 7 to 75),
// an odd spare column going to the right as the run time's centring does.
constexpr Element Centred(int row, std::string_view text, int attr) {
  // The cast keeps the sum signed; size() is unsigned, and a text over 69 long would wrap round.
  // The second contact line has 62 characters: 69 - 62 = 7, halved to 3, so it starts in column 10
  // and leaves 3 columns free on the left and 4 on the right. A text must not exceed 69
  // characters, or it runs over the frame.
  return Text(row, 7 + (69 - static_cast<int>(text.size())) / 2, text, attr);
}

// ------------------------------------------------------------ missing files
constexpr uint8_t kAlarm = 0x4E;  // yellow on red
// The box starts in column 6 and is 71 wide, so its sides stand in columns 6 and 76. That gives
// the 69 inner columns Centred counts on; moving the box means changing the numbers there too.
constexpr Element kMissingElements[] = {
    Paint(1, 5, 25, 72, kAlarm),
    Box(1, 6, 25, 71, kDoubleLine, kAlarm),
    Text(2, 9, "One or more files required to run KOVA have not been created. In", kAlarm),
    Text(3, 9, "order to quickly evaluating KOVA, a \"sample church\" is included.", kAlarm),
    Text(4, 9, "Install the sample data by running DEMO1.EXE and DEMO2.EXE.", kAlarm),
    Text(5, 9, "By doing this, you will quickly become familiar with the software.", kAlarm),
    Text(7, 9, "Prior to entering actual data and \"going live\" with the system,", kAlarm),
    Text(8, 9, "the sample church data must be purged.  Run DATASEED.EXE to create", kAlarm),
    Text(9, 9, "empty data files.  See chapter 11 of the user's reference manual", kAlarm),
    Text(10, 9, "for more information on live implementation before building your", kAlarm),
    Text(11, 9, "actual data files.", kAlarm),
    Text(13, 9, "KOVA compares with commercial church management systems costing", kAlarm),
    Text(14, 9, "several thousand dollars.  This is not a demo copy, but a fully", kAlarm),
    Text(15, 9, "functional church management system. If you do not appear to have", kAlarm),
    Text(16, 9, "the entire system or if you require additional assistance,", kAlarm),
    Text(17, 9, "please contact:", kAlarm),
    Centred(18, kContactLines[0], kAlarm),
    Centred(19, kContactLines[1], kAlarm),
    Centred(20, kContactLines[2], kAlarm),
    Centred(21, kContactLines[3], kAlarm),
    Centred(22, kContactLines[4], kAlarm),
    Text(24, 30, "PRESS ANY KEY TO QUIT", kAlarm),
};

// ------------------------------------------------------------ old version
constexpr Element kOldVersionElements[] = {
    Paint(3, 5, 20, 72, kAlarm),
    Box(3, 6, 20, 71, kDoubleLine, kAlarm),
    Text(5, 12, "The system has detected data files from a version of KOVA", kAlarm),
    Text(6, 12, "earlier than 3.2.  These files must be converted before", kAlarm),
    Text(7, 12, "proceeding.  If you are upgrading from an earlier version,", kAlarm),
    Text(8, 12, "please see the conversion information included with your", kAlarm),
    Text(9, 12, "upgrade package.", kAlarm),
    Text(11, 12, "For additional assistance, contact:", kAlarm),
    Centred(13, kContactLines[0], kAlarm),
    Centred(14, kContactLines[1], kAlarm),
    Centred(15, kContactLines[2], kAlarm),
    Centred(17, kContactLines[3], kAlarm),
    Centred(18, kContactLines[4], kAlarm),
    Text(20, 30, "PRESS ANY KEY TO QUIT", kAlarm),
};

// ------------------------------------------------------------ failure window
constexpr Element kFailElements[] = {
    Box(1, 1, 8, 66, kDoubleLine, 0x4F),
    Text(4, 10, "See the user's manual for additional information.", 0x4F),
};
// Sixty columns from column 4 end at 63, inside the box side in column 66.
constexpr Var kFailVars[] = {{.row = 2, .col = 4, .width = 60, .attr = 0x4F}};
constexpr Field kFailFields[] = {Pause(6, 22, "Press Any Key To Continue", 0x70)};

// ------------------------------------------------------------ introduction
// The word KOVA in single-line box characters, 42 columns from column 5.
constexpr std::string_view kLogo[7] = {
    "\xB3     \xDA\xC4\xD9  \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3         \xB3  \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xB3   \xDA\xC4\xD9    \xB3      \xB3  \xB3         \xB3  \xB3      \xB3",
    "\xB3 \xDA\xC4\xD9      \xB3      \xB3  \xC0\xBF       \xDA\xD9  \xB3      \xB3",
    "\xB3\xC4\xD9        \xB3      \xB3   \xC0\xBF     \xDA\xD9   \xB3\xC4\xC4\xC4\xC4\xC4\xC4\xB3",
    "\xB3\xC4\xBF        \xB3      \xB3    \xC0\xBF   \xDA\xD9    \xB3      \xB3",
    "\xB3 \xC0\xC4\xBF      \xB3      \xB3     \xC0\xBF \xDA\xD9     \xB3      \xB3",
    "\xB3   \xC0\xC4\xBF    \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9      \xC0\xC4\xD9      \xB3      \xB3",
};
// Paints the logo's area and colours its seven rows, so both change together.
constexpr uint8_t kLogoAttr = 0x03;
constexpr uint8_t kFeatures = 0x0C;
// Shared by the shadows here and in the manual window, each drawn one row down and one column
// right of its box.
constexpr uint8_t kShadow = 0x08;
// The title has 17 characters in a 48-column gap: (48 - 17) / 2 = 15, so it starts at 17 + 15 =
// 32. The contact box covers columns 51 to 76; its 20-column lines start at 54 and leave 3 columns
// on each side. A change to the length of either text needs its column worked out again.
constexpr Element kIntroElements[] = {
    Fill(1, 1, 1, 1, 0xD5), Fill(1, 2, 1, 14, 0xCD), Fill(1, 16, 1, 1, 0xB5),
    Paint(1, 17, 1, 48, 0x0E),
    Text(1, 32, "KOVA  Version 3.2", 0x0E),  // centred in columns 17 to 64
    Fill(1, 65, 1, 1, 0xC6), Fill(1, 66, 1, 14, 0xCD), Fill(1, 80, 1, 1, 0xB8),
    Fill(2, 1, 23, 1, 0xB3), Fill(2, 80, 23, 1, 0xB3),
    Paint(3, 5, 7, 43, kLogoAttr),
    Text(3, 5, kLogo[0], kLogoAttr), Text(4, 5, kLogo[1], kLogoAttr),
    Text(5, 5, kLogo[2], kLogoAttr), Text(6, 5, kLogo[3], kLogoAttr),
    Text(7, 5, kLogo[4], kLogoAttr), Text(8, 5, kLogo[5], kLogoAttr),
    Text(9, 5, kLogo[6], kLogoAttr),
    Paint(3, 51, 7, 26, 0x30),
    Text(4, 54, kIntroContactLines[0], 0x30), Text(5, 54, kIntroContactLines[1], 0x30),
    Text(6, 54, kIntroContactLines[2], 0x30), Text(7, 54, kIntroContactLines[3], 0x30),
    Text(8, 54, kIntroContactLines[4], 0x30),
    Fill(4, 77, 6, 1, 0xB1, kShadow), Fill(10, 52, 1, 26, 0xB1, kShadow),
    Box(12, 3, 8, 37, kSingleLine, kFeatures),
    Text(13, 6, "Professional Church Management", kFeatures),
    Text(14, 8, "Software System Featuring:", kFeatures),
    Text(15, 5, "o Membership", kFeatures), Text(15, 23, "o Donations", kFeatures),
    Text(16, 5, "o Visitation", kFeatures), Text(16, 23, "o Attendance", kFeatures),
    Text(17, 5, "o Fund Accounting", kFeatures), Text(17, 23, "o Set Up Module", kFeatures),
    Text(18, 5, "o Menu Driven", kFeatures), Text(18, 23, "o On-line Help", kFeatures),
    Text(21, 5, "IMPORTANT - CONFIG.SYS must have a value of \"FILES = 40\" (or greater)."),
    Fill(25, 1, 1, 1, 0xD4), Fill(25, 2, 1, 12, 0xCD), Fill(25, 14, 1, 1, 0xB5),
    Fill(25, 67, 1, 1, 0xC6), Fill(25, 68, 1, 12, 0xCD), Fill(25, 80, 1, 1, 0xBE),
};

// ------------------------------------------------------------ main menu
constexpr Element kMenuElements[] = {
    Paint(1, 1, 1, 14, 0x0F),
    Paint(1, 66, 1, 15, 0x0F),
    Box(2, 1, 23, 80, kDoubleTopSingleSide),  // rows 2 and 24, sides on 3 to 23
    Text(3, 3, "K O V A", 0x0F),
    Text(3, 32, "M A I N   M E N U   ", 0x0F),
    Text(3, 68, "Version 3.2", 0x0F),
    Fill(4, 1, 1, 1, 0xC6), Fill(4, 2, 1, 78, 0xCD), Fill(4, 80, 1, 1, 0xB5),
    Text(23, 2, " F2 - Print/View Manual", 0x0E),
    Text(25, 3, "F1 - Help", 0x0F),
};
// The order is that of kChurchLineVar (0) and kNoticeLineVar (1). The church line fills columns 16
// to 65, between the painted stretches that end at 14 and begin at 66.
constexpr Var kMenuVars[] = {
    {.row = 1, .col = 16, .width = 50, .attr = 0x0E},  // GLO:CHURCH_LINE
    {.row = 25, .col = 17, .width = 48, .attr = 0x0E},  // GLO:NOTICE_LINE
};
// Text and row are taken from kMenuChoices, so an item cannot drift from the program listed beside
// it. The entries are written out one by one: a choice added to that table needs a line here as
// well, in the same order.
constexpr MenuItem kMenuItems[] = {
    {kMenuChoices[0].row, kMenuItemCol, kMenuChoices[0].item},
    {kMenuChoices[1].row, kMenuItemCol, kMenuChoices[1].item},
    {kMenuChoices[2].row, kMenuItemCol, kMenuChoices[2].item},
    {kMenuChoices[3].row, kMenuItemCol, kMenuChoices[3].item},
    {kMenuChoices[4].row, kMenuItemCol, kMenuChoices[4].item},
    {kMenuChoices[5].row, kMenuItemCol, kMenuChoices[5].item},
    {kMenuChoices[6].row, kMenuItemCol, kMenuChoices[6].item},
};
// Fields count from 1, unlike variables. The two hidden ones make the menu number 3, which is
// kMenuField; adding or removing a field before it changes that number.
constexpr Field kMenuFields[] = {
    Hidden(25, 79),                       // the first field
    Hidden(25, 79),                       // the pre-menu field
    Menu(6, kMenuItemCol, 0, kMenuItems),  // MENU_SELECTION, not shown itself
};

// ------------------------------------------------------------ wait screens
constexpr Element kLaunchWaitElements[] = {
    Paint(23, 1, 1, 80, 0xF0),
    Text(23, 20, "Processing Your Selection - Please Stand By", 0xF0),
};
// Like the other wait screen, it draws on row 23 alone, the row where the main menu has its F2
// hint.
constexpr Element kReportWaitElements[] = {
    Paint(23, 1, 1, 80, 0x70),
    Text(23, 25, "Report Selection Now Being Loaded", 0x70),
};

// ------------------------------------------------------------ manual window
constexpr Element kManualElements[] = {
    Fill(1, 1, 1, 1, 0xC9), Fill(1, 2, 1, 11, 0xCD), Fill(1, 13, 1, 1, 0xB5),
    Fill(1, 41, 1, 1, 0xC6), Fill(1, 42, 1, 10, 0xCD), Fill(1, 52, 1, 1, 0xBB),
    Text(1, 15, "Confirm Report Initiation", 0x1F),
    Fill(2, 1, 8, 1, 0xBA), Fill(2, 52, 8, 1, 0xBA),
    Fill(10, 1, 1, 1, 0xC8), Fill(10, 2, 1, 50, 0xCD), Fill(10, 52, 1, 1, 0xBC),
    Fill(2, 53, 9, 1, 0xB1, kShadow), Fill(11, 2, 1, 52, 0xB1, kShadow),
    Paint(1, 53, 1, 1, 0x00), Paint(11, 1, 1, 1, 0x00),
    Text(3, 7, "The report you have selected to print is:"),
    Text(6, 6, "Report direction currently set for:"),
    Text(7, 14, "F2 ", 0x1E),
    Text(7, 17, "toggles report direction", 0x1F),
};
// The order is that of kReportTitleVar and kDirectionVar. The label on row 6 ends in column 40, so
// the direction at 42 follows after one blank.
constexpr Var kManualVars[] = {
    {.row = 4, .col = 7, .width = 40, .attr = 0x1E},  // REPORT_TITLE
    {.row = 6, .col = 42, .width = 7, .attr = 0x1E},  // DIRECTION
};
constexpr Field kManualFields[] = {Pause(9, 4, "Press ESC to cancel - Any other key to proceed")};

}  // namespace

// A const object at namespace scope is private to its source file unless declared extern first.
// The declarations in the header give these specs external linkage, so each needs its extern line
// there.
const ScreenSpec kMissingFilesScreen{.attr = 0x07, .help = "MISSINGFILES",
                                     .elements = kMissingElements};
const ScreenSpec kOldVersionScreen{.attr = 0x07, .help = "OLDVERSION",
                                   .elements = kOldVersionElements};
// The size repeats that of the box in kFailElements; change both together.
const ScreenSpec kFailWindow{.rows = 8, .cols = 66, .row = kPlaced, .col = kPlaced, .attr = 0x4F,
                             .elements = kFailElements, .vars = kFailVars,
                             .fields = kFailFields};
const ScreenSpec kIntroScreen{.attr = 0x07, .help = "INTRO", .elements = kIntroElements};
const ScreenSpec kMainMenuScreen{.attr = 0x07, .help = "KOVAMENU", .elements = kMenuElements,
                                 .vars = kMenuVars, .fields = kMenuFields};
// Neither wait screen has fields, variables or a help topic, as they take no input.
const ScreenSpec kLaunchWaitScreen{.attr = 0x07, .elements = kLaunchWaitElements};
const ScreenSpec kReportWaitScreen{.attr = 0x07, .elements = kReportWaitElements};
// The frame is 10 x 52; the extra row and column hold the shadow. The two corners the shadow
// leaves free, at row 1 column 53 and row 11 column 1, are painted separately.
const ScreenSpec kManualWindow{.rows = 11, .cols = 53, .row = kPlaced, .col = kPlaced,
                               .attr = 0x1F, .help = "CONFIRM", .elements = kManualElements,
                               .vars = kManualVars, .fields = kManualFields};

}  // namespace kova::menu
