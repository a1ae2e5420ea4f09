/*
 * Lays out the program's windows, entry forms and lists as constant tables, which tailor.cc runs.
 * The exported specs at the end join a window with its entries, columns or menu. Rows and columns
 * inside a window count from its own corner, so a window can be moved without touching its
 * contents. Labels are texts apart from the entries they belong to, so the two must be moved
 * together.
 */
#include "tailor/screens.h"

namespace kova::tailor {
namespace {

// The three window colours share the high digit 1, the background in a PC text attribute, so
// labels and key hints blend into the window.
constexpr uint8_t kFrame = 0x07, kBright = 0x0F, kWindow = 0x1F, kLabel = 0x1F, kKeys = 0x1E;

// ------------------------------------------------------------ main screen
constexpr Element kMainElements[] = {
    Paint(1, 1, 1, 14, kBright),
    Paint(1, 66, 1, 15, kBright),
    Box(2, 1, 23, 80, kDoubleTopSingleSide),
    Text(3, 3, "K O V A", kBright),
    Text(3, 25, "C U S T O M I Z E   S E T U P", kBright),
    Text(3, 68, "Version 3.2", kBright),
    Fill(4, 1, 1, 1, 0xC6), Fill(4, 2, 1, 78, 0xCD), Fill(4, 80, 1, 1, 0xB5),
    Text(23, 2, " Esc - Return to the Main Menu", 0x0E),
    Text(25, 3, "F1 - Help", kBright),
};
// The 50 cells take columns 16 to 65, between the painted parts at 1 to 14 and 66 to 80.
// Tailor::Run centres the church's name to the same 50, so the two numbers belong together.
constexpr Var kMainVars[] = {{.row = 1, .col = 16, .width = 50, .attr = 0x0E}};
// The order gives the choice: the first item is 1, kChurch, and the third is 3, kDescriptions. A
// new item needs its MainChoice value and a case in Tailor::Run.
constexpr MenuItem kMainItems[] = {
    {8, 29, "A) Church Information"},
    {10, 29, "B) Users and Rights"},
    {12, 29, "C) Descriptions"},
};
constexpr Field kMainFields[] = {Menu(8, 29, 0, kMainItems)};

// ------------------------------------------------------------ church information
constexpr Element kChurchElements[] = {
    Box(1, 1, 19, 78, kDoubleLine, kWindow),
    Text(1, 30, " Church Information ", kKeys),
    Text(2, 3, "Church name", kLabel),
    Text(3, 3, "Address", kLabel),
    Text(6, 3, "Pastor", kLabel),
    Text(8, 3, "Member codes", kLabel),
    Text(8, 17, "1", kLabel), Text(8, 31, "2", kLabel), Text(8, 45, "5", kLabel),
    Text(8, 59, "10", kLabel),
    Text(10, 3, "Attendance", kLabel),
    Text(12, 3, "Current year", kLabel), Text(12, 30, "Quarter", kLabel),
    Text(13, 3, "Cash year", kLabel), Text(13, 30, "Cash month", kLabel),
    Text(15, 3, "Print (Y/N)", kLabel), Text(15, 22, "Security (Y/N)", kLabel),
    Text(15, 44, "Network (Y/N)", kLabel),
    Text(17, 3, "Ctrl-S: save   Esc: leave   F1: help", kKeys),
};
// The entries are bound to fields of the control record. The member codes sit under their labels
// at columns 17, 31, 45 and 59, so a label moved alone would point at the wrong code. CTL:USERS
// has no entry, because Tailor::CountUsers writes it from the number of user records.
// Tailor::ChurchInformation adds a check of the security switch that these tables cannot express,
// since it depends on the security file.
constexpr Entry kChurchEntries[] = {
    {.kind = EntryKind::kText, .field = "CTL:NAME", .row = 2, .col = 17, .caption = "Church name",
     .required = true},
    {.kind = EntryKind::kText, .field = "CTL:ADDRESS1", .row = 3, .col = 17, .caption = "Address line 1"},
    {.kind = EntryKind::kText, .field = "CTL:ADDRESS2", .row = 4, .col = 17, .caption = "Address line 2"},
    {.kind = EntryKind::kText, .field = "CTL:ADDRESS3", .row = 5, .col = 17, .caption = "Address line 3"},
    {.kind = EntryKind::kText, .field = "CTL:PASTOR", .row = 6, .col = 17, .caption = "Pastor"},
    {.kind = EntryKind::kText, .field = "CTL:MEM1DESC", .row = 9, .col = 17, .caption = "Member code 1"},
    {.kind = EntryKind::kText, .field = "CTL:MEM2DESC", .row = 9, .col = 31, .caption = "Member code 2"},
    {.kind = EntryKind::kText, .field = "CTL:MEM5DESC", .row = 9, .col = 45, .caption = "Member code 5"},
    {.kind = EntryKind::kText, .field = "CTL:MEM10DESC", .row = 9, .col = 59, .caption = "Member code 10"},
    {.kind = EntryKind::kText, .field = "CTL:ATDESC1", .row = 10, .col = 17, .caption = "Attendance 1"},
    {.kind = EntryKind::kText, .field = "CTL:ATDESC2", .row = 10, .col = 34, .caption = "Attendance 2"},
    {.kind = EntryKind::kText, .field = "CTL:ATDESC3", .row = 10, .col = 51, .caption = "Attendance 3"},
    {.kind = EntryKind::kNumber, .field = "CTL:CURRENT_YEAR", .row = 12, .col = 17,
     .caption = "Current year", .min = 1900, .max = 2999},
    {.kind = EntryKind::kNumber, .field = "CTL:QUARTER_CD", .row = 12, .col = 42, .caption = "Quarter",
     .min = 1, .max = 4},
    {.kind = EntryKind::kNumber, .field = "CTL:CASH_YEAR", .row = 13, .col = 17, .caption = "Cash year",
     .min = 1900, .max = 2999},
    {.kind = EntryKind::kNumber, .field = "CTL:CASH_MONTH", .row = 13, .col = 42, .caption = "Cash month",
     .min = 1, .max = 12},
    {.kind = EntryKind::kSwitch, .field = "CTL:PRINTFLAG", .row = 15, .col = 16, .caption = "Print",
     .required = true},
    {.kind = EntryKind::kSwitch, .field = "CTL:SECURITY", .row = 15, .col = 38, .caption = "Security",
     .help = "SECURITY", .required = true},
    {.kind = EntryKind::kSwitch, .field = "CTL:NETWORK", .row = 15, .col = 59, .caption = "Network",
     .required = true},
};
// It covers rows 5 to 23 (5 + 19 - 1) and columns 2 to 79, which leaves the title, the church's
// name and the F1 line of the main screen in view.
constexpr ScreenSpec kChurchWindow{.rows = 19, .cols = 78, .row = 5, .col = 2, .attr = kWindow,
                                   .help = "CHURCHINFO", .elements = kChurchElements};

// ------------------------------------------------------------ users
constexpr Element kUserListElements[] = {
    Box(1, 1, 19, 78, kDoubleLine, kWindow),
    Text(1, 30, " Users and Rights ", kKeys),
    Text(2, 3, "Last name    First name  Init  Mb Dn At Vi Ca Se Rp Ml AP Sr", kLabel),
    Text(17, 3, "Enter: change  Ins: add  Del: delete  Esc: back  type: find", kKeys),
};
// The columns must line up with the heading text, which starts at column 3: "Last name" and four
// blanks take 13 cells, so the first name stands at 16. From 34 on the switches are 3 apart, two
// letters of heading and a blank. The list supplies the row, so no entry gives one.
constexpr Entry kUserColumns[] = {
    {.kind = EntryKind::kText, .field = "SEC:LAST_NAME", .col = 3},
    {.kind = EntryKind::kText, .field = "SEC:FIRST_NAME", .col = 16},
    {.kind = EntryKind::kText, .field = "SEC:USERINITS", .col = 28},
    {.kind = EntryKind::kSwitch, .field = "SEC:MEMBERSHIP", .col = 34},
    {.kind = EntryKind::kSwitch, .field = "SEC:DONATION", .col = 37},
    {.kind = EntryKind::kSwitch, .field = "SEC:ATTENDANCE", .col = 40},
    {.kind = EntryKind::kSwitch, .field = "SEC:VISITATION", .col = 43},
    {.kind = EntryKind::kSwitch, .field = "SEC:CASH_DISB", .col = 46},
    {.kind = EntryKind::kSwitch, .field = "SEC:SETUP", .col = 49},
    {.kind = EntryKind::kSwitch, .field = "SEC:REPORTS", .col = 52},
    {.kind = EntryKind::kSwitch, .field = "SEC:MAILING", .col = 55},
    {.kind = EntryKind::kSwitch, .field = "SEC:AP", .col = 58},
    {.kind = EntryKind::kSwitch, .field = "SEC:SERMON", .col = 61},
};
// SEC:KEY runs over last and first name, the two fields Tailor::CheckUser fills to look a name up
// by it.
constexpr BrowseOrder kUserOrders[] = {{.key = "SEC:KEY", .title = "by name"}};
constexpr ScreenSpec kUserListWindow{.rows = 19, .cols = 78, .row = 5, .col = 2, .attr = kWindow,
                                     .help = "USERS", .elements = kUserListElements};

// The rights stand in two groups whose switches are 20 columns right of their labels: 5 and 25, 32
// and 52.
constexpr Element kUserFormElements[] = {
    Box(1, 1, 19, 60, kDoubleLine, kWindow),
    Text(1, 26, " User ", kKeys),
    Text(3, 3, "Last name", kLabel), Text(4, 3, "First name", kLabel), Text(5, 3, "Initials", kLabel),
    Text(7, 3, "Rights (Y/N):", kLabel),
    Text(8, 5, "Membership", kLabel), Text(9, 5, "Donations", kLabel), Text(10, 5, "Attendance", kLabel),
    Text(11, 5, "Visitation", kLabel), Text(12, 5, "Cash disbursements", kLabel),
    Text(8, 32, "Customize Setup", kLabel), Text(9, 32, "Reports", kLabel),
    Text(10, 32, "Mailing", kLabel), Text(11, 32, "Accounts payable", kLabel),
    Text(12, 32, "Sermons", kLabel),
    Text(14, 3, "New password", kLabel), Text(15, 3, "Password again", kLabel),
    Text(16, 3, "(a new password replaces the old; blank keeps it)", kLabel),
    Text(17, 3, "Ctrl-S: save   Esc: leave   F1: help", kKeys),
};
// The two password entries have no field: what is typed stays in the form until Tailor::CheckUser
// compares both and stores a digest. It finds them by caption, so the captions are keys as well as
// texts. Their width of 8 is that of the sign-in window; a longer password could not be typed
// there.
constexpr Entry kUserEntries[] = {
    {.kind = EntryKind::kText, .field = "SEC:LAST_NAME", .row = 3, .col = 19, .caption = "Last name",
     .required = true},
    {.kind = EntryKind::kText, .field = "SEC:FIRST_NAME", .row = 4, .col = 19, .caption = "First name",
     .required = true},
    {.kind = EntryKind::kUpper, .field = "SEC:USERINITS", .row = 5, .col = 19, .caption = "Initials",
     .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:MEMBERSHIP", .row = 8, .col = 25, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:DONATION", .row = 9, .col = 25, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:ATTENDANCE", .row = 10, .col = 25, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:VISITATION", .row = 11, .col = 25, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:CASH_DISB", .row = 12, .col = 25, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:SETUP", .row = 8, .col = 52, .caption = "Customize Setup",
     .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:REPORTS", .row = 9, .col = 52, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:MAILING", .row = 10, .col = 52, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:AP", .row = 11, .col = 52, .required = true},
    {.kind = EntryKind::kSwitch, .field = "SEC:SERMON", .row = 12, .col = 52, .required = true},
    {.kind = EntryKind::kPassword, .row = 14, .col = 19, .caption = kNewPassword, .width = 8,
     .help = "PASSWORD"},
    {.kind = EntryKind::kPassword, .row = 15, .col = 19, .caption = kPasswordAgain, .width = 8,
     .help = "PASSWORD"},
};
// As high as the list's window but only columns 11 to 70, so the list's edges show on both sides.
constexpr ScreenSpec kUserFormWindow{.rows = 19, .cols = 60, .row = 5, .col = 11, .attr = kWindow,
                                     .help = "USERFORM", .elements = kUserFormElements};

// ------------------------------------------------------------ descriptions
constexpr Element kDescMenuElements[] = {
    Box(1, 1, 12, 40, kDoubleLine, kWindow),
    Text(1, 12, " Descriptions ", kKeys),
    Text(3, 4, "Which descriptions?", kLabel),
    Text(11, 4, "Esc: back   F1: help", kKeys),
};
// Item n belongs to type n: Tailor::Descriptions turns choice 2 into element 1 of
// kDescriptionTypes. A type added to that array needs an item here too.
constexpr MenuItem kDescMenuItems[] = {
    {5, 8, kDescriptionTypes[0].item}, {6, 8, kDescriptionTypes[1].item},
    {7, 8, kDescriptionTypes[2].item}, {8, 8, kDescriptionTypes[3].item},
};
constexpr Field kDescMenuFields[] = {Menu(5, 8, 0, kDescMenuItems)};

// There is no title here: it differs by type, and Tailor::DescriptionList writes it on the top
// border.
constexpr Element kDescListElements[] = {
    Box(1, 1, 19, 50, kDoubleLine, kWindow),
    Text(2, 3, "Number  Description", kLabel),
    Text(16, 3, "Enter: change  Ins: add  Del: delete", kKeys),
    Text(17, 3, "Esc: back  type a number: find", kKeys),
};
constexpr Entry kDescColumns[] = {
    {.kind = EntryKind::kNumber, .field = "DES:DESC_NO", .col = 3},
    {.kind = EntryKind::kText, .field = "DES:DESC", .col = 11},
};
// The record type leads this key, which lets Tailor::DescriptionList limit the list to one type
// and show it in number order.
constexpr BrowseOrder kDescOrders[] = {{.key = "DES:DESKEY1"}};
constexpr ScreenSpec kDescListWindow{.rows = 19, .cols = 50, .row = 5, .col = 16, .attr = kWindow,
                                     .help = "DESCRIPTIONS", .elements = kDescListElements};

constexpr Element kDescFormElements[] = {
    Box(1, 1, 8, 50, kDoubleLine, kWindow),
    Text(1, 18, " Description ", kKeys),
    Text(3, 3, "Number", kLabel),
    Text(4, 3, "Description", kLabel),
    Text(6, 3, "Ctrl-S: save   Esc: leave", kKeys),
};
// For types 1 to 3. The largest number has to agree with their max_number in kDescriptionTypes, by
// which Tailor::EditDescription decides whether to propose a number.
constexpr Entry kDescEntries[] = {
    {.kind = EntryKind::kNumber, .field = "DES:DESC_NO", .row = 3, .col = 16, .caption = "Number",
     .min = 1, .max = 32767},
    {.kind = EntryKind::kText, .field = "DES:DESC", .row = 4, .col = 16, .caption = "Description",
     .required = true},
};
// The same entries with the most a byte can hold, 255, for attendance events.
constexpr Entry kEventEntries[] = {
    {.kind = EntryKind::kNumber, .field = "DES:DESC_NO", .row = 3, .col = 16, .caption = "Number",
     .min = 1, .max = 255},
    {.kind = EntryKind::kText, .field = "DES:DESC", .row = 4, .col = 16, .caption = "Description",
     .required = true},
};
// Both description forms use this window. It lies over the list in the same columns, 16 to 65, at
// rows 10 to 17.
constexpr ScreenSpec kDescFormWindow{.rows = 8, .cols = 50, .row = 10, .col = 16, .attr = kWindow,
                                     .help = "DESCFORM", .elements = kDescFormElements};

}  // namespace

// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be local to this file.
const ScreenSpec kMainScreen{.attr = kFrame, .help = "TAILOR", .elements = kMainElements,
                             .vars = kMainVars, .fields = kMainFields};
const FormSpec kChurchForm{.screen = kChurchWindow, .entries = kChurchEntries};
// The 14 rows fill 3 to 16, between the heading on row 2 and the key line on row 17.
const BrowseSpec kUserList{.screen = kUserListWindow, .first_row = 3, .rows = 14,
                           .columns = kUserColumns, .orders = kUserOrders};
const FormSpec kUserForm{.screen = kUserFormWindow, .entries = kUserEntries};
const ScreenSpec kDescriptionMenu{.rows = 12, .cols = 40, .row = 8, .col = 21, .attr = kWindow,
                                  .help = "DESCRIPTIONS", .elements = kDescMenuElements,
                                  .fields = kDescMenuFields};
// One row fewer than the users' list: 3 to 15 for records, 16 and 17 for the keys and 18 for
// messages, with the border on 19.
const BrowseSpec kDescriptionList{.screen = kDescListWindow, .first_row = 3, .rows = 13,
                                  .columns = kDescColumns, .orders = kDescOrders,
                                  .message_row = 18,
                                  .empty_text = "No descriptions yet: Ins adds one"};
const FormSpec kDescriptionForm{.screen = kDescFormWindow, .entries = kDescEntries};
const FormSpec kEventForm{.screen = kDescFormWindow, .entries = kEventEntries};

}  // namespace kova::tailor
