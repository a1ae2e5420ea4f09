// Runs a program in a detached tmux session of exactly 80x25 and lets a test
// type at it and read its screen, as a person at a terminal would.
//
//   TmuxSession s;
//   ASSERT_TRUE(s.Start({.program = KOVA_BIN_DIR "/dataseed", .cwd = dir}));
//   ASSERT_TRUE(s.WaitForText("WARNING"));
//   s.SendKeys({"Down", "Enter"});
//   EXPECT_EQ(s.WaitForExit(), 0);
//   EXPECT_TRUE(s.TerminalRestored(&why));
//
// Every session has its own tmux server (a socket in its own temporary
// directory), so tests run in parallel. The program runs under a small shell
// wrapper that records its exit status and `stty -a` after it ends, and then
// keeps the pane open, so the terminal's modes can still be asked.
// Waits are bounded (10 s by default) and poll; they are waits, not timings.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace kova::e2e {

struct TmuxOptions {
  std::string program{};               // path of the program to run
  std::vector<std::string> args{};
  std::string cwd{};                   // empty: the session's own temporary directory
  // Added to the environment, after LANG=C.UTF-8 and LC_CTYPE=C.UTF-8 (with
  // LC_ALL unset), so a test may choose another locale.
  std::vector<std::pair<std::string, std::string>> env{};
  std::string term = "tmux-256color";  // TERM inside the pane
  int width = 80, height = 25;
};

// Waits (polling, bounded) until `done` holds: for a state outside the
// pane, such as a file a program writes. True when it happened in time.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000);

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();  // kills the session's server and removes its directory
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the program. False, with the reason in *error, when tmux cannot.
  bool Start(const TmuxOptions& options, std::string* error = nullptr);

  // Keys as tmux names them: "Escape", "Enter", "F1", "F2", "C-c", "C-s",
  // "Down", "Up", "BSpace", "Tab"; any other string is sent as keys too (so
  // "y" is the letter). SendText sends its text literally, character by
  // character.
  bool SendKeys(const std::vector<std::string>& keys);
  bool SendKey(const std::string& key) { return SendKeys({key}); }
  bool SendText(const std::string& text);

  // The pane as text: one line per row, '\n' between rows, trailing blanks
  // cut. CaptureAnsi keeps the attributes as SGR sequences (capture-pane -e).
  std::string Capture() const;
  std::vector<std::string> CaptureLines() const;
  std::string CaptureAnsi() const;

  // Waits until the pane shows `text` (or no longer shows it). True when it
  // happened before the time-out.
  bool WaitForText(const std::string& text, int timeout_ms = 10000) const;
  bool WaitForTextGone(const std::string& text, int timeout_ms = 10000) const;
  // Waits until `ready` holds for the pane's lines (see CaptureLines).
  bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& ready,
                    int timeout_ms = 10000) const;
  // Waits until one line of the pane holds both `text` and `also` (a
  // question and the answer it shows).
  bool WaitForLineWith(const std::string& text, const std::string& also, int timeout_ms = 10000) const;

  // Whether the program has ended; its exit status as the shell reports it
  // (0-255, 128+N when signal N ended it), or -1 when it is still running
  // at the time-out.
  bool HasExited() const;
  int WaitForExit(int timeout_ms = 10000) const;

  // A tmux format of the pane, e.g. "#{alternate_on}", "#{cursor_flag}", and
  // a wait until it has the given value.
  std::string Query(const std::string& format) const;
  bool WaitForQuery(const std::string& format, const std::string& value, int timeout_ms = 10000) const;
  // `stty -a` of the pane's terminal as the program left it (after its end).
  std::string SttyAfterExit() const;
  // After the program's end: the alternate screen was left, the cursor is
  // shown, and echo, line editing, signals and flow control are back on.
  // False with what is wrong in *why.
  bool TerminalRestored(std::string* why) const;

  // The program's process id (0 when it is not running), and a signal to it.
  pid_t ProgramPid() const;
  bool Signal(int sig) const;
  bool Resize(int width, int height) const;
  // From now on, every byte the program writes to the pane is also appended
  // to `file` (tmux pipe-pane), to look for sequences no capture can show.
  bool PipeOutput(const std::string& file) const;

  // The session's temporary directory (the default working directory).
  const std::string& dir() const { return dir_; }

 private:
  int Tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;

  const kova::testing::TempDir tmp_{"tmux"};
  const std::string dir_ = tmp_.path().string();
  std::string socket_;
  bool started_ = false;
};

}  // namespace kova::e2e
