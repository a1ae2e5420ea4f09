// The launch service: runs a command line as a child program and waits for it.
//
// A command line is words split on blanks. The first word names a program,
// looked for as the suite's programs expect it of their old home: in the
// current directory first, then in each directory of PATH. A name matches a
// file whose name equals it, or equals it without regard to case, or equals
// it without its ".EXE" (again without regard to case): "ROSTER.EXE" is served
// by ROSTER.EXE, roster.exe or an installed `roster`. The other words are the
// program's arguments, passed as they stand; no shell ever sees them.
//
// Two commands are built in:
//   COPY source destination  copies the file; the destination PRN is the
//                            printer, the print command (KOVA_PRINT_COMMAND,
//                            default "lp") run with the file on its input.
//   LIST file                shows the file: a program named LIST, if one is
//                            found, else the viewer (KOVA_VIEWER, default
//                            "less") with the file as its argument.
// The file that COPY copies and LIST shows is looked for in the current
// directory, then in each of LaunchOptions::document_dirs (an installed
// program's shared files), so a data directory needs no copy of the manual.
//
// When the launcher hands a terminal over, every child also finds
// KOVA_SCREEN_HELD (kScreenHeldVariable, runtime/term/terminal.h) naming this
// process: the terminal stays on its alternate screen across the child.
//
// A module program gets the whole environment. The viewer and the print
// command (and a LIST program) get it without the settings that hold secrets
// (KOVA_OWNER_PASSWORD, KOVA_FIRST_USER_PASSWORD): they have no use for them.
//
// The status of a launch: kLaunchNotFound (-2) when the program cannot be
// found or started, kLaunchNoMemory (-3) when the system lacks memory for it,
// kLaunchNoSpace (-4) when a disk is full; any other value is success: the
// child's exit code (0..255), or 128 + the signal that ended it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class Settings;
class Terminal;

inline constexpr int kLaunchNotFound = -2;
inline constexpr int kLaunchNoMemory = -3;
inline constexpr int kLaunchNoSpace = -4;

inline constexpr std::string_view kPrintCommandSetting = "KOVA_PRINT_COMMAND";
inline constexpr std::string_view kPrintCommandDefault = "lp";
inline constexpr std::string_view kViewerSetting = "KOVA_VIEWER";
inline constexpr std::string_view kViewerDefault = "less";

// How the terminal is handed to a child and taken back. Any part may be
// empty (tests run without a terminal). When `around` is set, the start of
// the child and the wait for it run inside it instead (a screen run time
// that suspends, runs, resumes and repaints by itself); it must call its
// argument once and return what that returned.
struct Handover {
  std::function<void()> suspend = {};  // before the child starts
  std::function<void()> resume = {};   // after it has ended; repaints everything
  std::function<int(const std::function<int()>&)> around = {};
};

// The hand-over of a real terminal: Suspend() before; Resume() and
// Invalidate() after, so the next Present() repaints every cell.
Handover TerminalHandover(Terminal& terminal);

struct LaunchOptions {
  std::filesystem::path current_dir = ".";  // where programs are looked for first
  std::optional<std::string> search_path;   // PATH; unset: the environment's
  std::string print_command = std::string(kPrintCommandDefault);
  std::string viewer = std::string(kViewerDefault);
  // Where the file of COPY and LIST is looked for when the current directory
  // has none of that name.
  std::vector<std::filesystem::path> document_dirs{};
};

// The options of the settings: KOVA_PRINT_COMMAND and KOVA_VIEWER.
LaunchOptions LaunchOptionsFrom(const Settings& settings);

// `line` split on blanks; empty words are dropped.
std::vector<std::string> SplitWords(std::string_view line);

// Where `name` is found (see above), or nullopt. A name holding '/' is taken
// as a path from `current_dir` and not searched. Only executable regular files
// (or links to them) count.
std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 const std::filesystem::path& current_dir,
                                                 std::string_view search_path);

class Launcher {
 public:
  explicit Launcher(LaunchOptions options = {}, Handover handover = {});

  // Runs `command_line` and waits until it has ended. Returns the launch
  // status, which status() keeps until the next launch. While a child runs,
  // SIGINT and SIGQUIT are ignored here (the child has them at their
  // defaults). A program that is not found is reported without touching the
  // terminal.
  int Launch(std::string_view command_line);
  int status() const { return status_; }

  const LaunchOptions& options() const { return options_; }

 private:
  int Copy(const std::vector<std::string>& words);
  int List(const std::vector<std::string>& words);
  // The file `name` of COPY or LIST: in the current directory, else in the
  // first document directory that has it; else as named.
  std::filesystem::path Document(const std::string& name) const;
  // Runs `argv` (argv[0] already resolved to `program`), its input from
  // `stdin_file` when given; the settings that hold secrets stay in its
  // environment only when `keep_secrets`.
  int Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const std::filesystem::path* stdin_file, bool keep_secrets);
  std::string SearchPath() const;

  LaunchOptions options_;
  Handover handover_;
  int status_ = 0;
};

}  // namespace kova
