// build/bin/kovamenu in tmux: what its stop windows and help tell an operator
// who meets a start-up problem, read from the screen as a person reads it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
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

// Starts kovamenu on data that was harmed or left incomplete, and on modules that are slow to
// draw, and reads from the tmux pane what an operator would be told. One data set is made by
// dataseed for the whole suite; tests that need it copy it into their own directory with Seed,
// change the copy and then call Start. WindowText turns a framed window back into running text, so
// that long messages can be checked wherever their lines break. The last test also records the raw
// output, because a brief switch of screens would not show in a captured pane.
const std::string kMenu = std::string(KOVA_BIN_DIR) + "/kovamenu";
const std::string kDataseed = std::string(KOVA_BIN_DIR) + "/dataseed";

// The text inside the double side frames of the window on the pane, each
// row trimmed, joined by blanks: a text broken over lines reads whole again.
std::string WindowText(const TmuxSession& s) {
  // This frame character takes three bytes in UTF-8, so the cuts below use side.size() and not 1.
  const std::string side = "\u2551";
  std::string joined;
  for (const std::string& line : s.CaptureLines()) {
    const size_t first = line.find(side), last = line.rfind(side);
    // Skips rows with no frame or only one side of it, which have no inside to read.
    if (first == std::string::npos || first == last) continue;
    std::string inner = line.substr(first + side.size(), last - first - side.size());
    // On a row of blanks nothing is found, so the erase runs to the end and empties it. The next
    // line then computes npos + 1, which is 0, and erasing from 0 in an empty string is harmless.
    inner.erase(0, inner.find_first_not_of(' '));
    inner.erase(inner.find_last_not_of(' ') + 1);
    if (!inner.empty()) joined += (joined.empty() ? "" : " ") + inner;
  }
  return joined;
}

class MenuMessagesE2E : public ::testing::Test {
 protected:
  // Runs once before the first test, because making the files means answering the initializer on
  // its screen. Only the membership question is answered YES.
  static void SetUpTestSuite() {
    seed_dir_.emplace("messages-seed");
    seed_ = seed_dir_->path();
    TmuxSession s;
    std::string error;
    ASSERT_TRUE(s.Start({.program = kDataseed, .cwd = seed_.string()}, &error)) << error;
    ASSERT_TRUE(AnswerInitializer(s, true, false));
    ASSERT_EQ(s.WaitForExit(30000), 0) << s.Capture();
  }
  // Resetting the optional destroys the directory object when the suite ends, not at some later
  // point when statics are destroyed.
  static void TearDownTestSuite() { seed_dir_.reset(); }

  void Seed() {
    // fs::copy fails on a file that is already there, so the target must not yet hold files of
    // these names.
    for (const auto& e : fs::directory_iterator(seed_)) fs::copy(e.path(), data_ / e.path().filename());
  }
  void Start(TmuxSession& s, std::vector<std::pair<std::string, std::string>> env = {},
             const std::string& program = kMenu) {
    // A UTF-8 locale, so that the frames are drawn with the character WindowText searches for.
    // `env` is taken by value, so the caller's list stays as it was.
    env.push_back({"LC_ALL", "C.UTF-8"});
    std::string error;
    ASSERT_TRUE(s.Start({.program = program, .cwd = data_.string(), .env = env}, &error)) << error;
  }

  static inline std::optional<kova::testing::TempDir> seed_dir_;
  static inline fs::path seed_;
  const kova::testing::TempDir tmp_{"messages"};
  // Must stay below tmp_: members are initialised in the order they are declared, and this one
  // asks tmp_ for its path.
  const fs::path data_ = tmp_.path();
};

TEST_F(MenuMessagesE2E, StopTextsAreShownWholeAndSayWhatToDo) {
  struct Case {
    const char* name;
    // Called on the fresh copy of the data, after Seed and before the menu starts.
    std::function<void(const fs::path&)> harm;
    std::vector<std::pair<std::string, std::string>> env;
    // Each part is looked for on its own in the joined window text, so the wording between the
    // parts is left open.
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"wrong owner password", [](const fs::path&) {}, {{"KOVA_OWNER_PASSWORD", "NOT-THE-ONE"}},
       {"Cannot Open CTL_KOVA.DAT - Error: Wrong owner password for CTL_KOVA.DAT.",
        "set KOVA_OWNER_PASSWORD (in the environment or in KOVA.CFG)"}},
      {"record checks lost",
       [](const fs::path& d) { fs::remove(DataFile::FileNames(dictionary::kCtlMenu, d).tags); },
       {},
       {"are missing or damaged: its records cannot be verified.",
        "\"kovafile rebuild --trust CTL_KOVA.DAT\" accepts them; read section 12 of KOVA.DOC first."}},
      {"control record damaged",
       [](const fs::path& d) {
         // Opened for reading and writing together, which keeps the contents; opened for output
         // alone, the file would be emptied.
         std::fstream f(d / "CTL_KOVA.DAT", std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(1190);
         // XOR with 0xFF flips all eight bits, so the byte is sure to change whatever it held:
         // 0x20 becomes 0xDF.
         const char c = static_cast<char>(f.get() ^ 0xFF);
         // Reading moved the position on to 1191, so it is set back to overwrite the same byte. A
         // file stream also needs a seek between a read and a write.
         f.seekp(1190);
         f.put(c);
       },
       {},
       {"Cannot Read the control record of CTL_KOVA.DAT - Error: record 0 of CTL_KOVA.DAT is damaged.",
        "Run \"kovafile check CTL_KOVA.DAT\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the directory between cases, so that no harm carries over and Seed finds no files in
    // its way.
    fs::remove_all(data_);
    fs::create_directories(data_);
    Seed();
    c.harm(data_);
    TmuxSession s;
    Start(s, c.env);
    ASSERT_TRUE(s.WaitForText("Esc: end program     Enter: continue")) << s.Capture();
    const std::string text = WindowText(s);
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(s.Capture().find("A) Membership"), std::string::npos) << "no menu with blank lines";
    // F1 there explains the screen the program stopped at: the introduction.
    ASSERT_TRUE(s.SendKey("F1"));
    ASSERT_TRUE(s.WaitForText("Help: INTRO")) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Escape", "C-c"}));  // Esc closes the help; Ctrl-C is ignored
    ASSERT_TRUE(s.WaitForTextGone("Help: INTRO")) << s.Capture();
    // Still running shows that the Escape went to the help window and did not end the program; the
    // next Escape does that, with status 1.
    EXPECT_FALSE(s.HasExited());
    ASSERT_TRUE(s.SendKey("Escape"));
    EXPECT_EQ(s.WaitForExit(), 1) << s.Capture();
  }
}

TEST_F(MenuMessagesE2E, F1OnTheStartUpMessagesShowsTheirHelp) {
  struct {
    const char* name;
    int ctl_size;  // -1: no control file
    const char* topic;
    const char* says;
  } cases[] = {
      {"missing files", -1, "Help: MISSINGFILES", "ONE OR MORE FILES HAVE NOT BEEN CREATED"},
      {"old version", 1000, "Help: OLDVERSION", "DATA FILES FROM ANOTHER VERSION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so the first case passes here with nothing to
    // remove.
    fs::remove(data_ / "CTL_KOVA.DAT");
    // The size alone makes the file one of another version: 1000 bytes of "x". With -1 nothing is
    // written and the file is missing.
    if (c.ctl_size >= 0) std::ofstream(data_ / "CTL_KOVA.DAT") << std::string(c.ctl_size, 'x');
    TmuxSession s;
    Start(s);
    ASSERT_TRUE(s.WaitForText("PRESS ANY KEY TO QUIT")) << s.Capture();
    ASSERT_TRUE(s.SendKey("F1"));
    ASSERT_TRUE(s.WaitForText(c.topic)) << s.Capture();
    EXPECT_TRUE(s.WaitForText(c.says)) << s.Capture();
    // Although the screen takes any key to quit, this one only closes the help over it. The "x"
    // below is the key that ends the program.
    ASSERT_TRUE(s.SendKey("Escape"));
    ASSERT_TRUE(s.WaitForTextGone(c.topic)) << s.Capture();
    EXPECT_FALSE(s.HasExited());
    ASSERT_TRUE(s.SendKey("x"));
    EXPECT_EQ(s.WaitForExit(), 1) << s.Capture();
  }
}

TEST_F(MenuMessagesE2E, HelpFileThatCannotBeFoundIsNamed) {
  // The program alone, away from the docs folder it would find the help in.
  Seed();
  // The copy runs from a folder of its own inside the data directory, and no help file is put in
  // either place.
  const fs::path alone = data_ / "prog" / "kovamenu";
  fs::create_directories(alone.parent_path());
  fs::copy_file(kMenu, alone);
  TmuxSession s;
  Start(s, {}, alone.string());
  ASSERT_TRUE(kova::e2e::WaitForMainMenu(s)) << s.Capture();
  ASSERT_TRUE(s.SendKey("F1"));
  ASSERT_TRUE(s.WaitForText("Help file KOVA.HLP not found")) << s.Capture();
  ASSERT_TRUE(s.SendKey("x"));
  ASSERT_TRUE(s.WaitForTextGone("Help file KOVA.HLP not found")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
}

TEST_F(MenuMessagesE2E, WaitScreenStaysUntilTheModuleDrawsAndNoShellScreenShows) {
  Seed();
  // A module that shows nothing until told to end, and one that is a program
  // of the suite, with its own screen.
  std::ofstream(data_ / "ROSTER.EXE") << "#!/bin/sh\ntouch started\n"
                                         "while [ ! -e go ]; do sleep 0.05; done\n";
  // exec puts dataseed in the place of the shell, so the module the menu waits for is dataseed
  // itself.
  std::ofstream(data_ / "GIFTS.EXE") << "#!/bin/sh\nexec '" << kDataseed << "'\n";
  // The scripts need execute permission, which a file made by ofstream does not get.
  for (const char* m : {"ROSTER.EXE", "GIFTS.EXE"}) fs::permissions(data_ / m, fs::perms(0755));
  TmuxSession s;
  Start(s);
  ASSERT_TRUE(kova::e2e::WaitForMainMenu(s)) << s.Capture();
  const std::string stream = (data_ / "stream").string();
  // Recording starts only once the menu is up, so the stream holds what is written from here on
  // and not the start of the program.
  ASSERT_TRUE(s.PipeOutput(stream));

  ASSERT_TRUE(s.SendKey("a"));
  ASSERT_TRUE(s.WaitForText("Processing Your Selection - Please Stand By")) << s.Capture();
  // Waits up to 200 times 50 ms, about 10 seconds, and stops as soon as the module has made its
  // file.
  for (int i = 0; i < 200 && !fs::exists(data_ / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(data_ / "started"));
  // The module runs and has drawn nothing: the wait bar is what shows.
  EXPECT_TRUE(s.WaitForText("Processing Your Selection - Please Stand By")) << s.Capture();
  // tmux answers 1 while the pane is on the alternate screen, so the shell's screen is not showing
  // while the module is silent.
  EXPECT_EQ(s.Query("#{alternate_on}"), "1");
  // Making the empty file is the signal: the script's loop ends once `go` exists.
  std::ofstream(data_ / "go");
  ASSERT_TRUE(s.WaitForTextGone("Processing Your Selection")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("A) Membership")) << s.Capture();

  ASSERT_TRUE(s.SendKey("b"));
  ASSERT_TRUE(s.WaitForText("Initial File Creation Program")) << s.Capture();
  ASSERT_TRUE(s.SendKey("Escape"));
  ASSERT_TRUE(s.WaitForText("B) Donations")) << s.Capture();
  ASSERT_TRUE(s.WaitForTextGone("Initial File Creation Program")) << s.Capture();

  // Neither the menu nor its module left the alternate screen on the way.
  std::ifstream in(stream, std::ios::binary);
  // Read before the final Escape, since the menu leaves the alternate screen when it ends. The
  // extra parentheses keep the line from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Proves that the recording did catch the module's output; without it, an empty file would pass
  // the next check.
  EXPECT_NE(bytes.find("Initial File Creation Program"), std::string::npos) << "the pipe saw it";
  // ESC [ ? 1049 l is the terminal sequence that leaves the alternate screen; finding it would
  // mean the shell's screen showed between menu and module.
  EXPECT_EQ(bytes.find("\x1b[?1049l"), std::string::npos);
  ASSERT_TRUE(s.SendKey("Escape"));
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why;
}

}  // namespace
}  // namespace kova::e2e
