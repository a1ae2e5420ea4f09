// The programs refuse to start on settings they cannot honour: a KOVA.CFG
// they do not understand or that leaves a password open to others, and a
// first user that does not fit its record. Nothing is drawn, nothing is
// created, and the reason stays on the terminal after the program ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = KOVA_BIN_DIR;

struct Case {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  const char* cfg;  // nullptr: no KOVA.CFG
  fs::perms perms;
  std::vector<std::pair<std::string, std::string>> env;
  const char* says;
};

TEST(StartupRefusalE2E, EachProgramStopsAtStartNamingTheReason) {
  const Case cases[] = {
      {"menu, a name in small letters", "kovamenu", {}, "# ours\nkova_owner_password = ChangeMe\n",
       fs::perms(0600), {},
       "kovamenu: KOVA.CFG line 2 is not understood: the name must be written in capitals, as "
       "KOVA_OWNER_PASSWORD"},
      {"initializer, ':' for '='", "dataseed", {}, "KOVA_OWNER_PASSWORD: ChangeMe\n", fs::perms(0600),
       {}, "dataseed: KOVA.CFG line 1 is not understood"},
      {"initializer, an unknown name", "dataseed", {}, "KOVA_OWNER_PASWORD = ChangeMe\n",
       fs::perms(0600), {}, "KOVA_OWNER_PASWORD is not a setting of KOVA"},
      {"initializer, a password others can read", "dataseed", {}, "KOVA_OWNER_PASSWORD = ChangeMe\n",
       fs::perms(0644), {}, "run chmod 600 KOVA.CFG"},
      {"file tool, a password others can read", "kovafile", {"info", "CTL_KOVA.DAT"},
       "KOVA_OWNER_PASSWORD = ChangeMe\n", fs::perms(0640), {}, "kovafile: KOVA.CFG holds a password"},
      {"initializer, a last name too long", "dataseed", {}, nullptr, fs::perms(0600),
       {{"KOVA_FIRST_USER_LAST", "Vanderbilt-Smithson"}},
       "dataseed: KOVA_FIRST_USER_LAST is 19 characters long, but the first user's SEC:LAST_NAME "
       "holds at most 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession s;
    if (c.cfg != nullptr) {
      std::ofstream(fs::path(s.dir()) / "KOVA.CFG") << c.cfg;
      fs::permissions(fs::path(s.dir()) / "KOVA.CFG", c.perms);
    }
    auto env = c.env;
    env.push_back({"LC_ALL", "C.UTF-8"});
    std::string error;
    ASSERT_TRUE(s.Start({.program = kBin + "/" + c.program, .args = c.args, .env = env}, &error))
        << error;
    EXPECT_EQ(s.WaitForExit(), 2) << s.Capture();
    // Long messages wrap in the pane: compare without the line breaks.
    std::string shown = s.Capture();
    std::erase(shown, '\n');
    EXPECT_NE(shown.find(c.says), std::string::npos) << s.Capture();
    EXPECT_EQ(shown.find("ChangeMe"), std::string::npos) << "a value is never shown";
    for (const auto& e : fs::directory_iterator(s.dir()))
      EXPECT_NE(e.path().extension(), ".DAT") << e.path().filename();
  }
}

}  // namespace
}  // namespace kova::e2e
