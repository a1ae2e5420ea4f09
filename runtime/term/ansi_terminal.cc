#include "runtime/term/ansi_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/term/attr.h"
#include "runtime/term/cp437.h"
#include "runtime/term/keydecoder.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminfo.h"

namespace kova {
namespace {

// ---- What the signal handlers need, set up before they are installed ----
//
// Only one terminal is started at a time; its restore string and saved modes
// sit here, in plain storage the handlers read with async-signal-safe calls.

// The signals the terminal takes while started: those that end the program
// (the terminal is restored first), a resize, and a stop from outside. For
// each, what was there when ours went in (put back at Stop), and whether ours
// is in place: installed, or left at a Stop under a handler installed over
// it, which passes the signal on to ours (ours is then at rest, and in place
// again at the next Start).
struct Handled {
  int sig;
  struct sigaction found;
  bool in;
};
Handled g_handled[] = {{SIGTERM, {}, false}, {SIGHUP, {}, false},  {SIGINT, {}, false},  {SIGQUIT, {}, false},
                       {SIGSEGV, {}, false}, {SIGABRT, {}, false}, {SIGBUS, {}, false},  {SIGFPE, {}, false},
                       {SIGILL, {}, false},  {SIGWINCH, {}, false}, {SIGTSTP, {}, false}};

volatile sig_atomic_t g_armed = 0;      // a terminal is started and owns the handlers
volatile sig_atomic_t g_suspended = 0;  // a child program has the terminal
volatile sig_atomic_t g_resized = 0;
int g_in_fd = -1;
int g_out_fd = -1;
struct termios g_saved;
struct termios g_raw;
char g_restore[256];
size_t g_restore_len = 0;
char g_restore_held[128];     // the same, staying on the alternate screen
size_t g_restore_held_len = 0;
pid_t g_holder = 0;           // the parent that holds the screen, 0: none
char g_enter[512];
size_t g_enter_len = 0;
int g_wake[2] = {-1, -1};  // SIGWINCH wakes ReadKey's poll through this pipe
class AnsiTerminal* g_active = nullptr;

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more to do
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// `may_keep_screen`: when our parent holds the alternate screen, stay on it
// (the program is ending, and the parent repaints over what it leaves).
void RestoreFromHandler(bool may_keep_screen) {
  if (!g_armed || g_suspended) return;
  if (may_keep_screen && g_holder != 0 && getppid() == g_holder) {
    WriteAll(g_out_fd, g_restore_held, g_restore_held_len);
  } else {
    WriteAll(g_out_fd, g_restore, g_restore_len);
  }
  tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

// A bus error may be one that the handler there before catches and
// recovers from (an access to a mapped file that was cut short): that
// handler has it first, and returns when it is not its own.
void PassBusErrorOn(int sig, siginfo_t* info, void* context);

void OnEndingSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if ((sig == SIGINT || sig == SIGQUIT) && g_suspended) {
    // Meant for the child program that has the terminal; the parent waits.
    errno = saved_errno;
    return;
  }
  if (sig == SIGBUS) PassBusErrorOn(sig, info, context);
  RestoreFromHandler(/*may_keep_screen=*/true);
  g_armed = 0;
  // Let the signal do what it would have done: end (or dump) the process.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // blocked until this handler returns, then delivered
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_resized = 1;
  if (g_wake[1] >= 0) {
    char c = 'w';
    [[maybe_unused]] ssize_t w = ::write(g_wake[1], &c, 1);
  }
  errno = saved_errno;
}

// Ctrl-Z is a key while the terminal is raw, but a SIGTSTP sent from outside
// (kill -TSTP, a job-control shell) stops the program: the terminal is given
// back first and taken again when the program is continued (the stop happens
// inside the handler, so it goes on right after raise()). In an orphaned
// process group the stop is discarded and raise() returns at once; the
// terminal is taken back all the same.
void OnTstp(int sig) {
  const int saved_errno = errno;
  const bool mine = g_armed && !g_suspended;
  if (mine) RestoreFromHandler(/*may_keep_screen=*/false);  // the shell takes the terminal
  struct sigaction dfl, ours;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, sig);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(sig);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &ours, nullptr);
  if (mine && g_armed) {
    tcsetattr(g_in_fd, TCSANOW, &g_raw);
    WriteAll(g_out_fd, g_enter, g_enter_len);
    g_resized = 1;  // ReadKey repaints everything, as after a resize
    if (g_wake[1] >= 0) {
      char c = 'c';
      [[maybe_unused]] ssize_t w = ::write(g_wake[1], &c, 1);
    }
  }
  errno = saved_errno;
}

void PassBusErrorOn(int sig, siginfo_t* info, void* context) {
  const Handled* h = g_handled;
  while (h->sig != sig) ++h;
  const struct sigaction& before = h->found;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction && before.sa_sigaction != OnEndingSignal) before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  }
}

// Our handler for a signal the terminal takes.
struct sigaction OursFor(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  // SIGINT and SIGQUIT return while a child has the terminal; the parent's
  // wait for it must not break off.
  sa.sa_flags = SA_RESTART;
  if (sig == SIGWINCH) {
    sa.sa_handler = OnResize;
  } else if (sig == SIGTSTP) {
    sa.sa_handler = OnTstp;
  } else {
    sa.sa_flags |= SA_SIGINFO;
    sa.sa_sigaction = OnEndingSignal;
  }
  return sa;
}

bool IsOurs(const struct sigaction& now, int sig) {
  const struct sigaction ours = OursFor(sig);
  return (now.sa_flags & SA_SIGINFO) == (ours.sa_flags & SA_SIGINFO) &&
         (now.sa_flags & SA_SIGINFO ? now.sa_sigaction == ours.sa_sigaction : now.sa_handler == ours.sa_handler);
}

bool IsFunction(const struct sigaction& a) {
  return a.sa_flags & SA_SIGINFO ? a.sa_sigaction != nullptr : a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

void TakeSignals() {
  for (Handled& h : g_handled) {
    struct sigaction now;
    sigaction(h.sig, nullptr, &now);
    if (h.in && IsFunction(now)) continue;  // left at the last Stop, and still reached
    h.found = now;
    h.in = false;
    // A signal the program was started to ignore (nohup) stays ignored.
    if (h.sig != SIGWINCH && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    const struct sigaction ours = OursFor(h.sig);
    sigaction(h.sig, &ours, nullptr);
    h.in = true;
  }
}

// What was there is put back where ours is still the handler installed.
// Where another was installed over ours, taking it away would take that one
// away too (a handler installed after the terminal started): ours stays.
void GiveSignalsBack() {
  for (Handled& h : g_handled) {
    if (!h.in) continue;
    struct sigaction now;
    sigaction(h.sig, nullptr, &now);
    if (!IsOurs(now, h.sig)) continue;
    sigaction(h.sig, &h.found, nullptr);
    h.in = false;
  }
}

void StopActiveAtExit();

// The process that started this one holding the alternate screen for it
// (kScreenHeldVariable names it and it is our parent), else 0. The variable
// is removed: it speaks to this process only.
pid_t ScreenHolder() {
  const char* v = std::getenv(kScreenHeldVariable);
  if (v == nullptr) return 0;
  char* end = nullptr;
  const long pid = std::strtol(v, &end, 10);
  const bool ours = end != v && *end == '\0' && pid > 1 && pid == static_cast<long>(getppid());
  ::unsetenv(kScreenHeldVariable);
  return ours ? static_cast<pid_t>(pid) : 0;
}

class AnsiTerminal final : public Terminal {
 public:
  AnsiTerminal(const TerminalOptions& o, int owned_fd)
      : in_fd_(o.in_fd), out_fd_(o.out_fd), owned_fd_(owned_fd),
        clock_(o.clock ? o.clock : &SystemClock()), handle_signals_(o.handle_signals) {
    utf8_ = o.utf8 >= 0 ? o.utf8 != 0 : LocaleIsUtf8();
    decoder_ = KeyDecoder(utf8_);
    LoadTermCaps(o.term, out_fd_, &caps_, &decoder_);
  }

  ~AnsiTerminal() override {
    Stop();
    if (owned_fd_ >= 0) ::close(owned_fd_);
  }

  Status Start() override {
    if (started_) return Status::OK();
    if (handle_signals_ && g_armed) return Status(kNotSupported, "another terminal is already started");
    struct termios t;
    if (tcgetattr(in_fd_, &t) != 0) return Status(kNotSupported, "the input is not a terminal");
    if (!holder_known_) {
      holder_ = ScreenHolder();
      holder_known_ = true;
    }
    saved_ = t;
    raw_ = MakeRaw(t);
    PrepareRestoreString();
    // The handlers first: from the moment the modes change, a signal restores.
    if (handle_signals_) InstallHandlers();
    if (tcsetattr(in_fd_, TCSANOW, &raw_) != 0) {
      const int e = errno;
      RemoveHandlers();
      return Status(kNoAccess, std::string("cannot set the terminal modes: ") + std::strerror(e));
    }
    started_ = true;
    suspended_ = false;
    g_active = this;
    Enter();
    return Status::OK();
  }

  void Stop() override {
    if (!started_) return;
    if (!suspended_) {
      const std::string& r = Held() ? keep_screen_ : restore_;
      WriteAll(out_fd_, r.data(), r.size());
    }
    tcsetattr(in_fd_, TCSANOW, &saved_);
    RemoveHandlers();
    started_ = false;
    suspended_ = false;
    g_suspended = 0;
    if (g_active == this) g_active = nullptr;
  }

  void Present(const Grid& grid, const Cursor& cursor) override {
    last_ = grid;
    last_cursor_ = cursor;
    have_last_ = true;
    if (!started_ || suspended_) return;
    if (g_resized) {  // a resize not yet seen by ReadKey: settle it first
      g_resized = 0;
      CheckSize(/*resized=*/true);  // repaints last_ when large enough
      return;
    }
    if (too_small_) return;
    std::string out;
    out.reserve(shown_valid_ ? 256 : 16384);
    if (need_clear_) {
      out += "\x1b[0m\x1b[H\x1b[2J";
      out += caps_.civis;  // the cursor's state is not known either
      cursor_visible_ = false;
      need_clear_ = false;
      attr_ = -1;
      row_ = col_ = 1;
    }
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const int i = (r - 1) * kCols + (c - 1);
        if (shown_valid_ && shown_[i] == grid[i]) continue;
        MoveTo(r, c, grid, &out);
        AppendSgr(attr_, grid[i].attr, caps_.colours, &out);
        attr_ = grid[i].attr;
        AppendCellText(grid[i].ch, utf8_, &out);
        shown_[i] = grid[i];
        // With autowrap off the cursor sticks at the last column, but not
        // every terminal agrees on where: forget it there.
        if (c == kCols) row_ = -1; else col_ = c + 1;
      }
    }
    shown_valid_ = true;
    PlaceCursor(cursor, &out);
    Emit(out);
  }

  void Invalidate() override {
    shown_valid_ = false;
    need_clear_ = true;
  }

  // While the size notice is up the operator cannot see the screen, so a
  // key typed then never answers it: such keys are dropped. Hang-up still
  // ends the program.
  int ReadKey(int timeout_ms) override {
    const int64_t start = clock_->MonotonicMs();
    for (;;) {
      int left = -1;
      if (timeout_ms >= 0) {
        const int64_t rest = timeout_ms - (clock_->MonotonicMs() - start);
        left = rest > 0 ? static_cast<int>(rest) : 0;
      }
      const int key = ReadAnyKey(left);
      if (key == kNoKey || key == kKeyHangup || !too_small_) return key;
      if (left == 0) return kNoKey;
    }
  }

 private:
  int ReadAnyKey(int timeout_ms) {
    if (decoder_.HasKey()) return decoder_.Next();
    if (hung_up_) return kKeyHangup;
    const int64_t start = clock_->MonotonicMs();
    for (;;) {
      if (g_resized) {
        g_resized = 0;
        CheckSize(/*resized=*/true);
      }
      int wait;
      if (decoder_.Pending()) {
        wait = kEscDelayMs;  // the rest of a sequence comes at once, or never
      } else if (timeout_ms < 0) {
        wait = -1;
      } else {
        const int64_t left = timeout_ms - (clock_->MonotonicMs() - start);
        wait = left > 0 ? static_cast<int>(left) : 0;
      }
      struct pollfd fds[2] = {{in_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
      const int nfds = g_wake[0] >= 0 ? 2 : 1;
      const int r = ::poll(fds, static_cast<nfds_t>(nfds), wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Hangup();
      }
      if (r == 0) {
        if (decoder_.Pending()) {
          decoder_.Flush();
          if (decoder_.HasKey()) return decoder_.Next();
          continue;
        }
        return kNoKey;
      }
      if (nfds == 2 && (fds[1].revents & POLLIN)) {
        char buf[64];
        while (::read(g_wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & POLLIN) {
        unsigned char buf[256];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
          decoder_.Feed(buf, static_cast<size_t>(n));
          if (decoder_.HasKey()) return decoder_.Next();
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return Hangup();  // end of file, or EIO: the terminal went away
      }
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Hangup();
    }
  }

 public:
  // The screen stays as it is (on the alternate screen, showing the wait
  // screen); only the modes go back to what the child expects.
  void Suspend() override {
    if (!started_ || suspended_) return;
    WriteAll(out_fd_, keep_screen_.data(), keep_screen_.size());
    tcsetattr(in_fd_, TCSANOW, &saved_);
    suspended_ = true;
    g_suspended = 1;
  }

  void DiscardInput() override {
    if (!started_) return;
    ::tcflush(in_fd_, TCIFLUSH);
    decoder_.Flush();
    while (decoder_.HasKey()) decoder_.Next();
  }

  void Resume() override {
    if (!started_ || !suspended_) return;
    // Whatever the child left (raw mode, attributes, modes), take it all back.
    tcsetattr(in_fd_, TCSANOW, &raw_);
    suspended_ = false;
    g_suspended = 0;
    decoder_.Flush();
    while (decoder_.HasKey()) decoder_.Next();
    // Taking the screen and repainting it go out in one write, so nothing
    // shows between what the child left and the program's screen.
    Enter(/*defer=*/true);
    if (have_last_) Present(last_, last_cursor_);  // the screen back at once
    if (!pending_.empty()) Emit(std::string());
  }

  void Beep() override {
    if (started_ && !suspended_) WriteAll(out_fd_, "\a", 1);
  }

  const Clock& clock() const override { return *clock_; }

 private:
  static bool LocaleIsUtf8() {
    const char* cur = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = cur ? cur : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      const char* cs = nl_langinfo(CODESET);
      utf8 = cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, before.c_str());  // the program's locale is its own business
    return utf8;
  }

  static struct termios MakeRaw(struct termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
  }

  // The sequence that gives the terminal back: attributes off, autowrap on,
  // cursor shown, normal screen.
  // The same without leaving the alternate screen (keep_screen_): for a
  // child, and for a program whose parent holds the screen.
  void PrepareRestoreString() {
    keep_screen_ = "\x1b[0m\x1b[0 q" + caps_.smam + caps_.cnorm;
    restore_ = keep_screen_ + caps_.rmcup;
    // Without an alternate screen (the Linux console) the last screen would
    // stay under the shell's prompt: clear it instead.
    if (caps_.rmcup.empty()) restore_ += "\x1b[H\x1b[2J";
  }

  // Our parent holds the alternate screen and repaints after us.
  bool Held() const { return holder_ != 0 && getppid() == holder_; }

  // Writes what Enter(defer) left pending, then `out`, in one write.
  void Emit(const std::string& out) {
    if (pending_.empty()) {
      WriteAll(out_fd_, out.data(), out.size());
      return;
    }
    pending_ += out;
    WriteAll(out_fd_, pending_.data(), pending_.size());
    pending_.clear();
  }

  // Takes the screen: alternate screen, modes a child may have changed set
  // back (scroll region, origin, insert, mouse reports, bracketed paste,
  // cursor-key and keypad modes, character set), cleared, autowrap off,
  // cursor hidden. The next Present repaints everything.
  std::string EnterString() const {
    std::string s = caps_.smcup;
    s += "\x1b[r\x1b[?6l\x1b[4l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l"
         "\x1b[?1l\x1b>\x1b(B\x0f";
    s += "\x1b[0m\x1b[H\x1b[2J";
    s += caps_.rmam;
    s += caps_.civis;
    return s;
  }

  // With `defer`, the sequence waits for the next write (Emit).
  void Enter(bool defer = false) {
    const std::string s = EnterString();
    if (defer) {
      pending_ += s;
    } else {
      Emit(s);
    }
    cursor_visible_ = false;
    cursor_shape_ = -1;
    attr_ = -1;
    row_ = col_ = 1;
    shown_valid_ = false;
    need_clear_ = false;
    too_small_ = false;
    g_resized = 0;  // whatever size changes came before, this asks afresh
    CheckSize(/*resized=*/false);
  }

  void InstallHandlers() {
    g_restore_len = std::min(restore_.size(), sizeof g_restore);
    std::memcpy(g_restore, restore_.data(), g_restore_len);
    g_restore_held_len = std::min(keep_screen_.size(), sizeof g_restore_held);
    std::memcpy(g_restore_held, keep_screen_.data(), g_restore_held_len);
    g_holder = holder_;
    const std::string enter = EnterString();
    g_enter_len = std::min(enter.size(), sizeof g_enter);
    std::memcpy(g_enter, enter.data(), g_enter_len);
    g_saved = saved_;
    g_raw = raw_;
    g_in_fd = in_fd_;
    g_out_fd = out_fd_;
    if (g_wake[0] < 0) {
      if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    }
    TakeSignals();
    static bool at_exit = false;
    if (!at_exit) {
      at_exit = true;
      std::atexit(StopActiveAtExit);
    }
    installed_ = true;
    g_armed = 1;
  }

  void RemoveHandlers() {
    g_armed = 0;
    if (!installed_) return;
    GiveSignalsBack();
    installed_ = false;
  }

  // Asks the terminal its size; below 80x25 shows the notice instead of the
  // grid. After a resize that leaves it large enough, repaints the last grid.
  void CheckSize(bool resized) {
    struct winsize ws;
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
      too_small_ = false;  // a size we cannot learn is taken as enough
      return;
    }
    const bool small = ws.ws_row < kRows || ws.ws_col < kCols;
    if (small) {
      too_small_ = true;
      ShowSizeNotice(ws.ws_row, ws.ws_col);
      return;
    }
    // Terminals reflow or clear their contents on a resize: paint it all.
    const bool was_small = too_small_;
    too_small_ = false;
    if (!resized && !was_small) return;
    Invalidate();
    if (have_last_) Present(last_, last_cursor_);
  }

  void ShowSizeNotice(int rows, int cols) {
    const std::string lines[] = {
        "Please enlarge the terminal",
        "to at least 80 x 25.",
        "It is now " + std::to_string(cols) + " x " + std::to_string(rows) + ".",
    };
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    const int first = std::max(1, (rows - 3) / 2 + 1);
    for (int i = 0; i < 3 && first + i <= rows; ++i) {
      std::string text = lines[i].substr(0, static_cast<size_t>(cols));
      const int col = std::max(1, (cols - static_cast<int>(text.size())) / 2 + 1);
      out += "\x1b[" + std::to_string(first + i) + ";" + std::to_string(col) + "H" + text;
    }
    out += caps_.civis;
    Emit(out);
    cursor_visible_ = false;
    shown_valid_ = false;
    need_clear_ = true;
    attr_ = -1;
    row_ = -1;
  }

  // The shortest way from where the cursor is to (r, c).
  void MoveTo(int r, int c, const Grid& grid, std::string* out) {
    if (row_ == r && col_ == c) return;
    if (row_ == r && col_ < c) {
      const int gap = c - col_;
      // Rewriting up to three unchanged cells of the current attribute is
      // shorter than a move.
      bool rewrite = gap <= 3;
      for (int k = col_; rewrite && k < c; ++k) {
        const Cell& cell = At(grid, r, k);
        rewrite = cell.attr == attr_ && (utf8_ ? cell.ch >= 0x20 && cell.ch < 0x7F : true);
      }
      if (rewrite) {
        for (int k = col_; k < c; ++k) AppendCellText(At(grid, r, k).ch, utf8_, out);
      } else if (gap == 1) {
        *out += "\x1b[C";
      } else {
        *out += "\x1b[" + std::to_string(gap) + "C";
      }
    } else if (c == 1) {
      *out += r == 1 ? std::string("\x1b[H") : "\x1b[" + std::to_string(r) + "H";
    } else {
      *out += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H";
    }
    row_ = r;
    col_ = c;
  }

  void PlaceCursor(const Cursor& cursor, std::string* out) {
    if (cursor.visible) {
      const int r = std::clamp(cursor.row, 1, kRows);
      const int c = std::clamp(cursor.col, 1, kCols);
      if (row_ != r || col_ != c) {
        *out += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H";
        row_ = r;
        col_ = c;
      }
      if (!cursor_visible_) *out += caps_.cnorm;
      cursor_visible_ = true;
      if (cursor_shape_ != int(cursor.block)) {
        *out += cursor.block ? "\x1b[2 q" : "\x1b[4 q";  // steady block / steady line
        cursor_shape_ = int(cursor.block);
      }
    } else if (cursor_visible_) {
      *out += caps_.civis;
      cursor_visible_ = false;
    }
  }

  int Hangup() {
    hung_up_ = true;
    decoder_.Flush();
    if (decoder_.HasKey()) return decoder_.Next();
    return kKeyHangup;
  }

  friend void StopActiveAtExit();

  int in_fd_, out_fd_, owned_fd_;
  const Clock* clock_;
  bool handle_signals_;
  bool utf8_ = true;
  TermCaps caps_;
  std::string restore_, keep_screen_;
  std::string pending_;        // written before the next output (Enter(defer))
  pid_t holder_ = 0;           // the parent holding the screen (ScreenHolder)
  bool holder_known_ = false;
  KeyDecoder decoder_;

  bool started_ = false, suspended_ = false, installed_ = false, hung_up_ = false;
  struct termios saved_ {}, raw_ {};

  Grid shown_{};               // what the terminal shows, when shown_valid_
  bool shown_valid_ = false;
  bool need_clear_ = false;
  bool too_small_ = false;
  Grid last_{};                // the last grid presented, for repaints
  Cursor last_cursor_;
  bool have_last_ = false;
  int attr_ = -1;              // the terminal's current attribute, -1 unknown
  int row_ = 1, col_ = 1;      // the terminal's cursor, row_ -1 unknown
  bool cursor_visible_ = false;
  int cursor_shape_ = -1;      // 1 block, 0 line, -1 not yet set
};

void StopActiveAtExit() {
  if (g_active != nullptr) g_active->Stop();
}

}  // namespace

Status OpenTerminalOn(const TerminalOptions& options, std::unique_ptr<Terminal>* out) {
  out->reset();
  if (options.in_fd < 0 || options.out_fd < 0) return Status(kBadArgument, "no terminal descriptors");
  if (!isatty(options.in_fd)) return Status(kNotSupported, "the input is not a terminal");
  *out = std::make_unique<AnsiTerminal>(options, -1);
  return Status::OK();
}

Status OpenTerminal(std::unique_ptr<Terminal>* out) {
  out->reset();
  TerminalOptions o;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    o.in_fd = o.out_fd = fd;
    *out = std::make_unique<AnsiTerminal>(o, fd);
    return Status::OK();
  }
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    o.in_fd = STDIN_FILENO;
    o.out_fd = STDOUT_FILENO;
    *out = std::make_unique<AnsiTerminal>(o, -1);
    return Status::OK();
  }
  return Status(kNotSupported, "this program needs a terminal");
}

}  // namespace kova
