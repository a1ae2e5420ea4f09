// The menu program's procedures on a headless terminal: start-up checks,
// opening the control file, the header lines, the clock, launching, the
// manual window and the ways out.
//
// The program has a procedure named FAIL; GoogleTest's macro of that name is
// kept out of its way (GTEST_FAIL remains).
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "dictionary/dictionary.h"
#include "menu/declared_file.h"
#include "menu/kovamenu.h"
#include "menu/screens.h"
#include "runtime/core/text.h"
#include "runtime/files/format.h"
#include "runtime/term/headless.h"
#include "tests/support/test_support.h"

namespace kova::menu {
namespace {
namespace fs = std::filesystem;

using kova::testing::ReadFile;
using kova::testing::WriteFile;

std::string RowOf(const Grid& g, int row, int col, int width) {
  std::string s;
  for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(At(g, row, c).ch));
  return s;
}

bool Shows(const Grid& g, std::string_view text) {
  for (int r = 1; r <= kRows; ++r)
    if (RowOf(g, r, 1, kCols).find(text) != std::string::npos) return true;
  return false;
}

TEST(ClockTest, DateAndTimeForms) {
  struct {
    DateTime t;
    const char* date;
    const char* time;
  } cases[] = {
      {{1992, 1, 5, 9, 5, 0}, " 1/05/92", " 9:05AM"},
      {{1992, 10, 31, 22, 30, 0}, "10/31/92", "10:30PM"},
      {{2026, 9, 30, 0, 0, 0}, " 9/30/26", "12:00AM"},   // midnight
      {{2026, 12, 1, 12, 0, 59}, "12/01/26", "12:00PM"},  // noon
      {{2000, 11, 9, 0, 59, 0}, "11/09/00", "12:59AM"},
      {{2009, 2, 28, 13, 1, 0}, " 2/28/09", " 1:01PM"},
      {{2026, 7, 4, 11, 59, 0}, " 7/04/26", "11:59AM"},
      {{2026, 7, 4, 21, 59, 0}, " 7/04/26", " 9:59PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateText(c.t), c.date);
    EXPECT_EQ(TimeText(c.t), c.time);
  }
}

TEST(InstallationCheckTest, CurrentSizeIsThatOfTheFileForm) {
  // A control file of the current layout with exactly its one record.
  const FileDecl& ctl = dictionary::kCtlMenu;
  using namespace files;
  size_t size = kHeaderSize + ctl.fields.size() * kFieldDefSize +
                ctl.keys.size() * kKeyDefSize + kFrameSize + ctl.record_size;
  EXPECT_EQ(static_cast<int64_t>(size), kCurrentCtlSize);
}

TEST(HelpFileTest, FoundInTheDataDirectoryThenWhereTheSuiteIs) {
  const kova::testing::TempDir tmp("help");
  const fs::path& root = tmp.path();
  fs::path data = root / "data", help = root / "help", bin = root / "tree" / "build" / "bin";
  fs::path docs = root / "tree" / "docs", share = root / "tree" / "build" / "share" / "kova";
  for (const auto& d : {data, help, bin, docs, share}) fs::create_directories(d);
  auto found = [&] { return FindHelpFile(data, help, bin); };
  EXPECT_EQ(found(), fs::path("KOVA.HLP"));  // nowhere: the plain name
  WriteFile(share / "KOVA.HLP", "");  // installed: last of all
  EXPECT_EQ(found(), share / "KOVA.HLP");
  WriteFile(docs / "KOVA.HLP", "");
  EXPECT_EQ(found(), (docs / "KOVA.HLP").lexically_normal());
  WriteFile(bin / "KOVA.HLP", "");
  EXPECT_EQ(found(), bin / "KOVA.HLP");
  WriteFile(help / "KOVA.HLP", "");
  EXPECT_EQ(found(), help / "KOVA.HLP");
  WriteFile(data / "KOVA.HLP", "");
  EXPECT_EQ(found(), data / "KOVA.HLP");
}

// A control file that does what it is told, and notes what the display's
// row 24 showed at each operation.
class FakeCtl : public TargetFile {
 public:
  explicit FakeCtl(const Runtime& rt) : rt_(rt) {}
  std::string FileName() const override { return "CTL_KOVA.DAT"; }
  Status Open() override {
    ++opens;
    open_row24 = RowOf(rt_.display(), 24, 20, 40);
    last = Status(open_code, open_code == 0 ? "" : "the open failed");
    return last;
  }
  Status RebuildKeys() override {
    ++rebuilds;
    rebuild_row24 = RowOf(rt_.display(), 24, 20, 40);
    last = Status(rebuild_code, rebuild_code == 0 ? "" : "the rebuild failed");
    return last;
  }
  int ErrorCode() const override { return last.code(); }
  std::string ErrorText() const override {
    ++texts;
    return last.text();
  }
  Record& record() override { return record_; }
  Status Get(std::string_view key) override {
    Record& record = record_;
    get_row24 = RowOf(rt_.display(), 24, 20, 40);
    got_key = std::string(key);
    church_no = record.Number("CTL:CHURCH_NO");
    if (get_code != 0) return Status(get_code, "the record failed its check");
    if (!record_found) return Status(kNoRecord, "no record");
    record.SetText("CTL:NAME", name);
    record.SetText("CTL:NOTICE", notice);
    return Status::OK();
  }

  int open_code = 0, rebuild_code = 0, get_code = 0;
  bool record_found = true;
  std::string name = "Your Church Name Here";
  std::string notice = "KOVA Church Administration - Manual in KOVA.DOC.";
  int opens = 0, rebuilds = 0;
  mutable int texts = 0;
  int64_t church_no = -1;
  std::string open_row24, rebuild_row24, get_row24, got_key;
  Status last;

 private:
  const Runtime& rt_;
  Record record_{dictionary::kCtlMenu};
};

// A data directory with a control file of the current size, a bin directory
// for PATH, and a menu program over a headless terminal.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(data_ / "CTL_KOVA.DAT", std::string(static_cast<size_t>(kCurrentCtlSize), 'x'));
    WriteFile(data_ / "KOVA.DOC", "the manual\n");
    LaunchOptions o;
    o.current_dir = data_;
    o.search_path = bin_.string();
    o.viewer = "viewer-double";
    o.print_command = "printer-double";
    launcher_ = std::make_unique<Launcher>(
        o, Handover{.around = [this](const std::function<int()>& run) {
          return rt_.RunChild(run);
        }});
    program_ = std::make_unique<KovaMenu>(rt_, *launcher_, ctl_, data_, data_ / "KOVA.HLP");
    ASSERT_TRUE(rt_.Start().ok());
  }
  // A program that appends its name and arguments to LOG and exits `code`.
  void Module(const fs::path& p, int code = 0) {
    WriteFile(p,
              "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"" + (root_ / "LOG").string() +
                  "\"\nexit " + std::to_string(code) + "\n",
              true);
  }
  std::string Log() { return ReadFile(root_ / "LOG"); }

  // Runs the program body; the script must end it (Esc or Ctrl-C).
  void Run() {
    program_->Body();
    rt_.Finish();
  }
  const std::vector<Grid>& Seen() { return term_.snapshots(); }

  const kova::testing::TempDir tmp_{"menu"};
  const fs::path root_ = tmp_.path();
  const fs::path data_ = kova::testing::MakeDir(root_ / "data");
  const fs::path bin_ = kova::testing::MakeDir(root_ / "bin");
  HeadlessTerminal term_;
  Runtime rt_{term_};
  FakeCtl ctl_{rt_};
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<KovaMenu> program_;
};

TEST_F(MenuTest, OpensTheControlFileAndShowsItsLines) {
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  Run();
  EXPECT_EQ(ctl_.opens, 1);
  EXPECT_EQ(ctl_.rebuilds, 0);
  EXPECT_EQ(ctl_.open_row24, Centre("OPENING FILE: CTL_KOVA.DAT", 40));
  EXPECT_EQ(ctl_.get_row24, std::string(40, ' '));  // the message area is blank again
  EXPECT_EQ(ctl_.got_key, "CTL:CHCKEY1");
  EXPECT_EQ(ctl_.church_no, 1);
  ASSERT_EQ(Seen().size(), 1u);
  const Grid& menu = Seen()[0];
  EXPECT_EQ(RowOf(menu, 1, 16, 50), Centre("Your Church Name Here", 50));
  EXPECT_EQ(RowOf(menu, 25, 17, 48), "KOVA Church Administration - Manual in KOVA.DOC.");
  EXPECT_EQ(RowOf(menu, 6, 31, 13), "A) Membership");
  EXPECT_EQ(term_.stops(), 1);  // the terminal was given back
}

TEST_F(MenuTest, KeysThatMustBeRebuiltAreRebuiltWithoutAQuestion) {
  for (int rebuild_code : {int{kOk}, int{kDamaged}}) {
    FakeCtl ctl(rt_);
    ctl.open_code = kRebuildKeys;
    ctl.rebuild_code = rebuild_code;
    KovaMenu program(rt_, *launcher_, ctl, data_, "KOVA.HLP");
    program.G_OPENFILES();
    EXPECT_EQ(ctl.rebuilds, 1);
    EXPECT_EQ(ctl.rebuild_row24, Centre("REBUILDING KEY FILES FOR CTL_KOVA.DAT", 40));
    EXPECT_EQ(RowOf(rt_.display(), 24, 20, 40), std::string(40, ' '));
    EXPECT_EQ(ctl.texts, 0);  // no stop
  }
}

TEST_F(MenuTest, HeaderLinesFromTheControlRecord) {
  struct {
    std::string name, notice;
    bool found;
    std::string church_line, notice_line;
  } cases[] = {
      {"Grace Chapel", "   three leading blanks kept", true, Centre("Grace Chapel", 50),
       Fit("   three leading blanks kept", 48)},
      {std::string(50, 'N'), std::string(48, 'n'), true, std::string(50, 'N'), std::string(48, 'n')},
      {"unread", "unread", false, std::string(50, ' '), std::string(48, ' ')},
  };
  for (const auto& c : cases) {
    FakeCtl ctl(rt_);
    ctl.name = c.name;
    ctl.notice = c.notice;
    ctl.record_found = c.found;
    KovaMenu program(rt_, *launcher_, ctl, data_, "KOVA.HLP");
    program.INIT_SCREEN1();
    EXPECT_EQ(program.glo_church_line, c.church_line);
    EXPECT_EQ(program.glo_notice_line, c.notice_line);
  }
}

TEST_F(MenuTest, ClockRunsInTheMenusColours) {
  term_.fake_clock().Set(DateTime{1992, 10, 31, 22, 30, 0});
  term_.PushSnapshot();
  term_.PushIdle(61000);  // a minute later
  term_.PushSnapshot();
  term_.PushKey(kKeyF2);  // and on while the manual window waits
  term_.PushIdle(60000);
  term_.PushSnapshot();
  term_.PushKeys({kKeyEsc, kKeyEsc});
  Run();
  ASSERT_EQ(Seen().size(), 3u);
  EXPECT_EQ(RowOf(Seen()[0], 1, 1, 8), "10/31/92");
  EXPECT_EQ(RowOf(Seen()[0], 1, 73, 7), "10:30PM");
  EXPECT_EQ(RowOf(Seen()[1], 1, 73, 7), "10:31PM");
  for (int c : {1, 8, 14, 66, 73, 79, 80}) EXPECT_EQ(At(Seen()[1], 1, c).attr, 0x0F) << c;
  EXPECT_TRUE(Shows(Seen()[2], "Confirm Report Initiation"));
  EXPECT_EQ(RowOf(Seen()[2], 1, 73, 7), "10:32PM");
}

TEST_F(MenuTest, ChoicesStartTheirPrograms) {
  for (const MenuChoice& c : kMenuChoices) Module(data_ / std::string(c.program));
  // Down and Enter, a letter, Ctrl-S on the bar's item, Enter on the first.
  term_.PushKeys({kKeyDown, kKeyEnter, 'f', kKeyScreenConfirm, kKeyEnd, kKeyEnter, kKeyHome,
                  kKeyEnter, kKeyEsc});
  Run();
  EXPECT_EQ(Log(), "GIFTS.EXE \nTAILOR.EXE \nTAILOR.EXE \nLISTINGS.EXE \nROSTER.EXE \n");
}

TEST_F(MenuTest, MissingProgramIsReportedAndTheMenuComesBackUnchanged) {
  term_.PushSnapshot();
  term_.PushKey(kKeyEnter);  // A) Membership: no ROSTER.EXE anywhere
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);    // Esc dismisses the window like any key
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  Run();
  ASSERT_EQ(Seen().size(), 3u);
  const Grid& fail = Seen()[1];
  // The window is centred: rows 9 to 16, columns 8 to 73; the message at
  // its row 2, column 4, centred in 60.
  EXPECT_EQ(RowOf(fail, 10, 11, 60), Centre("The program you are attempting to load is missing", 60));
  EXPECT_EQ(At(fail, 10, 11).attr, 0x4F);
  EXPECT_EQ(RowOf(fail, 14, 29, 25), "Press Any Key To Continue");
  EXPECT_EQ(RowOf(fail, 23, 20, 43), "Processing Your Selection - Please Stand By");
  EXPECT_EQ(program_->glo_fail_message,
            Centre("The program you are attempting to load is missing", 60));
  EXPECT_EQ(Seen()[2], Seen()[0]);
  EXPECT_EQ(term_.suspends(), 0);  // nothing was started
}

TEST_F(MenuTest, PresentProgramRunsAndItsExitCodeIsNotReported) {
  Module(data_ / "ROSTER.EXE", 3);
  term_.PushSnapshot();
  term_.PushKey(kKeyEnter);
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  Run();
  EXPECT_EQ(Log(), "ROSTER.EXE \n");
  EXPECT_EQ(term_.suspends(), 1);
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[1], Seen()[0]);
  EXPECT_FALSE(term_.cursor().visible);
}

TEST_F(MenuTest, ManualWindowTogglesAndEscOrCtrlCRunsNothing) {
  Module(bin_ / "viewer-double");
  Module(bin_ / "printer-double");
  term_.PushKeys({kKeyDown, kKeyDown});  // the bar on C)
  term_.PushSnapshot();
  term_.PushKey(kKeyF2);
  term_.PushSnapshot();
  term_.PushKey(kKeyF2);
  term_.PushSnapshot();
  term_.PushKey(kKeyF2);
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);  // nothing run, back to the menu as it was
  term_.PushSnapshot();
  term_.PushKeys({kKeyF2, kKeyF2, kKeyScreenCancel});  // PRINTER, then Ctrl-C: cancels as Esc
  term_.PushKey(kKeyF2);  // opens with SCREEN again
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  term_.PushKey(kKeyEsc);
  Run();
  ASSERT_EQ(Seen().size(), 6u);
  const Grid& menu = Seen()[0];
  EXPECT_EQ(At(menu, 10, 31).attr, kMenuBarAttr);  // C) under the bar
  // The window is centred: rows 8 to 18, columns 14 to 66.
  EXPECT_EQ(RowOf(Seen()[1], 13, 55, 7), "SCREEN ");
  EXPECT_EQ(RowOf(Seen()[1], 11, 20, 40), Centre("KOVA User's Reference Manual", 40));
  EXPECT_EQ(RowOf(Seen()[2], 13, 55, 7), "PRINTER");
  EXPECT_EQ(RowOf(Seen()[3], 13, 55, 7), "SCREEN ");
  EXPECT_EQ(Seen()[4], menu);
  EXPECT_EQ(RowOf(Seen()[5], 13, 55, 7), "SCREEN ");
  EXPECT_FALSE(fs::exists(root_ / "LOG"));
  EXPECT_EQ(term_.suspends(), 0);
}

TEST_F(MenuTest, ManualIsViewedOrPrinted) {
  Module(bin_ / "viewer-double");
  // The print double keeps what it was given on its input.
  WriteFile(bin_ / "printer-double", "#!/bin/sh\ncat > \"" + (root_ / "PRINTED").string() + "\"\n",
            true);
  term_.PushKeys({kKeyF2, kKeyEnter});             // SCREEN: the viewer
  term_.PushKeys({kKeyF2, kKeyF2, 'x'});           // PRINTER: any other key
  term_.PushKey(kKeyEsc);
  Run();
  EXPECT_EQ(Log(), "viewer-double KOVA.DOC\n");
  EXPECT_EQ(ReadFile(root_ / "PRINTED"), "the manual\n");
  EXPECT_EQ(term_.suspends(), 2);
}

TEST_F(MenuTest, ReportLaunchFailures) {
  // No viewer at all: RUNPROC's own message, stored left-aligned.
  term_.PushSnapshot();
  term_.PushKeys({kKeyF2, kKeyEnter});
  term_.PushSnapshot();
  term_.PushKey('x');
  // No print command: COPY is never examined, so nothing is shown.
  term_.PushKeys({kKeyF2, kKeyF2, kKeyEnter});
  term_.PushSnapshot();
  term_.PushKey(kKeyEsc);
  Run();
  ASSERT_EQ(Seen().size(), 3u);
  EXPECT_EQ(RowOf(Seen()[1], 10, 11, 60), Centre("Program Load Failure on program RRUN.EXE", 60));
  EXPECT_EQ(RowOf(Seen()[1], 23, 25, 33), "Report Selection Now Being Loaded");
  EXPECT_EQ(program_->glo_fail_message, Fit("Program Load Failure on program RRUN.EXE", 60));
  EXPECT_EQ(Seen()[2], Seen()[0]);
}

TEST_F(MenuTest, NoMemoryForTheChildIsReported) {
  // An environment larger than the system passes to a program: exec fails
  // for want of memory for it.
  Module(data_ / "ROSTER.EXE");
  Module(bin_ / "viewer-double");
  setenv("KOVA_TEST_BALLAST", std::string(256 * 1024, 'b').c_str(), 1);
  term_.PushKeys({'x', 'x'});
  program_->G_RUNPROC("ROSTER.EXE");
  EXPECT_EQ(program_->glo_fail_message, Centre("Not enough memory to load program from  menu", 60));
  program_->RUNPROC("LIST KOVA.DOC");
  EXPECT_EQ(program_->glo_fail_message, Fit("Not enough memory to load report", 60));
  unsetenv("KOVA_TEST_BALLAST");
  EXPECT_FALSE(fs::exists(root_ / "LOG"));
  EXPECT_EQ(term_.keys_left(), 0u);  // each failure waited for its key
}

TEST_F(MenuTest, WaysOut) {
  // Esc passes back through the hidden fields; Ctrl-C leaves at once. The
  // closing procedure runs and the terminal is given back either way.
  for (int key : {int{kKeyEsc}, int{kKeyScreenCancel}}) {
    HeadlessTerminal term;
    Runtime rt(term);
    ASSERT_TRUE(rt.Start().ok());
    FakeCtl ctl(rt);
    KovaMenu program(rt, *launcher_, ctl, data_, "KOVA.HLP");
    term.PushKey(key);
    program.Body();
    EXPECT_EQ(rt.Finish(), 0);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.running());
  }
}

TEST_F(MenuTest, RealControlFileIsReadAfterItsKeysAreRebuilt) {
  // A control file as the initializer leaves it, then its key file lost.
  OpenOptions opts;
  opts.owner_password = "SECRET";
  {
    DataFile file(dictionary::kCtl, data_);
    ASSERT_TRUE(file.Create(opts).ok());
    Record r(dictionary::kCtl);
    ASSERT_TRUE(r.SetNumber("CTL:CHURCH_NO", 1).ok());
    ASSERT_TRUE(r.SetText("CTL:NAME", "St. Test").ok());
    ASSERT_TRUE(r.SetText("CTL:NOTICE", "  notice").ok());
    std::copy(r.bytes().begin(), r.bytes().end(), file.bytes().begin());
    ASSERT_TRUE(file.Add().ok());
    ASSERT_TRUE(file.Close().ok());
  }
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(data_ / "CTL_KOVA.DAT")), kCurrentCtlSize);
  fs::remove(DataFile::FileNames(dictionary::kCtl, data_).keys);

  DeclaredFile ctl(dictionary::kCtlMenu, data_, "SECRET");
  KovaMenu program(rt_, *launcher_, ctl, data_, "KOVA.HLP");
  program.INIT_SCREEN1();
  EXPECT_EQ(program.glo_church_line, Centre("St. Test", 50));
  EXPECT_EQ(program.glo_notice_line, Fit("  notice", 48));
  EXPECT_TRUE(fs::exists(DataFile::FileNames(dictionary::kCtl, data_).keys));
}

TEST(WhatToDoTest, EachFailureOfTheControlFileSaysWhatToDo) {
  struct {
    int code;
    const char* error;
    std::vector<const char*> says;
  } cases[] = {
      {kBadPassword, "Wrong owner password for CTL_KOVA.DAT", {"KOVA_OWNER_PASSWORD", "KOVA.CFG"}},
      {kDamaged, "the record checks of CTL_KOVA.DAT (CTL_KOVA.T) are missing or damaged",
       {"\"kovafile rebuild --trust CTL_KOVA.DAT\"", "section 12 of KOVA.DOC"}},
      {kDamaged, "record 0 of CTL_KOVA.DAT is damaged", {"\"kovafile check CTL_KOVA.DAT\"", "backup"}},
      {kNoAccess, "CTL_KOVA.DAT is in use by another program", {"no other program holds it"}},
      {kNoSpace, "cannot write CTL_KOVA.K: disk full", {"make room"}},
      {kBadLayout, "not a KOVA data file", {"restore it from a backup"}},
      {kIo, "cannot read CTL_KOVA.DAT", {"\"kovafile check CTL_KOVA.DAT\"", "KOVA.DOC"}},
  };
  for (const auto& c : cases) {
    const std::string advice = WhatToDo(c.code, c.error, "CTL_KOVA.DAT");
    for (const char* part : c.says) EXPECT_NE(advice.find(part), std::string::npos) << advice;
  }
  // A reason that says what to do already is not followed by other advice.
  EXPECT_EQ(WhatToDo(kDamaged, "CTL_KOVA.DAT: its journal CTL_KOVA.J is damaged (...). Keep a copy of the data "
                     "directory as it is, then restore the directory from a backup (KOVA.DOC, section 3).",
                     "CTL_KOVA.DAT"),
            "");
  EXPECT_EQ(WhatToDo(kNoAccess, "CTL_KOVA.DAT is in use by another program: close it there, then try again",
                     "CTL_KOVA.DAT"),
            "");
}

// --- Ends of the program: the process exits, so these run as death tests.
// What the operator last saw is written to stderr as the process ends.

const HeadlessTerminal* g_seen = nullptr;
const FakeCtl* g_ctl = nullptr;
void DumpAtExit() {
  if (g_seen != nullptr) std::fprintf(stderr, "%s", g_seen->Dump().c_str());
  if (g_ctl != nullptr) std::fprintf(stderr, "opens=%d stops=%d\n", g_ctl->opens, g_ctl->texts);
}

TEST_F(MenuTest, InstallationChecksEndTheProgram) {
  struct {
    int64_t size;  // -1: no control file
    const char* seen;
  } cases[] = {
      {-1, "One or more files required to run KOVA have not been created"},
      {kCurrentCtlSize - 1, "The system has detected data files from a version of KOVA"},
      {kCurrentCtlSize + 1, "The system has detected data files from a version of KOVA"},
  };
  for (const auto& c : cases) {
    fs::remove(data_ / "CTL_KOVA.DAT");
    if (c.size >= 0) WriteFile(data_ / "CTL_KOVA.DAT", std::string(static_cast<size_t>(c.size), 'x'));
    EXPECT_EXIT(
        {
          g_seen = &term_;
          g_ctl = &ctl_;
          atexit(DumpAtExit);
          term_.PushKey('x');
          Run();
        },
        ::testing::ExitedWithCode(1), std::string(c.seen) + ".*PRESS ANY KEY TO QUIT.*opens=0")
        << c.size;
  }
}

TEST_F(MenuTest, ControlRecordThatFailsItsCheckStopsInsteadOfShowingBlankLines) {
  ctl_.get_code = kDamaged;
  EXPECT_EXIT(
      {
        g_seen = &term_;
        g_ctl = &ctl_;
        atexit(DumpAtExit);
        term_.PushKeys({kKeyEnter, kKeyEsc});
        Run();
      },
      ::testing::ExitedWithCode(1),
      "Cannot Read the control record of CTL_KOVA.DAT - Error: the.*record failed its check.*"
      "kovafile check CTL_KOVA.DAT.*opens=1");
}

TEST_F(MenuTest, ControlFileThatDoesNotOpenStopsAgainAndAgain) {
  struct {
    int open_code, rebuild_code;
    const char* text;
  } cases[] = {
      {kBadPassword, kOk, "Cannot Open CTL_KOVA.DAT - Error: the open failed"},
      {kRebuildKeys, kNoAccess, "Cannot Open CTL_KOVA.DAT - Error: the rebuild failed"},
  };
  for (const auto& c : cases) {
    ctl_.open_code = c.open_code;
    ctl_.rebuild_code = c.rebuild_code;
    // Go on twice, then end the program at the third stop.
    EXPECT_EXIT(
        {
          g_seen = &term_;
          g_ctl = &ctl_;
          atexit(DumpAtExit);
          term_.PushKeys({kKeyEnter, kKeyEnter, kKeyEsc});
          Run();
        },
        ::testing::ExitedWithCode(1), std::string(c.text) + ".*stops=3");
  }
}

}  // namespace
}  // namespace kova::menu
