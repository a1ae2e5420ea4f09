// The real terminal driven through a pty: what it writes, and what it makes
// of what it reads.
#include "runtime/term/ansi_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/term/keys.h"

namespace kova {
namespace {

// An array, so that sizeof gives its length; the - 1 where it is used drops the closing null.
constexpr char kMark[] = "<<MARK>>";

// Holds both ends of a pty. The terminal under test works on the slave, while the test plays
// keyboard and display on the master. A thread keeps emptying the master into got_, since a full
// repaint could otherwise fill the pty's buffer and block the writer. mu_ guards got_ between that
// thread and Take.
class PtyTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    // Taken before any terminal is opened: the modes that Stop has to bring back.
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    reader_ = std::thread([this] { Drain(); });
  }

  void TearDown() override {
    // The terminal goes first, while the reader still takes whatever it writes on the way out. The
    // thread is joined before the descriptors close, so it never polls a closed one.
    term_.reset();
    stop_ = true;
    reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  void Open(bool signals = false, const std::string& term = "xterm-256color", int utf8 = 1) {
    TerminalOptions o;
    o.in_fd = o.out_fd = slave_;
    o.term = term;
    o.utf8 = utf8;
    o.handle_signals = signals;
    ASSERT_TRUE(OpenTerminalOn(o, &term_).ok());
  }

  // Everything the terminal wrote since the last call. The test writes a mark
  // behind it on the same pty, so there is no guessing when output has ended.
  std::string Take() {
    // Written to the slave, the mark queues behind the terminal's own output, so all that stands
    // before it is complete.
    [[maybe_unused]] ssize_t w = write(slave_, kMark, sizeof kMark - 1);
    std::unique_lock<std::mutex> lock(mu_);
    // Ten seconds bound the wait if the mark never arrives; the caller then gets "<no mark>",
    // which fails a comparison instead of hanging the run.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.find(kMark) != std::string::npos; });
    const size_t at = got_.find(kMark);
    if (at == std::string::npos) return "<no mark>";
    std::string s = got_.substr(0, at);
    got_.erase(0, at + sizeof kMark - 1);
    return s;
  }

  void Drain() {
    char buf[4096];
    while (!stop_) {
      struct pollfd p = {master_, POLLIN, 0};
      // The short time-out lets the loop notice stop_ even when nothing is written.
      if (poll(&p, 1, 20) <= 0) continue;
      if (!(p.revents & POLLIN)) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      got_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }

  // Bytes written to the master reach the slave as if typed.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void SetSize(int rows, int cols) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  static Grid Framed() {
    Grid g;
    // Every cell starts as a blank in 0x07, light grey on black, which is the 37;40 in the
    // expected output.
    for (Cell& c : g) c = Cell{' ', 0x07};
    // 0xC9, 0xCD and 0xBB are the double-line corners and line of code page 437. Positions count
    // from 1, so the top line runs from column 2 to kCols - 1.
    At(g, 1, 1).ch = 0xC9;
    for (int c = 2; c < kCols; ++c) At(g, 1, c).ch = 0xCD;
    At(g, 1, kCols).ch = 0xBB;
    const std::string title = "KOVA";
    for (size_t i = 0; i < title.size(); ++i) At(g, 3, 10 + static_cast<int>(i)).ch = static_cast<uint8_t>(title[i]);
    return g;
  }

  int master_ = -1, slave_ = -1;
  struct termios before_ {};
  std::unique_ptr<Terminal> term_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string got_;
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(PtyTerminal, StartTakesTheTerminalAndStopGivesItBackExactly) {
  Open();
  ASSERT_TRUE(term_->Start().ok());
  const std::string start = Take();
  EXPECT_TRUE(Has(start, "\x1b[?1049h")) << "alternate screen";
  EXPECT_TRUE(Has(start, "\x1b[?7l")) << "autowrap off";
  EXPECT_TRUE(Has(start, "\x1b[?25l")) << "cursor hidden";

  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  // With ISIG and IXON off, Ctrl-C and Ctrl-S arrive as bytes instead of interrupting or stopping
  // output; with ICRNL off, Return stays "\r".
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);

  term_->Stop();
  const std::string stop = Take();
  EXPECT_TRUE(Has(stop, "\x1b[0m"));
  EXPECT_TRUE(Has(stop, "\x1b[?7h")) << "autowrap on";
  EXPECT_TRUE(Has(stop, "\x1b[?25h")) << "cursor shown";
  EXPECT_TRUE(Has(stop, "\x1b[?1049l")) << "normal screen";
  EXPECT_LT(stop.find("\x1b[?25h"), stop.find("\x1b[?1049l"));

  struct termios after {};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);

  term_->Stop();  // a second Stop changes nothing
  EXPECT_EQ(Take(), "");
}

TEST_F(PtyTerminal, PresentWritesOnlyWhatChanged) {
  Open();
  ASSERT_TRUE(term_->Start().ok());
  Take();
  Grid g = Framed();
  term_->Present(g, Cursor{});
  const std::string full = Take();
  // 25 rows of 80 cells, with at least one byte for each.
  EXPECT_GE(full.size(), 2000u);
  EXPECT_TRUE(Has(full, "\xe2\x95\x94\xe2\x95\x90")) << "frame corner and line in UTF-8";
  EXPECT_TRUE(Has(full, "\x1b[0;37;40m"));

  term_->Present(g, Cursor{});
  EXPECT_EQ(Take(), "") << "nothing changed, nothing written";

  At(g, 10, 20).ch = 'X';
  term_->Present(g, Cursor{});
  // X keeps the colour already in force, so a move and one character are enough.
  EXPECT_EQ(Take(), "\x1b[10;20HX");

  // The cursor already stands after X: no move, only the new colour.
  At(g, 10, 21) = Cell{'Y', 0x1E};
  term_->Present(g, Cursor{});
  // 0x1E is background 1 and foreground 14: blue, which ANSI numbers 44, and bright yellow, 93.
  EXPECT_EQ(Take(), "\x1b[93;44mY");

  // Two cells apart on one row: a forward move between them.
  At(g, 12, 5) = Cell{'Z', 0x1E};
  At(g, 12, 40) = Cell{'Z', 0x1E};
  term_->Present(g, Cursor{});
  // After the first Z the cursor stands in column 6, and 40 - 6 = 34.
  EXPECT_EQ(Take(), "\x1b[12;5HZ\x1b[34CZ");

  // A short gap of unchanged cells is cheaper rewritten than skipped.
  At(g, 3, 6) = Cell{'>', 0x07};
  At(g, 3, 9) = Cell{'<', 0x07};
  term_->Present(g, Cursor{});
  // Columns 7 and 8 are sent again as two blanks, while skipping them with "\x1b[2C" would take
  // four bytes. The colour is set back because the last cells written were 0x1E.
  EXPECT_EQ(Take(), "\x1b[3;6H\x1b[37;40m>  <");

  term_->Present(g, Cursor{true, 5, 7});
  const std::string shown = Take();
  EXPECT_TRUE(Has(shown, "\x1b[5;7H"));
  EXPECT_TRUE(Has(shown, "\x1b[?25h"));
  term_->Present(g, Cursor{});
  EXPECT_TRUE(Has(Take(), "\x1b[?25l"));

  // Drops what is known of the screen, so an unchanged grid is cleared and written in full.
  term_->Invalidate();
  term_->Present(g, Cursor{});
  const std::string again = Take();
  EXPECT_GE(again.size(), 2000u);
  EXPECT_TRUE(Has(again, "\x1b[2J"));
}

// What differs by terminal: the alternate screen, colour depth, charset.
TEST_F(PtyTerminal, WritesWhatEachTerminalUnderstands) {
  static const struct {
    const char* term;
    int utf8;
    bool alternate;      // smcup / rmcup written
    const char* frame;   // the first cells of the framed grid
  } kCases[] = {
      {"xterm-256color", 1, true, "\x1b[0;37;40m\xe2\x95\x94\xe2\x95\x90"},
      {"xterm-256color", 0, true, "\x1b[0;37;40m+-"},
      {"linux", 1, false, "\x1b[0;37;40m\xe2\x95\x94"},   // 8 colours, no alternate screen
      {"no-such-terminal", 1, true, "\x1b[0;37;40m\xe2\x95\x94"},  // ANSI defaults
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.term) + (c.utf8 ? " utf-8" : " ascii"));
    Open(false, c.term, c.utf8);
    ASSERT_TRUE(term_->Start().ok());
    // Besides checking the start, this takes its output away, so that the next Take begins with
    // the grid itself.
    EXPECT_EQ(Has(Take(), "\x1b[?1049h"), c.alternate);
    Grid g = Framed();
    At(g, 2, 1) = Cell{'B', 0x0F};
    term_->Present(g, Cursor{});
    const std::string full = Take();
    // rfind from position 0 can only match at the start, so the grid has to open with these bytes.
    EXPECT_EQ(full.rfind(c.frame, 0), 0u) << full.substr(0, 40);
    // Bright white: 97 with 16 colours or more, bold with 8.
    EXPECT_TRUE(Has(full, std::string(c.term) == "xterm-256color" ? "\x1b[97mB" : "\x1b[1mB"))
        << full.substr(0, 400);
    term_->Stop();
    const std::string stop = Take();
    EXPECT_EQ(Has(stop, "\x1b[?1049l"), c.alternate);
    if (!c.alternate) {
      EXPECT_TRUE(Has(stop, "\x1b[2J")) << "screen cleared for the shell";
    }
    term_.reset();
  }
}

TEST_F(PtyTerminal, ReadKeyDecodesWhatIsTyped) {
  Open();
  ASSERT_TRUE(term_->Start().ok());
  // A time-out of 0 asks without waiting.
  EXPECT_EQ(term_->ReadKey(0), kNoKey);
  Type("\x1b[A");
  EXPECT_EQ(term_->ReadKey(5000), kKeyUp);
  Type("\x1b");  // alone: answered after the Esc delay, well before the time-out
  EXPECT_EQ(term_->ReadKey(5000), kKeyEsc);
  // The literal is split because "\x13a" would read the "a" as another hex digit. All five keys
  // arrive in one burst, so bytes left after one key must be kept for the next ReadKey.
  Type("\x03\x13" "a\r\x1bOQ");
  EXPECT_EQ(term_->ReadKey(5000), kKeyScreenCancel);
  EXPECT_EQ(term_->ReadKey(5000), kKeyScreenConfirm);
  EXPECT_EQ(term_->ReadKey(5000), 'a');
  EXPECT_EQ(term_->ReadKey(5000), kKeyEnter);
  EXPECT_EQ(term_->ReadKey(5000), kKeyF2);
  EXPECT_EQ(term_->ReadKey(10), kNoKey);
  // The other end goes away: hang-up, and it stays so.
  stop_ = true;
  // The reader has to be finished before the master closes. An empty thread takes its place
  // because TearDown joins reader_, and master_ at -1 keeps it from being closed twice.
  reader_.join();
  reader_ = std::thread([] {});
  close(master_);
  master_ = -1;
  EXPECT_EQ(term_->ReadKey(5000), kKeyHangup);
  EXPECT_EQ(term_->ReadKey(5000), kKeyHangup);
}

TEST_F(PtyTerminal, ResumeTakesBackWhateverTheChildLeft) {
  Open();
  ASSERT_TRUE(term_->Start().ok());
  Grid g = Framed();
  term_->Present(g, Cursor{});
  Take();

  term_->Suspend();
  const std::string handed = Take();
  // The child gets the modes, not the shell's screen: the last screen stays.
  EXPECT_FALSE(Has(handed, "\x1b[?1049l")) << "stays on the alternate screen";
  EXPECT_FALSE(Has(handed, "\x1b[2J")) << "nothing cleared";
  EXPECT_TRUE(Has(handed, "\x1b[?25h"));
  EXPECT_TRUE(Has(handed, "\x1b[?7h"));
  struct termios cooked {};
  ASSERT_EQ(tcgetattr(slave_, &cooked), 0);
  EXPECT_EQ(cooked.c_lflag, before_.c_lflag);

  // The child leaves the terminal raw, with no output processing.
  struct termios child = cooked;
  cfmakeraw(&child);
  // cfmakeraw clears ISIG, so it is set again here; finding it off after Resume then proves that
  // Resume put the terminal's own modes back.
  child.c_lflag |= ISIG;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &child), 0);

  term_->Resume();
  const std::string back = Take();
  EXPECT_TRUE(Has(back, "\x1b[?1049h"));
  EXPECT_TRUE(Has(back, "\x1b[?25l"));
  // The test calls no Present after Resume, so these bytes can only come from a grid the terminal
  // kept.
  EXPECT_GE(back.size(), 2000u) << "the last grid comes back at once";
  EXPECT_TRUE(Has(back, "KOVA"));
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & ISIG, 0u);

  term_->Stop();
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag) << "the modes found at Start, not the child's";
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

TEST_F(PtyTerminal, AChildOfTheScreensHolderEndsOnTheAlternateScreen) {
  struct {
    const char* name;
    std::string holder;
    bool leaves;
  } cases[] = {
      {"held by our parent", std::to_string(getppid()), false},
      {"named process is not our parent", std::to_string(getpid()), true},
      {"not a number", "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because Start is expected to remove it. Only the parent's process
    // number leaves the alternate screen in place at Stop; any other value here counts as no
    // holder.
    setenv(kScreenHeldVariable, c.holder.c_str(), 1);
    Open();
    ASSERT_TRUE(term_->Start().ok());
    EXPECT_EQ(getenv(kScreenHeldVariable), nullptr) << "it speaks to this process only";
    Take();
    term_->Stop();
    const std::string stop = Take();
    EXPECT_EQ(Has(stop, "\x1b[?1049l"), c.leaves) << stop;
    // Cursor and modes are given back in every case; just the change of screen depends on the
    // holder.
    EXPECT_TRUE(Has(stop, "\x1b[?25h"));
    term_.reset();
  }
}

TEST_F(PtyTerminal, TooSmallShowsANoticeAndRepaintsWhenLargeAgain) {
  // Smaller than the 25 by 80 grid, and set before Open so that Start already finds it so.
  SetSize(20, 60);
  Open(/*signals=*/true);
  ASSERT_TRUE(term_->Start().ok());
  EXPECT_TRUE(Has(Take(), "enlarge the terminal"));
  Grid g = Framed();
  term_->Present(g, Cursor{});
  EXPECT_EQ(Take(), "") << "no grid drawn over the notice";
  // Keys typed blind, while the notice hides the screen, answer nothing.
  Type("yy\r\r");
  // None of the four keys may come out, neither now nor after the terminal is enlarged, or they
  // would answer a question nobody saw.
  EXPECT_EQ(term_->ReadKey(200), kNoKey);

  SetSize(30, 100);
  raise(SIGWINCH);  // the pty is not this process's terminal: send it here
  // The new size is acted on inside ReadKey, which still reports no key. The grid presented under
  // the notice was kept, so it appears without another Present.
  EXPECT_EQ(term_->ReadKey(0), kNoKey);
  const std::string repaint = Take();
  EXPECT_TRUE(Has(repaint, "KOVA"));
  EXPECT_GE(repaint.size(), 2000u);

  term_->Stop();
  struct sigaction now {};
  // With a null new action, sigaction only reports the handler in place.
  sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "handlers removed at Stop";
}

}  // namespace
}  // namespace kova
