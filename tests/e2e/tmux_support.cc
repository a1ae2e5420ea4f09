/*
 * Drives a terminal program by running the tmux client as a short-lived child process, once per
 * operation, against a private server socket in the session's directory. Start must succeed first:
 * it launches a shell wrapper inside the pane, and keys, captures and queries then address that
 * pane by the session name "kova". The program's end is learned from files, not from tmux: the
 * wrapper writes stty-after and then status, and HasExited, WaitForExit and TerminalRestored read
 * them. The waits poll these same calls until a condition holds or the time runs out.
 */
#include "tests/e2e/tmux_support.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kova::e2e {
namespace {

// Nothing is special to the shell inside single quotes except the quote itself, so that one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty string
// becomes '' and stays a word of its own.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''"; else q += c;
  }
  return q + "'";
}

// A file that cannot be opened reads as an empty string, with no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Pred>
bool Poll(Pred done, int timeout_ms) {
  const int64_t end = NowMs() + timeout_ms;
  for (;;) {
    // The condition is tested before the clock, so it is tried at least once even with a time-out
    // of 0. The time spent in done() counts too, and a slow call can run past the end.
    if (done()) return true;
    if (NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether `stty -a` shows `flag` on (as "flag", not "-flag").
bool SttyOn(const std::string& stty, const std::string& flag) {
  std::istringstream in(stty);
  std::string word;
  while (in >> word) {
    if (!word.empty() && word.back() == ';') word.pop_back();
    // Whole words are compared, so neither "-echo" nor "echoe" passes for "echo".
    if (word == flag) return true;
  }
  return false;
}

}  // namespace

TmuxSession::TmuxSession() : socket_(dir_ + "/sock") {}

// The server goes first; the directory (its socket) with the members after.
TmuxSession::~TmuxSession() {
  if (started_) Tmux({"kill-server"});
}

// Returns the client's exit status, or -1 when the pipe or the spawn fails or a signal ends the
// client. In the first two cases *out is left as it was.
int TmuxSession::Tmux(const std::vector<std::string>& args, std::string* out) const {
  // -u: the pane's text comes back as UTF-8 whatever the test's own locale.
  std::vector<std::string> argv = {"tmux", "-u", "-S", socket_, "-f", dir_ + "/tmux.conf"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into argv's strings, so argv must not change from here until the spawn.
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "tmux", &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must go before reading: while it is open, read would never
  // report the end of the output.
  close(pipefd[1]);
  std::string got;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  if (rc != 0) return -1;
  // The output is drained before this wait; the other way round, a client with more output than
  // the pipe holds would block while the parent waits for it.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TmuxSession::Start(const TmuxOptions& o, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (started_) return fail("already started");
  {
    // The block closes the file, so its text is on disk before tmux is told to read it.
    std::ofstream conf(dir_ + "/tmux.conf");
    conf << "set -g status off\n"
         << "set -g remain-on-exit on\n"
         << "set -g escape-time 0\n"
         << "set -g history-limit 0\n"
         << "set -g default-terminal " << o.term << "\n";
  }
  // The wrapper records the program's end: its status and the terminal's
  // modes as it left them, the status last so that both are there together.
  std::string cmd = "ulimit -c 0; cd " + Quote(o.cwd.empty() ? dir_ : o.cwd) + " || exit 97; env";
  // A UTF-8 locale unless the test asks otherwise (its env comes after).
  cmd += " -u LC_ALL LANG=C.UTF-8 LC_CTYPE=C.UTF-8 TERM=" + Quote(o.term);
  // env applies its assignments from left to right, so a name given here replaces the default set
  // above.
  for (const auto& [k, v] : o.env) cmd += " " + Quote(k + "=" + v);
  cmd += " " + Quote(o.program);
  for (const auto& a : o.args) cmd += " " + Quote(a);
  // $? has to be saved straight after the program, since stty would overwrite it. It goes under a
  // temporary name so that HasExited does not see it yet.
  cmd += "; echo $? > " + Quote(dir_ + "/status.tmp");
  cmd += "; stty -a > " + Quote(dir_ + "/stty-after") + " 2>&1";
  cmd += "; mv " + Quote(dir_ + "/status.tmp") + " " + Quote(dir_ + "/status");
  // Keep the pane alive: tmux resets a dead pane's modes, which would hide
  // what the program left. The server's end takes this down.
  cmd += "; exec sleep 600";
  std::string out;
  // tmux runs a command given as separate words directly, so only this one sh parses cmd and one
  // layer of Quote is enough.
  const int rc = Tmux({"new-session", "-d", "-s", "kova", "-x", std::to_string(o.width), "-y",
                       std::to_string(o.height), "sh", "-c", cmd}, &out);
  if (rc != 0) return fail("tmux new-session failed (" + std::to_string(rc) + "): " + out);
  // Success means the session exists, not that the program ran: for a program it cannot find, env
  // ends with 127, which WaitForExit then returns.
  started_ = true;
  return true;
}

// True means tmux took the keys, not that the program has acted on them, so a test waits for the
// effect.
bool TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "kova"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Tmux(args) == 0;
}

bool TmuxSession::SendText(const std::string& text) {
  // "--": a text that begins with "-" (a negative amount) is not an option.
  return Tmux({"send-keys", "-t", "kova", "-l", "--", text}) == 0;
}

std::string TmuxSession::Capture() const {
  std::string out;
  Tmux({"capture-pane", "-p", "-t", "kova"}, &out);
  return out;
}

// Blank rows stay as empty strings, so the index is the row less one: lines[24] is row 25.
std::vector<std::string> TmuxSession::CaptureLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Capture());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string TmuxSession::CaptureAnsi() const {
  std::string out;
  Tmux({"capture-pane", "-p", "-e", "-t", "kova"}, &out);
  return out;
}

bool TmuxSession::WaitForText(const std::string& text, int timeout_ms) const {
  return Poll([&] { return Capture().find(text) != std::string::npos; }, timeout_ms);
}

bool TmuxSession::WaitForTextGone(const std::string& text, int timeout_ms) const {
  return Poll([&] { return Capture().find(text) == std::string::npos; }, timeout_ms);
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) { return Poll(done, timeout_ms); }

bool TmuxSession::WaitForLines(const std::function<bool(const std::vector<std::string>&)>& ready,
                               int timeout_ms) const {
  return Poll([&] { return ready(CaptureLines()); }, timeout_ms);
}

// Both texts must be in the same row of the same capture, in either order; two separate waits
// could match different rows or moments.
bool TmuxSession::WaitForLineWith(const std::string& text, const std::string& also, int timeout_ms) const {
  return Poll(
      [&] {
        for (const std::string& line : CaptureLines())
          if (line.find(text) != std::string::npos && line.find(also) != std::string::npos) return true;
        return false;
      },
      timeout_ms);
}

bool TmuxSession::HasExited() const { return std::filesystem::exists(dir_ + "/status"); }

int TmuxSession::WaitForExit(int timeout_ms) const {
  if (!Poll([&] { return HasExited(); }, timeout_ms)) return -1;
  return std::atoi(ReadFile(dir_ + "/status").c_str());
}

// The line end that tmux prints is cut, so that "1\n" compares equal to "1".
std::string TmuxSession::Query(const std::string& format) const {
  std::string out;
  Tmux({"display-message", "-p", "-t", "kova", format}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool TmuxSession::WaitForQuery(const std::string& format, const std::string& value,
                               int timeout_ms) const {
  return Poll([&] { return Query(format) == value; }, timeout_ms);
}

std::string TmuxSession::SttyAfterExit() const { return ReadFile(dir_ + "/stty-after"); }

// Does not wait, so WaitForExit comes first. Screen and cursor are asked of the live pane, the
// line modes come from the saved stty text. All problems are gathered before returning, and *why
// is emptied on success.
bool TmuxSession::TerminalRestored(std::string* why) const {
  std::string problems;
  if (!HasExited()) problems += "the program still runs; ";
  if (Query("#{alternate_on}") != "0") problems += "still on the alternate screen; ";
  if (Query("#{cursor_flag}") != "1") problems += "cursor hidden; ";
  const std::string stty = SttyAfterExit();
  for (const char* flag : {"echo", "icanon", "isig", "ixon", "icrnl", "opost"}) {
    if (!SttyOn(stty, flag)) problems += std::string(flag) + " off; ";
  }
  if (why != nullptr) *why = problems;
  return problems.empty();
}

// env replaces itself with the program and keeps its process id, so the wrapper's child is the
// program. Later the wrapper turns into sleep, which has no children, and the result is 0.
pid_t TmuxSession::ProgramPid() const {
  // The program is the child of the wrapper shell that is the pane's process.
  const std::string pane = Query("#{pane_pid}");
  const long shell = std::atol(pane.c_str());
  if (shell <= 0) return 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(d)) {
    const long pid = std::atol(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    // pid (comm) state ppid ...: the name may hold blanks, so read past ')'.
    const size_t close = stat.rfind(')');
    // A process that ended since the directory was read gives an empty text and is skipped here.
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 17" the last ')' leaves " S 17", so state is "S" and ppid is 17.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == shell) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(d);
  return found;
}

bool TmuxSession::Signal(int sig) const {
  const pid_t pid = ProgramPid();
  // The test for pid > 0 matters: kill with 0 would signal the test's own process group.
  return pid > 0 && kill(pid, sig) == 0;
}

bool TmuxSession::Resize(int width, int height) const {
  return Tmux({"resize-window", "-t", "kova", "-x", std::to_string(width), "-y",
               std::to_string(height)}) == 0;
}

// With -o, tmux opens a pipe only when the pane has none; a second call closes the first pipe
// instead.
bool TmuxSession::PipeOutput(const std::string& file) const {
  return Tmux({"pipe-pane", "-o", "-t", "kova", "cat >> '" + file + "'"}) == 0;
}

}  // namespace kova::e2e
