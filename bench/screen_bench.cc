// What the main menu costs the terminal: the bytes written to draw it whole,
// and the bytes of one clock tick, measured on a pty with the real ANSI
// terminal and the menu program's own code.
//
//   screen_bench
//
// The menu runs in a child on the pty's slave side with a clock that starts
// a few seconds before a minute changes; the parent reads the master side.
// The full draw is taken from the repaint after the window was made too
// small and then 80x25 again (the terminal then repaints every cell).
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/dictionary.h"
#include "menu/declared_file.h"
#include "menu/kovamenu.h"
#include "runtime/core/record.h"
#include "runtime/files/recfile.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"
#include "runtime/term/ansi_terminal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "bench-owner";

// Wall time as the menu sees it: 10:58:56 at the start, then running on.
class StartedClock : public kova::Clock {
 public:
  StartedClock() : t0_(std::chrono::steady_clock::now()) {}
  kova::DateTime Now() const override {
    int s = 56 + static_cast<int>(MonotonicMs() / 1000);
    kova::DateTime t{2026, 12, 20, 10, 58, 0};
    t.minute += s / 60;
    t.second = s % 60;
    return t;
  }
  int64_t MonotonicMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point t0_;
};

bool MakeControlFile(const fs::path& dir) {
  kova::DataFile f(kova::dictionary::kCtl, dir);
  kova::OpenOptions o;
  o.owner_password = kPassword;
  if (!f.Create(o).ok()) return false;
  kova::Record r(kova::dictionary::kCtl);
  r.SetNumber("CTL:CHURCH_NO", 1);
  r.SetText("CTL:NAME", "Grace Community Church");
  r.SetText("CTL:NOTICE", "Licensed to Grace Community Church");
  std::copy(r.bytes().begin(), r.bytes().end(), f.bytes().begin());
  return f.Add().ok() && f.Close().ok() && fs::file_size(dir / "CTL_KOVA.DAT") == 1198;
}

[[noreturn]] void RunMenu(int slave, const fs::path& dir) {
  using namespace kova;
  if (chdir(dir.c_str()) != 0) _exit(2);
  static StartedClock clock;
  std::unique_ptr<Terminal> term;
  Status s = OpenTerminalOn({.in_fd = slave, .out_fd = slave, .term = "xterm-256color", .clock = &clock,
                             .utf8 = 1, .handle_signals = true},
                            &term);
  if (!s.ok()) _exit(3);
  Runtime rt(*term);
  if (!rt.Start().ok()) _exit(4);
  Launcher launcher;
  menu::DeclaredFile ctl(dictionary::kCtlMenu, ".", kPassword);
  menu::KovaMenu program(rt, launcher, ctl, ".", "KOVA.HLP");
  program.Body();
  _exit(rt.Finish());
}

// Bytes read from `fd` until it has been quiet for `quiet_ms`, at most `max_ms`.
std::string ReadUntilQuiet(int fd, int quiet_ms, int max_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void SetSize(int fd, int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(fd, TIOCSWINSZ, &ws);
}

}  // namespace

int main() {
  setenv("LANG", "C.UTF-8", 1);
  setenv("TERM", "xterm-256color", 1);
  std::string tmpl = (fs::temp_directory_path() / "kova-screen-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  if (!MakeControlFile(dir)) {
    std::fprintf(stderr, "screen_bench: cannot make the control file\n");
    return 1;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return 1;
  if (pid == 0) RunMenu(STDIN_FILENO, dir);

  const auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // Start-up: the terminal taken, the introduction, the main menu.
  std::string startup = ReadUntilQuiet(master, 400, 5000);
  // A full repaint: too small a window, then 80x25 again.
  SetSize(master, 70, 20);
  kill(pid, SIGWINCH);
  std::string notice = ReadUntilQuiet(master, 300, 3000);
  SetSize(master, 80, 25);
  kill(pid, SIGWINCH);
  std::string full = ReadUntilQuiet(master, 300, 3000);
  const double repainted_at = seconds();

  // Then each write of the clock, until well past the change of minute
  // (which the clock makes 4 seconds after the start).
  std::vector<std::pair<double, size_t>> ticks;
  while (seconds() < std::max(7.5, repainted_at + 2.5)) {
    std::string b = ReadUntilQuiet(master, 200, 1200);
    if (!b.empty()) ticks.emplace_back(seconds(), b.size());
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  fs::remove_all(dir);

  std::printf("screen output through a pty (AnsiTerminal, TERM=xterm-256color, UTF-8):\n");
  std::printf("  start-up to the main menu (terminal set-up, introduction, menu): %zu bytes\n",
              startup.size());
  std::printf("  the main menu drawn whole (repaint after a resize):               %zu bytes\n",
              full.size());
  std::printf("  the too-small-window notice:                                      %zu bytes\n",
              notice.size());
  size_t minute_tick = 0;
  for (const auto& [at, bytes] : ticks) {
    std::printf("  clock write at %.1f s: %zu bytes\n", at, bytes);
    minute_tick = std::max(minute_tick, bytes);
  }
  std::printf("  ticks that changed nothing on the screen wrote nothing; the tick that changed the "
              "minute (10:58AM -> 10:59AM): %zu bytes\n",
              minute_tick);
  return (full.empty() || ticks.empty()) ? 1 : 0;
}
