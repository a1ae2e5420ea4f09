// A tiny program for the end-to-end tests of the real terminal: it draws a
// screen, shows the code of every key, and leaves in the way it is told.
//   Esc  ends normally (Stop, exit 0)    q  exit(0) without Stop
//   a    abort()                          c  hands the terminal to a child that
//   z    stops itself with SIGTSTP            leaves it raw, then takes it back
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/term/ansi_terminal.h"
#include "runtime/term/keys.h"

namespace {

void Put(kova::Grid& g, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) <= kova::kCols; ++i) {
    kova::At(g, row, col + static_cast<int>(i)) = kova::Cell{static_cast<uint8_t>(text[i]), attr};
  }
}

}  // namespace

int main() {
  std::unique_ptr<kova::Terminal> term;
  kova::Status s = kova::OpenTerminal(&term);
  if (s.ok()) s = term->Start();
  if (!s.ok()) {
    std::fprintf(stderr, "term_probe: %s\n", s.text().c_str());
    return 2;
  }
  kova::Grid g;
  for (kova::Cell& c : g) c = kova::Cell{' ', 0x17};
  Put(g, 1, 1, std::string(80, '\xCD'), 0x1F);
  Put(g, 1, 30, " TERM PROBE ", 0x1E);
  Put(g, 3, 5, "\xC9\xCD\xCD\xBB caf\x82 \xB0\xB1\xB2", 0x17);
  Put(g, 25, 1, "LAST", 0x70);
  Put(g, 25, 77, "END!", 0x70);  // the bottom-right cell must not scroll
  term->Present(g, kova::Cursor{});
  for (;;) {
    const int key = term->ReadKey(-1);
    if (key == kova::kKeyEsc) break;
    if (key == kova::kKeyHangup) return 3;
    if (key == 'q') std::exit(0);
    if (key == 'a') std::abort();
    if (key == 'z') raise(SIGTSTP);  // as a job-control shell's stop would
    if (key == 'c') {
      term->Suspend();
      [[maybe_unused]] int rc = std::system("stty raw -echo; printf '\\033[?25l\\033[31m'");
      term->Resume();
      Put(g, 7, 5, "RESUMED", 0x17);
    }
    Put(g, 5, 5, "KEY " + std::to_string(key) + "     ", 0x17);
    term->Present(g, kova::Cursor{});
  }
  term->Stop();
  return 0;
}
