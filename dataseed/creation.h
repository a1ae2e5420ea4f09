// The creation sequence of the initializer: for each file of a group, in the
// group's fixed order, show its progress text, create it anew (replacing the
// old file atomically), seed CTL and SEC, close it.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/core/clock.h"
#include "runtime/core/settings.h"
#include "runtime/core/status.h"

namespace kova::dataseed {

enum class Group {
  kMembershipDonation,  // the 15 _KOVA files, CTL and SEC first
  kFundAccounting,      // the 6 _GL files
};

// The first user's settings (the security file's first record) and their
// defaults. A value wider than its field is refused at the start of the
// program (CheckFirstUser), never cut.
inline constexpr std::string_view kFirstUserLastSetting = "KOVA_FIRST_USER_LAST";
inline constexpr std::string_view kFirstUserFirstSetting = "KOVA_FIRST_USER_FIRST";
inline constexpr std::string_view kFirstUserInitialsSetting = "KOVA_FIRST_USER_INITIALS";
inline constexpr std::string_view kFirstUserPasswordSetting = "KOVA_FIRST_USER_PASSWORD";
inline constexpr std::string_view kFirstUserLastDefault = "ADMIN";       // SEC:LAST_NAME, 12
inline constexpr std::string_view kFirstUserFirstDefault = "SYSTEM";     // SEC:FIRST_NAME, 10
inline constexpr std::string_view kFirstUserInitialsDefault = "SYS";     // SEC:USERINITS, 3
inline constexpr std::string_view kFirstUserPasswordDefault = "BRAX";    // digested into SEC:PASSWORD

// What the sequence shows while it runs; the initializer screen implements it.
class CreationDisplay {
 public:
  virtual ~CreationDisplay() = default;
  virtual void SetProgressLine(std::string_view text) = 0;  // PROGRESS_LINE, centred in 60
  virtual void SetWarningLine(std::string_view text) = 0;   // WARNING_LINE, centred in 60
  virtual void WaitKey() = 0;                               // one key, after a failure
};

// Whether the first user's settings fit their fields (the password the 8
// characters the digest takes). Returns kBadValue naming the setting and its
// limit for the first that does not. Called before anything is created.
Status CheckFirstUser(const Settings& settings);

// Runs one group in `dir`. On the first file whose create, add or close fails
// it stops: the file and the run time's error text go on the warning line, one
// key is awaited, and that failure is returned. Files not reached are left as
// they were; the failing file itself is left as it was.
Status RunGroup(Group group, const std::filesystem::path& dir, const Settings& settings,
                const DateTime& today, CreationDisplay& display);

}  // namespace kova::dataseed
