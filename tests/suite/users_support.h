// Users put straight into a security file, as the tests of signing in and of
// Customize Setup's user list need them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/core/password.h"
#include "runtime/files/recfile.h"
#include "suite/rights.h"

namespace kova::suite::testing {

struct TestUser {
  const char* last;
  const char* first;
  const char* initials;
  const char* password;
  const char* rights;  // every access flag, "Y" or "N"
  bool setup;          // SEC:SETUP, set after the flags
};

// Adds `u` to the open security file `sec`, its password kept as the digest
// under `owner_password`.
inline void AddTestUser(DataFile& sec, const TestUser& u, std::string_view owner_password) {
  std::string digest;
  ASSERT_TRUE(DigestUserPassword(u.password, owner_password, &digest).ok());
  sec.ClearBuffer();
  Record& r = sec.record();
  ASSERT_TRUE(r.SetText("SEC:LAST_NAME", u.last).ok());
  ASSERT_TRUE(r.SetText("SEC:FIRST_NAME", u.first).ok());
  ASSERT_TRUE(r.SetText("SEC:USERINITS", u.initials).ok());
  ASSERT_TRUE(r.SetText("SEC:PASSWORD", digest).ok());
  for (std::string_view flag : kAccessFlags) ASSERT_TRUE(r.SetText(flag, u.rights).ok());
  ASSERT_TRUE(r.SetText("SEC:SETUP", u.setup ? "Y" : "N").ok());
  ASSERT_TRUE(sec.Add().ok());
}

}  // namespace kova::suite::testing
