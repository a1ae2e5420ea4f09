/*
 * Drives a Launcher with small shell scripts that stand in for programs, the viewer and the
 * printer. The fixture makes data_ the current directory and bin_ the whole search path; the
 * scripts leave their traces in files under the temporary root, which the tests read back. A
 * launch returns the command's own status once it has run, and kLaunchNotFound or kLaunchNoMemory
 * when a program could not be started. Program lookup and the reading of options from settings are
 * also tested directly, without the fixture.
 */
#include "runtime/launch/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/core/settings.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {
namespace fs = std::filesystem;

using kova::testing::ReadFile;
using kova::testing::WriteFile;

// A data directory (the current directory of the launches) and a bin
// directory that stands for PATH, both fresh for each test.
class LaunchTest : public ::testing::Test {
 protected:
  // A script that appends `tag` and its arguments, one per line, to LOG.
  void Script(const fs::path& p, const std::string& tag, int exit_code = 0) {
    // One line per argument makes the boundaries visible: "a b" as a single argument logs one
    // line, as two arguments two lines. Appending keeps the order of several launches. The tag
    // stands in single quotes, so it must not contain one.
    WriteFile(p,
              "#!/bin/sh\n"
              "echo '" + tag + "' >> \"" + (root_ / "LOG").string() + "\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (root_ / "LOG").string() +
                  "\"; done\n"
              "exit " + std::to_string(exit_code) + "\n",
              true);
  }
  std::string Log() { return ReadFile(root_ / "LOG"); }

  // Builds a launcher that finds programs only in data_ and bin_, so results do not depend on what
  // the machine has installed. Tests without hooks pass an empty Handover.
  Launcher Make(Handover h = {}, std::vector<fs::path> document_dirs = {}) {
    LaunchOptions o;
    o.document_dirs = std::move(document_dirs);
    o.current_dir = data_;
    o.search_path = bin_.string();
    // The print command and the viewer both carry an argument, so the tests also cover splitting
    // such a setting into a program and its arguments.
    o.print_command = "printer-double " + (root_ / "PRINTED").string();
    o.viewer = "viewer-double --flag";
    return Launcher(o, std::move(h));
  }

  // Members are initialised in the order declared: root_ needs tmp_, and data_ and bin_ need
  // root_. Do not reorder them.
  const kova::testing::TempDir tmp_{"launch"};
  const fs::path root_ = tmp_.path();
  const fs::path data_ = kova::testing::MakeDir(root_ / "data");
  const fs::path bin_ = kova::testing::MakeDir(root_ / "bin");
};

TEST_F(LaunchTest, CurrentDirectoryComesBeforePath) {
  Script(data_ / "ROSTER.EXE", "data");
  Script(bin_ / "ROSTER.EXE", "bin");
  Launcher l = Make();
  EXPECT_EQ(l.Launch("ROSTER.EXE"), 0);
  EXPECT_EQ(Log(), "data\n");
  // The same launcher must now find the copy in bin_, which shows that the lookup is made afresh
  // for each launch.
  fs::remove(data_ / "ROSTER.EXE");
  EXPECT_EQ(l.Launch("ROSTER.EXE"), 0);
  EXPECT_EQ(Log(), "data\nbin\n");
}

TEST(FindProgramTest, NamesMatchWithoutCaseAndWithoutExe) {
  // Case is ignored and .exe may be missing on either side, so list.exe serves LIST and ROSTER
  // serves roster.exe. The rest of the name must match in full: rosterx, roster.com and
  // roster.exe.bak are refused.
  struct {
    const char* file;
    const char* asked;
    bool found;
  } cases[] = {
      {"ROSTER.EXE", "ROSTER.EXE", true}, {"roster.exe", "ROSTER.EXE", true},
      {"Roster.EXE", "ROSTER.EXE", true}, {"roster", "ROSTER.EXE", true},
      {"ROSTER", "roster.exe", true},     {"list.exe", "LIST", true},
      {"list", "LIST", true},             {"rosterx", "ROSTER.EXE", false},
      {"roster.com", "ROSTER.EXE", false}, {"roster.exe.bak", "ROSTER.EXE", false},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so a file from an earlier row cannot satisfy a later one.
    const kova::testing::TempDir tmp("find");
    const fs::path& dir = tmp.path();
    WriteFile(dir / c.file, "#!/bin/sh\n", true);
    auto found = FindProgram(c.asked, dir, "");
    EXPECT_EQ(found.has_value(), c.found) << c.file << " for " << c.asked;
    if (found && c.found) {
      // The path returned has the spelling found on disk, not the spelling asked for.
      EXPECT_EQ(found->filename(), c.file);
    }
  }
}

// All three files would match on their own, and the exact one is neither first nor last to be
// created. The test needs a file system that tells case apart, or two of the names would be one
// file.
TEST_F(LaunchTest, ExactSpellingWinsOverOtherSpellings) {
  Script(data_ / "roster", "stem");
  Script(data_ / "ROSTER.EXE", "exact");
  Script(data_ / "roster.exe", "lower");
  EXPECT_EQ(Make().Launch("ROSTER.EXE"), 0);
  EXPECT_EQ(Log(), "exact\n");
}

TEST_F(LaunchTest, MissingOrUnstartableProgramIsMinusTwo) {
  WriteFile(data_ / "GIFTS.EXE", "#!/bin/sh\nexit 0\n", false);  // not executable
  fs::create_directories(data_ / "LEDGER.EXE");                 // a directory
  // This file is executable, so the lookup accepts it and the failure comes only at exec, when its
  // interpreter is missing.
  WriteFile(data_ / "CALLS.EXE", "#!/nonexistent/interpreter\n", true);
  int handovers = 0;
  Launcher l = Make({.suspend = [&] { ++handovers; }, .resume = [&] { ++handovers; }});
  for (const char* cmd : {"ROSTER.EXE", "GIFTS.EXE", "LEDGER.EXE", "CALLS.EXE", "", "   "}) {
    EXPECT_EQ(l.Launch(cmd), kLaunchNotFound) << cmd;
    EXPECT_EQ(l.status(), kLaunchNotFound);
  }
  // Only the program that was found and failed at exec touched the terminal.
  EXPECT_EQ(handovers, 2);
}

// An exit code of 3 comes back unchanged. A child killed by a signal gives 128 plus the signal
// number, as a shell reports it: 128 + 15 = 143 for SIGTERM.
TEST_F(LaunchTest, ChildExitCodeIsReturnedAsSuccess) {
  Script(data_ / "ROSTER.EXE", "ran", 3);
  WriteFile(data_ / "KILLED.EXE", "#!/bin/sh\nkill -TERM $$\n", true);
  Launcher l = Make();
  // The trailing blanks must be neither part of the name nor an argument.
  EXPECT_EQ(l.Launch("ROSTER.EXE                              "), 3);
  EXPECT_EQ(l.Launch("KILLED.EXE"), 128 + SIGTERM);
  EXPECT_GE(l.status(), 0);
}

TEST_F(LaunchTest, NoRoomForTheArgumentsIsNoMemory) {
  Script(data_ / "ROSTER.EXE", "ran");
  // Linux limits a single argument to 128 KiB with 4 KiB pages, so these 256 KiB make exec fail
  // although the program exists.
  const std::string huge(256 * 1024, 'a');  // longer than one argument may be
  EXPECT_EQ(Make().Launch("ROSTER.EXE " + huge), kLaunchNoMemory);
  EXPECT_FALSE(fs::exists(root_ / "LOG"));
}

TEST_F(LaunchTest, ArgumentsAreNeverSeenByAShell) {
  Script(bin_ / "echoargs", "args");
  // Arguments are split at blanks alone. The two blanks after the star make no empty argument, and
  // quotes stay in the text. The touch expression has no blank, so it arrives as one argument.
  EXPECT_EQ(Make().Launch("ECHOARGS a;b $(touch${IFS}gotcha) `id` *  'q' \"w\" $HOME"), 0);
  EXPECT_EQ(Log(), "args\na;b\n$(touch${IFS}gotcha)\n`id`\n*\n'q'\n\"w\"\n$HOME\n");
  // A shell would have run the touch and left this file in the child's current directory.
  EXPECT_FALSE(fs::exists(data_ / "gotcha"));
}

TEST_F(LaunchTest, ChildRunsInTheDataDirectoryWithInterruptsAtDefault) {
  // The child records its directory and its ignored-signal mask, then sends
  // SIGINT and SIGQUIT to the launcher, which must survive them.
  WriteFile(data_ / "PROBE.EXE",
            "#!/bin/sh\npwd > probe.out\ngrep SigIgn /proc/$$/status >> probe.out\n"
            "kill -INT $PPID\nkill -QUIT $PPID\nexit 0\n",
            true);
  int suspended = 0, resumed = 0;
  Launcher l = Make({.suspend = [&] { ++suspended; }, .resume = [&] { ++resumed; }});
  EXPECT_EQ(l.Launch("PROBE.EXE"), 0);
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(resumed, 1);
  std::string out = ReadFile(data_ / "probe.out");
  // Compared with the canonical path because pwd may print the resolved name when the temporary
  // directory lies behind a symbolic link.
  EXPECT_EQ(out.substr(0, out.find('\n')), fs::canonical(data_).string());
  // The second line of the output is SigIgn, a colon, a tab and a hexadecimal mask; strtoull skips
  // the tab. The first colon is taken, so the directory's own path must not contain one.
  unsigned long long ignored = std::strtoull(out.substr(out.find(':') + 1).c_str(), nullptr, 16);
  // Bit n-1 of the mask stands for signal n: SIGINT (2) is 0x2 and SIGQUIT (3) is 0x4. Both must
  // be clear in the child, or Ctrl-C could not stop it.
  EXPECT_EQ(ignored & ((1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1))), 0u);
  // Afterwards the launcher's own dispositions are back.
  struct sigaction now {};
  // With a null new action, sigaction only reads the current disposition.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
}

TEST_F(LaunchTest, AroundHandoverWrapsTheChildAlone) {
  Script(data_ / "ROSTER.EXE", "ran", 3);
  int arounds = 0, others = 0;
  // When around is given it takes the place of suspend and resume, so others stays 0. The hook
  // must call run and pass on its result, which becomes the result of the launch, here 3.
  Launcher l = Make({.suspend = [&] { ++others; },
                     .resume = [&] { ++others; },
                     .around = [&](const std::function<int()>& run) {
                       ++arounds;
                       return run();
                     }});
  EXPECT_EQ(l.Launch("ROSTER.EXE"), 3);
  EXPECT_EQ(l.Launch("GIFTS.EXE"), kLaunchNotFound);  // nothing to hand over for
  EXPECT_EQ(arounds, 1);
  EXPECT_EQ(others, 0);
}

TEST_F(LaunchTest, CopyWritesTheFile) {
  WriteFile(data_ / "KOVA.DOC", "manual\ntext\n", false);
  Launcher l = Make();
  // Neither directory holds a COPY program, so the launcher carries out the copy itself.
  EXPECT_EQ(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(ReadFile(data_ / "OUT.TXT"), "manual\ntext\n");
  fs::create_directories(data_ / "sub");
  // A directory as destination keeps the source's file name, and the command word is accepted in
  // lower case.
  EXPECT_EQ(l.Launch("copy KOVA.DOC sub"), 0);
  EXPECT_EQ(ReadFile(data_ / "sub" / "KOVA.DOC"), "manual\ntext\n");
  // Failures are the command's own: a non-negative status, nothing destroyed.
  EXPECT_GT(l.Launch("COPY MISSING.DOC OUT.TXT"), 0);
  EXPECT_EQ(ReadFile(data_ / "OUT.TXT"), "manual\ntext\n");
  // Copying a file onto itself must be refused before anything is written, or opening the
  // destination could empty the source.
  EXPECT_GT(l.Launch("COPY KOVA.DOC KOVA.DOC"), 0);
  EXPECT_EQ(ReadFile(data_ / "KOVA.DOC"), "manual\ntext\n");
  EXPECT_GT(l.Launch("COPY KOVA.DOC"), 0);
}

TEST_F(LaunchTest, CopyToPrnFeedsThePrintCommand) {
  WriteFile(data_ / "KOVA.DOC", "to the printer\n", false);
  // The double writes its standard input to the file named by its argument.
  WriteFile(bin_ / "printer-double", "#!/bin/sh\ncat > \"$1\"\n", true);
  int handovers = 0;
  Launcher l = Make({.suspend = [&] { ++handovers; }, .resume = [&] { ++handovers; }});
  EXPECT_EQ(l.Launch("COPY KOVA.DOC PRN"), 0);
  EXPECT_EQ(ReadFile(root_ / "PRINTED"), "to the printer\n");
  // One suspend and one resume: printing starts a child, so the terminal is handed over as for any
  // other program.
  EXPECT_EQ(handovers, 2);
  fs::remove(bin_ / "printer-double");
  // With no print program to start, the result is kLaunchNotFound and not the positive status of a
  // failed file copy.
  EXPECT_EQ(l.Launch("COPY KOVA.DOC PRN"), kLaunchNotFound);
}

TEST_F(LaunchTest, ListUsesTheViewerUnlessAListProgramIsFound) {
  Script(bin_ / "viewer-double", "viewer");
  Launcher l = Make();
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  // The viewer's own option comes first and as a separate argument, followed by the file.
  EXPECT_EQ(Log(), "viewer\n--flag\nKOVA.DOC\n");
  Script(bin_ / "list", "list");
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  // The second run logs no --flag, because the viewer's options are not passed to a real LIST
  // program.
  EXPECT_EQ(Log(), "viewer\n--flag\nKOVA.DOC\nlist\nKOVA.DOC\n");
  fs::remove(bin_ / "list");
  fs::remove(bin_ / "viewer-double");
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), kLaunchNotFound);
}

TEST_F(LaunchTest, OnlyModuleProgramsAreGivenTheSecretSettings) {
  // Each child writes the KOVA_ names of its environment to a file of its own.
  auto env_script = [&](const fs::path& p, const std::string& out) {
    // Sorting makes the output independent of the order of the environment. The expected texts are
    // exact, so another KOVA_ variable set where the tests are run would make them fail.
    WriteFile(p, "#!/bin/sh\nenv | grep '^KOVA_' | sort > \"" + (root_ / out).string() + "\"\n",
              true);
  };
  env_script(data_ / "ROSTER.EXE", "module");
  env_script(bin_ / "viewer-double", "viewer");
  env_script(bin_ / "printer-double", "printer");
  WriteFile(data_ / "KOVA.DOC", "manual\n", false);
  // Set in the test process itself, from which the children's environment is derived. They are
  // unset again below so that later tests do not inherit them.
  setenv("KOVA_OWNER_PASSWORD", "owner-secret", 1);
  setenv("KOVA_FIRST_USER_PASSWORD", "user-secret", 1);
  setenv("KOVA_VIEWER", "viewer-double", 1);
  Launcher l = Make();
  EXPECT_EQ(l.Launch("ROSTER.EXE"), 0);
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  EXPECT_EQ(l.Launch("COPY KOVA.DOC PRN"), 0);
  env_script(data_ / "LIST", "list");  // a LIST program of the directory is a viewer too
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  unsetenv("KOVA_OWNER_PASSWORD");
  unsetenv("KOVA_FIRST_USER_PASSWORD");
  unsetenv("KOVA_VIEWER");
  EXPECT_EQ(ReadFile(root_ / "module"),
            "KOVA_FIRST_USER_PASSWORD=user-secret\nKOVA_OWNER_PASSWORD=owner-secret\n"
            "KOVA_VIEWER=viewer-double\n");
  // KOVA_VIEWER still arrives, which shows that only the two passwords are held back and not every
  // KOVA_ setting.
  for (const char* child : {"viewer", "printer", "list"})
    EXPECT_EQ(ReadFile(root_ / child), "KOVA_VIEWER=viewer-double\n") << child;
}

// An installed suite keeps the manual with its shared files; a copy in the
// data directory still comes first.
TEST_F(LaunchTest, CopyAndListFallBackToTheDocumentDirectories) {
  const fs::path share = root_ / "share";
  fs::create_directories(share);
  WriteFile(share / "KOVA.DOC", "installed\n", false);
  Script(bin_ / "viewer-double", "viewer");
  WriteFile(bin_ / "printer-double", "#!/bin/sh\ncat > \"$1\"\n", true);
  // The first directory does not exist; the search must pass over it and go on to the next.
  Launcher l = Make({}, {root_ / "nowhere", share});
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  // The viewer gets the full path here because the bare name would not be found from its current
  // directory. With a local copy, further down, the name is passed as typed.
  EXPECT_EQ(Log(), "viewer\n--flag\n" + (share / "KOVA.DOC").string() + "\n");
  EXPECT_EQ(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(ReadFile(data_ / "OUT.TXT"), "installed\n");
  EXPECT_EQ(l.Launch("COPY KOVA.DOC PRN"), 0);
  EXPECT_EQ(ReadFile(root_ / "PRINTED"), "installed\n");

  WriteFile(data_ / "KOVA.DOC", "local\n", false);
  // The scripts append to LOG, so it is removed to leave only the next launch in it.
  fs::remove(root_ / "LOG");
  EXPECT_EQ(l.Launch("LIST KOVA.DOC"), 0);
  EXPECT_EQ(Log(), "viewer\n--flag\nKOVA.DOC\n");
  EXPECT_EQ(l.Launch("COPY KOVA.DOC PRN"), 0);
  EXPECT_EQ(ReadFile(root_ / "PRINTED"), "local\n");
  // A file found nowhere is named as given: the viewer says it is missing.
  fs::remove(data_ / "KOVA.DOC");
  fs::remove(root_ / "LOG");
  EXPECT_EQ(l.Launch("LIST MISSING.DOC"), 0);
  EXPECT_EQ(Log(), "viewer\n--flag\nMISSING.DOC\n");
}

TEST_F(LaunchTest, ChildrenLearnWhetherTheScreenIsHeldForThem) {
  WriteFile(data_ / "ROSTER.EXE",
            "#!/bin/sh\necho \"${KOVA_SCREEN_HELD:-none}\" >> \"" + (root_ / "HELD").string() + "\"\n",
            true);
  setenv("KOVA_SCREEN_HELD", "1", 1);  // one inherited from elsewhere is never passed on
  EXPECT_EQ(Make().Launch("ROSTER.EXE"), 0);
  // Hooks are what make the difference: with suspend and resume the child is told the launcher's
  // process id, without them the variable is removed. For process 4242 the file reads none, then
  // 4242.
  EXPECT_EQ(Make({.suspend = [] {}, .resume = [] {}}).Launch("ROSTER.EXE"), 0);
  unsetenv("KOVA_SCREEN_HELD");
  EXPECT_EQ(ReadFile(root_ / "HELD"), "none\n" + std::to_string(getpid()) + "\n");
}

TEST(LaunchOptionsTest, FromSettings) {
  // A lookup that finds nothing keeps the settings of the machine running the tests out of the
  // result.
  auto no_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  LaunchOptions d = LaunchOptionsFrom(Settings::FromText("", no_env));
  EXPECT_EQ(d.print_command, "lp");
  EXPECT_EQ(d.viewer, "less");
  LaunchOptions s = LaunchOptionsFrom(
      Settings::FromText("KOVA_PRINT_COMMAND = lpr -P office\nKOVA_VIEWER = \"  \"\n", no_env));
  EXPECT_EQ(s.print_command, "lpr -P office");
  EXPECT_EQ(s.viewer, "less");  // a blank setting is no viewer: the default serves
}

}  // namespace
}  // namespace kova
