// build/bin/kovamenu in tmux at 80x25, used as an operator would: on an
// empty directory, on control files of the wrong size, and on data that
// build/bin/dataseed made when answered like a person.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "tests/e2e/initializer_support.h"
#include "tests/e2e/main_menu_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kMenu = std::string(KOVA_BIN_DIR) + "/kovamenu";
const std::string kDataseed = std::string(KOVA_BIN_DIR) + "/dataseed";
const fs::path kDocs = fs::path(KOVA_SOURCE_DIR) / "docs";

using kova::testing::ReadFile;

void WriteScript(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms(0755));
}

// Every row but the first (whose clock moves).
std::string BelowClock(const TmuxSession& s) {
  std::string c = s.Capture();
  return c.substr(c.find('\n') + 1);
}

// A data directory and a bin directory (put first on PATH) of one test.
class MenuE2E : public ::testing::Test {
 protected:
  // One data set made by dataseed for the whole suite; each test copies it.
  static void SetUpTestSuite() {
    seed_dir_.emplace("menu-seed");
    seed_ = seed_dir_->path();
    TmuxSession s;
    std::string error;
    ASSERT_TRUE(s.Start({.program = kDataseed, .cwd = seed_.string()}, &error)) << error;
    ASSERT_TRUE(AnswerInitializer(s, true, true));
    ASSERT_EQ(s.WaitForExit(30000), 0) << s.Capture();
    ASSERT_EQ(fs::file_size(seed_ / "CTL_KOVA.DAT"), 1198u);
  }
  static void TearDownTestSuite() { seed_dir_.reset(); }

  void SetUp() override {
    data_ = root_ / "data";
    bin_ = root_ / "bin";
    fs::create_directories(data_);
    fs::create_directories(bin_);
  }
  void Seed() {
    for (const auto& e : fs::directory_iterator(seed_)) fs::copy(e.path(), data_ / e.path().filename());
    fs::copy(kDocs / "KOVA.DOC", data_ / "KOVA.DOC");
  }

  void Start(TmuxSession& s, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"LC_ALL", "C.UTF-8"});
    const char* path = getenv("PATH");
    env.push_back({"PATH", bin_.string() + ":" + (path != nullptr ? path : "")});
    std::string error;
    ASSERT_TRUE(s.Start({.program = kMenu, .cwd = data_.string(), .env = env}, &error)) << error;
  }
  void StartOnMenu(TmuxSession& s, std::vector<std::pair<std::string, std::string>> env = {}) {
    Start(s, std::move(env));
    ASSERT_TRUE(WaitForMainMenu(s)) << s.Capture();
  }
  // Waits until every row but the clock's shows `want` again.
  bool WaitForBelowClock(const TmuxSession& s, const std::string& want) {
    return s.WaitForLines([&](const std::vector<std::string>&) { return BelowClock(s) == want; });
  }
  void ExpectEndsRestored(TmuxSession& s, int code) {
    EXPECT_EQ(s.WaitForExit(), code) << s.Capture();
    std::string why;
    EXPECT_TRUE(s.TerminalRestored(&why)) << why << s.SttyAfterExit();
  }

  static inline std::optional<kova::testing::TempDir> seed_dir_;
  static inline fs::path seed_;
  const kova::testing::TempDir tmp_{"menu-e2e"};
  const fs::path root_ = tmp_.path();
  fs::path data_, bin_;
};

TEST_F(MenuE2E, EmptyDirectoryShowsTheMissingFilesScreen) {
  TmuxSession s;
  Start(s);
  ASSERT_TRUE(s.WaitForText("One or more files required to run KOVA have not been created.")) << s.Capture();
  const auto lines = s.CaptureLines();
  EXPECT_NE(lines[23].find("PRESS ANY KEY TO QUIT"), std::string::npos);
  EXPECT_EQ(lines[0].find('/'), std::string::npos);  // no clock
  ASSERT_TRUE(s.SendKey("x"));
  ExpectEndsRestored(s, 1);
}

TEST_F(MenuE2E, ControlFileOfAnotherSizeShowsTheOldVersionScreen) {
  for (size_t size : {1197u, 1199u}) {
    SCOPED_TRACE(size);
    std::ofstream(data_ / "CTL_KOVA.DAT", std::ios::binary) << std::string(size, '\0');
    TmuxSession s;
    Start(s);
    ASSERT_TRUE(s.WaitForText("The system has detected data files from a version of KOVA")) << s.Capture();
    ASSERT_TRUE(s.SendKey("Enter"));
    ExpectEndsRestored(s, 1);
  }
}

TEST_F(MenuE2E, AfterDataseedTheMenuShowsTheChurchAndTheClock) {
  Seed();
  TmuxSession s;
  StartOnMenu(s);
  const auto lines = s.CaptureLines();
  ASSERT_EQ(lines.size(), 25u);
  // "Your Church Name Here" centred in the 50 columns from column 16.
  EXPECT_EQ(lines[0].find("Your Church Name Here"), 29u) << lines[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("^([ 1][0-9])/([0-9]{2})/([0-9]{2}) ")))
      << lines[0];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(std::stoi(m[1]), tm.tm_mon + 1);
  EXPECT_EQ(std::stoi(m[2]), tm.tm_mday);
  EXPECT_TRUE(std::regex_search(lines[0], std::regex("[ 1][0-9]:[0-5][0-9][AP]M$"))) << lines[0];
  EXPECT_EQ(lines[0].size(), 79u);  // the time ends at column 79
  EXPECT_NE(lines[24].find("KOVA Church Administration - Manual in KOVA.DOC."), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, OnlyTheControlFileIsNeeded) {
  // The other twenty data files are each module's affair.
  for (const auto& e : fs::directory_iterator(seed_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("CTL_KOVA.", 0) == 0) fs::copy(e.path(), data_ / name);
  }
  TmuxSession s;
  StartOnMenu(s);
  EXPECT_NE(s.Capture().find("Your Church Name Here"), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, MissingProgramIsReportedAndTheMenuComesBack) {
  Seed();
  TmuxSession s;
  StartOnMenu(s);
  const std::string before = BelowClock(s);
  ASSERT_TRUE(s.SendKey("Enter"));
  ASSERT_TRUE(s.WaitForText("The program you are attempting to load is missing")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("Press Any Key To Continue"));
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForTextGone("attempting to load")) << s.Capture();
  EXPECT_TRUE(WaitForBelowClock(s, before)) << s.Capture();
  EXPECT_FALSE(s.HasExited());
  ASSERT_TRUE(s.SendKey("C-c"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, PresentProgramRunsAndTheMenuComesBackWithNoMessage) {
  Seed();
  WriteScript(data_ / "ROSTER.EXE", "pwd > ran.txt\necho \"args:$*\" >> ran.txt\nexit 3\n");
  TmuxSession s;
  StartOnMenu(s);
  const std::string before = BelowClock(s);
  ASSERT_TRUE(s.SendKey("a"));
  const std::string ran = fs::canonical(data_).string() + "\nargs:\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(data_ / "ran.txt") == ran; })) << ReadFile(data_ / "ran.txt");
  // The child has ended (its last line is written): the menu is back as it was.
  EXPECT_TRUE(WaitForBelowClock(s, before)) << s.Capture();
  EXPECT_EQ(s.Capture().find("See the user's manual"), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, ChildThatLeavesTheTerminalRawIsCleanedUpAfter) {
  Seed();
  WriteScript(data_ / "GIFTS.EXE", "stty raw -echo\nprintf '\\033[?25l'\ntouch ran.txt\nexit 0\n");
  TmuxSession s;
  StartOnMenu(s);
  ASSERT_TRUE(s.SendKey("b"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(data_ / "ran.txt"); }));
  ASSERT_TRUE(s.WaitForText("B) Donations")) << s.Capture();
  // The menu still takes its keys, and its end gives the terminal back whole.
  ASSERT_TRUE(s.SendKey("F2"));
  ASSERT_TRUE(s.WaitForText("Confirm Report Initiation")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForTextGone("Confirm Report Initiation")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, CtrlCInAChildEndsTheChildAndNotTheMenu) {
  Seed();
  WriteScript(data_ / "CALLS.EXE", "touch started.txt\nsleep 20\ntouch finished.txt\n");
  // Started as an interactive shell starts a command: in a process group of
  // its own that has the terminal, so Ctrl-C reaches the menu and its child
  // only, not the session's wrapper shell.
  TmuxSession s;
  std::string error;
  const char* path = getenv("PATH");
  ASSERT_TRUE(s.Start({.program = "sh",
                       .args = {"-c", "set -m; \"$0\"; exit $?", kMenu},
                       .cwd = data_.string(),
                       .env = {{"PATH", bin_.string() + ":" + (path != nullptr ? path : "")}}},
                      &error))
      << error;
  ASSERT_TRUE(WaitForMainMenu(s)) << s.Capture();
  ASSERT_TRUE(s.SendKey("e"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(data_ / "started.txt"); }));
  ASSERT_TRUE(s.SendKey("C-c"));
  ASSERT_TRUE(s.WaitForText("E) Visitation", 5000)) << s.Capture();
  EXPECT_FALSE(fs::exists(data_ / "finished.txt"));
  EXPECT_FALSE(s.HasExited());
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, ManualWindowTogglesCancelsAndRunsViewerOrPrinter) {
  Seed();
  WriteScript(bin_ / "viewer-double", "echo \"viewed:$*\" >> ../log.txt\n");
  WriteScript(bin_ / "printer-double", "cat > ../printed.txt\n");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KOVA_VIEWER", "viewer-double"}, {"KOVA_PRINT_COMMAND", "printer-double"}};
  TmuxSession s;
  StartOnMenu(s, env);
  ASSERT_TRUE(s.SendKey("F2"));
  ASSERT_TRUE(s.WaitForText("Confirm Report Initiation")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("Report direction currently set for: SCREEN"));
  EXPECT_TRUE(s.WaitForText("KOVA User's Reference Manual"));
  ASSERT_TRUE(s.SendKey("F2"));
  EXPECT_TRUE(s.WaitForText("currently set for: PRINTER")) << s.Capture();
  ASSERT_TRUE(s.SendKey("F2"));
  EXPECT_TRUE(s.WaitForText("currently set for: SCREEN")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForTextGone("Confirm Report Initiation")) << s.Capture();
  // Esc ran no viewer: the one run below is the only line of its log.

  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Confirm Report Initiation")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Enter"));
  ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(root_ / "log.txt"); }));
  EXPECT_EQ(ReadFile(root_ / "log.txt"), "viewed:KOVA.DOC\n");

  ASSERT_TRUE(s.SendKey("F2"));
  ASSERT_TRUE(s.WaitForText("currently set for: SCREEN")) << s.Capture();  // not remembered
  ASSERT_TRUE(s.SendKey("F2"));
  ASSERT_TRUE(s.WaitForText("currently set for: PRINTER")) << s.Capture();
  ASSERT_TRUE(s.SendKey("p"));
  ASSERT_TRUE(s.WaitForTextGone("Confirm Report Initiation")) << s.Capture();
  const std::string manual = ReadFile(kDocs / "KOVA.DOC");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(root_ / "printed.txt") == manual; }))
      << ReadFile(root_ / "printed.txt").size() << " of " << manual.size() << " bytes printed";
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, F1ShowsTheMenusHelpTopic) {
  Seed();  // no KOVA.HLP in the data: the one of the source tree serves
  TmuxSession s;
  StartOnMenu(s);
  ASSERT_TRUE(s.SendKey("F1"));
  ASSERT_TRUE(s.WaitForText("Help: KOVAMENU")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("THE MAIN MENU"));
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForTextGone("THE MAIN MENU")) << s.Capture();
  EXPECT_FALSE(s.HasExited());
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
}

TEST_F(MenuE2E, EscAndScreenCancelBothEndTheProgram) {
  Seed();
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    TmuxSession s;
    StartOnMenu(s);
    ASSERT_TRUE(s.SendKey(key));
    ExpectEndsRestored(s, 0);
  }
}

TEST_F(MenuE2E, DeletedKeyFileIsRebuiltAndTheMenuComesUp) {
  Seed();
  const fs::path keys = DataFile::FileNames(dictionary::kCtlMenu, data_).keys;
  ASSERT_TRUE(fs::remove(keys));
  TmuxSession s;
  StartOnMenu(s);
  EXPECT_NE(s.Capture().find("Your Church Name Here"), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 0);
  // The key file is back, so the next start needs no rebuild.
  EXPECT_TRUE(fs::exists(keys));
}

TEST_F(MenuE2E, WrongOwnerPasswordStopsAtTheControlFile) {
  Seed();
  TmuxSession s;
  Start(s, {{"KOVA_OWNER_PASSWORD", "NOT-THE-ONE"}});
  ASSERT_TRUE(s.WaitForText("Cannot Open CTL_KOVA.DAT - Error: ")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Enter"));  // go on: the stop comes again
  // F1 is read by the stop made again, and shows the help of the screen it
  // stopped at (the introduction's); Esc closes it over the stop.
  ASSERT_TRUE(s.SendKey("F1"));
  ASSERT_TRUE(s.WaitForText("Help: INTRO")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForTextGone("Help: INTRO")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("Cannot Open CTL_KOVA.DAT - Error: ")) << s.Capture();
  EXPECT_FALSE(s.HasExited());
  EXPECT_EQ(s.Capture().find("A) Membership"), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  ExpectEndsRestored(s, 1);
}

}  // namespace
}  // namespace kova::e2e
