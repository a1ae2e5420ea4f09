// A small program for the bus-error tests, run with a pty as its input: the
// terminal started and stopped, and a file mapped and cut short under the
// mapping, in the order its first argument names:
//   m  map the file named second (the first mapping of this process), then
//      cut the file short
//   s  start the terminal    t  stop it
//   c  copy a lost byte through the guard: the copy must fail as a value,
//      and a started terminal must still be raw
//   f  read a lost byte plainly: a real fault, the end of the program
//   k  a guarded copy that a bus error sent by another process (kill)
//      comes to while it runs: not the copy's, the end of the program
//   q  the same, sent by another thread of this one (tgkill)
// Exits 0 when all went so; 2 when the guarded copy succeeded, 3 when the
// caught fault restored the terminal, 4 when the plain read did not end the
// program, 5 when a copy took a bus error sent to it for its own, 6 when
// this system cannot stop a copy midway (no userfaultfd), 1 when anything
// else failed.
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "runtime/files/mapped_view.h"
#include "runtime/term/ansi_terminal.h"

namespace {

const uint8_t* MapThenCut(const char* path, uint64_t length) {
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  const uint8_t* view = ::ftruncate(fd, off_t(length)) == 0 ? kova::files::MapForReading(fd, length) : nullptr;
  if (view && ::ftruncate(fd, 0) != 0) view = nullptr;
  ::close(fd);
  return view;
}

// A guarded copy out of a page whose first touch waits (userfaultfd) until
// another thread has sent this process a bus error, from a child process
// (kill) or itself (tgkill), and then lets the page be made. The signal
// must go on as it would without the guard: here, the end of the program.
int SentDuringACopy(bool from_thread) {
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  const int uffd = int(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
  if (uffd < 0) return 6;
  uffdio_api api{};
  api.api = UFFD_API;
  void* mem = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  uffdio_register reg{};
  reg.range = {uint64_t(reinterpret_cast<uintptr_t>(mem)), page};
  reg.mode = UFFDIO_REGISTER_MODE_MISSING;
  if (::ioctl(uffd, UFFDIO_API, &api) != 0 || mem == MAP_FAILED || ::ioctl(uffd, UFFDIO_REGISTER, &reg) != 0) return 6;
  const pid_t self = ::getpid(), copier = ::gettid();
  std::thread sender([&] {
    // Blocked here, so that one sent to the process goes to the copier.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    uffd_msg msg{};
    if (::read(uffd, &msg, sizeof msg) != ssize_t(sizeof msg) || msg.event != UFFD_EVENT_PAGEFAULT) _exit(1);
    if (from_thread) {
      ::syscall(SYS_tgkill, self, copier, SIGBUS);
    } else if (const pid_t child = ::fork(); child == 0) {
      ::kill(self, SIGBUS);
      _exit(0);
    } else if (child > 0) {
      ::waitpid(child, nullptr, 0);
    }
    uffdio_zeropage zero{};
    zero.range = reg.range;
    ::ioctl(uffd, UFFDIO_ZEROPAGE, &zero);
  });
  uint8_t got[16];
  const bool copied = kova::files::CopyFromMapping(static_cast<const uint8_t*>(mem), got, sizeof got);
  sender.join();
  return copied ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  kova::TerminalOptions o;
  o.in_fd = o.out_fd = STDIN_FILENO;
  o.handle_signals = true;
  std::unique_ptr<kova::Terminal> term;
  if (!kova::OpenTerminalOn(o, &term).ok()) return 1;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  const uint8_t* view = nullptr;
  bool started = false;
  for (const char* step = argv[1]; *step; ++step) {
    if (*step == 'm') {
      if (!(view = MapThenCut(argv[2], 2 * page))) return 1;
    } else if (*step == 's') {
      if (!term->Start().ok()) return 1;
      started = true;
    } else if (*step == 't') {
      term->Stop();
      started = false;
    } else if (*step == 'c' && view) {
      uint8_t got[16];
      if (kova::files::CopyFromMapping(view + page, got, sizeof got)) return 2;
      struct termios t;
      if (started && (::tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & ICANON))) return 3;
    } else if (*step == 'k' || *step == 'q') {
      if (const int failed = SentDuringACopy(*step == 'q')) return failed;
    } else if (*step == 'f' && view) {
      [[maybe_unused]] volatile uint8_t b = *static_cast<const volatile uint8_t*>(view + page);
      return 4;
    } else {
      return 1;
    }
  }
  return 0;
}
