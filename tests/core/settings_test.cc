/*
 * Checks Settings at three levels: FromText and Parse on strings, Load on a KOVA.CFG written into
 * a temporary directory, and ForProgram in a child process whose exit code and stderr are matched.
 * Where Settings are built from text, a lookup over a map stands in for the real environment. The
 * last test walks the source tree and passes each quoted KOVA_ name it finds through Parse, so a
 * name that the code reads but Parse refuses makes the test fail.
 */
#include "runtime/core/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The lambda holds its own copy of the map, so the lookup stays usable after the argument is gone.
// A name that is absent gives nullopt, which keeps "not set" apart from "set to an empty string".
Settings::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A directory of its own whose KOVA.CFG a test writes.
struct CfgDir {
  void Write(const std::string& text, fs::perms perms) const {
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement. The mode is set afterwards because the umask shapes a new file's mode and an
    // existing file keeps its old one.
    std::ofstream(path / "KOVA.CFG") << text;
    fs::permissions(path / "KOVA.CFG", perms);
  }
  // Must stay above path: members are initialised in the order they are declared, and path is
  // taken from tmp.
  const kova::testing::TempDir tmp{"settings"};
  const fs::path path = tmp.path();
};

TEST(Settings, EnvironmentThenFileThenDefault) {
  Settings s = Settings::FromText("KOVA_OWNER_PASSWORD = fromfile\nKOVA_VIEWER=more\n",
                                  Env({{"KOVA_OWNER_PASSWORD", "fromenv"}}));
  // Both sources set the password, so this shows that the environment wins. KOVA_VIEWER is only in
  // the text, and KOVA_PRINT_COMMAND is in neither, so Get returns the caller's default.
  EXPECT_EQ(s.OwnerPassword(), "fromenv");
  EXPECT_EQ(s.Get("KOVA_VIEWER", "less"), "more");
  EXPECT_EQ(s.Get("KOVA_PRINT_COMMAND", "lp"), "lp");

  Settings none = Settings::FromText("", Env({}));
  EXPECT_EQ(none.OwnerPassword(), "QUINTAR");
}

TEST(Settings, LinesAreReadOrRefusedWithTheLineAndTheReason) {
  struct {
    const char* text;
    const char* value;  // of KOVA_VIEWER; nullptr: refused
    const char* why;    // part of the refusal
  } cases[] = {
      {"KOVA_VIEWER = 1", "1", nullptr},
      {"  KOVA_VIEWER=  spaced value  \r\n", "spaced value", nullptr},
      {"KOVA_VIEWER = \"  kept  \"", "  kept  ", nullptr},
      {"# KOVA_VIEWER = 1\n\nKOVA_VIEWER = 2", "2", nullptr},
      {"KOVA_VIEWER = 1\nKOVA_VIEWER = 2", "2", nullptr},
      {"KOVA_VIEWER = x = y", "x = y", nullptr},
      {"KOVA_VIEWER =", "", nullptr},
      {"# settings\nkova_viewer = more", nullptr, "line 2 is not understood: the name must be "
                                                   "written in capitals, as KOVA_VIEWER"},
      {"KOVA_OWNER_PASSWORD: secret", nullptr, "line 1 is not understood: it is not of the form NAME = value"},
      {"KOVA_VIEWR = more", nullptr, "line 1 is not understood: KOVA_VIEWR is not a setting of KOVA"},
      {"= 1", nullptr, "line 1 is not understood: it has no name"},
      {"KOVA OWNER PASSWORD = x", nullptr, "line 1 is not understood: it is not of the form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so a value stored by an earlier row cannot satisfy a later one.
    Settings::Values out;
    Status s = Settings::Parse(c.text, "KOVA.CFG", &out);
    if (c.value != nullptr) {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(out["KOVA_VIEWER"], c.value);
    } else {
      EXPECT_EQ(s.code(), kBadValue);
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test: the refusal opens with the file name given to Parse.
      EXPECT_EQ(s.text().rfind("KOVA.CFG ", 0), 0u) << s.text();
      EXPECT_NE(s.text().find(c.why), std::string::npos) << s.text();
      // Only the row with the colon contains this word. That line may hold a real password, so its
      // refusal must describe the form without echoing the text.
      EXPECT_EQ(s.text().find("secret"), std::string::npos) << "a value is never quoted back";
    }
  }
}

TEST(Settings, LoadRefusesAFileItCannotUse) {
  CfgDir dir;
  Settings s;
  ASSERT_TRUE(Settings::Load(dir.path, &s).ok()) << "no KOVA.CFG is fine";
  EXPECT_EQ(s.OwnerPassword(), "QUINTAR");

  dir.Write("KOVA_VIEWER = more\n", fs::perms(0644));
  // The same 0644 mode is refused further down, once the file sets a password.
  ASSERT_TRUE(Settings::Load(dir.path, &s).ok()) << "nothing secret: others may read it";
  EXPECT_EQ(s.Get("KOVA_VIEWER", ""), "more");

  const std::string cfg = (dir.path / "KOVA.CFG").string();
  struct {
    const char* name;
    std::string text;
    fs::perms perms;
    int code;
    std::string says;
  } cases[] = {
      {"bad line", "KOVA_VIEWER = more\nkova_owner_password = x\n", fs::perms(0600), kBadValue,
       cfg + " line 2 is not understood"},
      {"password readable by others", "KOVA_OWNER_PASSWORD = x\n", fs::perms(0644), kNoAccess,
       "other users can read or change it: run chmod 600 " + cfg},
      {"password writable by the group", "KOVA_FIRST_USER_PASSWORD = x\n", fs::perms(0620),
       kNoAccess, "run chmod 600 " + cfg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.text, c.perms);
    // The refused Load must leave this object untouched. The "bad line" row has a good KOVA_VIEWER
    // = more before its bad line, so a Load that stored values while parsing would show "more"
    // here instead of "kept".
    Settings before = Settings::FromText("KOVA_VIEWER = kept", Env({}));
    Status st = Settings::Load(dir.path, &before);
    EXPECT_EQ(st.code(), c.code) << st.text();
    EXPECT_NE(st.text().find(c.says), std::string::npos) << st.text();
    EXPECT_EQ(before.Get("KOVA_VIEWER", ""), "kept");
  }
  // The same password line that 0644 made unacceptable loads under 0600, so the mode alone caused
  // the refusal.
  dir.Write("KOVA_OWNER_PASSWORD = x\n", fs::perms(0600));
  ASSERT_TRUE(Settings::Load(dir.path, &s).ok());

  // Not a plain file: a directory, and a FIFO that must not hang the start.
  fs::remove(dir.path / "KOVA.CFG");
  fs::create_directory(dir.path / "KOVA.CFG");
  EXPECT_EQ(Settings::Load(dir.path, &s).code(), kNoAccess);
  fs::remove(dir.path / "KOVA.CFG");
  // Nothing opens the other end, so an ordinary blocking open for reading would wait here forever.
  ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);
  Status st = Settings::Load(dir.path, &s);
  EXPECT_EQ(st.code(), kNoAccess);
  EXPECT_NE(st.text().find("is not a plain file"), std::string::npos) << st.text();
}

TEST(Settings, ForProgramStopsTheProgramOrKeepsItsMemoryPrivate) {
  CfgDir dir;
  dir.Write("KOVA_VIEWER = more\nKOVA_OWNER_PASSWORD: x\n", fs::perms(0600));
  // The statement runs in a child process and has no exit call of its own: if ForProgram returned,
  // the check would fail. The pattern ties the start of stderr to the program name passed in.
  EXPECT_EXIT(Settings::ForProgram("roster", dir.path), ::testing::ExitedWithCode(2),
              "^roster: .*KOVA.CFG line 2 is not understood");

  dir.Write("KOVA_OWNER_PASSWORD = x\n", fs::perms(0600));
  // The core limit and the dumpable flag belong to the whole process, so they are read inside the
  // child and the test runner keeps its own. The pattern is anchored at both ends, so any extra
  // output on stderr fails it too.
  EXPECT_EXIT(
      {
        Settings s = Settings::ForProgram("roster", dir.path);
        struct rlimit core {};
        getrlimit(RLIMIT_CORE, &core);
        std::fprintf(stderr, "password=%s dumpable=%d core=%lu\n", s.OwnerPassword().c_str(),
                     prctl(PR_GET_DUMPABLE), static_cast<unsigned long>(core.rlim_cur));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^password=x dumpable=0 core=0\n$");
}

// Every KOVA_ name the programs' code reads can be put in KOVA.CFG: a
// setting left out of kKnownSettings would stop every program whose KOVA.CFG
// names it.
TEST(Settings, EverySettingTheCodeReadsIsKnown) {
  const std::regex quoted("\"(KOVA_[A-Z0-9_]+)\"");
  int seen = 0;
  for (auto it = fs::recursive_directory_iterator(KOVA_SOURCE_DIR); it != fs::recursive_directory_iterator();
       ++it) {
    // The first component of the path relative to the source root, so a folder called "tests" is
    // skipped only at the top level and not deeper down.
    const std::string top = fs::relative(it->path(), KOVA_SOURCE_DIR).begin()->string();
    if (it->is_directory() && (top == "tests" || top == "bench" || top.starts_with("build") || top[0] == '.')) {
      // Stops the next ++it from descending, so nothing below a skipped folder is visited.
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator m(code.begin(), code.end(), quoted), end; m != end; ++m) {
      const std::string name = (*m)[1];
      if (name == "KOVA_SCREEN_HELD") continue;  // not a setting: set by the launcher
      ++seen;
      Settings::Values out;
      EXPECT_TRUE(Settings::Parse(name + " = x", "KOVA.CFG", &out).ok())
          << name << " (" << it->path().filename().string() << ") is not in kKnownSettings";
    }
  }
  // Guards against an empty scan: with no names found, the loop would pass without checking
  // anything. Occurrences are counted, not distinct names.
  EXPECT_GT(seen, 5);
}

}  // namespace
}  // namespace kova
