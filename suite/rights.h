// Users and their rights: which access flag of the security file each
// module program of the suite needs, and the user a program runs for.
//
// The security file SEC holds one record per user with ten access flags,
// each "Y" or "N". A module program runs only for a user whose flag for it
// is "Y" (sign-in: signin.h); with security off (CTL:SECURITY "N") it runs
// for nobody in particular and every right is granted.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/core/record.h"

namespace kova::suite {

// The module programs the main menu starts.
enum class Module { kRoster, kGifts, kLedger, kPresent, kCalls, kTailor, kListings };

struct ModuleRight {
  Module module;
  std::string_view program;  // the name the menu starts it by: "TAILOR.EXE"
  std::string_view title;    // as the menu and the manual name it
  std::string_view flag;     // the access flag it needs: "SEC:SETUP"
};

// One row a module. The flags SEC:AP (the ledger's payables), SEC:MAILING and
// SEC:SERMON belong to parts of the modules that check them themselves.
inline constexpr std::array<ModuleRight, 7> kModuleRights{{
    {Module::kRoster, "ROSTER.EXE", "Membership", "SEC:MEMBERSHIP"},
    {Module::kGifts, "GIFTS.EXE", "Donations", "SEC:DONATION"},
    {Module::kLedger, "LEDGER.EXE", "Fund Accounting", "SEC:CASH_DISB"},
    {Module::kPresent, "PRESENT.EXE", "Attendance", "SEC:ATTENDANCE"},
    {Module::kCalls, "CALLS.EXE", "Visitation", "SEC:VISITATION"},
    {Module::kTailor, "TAILOR.EXE", "Customize Setup", "SEC:SETUP"},
    {Module::kListings, "LISTINGS.EXE", "Reports", "SEC:REPORTS"},
}};

const ModuleRight& RightOf(Module module);

// The ten access flags of SEC, in the record's order.
inline constexpr std::array<std::string_view, 10> kAccessFlags{
    "SEC:MEMBERSHIP", "SEC:DONATION", "SEC:ATTENDANCE", "SEC:VISITATION", "SEC:CASH_DISB",
    "SEC:SETUP",      "SEC:REPORTS",  "SEC:MAILING",    "SEC:AP",         "SEC:SERMON"};

// The user a module program runs for.
class User {
 public:
  // Nobody: no right at all (what a sign-in that failed leaves).
  User() = default;
  // Security is off: nobody signs in and every right is granted; the
  // initials are blank.
  static User Everyone();
  // The user of a security record (a SEC record buffer).
  static User FromRecord(const Record& sec);

  bool signed_in() const { return signed_in_; }
  // "Y" in `flag` ("SEC:SETUP"); always true for Everyone().
  bool Has(std::string_view flag) const;
  // SEC:USERINITS, three characters, blank padded: what the transaction
  // files keep in their user fields (TRN:USERID).
  const std::string& initials() const { return initials_; }
  const std::string& last_name() const { return last_name_; }
  const std::string& first_name() const { return first_name_; }

 private:
  bool signed_in_ = false;
  bool everyone_ = false;
  std::string last_name_, first_name_;
  std::string initials_ = "   ";
  std::array<char, 10> flags_{};
};

}  // namespace kova::suite
