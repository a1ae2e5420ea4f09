#include "runtime/core/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace kova {
namespace {

Settings::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, EnvironmentThenFileThenDefault) {
  Settings s = Settings::FromText("KOVA_OWNER_PASSWORD = fromfile\nKOVA_VIEWER=more\n",
                                  Env({{"KOVA_OWNER_PASSWORD", "fromenv"}}));
  EXPECT_EQ(s.OwnerPassword(), "fromenv");
  EXPECT_EQ(s.Get("KOVA_VIEWER", "less"), "more");
  EXPECT_EQ(s.Get("KOVA_PRINT_COMMAND", "lp"), "lp");

  Settings none = Settings::FromText("", Env({}));
  EXPECT_EQ(none.OwnerPassword(), "QUINTAR");
}

TEST(Settings, ParsesLinesAndCountsBadOnes) {
  struct {
    const char* text;
    const char* name;
    const char* value;  // nullptr: not set
    int bad;
  } cases[] = {
      {"A = 1", "A", "1", 0},
      {"  A=  spaced value  \r\n", "A", "spaced value", 0},
      {"A = \"  kept  \"", "A", "  kept  ", 0},
      {"# A = 1\n\n", "A", nullptr, 0},
      {"A = 1\nA = 2", "A", "2", 0},
      {"A = x = y", "A", "x = y", 0},
      {"no equals sign", "A", nullptr, 1},
      {"lower = 1", "lower", nullptr, 1},
      {"= 1", "A", nullptr, 1},
      {"A =", "A", "", 0},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> out;
    EXPECT_EQ(Settings::Parse(c.text, out), c.bad) << c.text;
    auto it = out.find(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(it, out.end()) << c.text;
    } else {
      ASSERT_NE(it, out.end()) << c.text;
      EXPECT_EQ(it->second, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace kova
