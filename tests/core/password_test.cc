/*
 * Checks the digest made from a user's typed password and an installation secret. The typed text
 * is first folded: letters a-z to capitals, trailing blanks dropped, at most 8 characters kept.
 * The tests go through Digest, which reports a failed status and hands back the text, so two
 * inputs can be compared by their digests alone.
 */
#include "runtime/core/password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kova {
namespace {

std::string Digest(std::string_view typed, std::string_view secret = "QUINTAR") {
  std::string d;
  Status s = DigestUserPassword(typed, secret, &d);
  EXPECT_TRUE(s.ok()) << s.text();
  return d;
}

TEST(UserPassword, DigestIgnoresCaseAndTrailingBlanks) {
  const std::string brax = Digest("BRAX");
  for (std::string_view same : {"brax", "Brax", "BRAX    ", "bRaX "})
    EXPECT_EQ(Digest(same), brax) << same;
  EXPECT_EQ(Digest("BRAX"), brax) << "deterministic";
  // Only the 8 characters that the password field takes count.
  EXPECT_EQ(Digest("abcdefghXYZ"), Digest("ABCDEFGH"));
  // Leading and inner blanks count, unlike trailing ones.
  for (std::string_view other : {" BRAX", "BRAX1", "BRA", "", "BR AX"})
    EXPECT_NE(Digest(other), brax) << other;
}

TEST(UserPassword, DigestDependsOnTheInstallationSecret) {
  EXPECT_NE(Digest("BRAX", "QUINTAR"), Digest("BRAX", "quintar"));
  EXPECT_NE(Digest("BRAX", "QUINTAR"), Digest("BRAX", ""));
}

TEST(UserPassword, DigestIsEightCharactersOfACaseFreeAlphabet) {
  std::set<std::string> seen;
  for (std::string_view p : {"BRAX", "A", "", "12345678", "ZZZZZZZZ", "pass word", "\x82\xe9"}) {
    const std::string d = Digest(p);
    ASSERT_EQ(d.size(), 8u) << p;
    // The 32 characters leave out I, L, O and U.
    EXPECT_EQ(d.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << d;
    seen.insert(d);
  }
  EXPECT_EQ(seen.size(), 7u) << "different passwords give different digests";
}

TEST(UserPassword, FoldKeepsOnlyWhatTheFieldHeld) {
  EXPECT_EQ(FoldUserPassword("brax  "), "BRAX");
  EXPECT_EQ(FoldUserPassword("  brax"), "  BRAX");
  EXPECT_EQ(FoldUserPassword("longpassword"), "LONGPASS");
  // Byte 0x82 lies outside ASCII and must pass through unchanged.
  EXPECT_EQ(FoldUserPassword("\x82"), "\x82") << "only a-z are folded";
}

}  // namespace
}  // namespace kova
