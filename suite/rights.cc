/*
 * Copies a user's names, initials and flags out of the security record, so later questions about
 * rights do not depend on that buffer.
 */
#include "suite/rights.h"

#include "runtime/core/text.h"

namespace kova::suite {

const ModuleRight& RightOf(Module module) {
  for (const ModuleRight& r : kModuleRights)
    if (r.module == module) return r;
  return kModuleRights[0];  // every module is in the table
}

User User::FromRecord(const Record& sec) {
  User u;
  u.signed_in_ = true;
  u.last_name_ = Clip(sec.Text("SEC:LAST_NAME"));
  u.first_name_ = Clip(sec.Text("SEC:FIRST_NAME"));
  u.initials_ = Fit(sec.Text("SEC:USERINITS"), 3);
  for (size_t i = 0; i < kAccessFlags.size(); ++i) {
    const std::string f = sec.Text(kAccessFlags[i]);
    // An empty field becomes a blank, which Has refuses like "N".
    u.flags_[i] = f.empty() ? ' ' : f[0];
  }
  return u;
}

User User::Everyone() {
  User u;
  u.everyone_ = true;
  return u;
}

bool User::Has(std::string_view flag) const {
  if (everyone_) return true;
  for (size_t i = 0; i < kAccessFlags.size(); ++i)
    if (kAccessFlags[i] == flag) return flags_[i] == 'Y' || flags_[i] == 'y';
  // A flag name not in the table is refused, except for Everyone(), answered above.
  return false;
}

}  // namespace kova::suite
