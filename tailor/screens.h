// The screens of Customize Setup, as constant data: the program's own main
// screen with its menu, the church information form, the users' list and
// form, and the descriptions' list and form.
#pragma once

#include <array>
#include <string_view>

#include "runtime/screen/browse.h"
#include "runtime/screen/form.h"
#include "runtime/screen/screen.h"
#include "suite/codes.h"

namespace kova::tailor {

// The record types of the description file as the suite uses them
// (docs/values.md), with the largest number each allows.
struct DescriptionType {
  int rec_type;
  std::string_view item;   // the menu's text
  std::string_view title;  // the list's title
  int max_number;
};
inline constexpr std::array<DescriptionType, 4> kDescriptionTypes{{
    {suite::kDatesType, "1) Special dates", " Special dates (type 1) ", 32767},
    {suite::kOrganizationsType, "2) Organizations", " Organizations (type 2) ", 32767},
    {suite::kSkillsType, "3) Skills", " Skills (type 3) ", 32767},
    {suite::kAttendanceType, "4) Attendance events", " Attendance events (type 4) ", 255},  // ATO:DESC_NO is a BYTE
}};

// The main screen: its variable 0 is the church's name on the top line.
extern const ScreenSpec kMainScreen;
inline constexpr int kChurchLineVar = 0;
// Its menu field's choices, in order.
enum MainChoice { kChurch = 1, kUsers = 2, kDescriptions = 3 };

extern const FormSpec kChurchForm;
// The entry of the security switch in kChurchForm.
inline constexpr std::string_view kSecurityField = "CTL:SECURITY";

extern const BrowseSpec kUserList;
extern const FormSpec kUserForm;
// The unbound entries of kUserForm: the new password, typed twice.
inline constexpr std::string_view kNewPassword = "New password";
inline constexpr std::string_view kPasswordAgain = "Password again";

extern const ScreenSpec kDescriptionMenu;
extern const BrowseSpec kDescriptionList;
// One form per number range: types 1 to 3, and attendance events.
extern const FormSpec kDescriptionForm;
extern const FormSpec kEventForm;

}  // namespace kova::tailor
