// The suite installed as an office installs it: `cmake --install` into a
// staging directory (DESTDIR), then the installed programs run in tmux from
// a data directory elsewhere, finding their help and manual where they were
// installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/initializer_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// One staged installation serves three independent tests. The first compares the installed
// programs, manual pages and shared files with the build's own list and the source tree. The
// second collects setting names from the sources and looks for them in an installed page, and the
// third drives the installed programs through tmux. Expected values come from the build and source
// trees wherever possible, so a new program or setting is checked without editing the tests.
const fs::path kBuild = fs::path(KOVA_BIN_DIR).parent_path();
const fs::path kSource = KOVA_SOURCE_DIR;

using kova::testing::ReadFile;

// Single quotes keep blanks and dollar signs in a path literal for the shell. The path must hold
// no single quote itself, as that would end the quoting.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command line; its standard output in *out, its exit status returned.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // The output is read to its end before pclose waits for the shell. Closing earlier could cut off
  // a command that is still writing.
  int status = pclose(f);
  if (out != nullptr) *out = text;
  // A raw wait status is not the exit code: on Linux exit 2 arrives as 512 and is decoded to 2
  // here. Death by a signal gives -1, so it cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Empty lines are dropped, so "a\n\nb\n" gives just a and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class InstallTest : public ::testing::Test {
 protected:
  // One installation under /usr in a staging directory for the whole suite.
  static void SetUpTestSuite() {
    stage_dir_.emplace("install");
    stage_ = stage_dir_->path();
    std::string out;
    ASSERT_EQ(Shell("DESTDIR=" + Quote(stage_) + " cmake --install " + Quote(kBuild) + " --prefix /usr 2>&1", &out), 0)
        << out;
    // DESTDIR is put in front of the prefix, so what is meant for /usr/bin lands in
    // stage_/usr/bin.
    usr_ = stage_ / "usr";
  }
  static void TearDownTestSuite() { stage_dir_.reset(); }

  static std::vector<std::string> Programs() { return Lines(ReadFile(kBuild / "installed-programs.txt")); }

  // Static because gtest builds a new fixture object for each test. The optional lets the
  // directory be made at suite set-up and destroyed at tear-down, not during static initialisation
  // and exit.
  static inline std::optional<kova::testing::TempDir> stage_dir_;
  static inline fs::path stage_, usr_;
};

TEST_F(InstallTest, EveryProgramWithItsManualPageAndTheSharedFiles) {
  const std::vector<std::string> programs = Programs();
  // Without these known names, an empty list and an empty bin directory would compare equal and
  // the loop below would check nothing.
  for (const char* core : {"dataseed", "kovamenu", "kovafile"})
    EXPECT_NE(std::find(programs.begin(), programs.end(), core), programs.end()) << core;
  std::set<std::string> in_bin;
  for (const auto& e : fs::directory_iterator(usr_ / "bin")) in_bin.insert(e.path().filename().string());
  // Equality works both ways: a listed program that was not installed fails, and so does an
  // installed file that is not listed.
  EXPECT_EQ(in_bin, std::set<std::string>(programs.begin(), programs.end()));
  for (const std::string& p : programs) {
    SCOPED_TRACE(p);
    const fs::path page = usr_ / "share/man/man1" / (p + ".1.gz");
    ASSERT_TRUE(fs::exists(page)) << "no manual page for " << p << " (docs/man/" << p << ".1)";
    std::string text, warnings;
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is discarded. Reversed, both would be discarded and no warning would be seen.
    ASSERT_EQ(Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man -l " + Quote(page) + " 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(Shell("zcat " + Quote(page), &text), 0);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                                "EXIT STATUS", "SEE ALSO"})
      EXPECT_NE(text.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
    // This rejects an @ anywhere in the page source, so a page cannot use one even as ordinary
    // text.
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder left in the page";
  }
  EXPECT_EQ(ReadFile(usr_ / "share/kova/KOVA.HLP"), ReadFile(kSource / "docs/KOVA.HLP"));
  EXPECT_EQ(ReadFile(usr_ / "share/kova/KOVA.DOC"), ReadFile(kSource / "docs/KOVA.DOC"));
  EXPECT_TRUE(fs::exists(usr_ / "share/doc/kova/copyright"));
}

// Every KOVA_* setting the programs' code names is in the manual pages'
// ENVIRONMENT (they share docs/man/environment.man).
TEST_F(InstallTest, ManualPagesNameEverySettingOfTheCode) {
  // Only a complete quoted literal counts: "KOVA_VIEWER" matches, but the name in a comment or
  // inside a longer string does not.
  const std::regex setting("\"(KOVA_[A-Z0-9_]+)\"");
  std::set<std::string> names;
  // An explicit iterator is needed because a range-for gives no way to call
  // disable_recursion_pending.
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    // The first component of the relative path decides, so only top-level directories are skipped;
    // a tests directory deeper down is still scanned.
    const std::string top = fs::relative(it->path(), kSource).begin()->string();
    if (it->is_directory() && (top == "tests" || top == "bench" || top.starts_with("build") || top[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
    const std::string code = ReadFile(it->path());
    for (std::sregex_iterator m(code.begin(), code.end(), setting), end; m != end; ++m) names.insert((*m)[1]);
  }
  // Shows that the scan found something; with no names the loop below would pass without checking.
  EXPECT_TRUE(names.count("KOVA_OWNER_PASSWORD"));
  std::string page;
  ASSERT_EQ(Shell("zcat " + Quote(usr_ / "share/man/man1/kovamenu.1.gz"), &page), 0);
  const std::string environment = page.substr(page.find(".SH ENVIRONMENT"));
  for (const std::string& n : names)
    EXPECT_NE(environment.find(".B " + n + "\n"), std::string::npos)
        << n << " is a setting of the code but not in docs/man/environment.man";
}

// dataseed and kovamenu as installed, from a data directory that has no
// help file and no manual: F1 and the manual come from share/kova.
TEST_F(InstallTest, InstalledProgramsRunFromADataDirectoryElsewhere) {
  const kova::testing::TempDir tmp("installed-data");
  const fs::path& data = tmp.path();
  const char* path = getenv("PATH");
  // The installed bin directory leads PATH. Naming less as the viewer makes the q key further down
  // a known way out of the manual.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", (usr_ / "bin").string() + ":" + (path != nullptr ? path : "")}, {"KOVA_VIEWER", "less"}};
  {
    e2e::TmuxSession s;
    std::string error;
    ASSERT_TRUE(s.Start({.program = (usr_ / "bin/dataseed").string(), .cwd = data.string(), .env = env}, &error))
        << error;
    ASSERT_TRUE(e2e::AnswerInitializer(s, true, true));
    ASSERT_EQ(s.WaitForExit(30000), 0) << s.Capture();
  }
  EXPECT_EQ(fs::file_size(data / "CTL_KOVA.DAT"), 1198u);
  {
    e2e::TmuxSession s;
    std::string error;
    ASSERT_TRUE(s.Start({.program = (usr_ / "bin/kovamenu").string(), .cwd = data.string(), .env = env}, &error))
        << error;
    ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();
    ASSERT_TRUE(s.SendKey("F1"));
    ASSERT_TRUE(s.WaitForText("Help: KOVAMENU")) << s.Capture();
    EXPECT_TRUE(s.WaitForText("THE MAIN MENU"));
    ASSERT_TRUE(s.SendKey("Escape"));
    // The help must be gone before F2 is sent, or the key could reach the help window and not the
    // menu.
    ASSERT_TRUE(s.WaitForTextGone("THE MAIN MENU")) << s.Capture();
    ASSERT_TRUE(s.SendKey("F2"));
    ASSERT_TRUE(s.WaitForText("Confirm Report Initiation")) << s.Capture();
    ASSERT_TRUE(s.SendKey("Enter"));
    ASSERT_TRUE(s.WaitForText("User's Reference Manual")) << s.Capture();
    EXPECT_TRUE(s.WaitForText("CONTENTS")) << s.Capture();
    ASSERT_TRUE(s.SendKey("q"));
    ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();
    ASSERT_TRUE(s.SendKey("Escape"));
    EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  }
  // With no copies here, the help and manual shown above cannot have come from the data directory.
  EXPECT_FALSE(fs::exists(data / "KOVA.HLP"));
  EXPECT_FALSE(fs::exists(data / "KOVA.DOC"));
}

}  // namespace
}  // namespace kova
