// A small program for the bus-error tests, run with a pty as its input: the
// terminal started and stopped, and a file mapped and cut short under the
// mapping, in the order its first argument names:
//   m  map the file named second (the first mapping of this process), then
//      cut the file short
//   s  start the terminal    t  stop it
//   c  copy a lost byte through the guard: the copy must fail as a value,
//      and a started terminal must still be raw
//   f  read a lost byte plainly: a real fault, the end of the program
// Exits 0 when all went so; 2 when the guarded copy succeeded, 3 when the
// caught fault restored the terminal, 4 when the plain read did not end the
// program, 1 when anything else failed.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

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
    } else if (*step == 'f' && view) {
      [[maybe_unused]] volatile uint8_t b = *static_cast<const volatile uint8_t*>(view + page);
      return 4;
    } else {
      return 1;
    }
  }
  return 0;
}
