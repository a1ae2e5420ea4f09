// The creation sequence of the initializer: every file of the chosen groups,
// in their fixed order, made anew and empty (CTL and SEC with their seed
// records) under temporary names, then all put in place together.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/core/clock.h"
#include "runtime/core/decl.h"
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

// A creation that could not be completed, as the operator is told of it.
struct CreationFailure {
  std::string file;     // the data file concerned ("MBR_KOVA.DAT"), never a temporary name
  Status reason;        // the whole reason, in the run time's words
  std::string advice;   // what to do now
  bool files_changed;   // false: every data file is as it was before the run
};

// What the sequence shows while it runs; the initializer screen implements it.
class CreationDisplay {
 public:
  virtual ~CreationDisplay() = default;
  virtual void SetProgressLine(std::string_view text) = 0;  // PROGRESS_LINE, centred in 60
  // Shows the failure whole and waits for one key ("Press any key").
  virtual void ShowFailure(const CreationFailure& failure) = 0;
};

// Called once every chosen file has been made and synced under its
// temporary name, before any old file is replaced (the old files are still
// held against other programs and unchanged). A failure ends the run with
// nothing replaced. For a copy of the old files before they go.
using BeforeReplacing = std::function<Status(const std::filesystem::path& dir,
                                             std::span<const FileDecl* const> files)>;

// Whether the first user's settings fit their fields (the password the 8
// characters the digest takes). Returns kBadValue naming the setting and its
// limit for the first that does not. Called before anything is created.
Status CheckFirstUser(const Settings& settings);

// The files of a group, in their fixed creation order.
std::span<const FileDecl* const> FilesOf(Group group);

// Runs the chosen groups in `dir` as one replacement, all or nothing:
//  1. takes the directory's replacement lock, and holds every existing file
//     of the groups against other programs (a file another program has open
//     fails the run: "NAME is in use by another program");
//  2. for each file, in order: shows its progress text, creates it under a
//     temporary name of this run, seeds CTL and SEC, syncs it;
//  3. calls `before_replacing` (when given);
//  4. puts every new file in place at once (runtime/files/replace.h): a run
//     cut short during the renames is finished by the next open.
// A failure at any step before 4 removes what the run made and leaves every
// old file as it was. On failure the display shows it (ShowFailure, one key
// awaited) and it is returned, its text naming the file; the codes are those
// of the file services (kNoAccess for a file in use, kNoSpace, kIo...).
Status RunCreation(std::span<const Group> groups, const std::filesystem::path& dir,
                   const Settings& settings, const DateTime& today, CreationDisplay& display,
                   const BeforeReplacing& before_replacing = {});

// One group alone: RunCreation({group}, ...).
Status RunGroup(Group group, const std::filesystem::path& dir, const Settings& settings,
                const DateTime& today, CreationDisplay& display);

}  // namespace kova::dataseed
