// Signing in to a module program. Every module program calls SignIn after
// opening the control and security files and before its first screen:
//
//   suite::User user;
//   Status s = suite::SignIn(rt, ctl.record(), sec, suite::Module::kTailor,
//                            settings.OwnerPassword(), &user);
//   if (!s.ok()) return rt.Finish();   // the operator has been told why
//
// With CTL:SECURITY "Y" it asks for the password in a window of its own,
// finds the user through SEC:KEY2 by the password's digest (the security
// file never holds the password itself: runtime/core/password.h), and allows
// three tries; the user must have the module's access flag (rights.h). With
// security "N" nobody is asked and every right is granted.
#pragma once

#include <string_view>

#include "runtime/core/record.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/screen/screen.h"
#include "suite/rights.h"

namespace kova::suite {

// REQUIRES: `control` holds the control record; `sec` is open.
// Returns OK with `*user` set (User::Everyone() when security is off).
// kNoAccess when
// the program must end: three wrong passwords, Esc at the password, or a
// user without the module's right; the operator has then been shown why.
// A failed read of the security file is returned as it is (after a message).
Status SignIn(Runtime& rt, const Record& control, DataFile& sec, Module module,
              std::string_view owner_password, User* user);

// How many passwords the operator may type before the program ends.
inline constexpr int kSignInTries = 3;

// The user whose password has the digest of `typed`, into sec's buffer.
// OK, kNoRecord (no such user) or the file's error.
Status FindUser(DataFile& sec, std::string_view typed, std::string_view owner_password);

}  // namespace kova::suite
