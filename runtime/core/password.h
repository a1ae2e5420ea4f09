// The one-way digest of a user's password, as the security file keeps it.
//
// SEC:PASSWORD never holds the password itself: it holds
// DigestUserPassword(typed, installation secret), 8 characters from the
// upper-case alphabet 0-9 A-Z without I, L, O and U. The typed password is
// first cut to the 8 characters the password field takes, its letters a-z
// folded to upper case and its trailing blanks removed, so "brax", "BRAX" and
// "Brax  " give one digest (the password key still treats case as equal and
// still refuses a second user with the same password).
//
// The digest is scrypt (N = 2^13, r = 8, p = 1: 8 MiB, some tens of
// milliseconds) over the folded password, salted with the installation
// secret (the owner password setting serves), 40 bits of output in base 32.
// To find a user from a typed password: digest it, put the digest into
// SEC:PASSWORD and get by SEC:KEY2.
#pragma once

#include <string>
#include <string_view>

#include "runtime/core/status.h"

namespace kova {

inline constexpr size_t kUserPasswordWidth = 8;  // SEC:PASSWORD

// On success `*digest` holds the 8 characters. Fails (kIo) only when the KDF
// cannot run (no memory); `*digest` is then empty.
Status DigestUserPassword(std::string_view typed, std::string_view installation_secret,
                          std::string* digest);

// The typed password as the digest sees it: first 8 characters, a-z upper
// case, trailing blanks removed.
std::string FoldUserPassword(std::string_view typed);

}  // namespace kova
