// The codes and descriptions the sample church writes, as docs/values.md
// lists them for every module program ("Codes shared by the module programs"
// and "Codes of the ledger, attendance, visits and appointments").
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "suite/codes.h"

namespace kova::demo::codes {

// DES:REC_TYPE.
inline constexpr uint8_t kDateKinds = suite::kDatesType;
inline constexpr uint8_t kOrganizations = suite::kOrganizationsType;
inline constexpr uint8_t kSkills = suite::kSkillsType;
inline constexpr uint8_t kEvents = suite::kAttendanceType;

// The descriptions of each type, numbered from 1 in this order.
inline constexpr std::array<std::string_view, 6> kDateKindNames{
    "Birthday", "Anniversary", "Baptism", "Confirmation", "Joined the church", "Memorial"};
inline constexpr int kBirthday = 1, kAnniversary = 2, kBaptism = 3, kConfirmation = 4;

inline constexpr std::array<std::string_view, 10> kOrganizationNames{
    "Chancel Choir",    "Youth Fellowship", "Women's Circle", "Men's Fellowship",
    "Church Council",   "Sunday School Staff", "Hospitality Team", "Mission Committee",
    "Ushers",           "Bell Choir"};
inline constexpr int kChoir = 1, kYouth = 2, kWomensCircle = 3, kMensFellowship = 4;

inline constexpr std::array<std::string_view, 12> kSkillNames{
    "Piano and organ", "Singing",   "Carpentry",  "Cooking",   "Teaching", "Bookkeeping",
    "Nursing",         "Gardening", "Computers",  "Driving",   "Painting", "Plumbing"};

// Attendance events: their number fits ATO:DESC_NO (a BYTE).
struct Event {
  std::string_view name;
  int weekday;      // 0 Sunday .. 6 Saturday
  int week;         // 0 every week, else only the n-th such weekday of the month
};
inline constexpr std::array<Event, 6> kEventList{{
    {"Sunday School", 0, 0},
    {"Wednesday Bible Study", 3, 0},
    {"Youth Group", 3, 0},
    {"Choir Rehearsal", 4, 0},
    {"Men's Breakfast", 6, 1},
    {"Women's Circle", 2, 2},
}};
inline constexpr int kSundaySchool = 1, kBibleStudy = 2, kYouthGroup = 3, kChoirRehearsal = 4,
                     kMensBreakfast = 5, kWomensCircleMeeting = 6;

// Donation funds (FND:FUND_NO from 1).
inline constexpr std::array<std::string_view, 6> kFundNames{
    "General Fund", "Building Fund", "Missions", "Benevolence", "Youth Ministry", "Music Ministry"};
inline constexpr int kGeneralFund = 1, kBuildingFund = 2, kMissions = 3;

// TRN:TRANS_TYPE.
inline constexpr uint8_t kGift = suite::kGift;
inline constexpr uint8_t kCorrection = suite::kCorrection;
inline constexpr uint8_t kUnposted = suite::kGiftInBatch;

inline constexpr char kYes = 'Y';

}  // namespace kova::demo::codes
