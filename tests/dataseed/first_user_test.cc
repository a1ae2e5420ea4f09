// The first user's settings are refused, before anything is created, when
// they do not fit their fields.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dataseed/creation.h"

namespace kova::dataseed {
namespace {

// Runs CheckFirstUser on settings that hold one named value, at the field's limit and one
// character past it, and compares the refusal's code and whole text. With builds these settings
// from a lookup that answers for a single name and reports every other one as absent. The lookup
// keeps its own copies of both strings, so it does not depend on the arguments of With.
Settings With(std::string name, std::string value) {
  return Settings::FromText("", [name, value](std::string_view n) -> std::optional<std::string> {
    if (n == name) return value;
    return std::nullopt;
  });
}

TEST(FirstUserTest, ASettingWiderThanItsFieldIsRefusedWithItsLimit) {
  EXPECT_TRUE(CheckFirstUser(With("", "")).ok()) << "the defaults fit";
  struct {
    std::string_view setting;
    size_t limit;
    const char* field;
  } cases[] = {
      {kFirstUserLastSetting, 12, "SEC:LAST_NAME"},
      {kFirstUserFirstSetting, 10, "SEC:FIRST_NAME"},
      {kFirstUserInitialsSetting, 3, "SEC:USERINITS"},
      {kFirstUserPasswordSetting, 8, "password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_TRUE(CheckFirstUser(With(std::string(c.setting), std::string(c.limit, 'x'))).ok());
    // With the limit of 3, "xxx" passes above and "xxxx" must fail here with a text naming both 4
    // and 3.
    Status s = CheckFirstUser(With(std::string(c.setting), std::string(c.limit + 1, 'x')));
    EXPECT_EQ(s.code(), kBadValue);
    EXPECT_EQ(s.text(), std::string(c.setting) + " is " + std::to_string(c.limit + 1) +
                            " characters long, but the first user's " + c.field +
                            " holds at most " + std::to_string(c.limit) +
                            ": shorten it. Nothing was created.");
  }
}

}  // namespace
}  // namespace kova::dataseed
