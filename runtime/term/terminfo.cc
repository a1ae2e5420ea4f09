#include "runtime/term/terminfo.h"

#include <cstdlib>
#include <utility>

#include "runtime/term/keys.h"

// <term.h> last: its macros would clobber names in the headers above.
#include <curses.h>
#include <term.h>

namespace kova {
namespace {

// A string capability of the current entry, or `fallback` when absent.
std::string Str(const char* name, const char* fallback) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return fallback;
  return s;
}

}  // namespace

int KeyDecoder::LoadTerminfo() {
  static constexpr std::pair<const char*, int> kCaps[] = {
      {"kf1", kKeyF1},   {"kf2", kKeyF2},     {"kf3", kKeyF3},     {"kf4", kKeyF4},
      {"kf5", kKeyF5},   {"kf6", kKeyF6},     {"kf7", kKeyF7},     {"kf8", kKeyF8},
      {"kf9", kKeyF9},   {"kf10", kKeyF10},   {"kf11", kKeyF11},   {"kf12", kKeyF12},
      {"kcuu1", kKeyUp}, {"kcud1", kKeyDown}, {"kcub1", kKeyLeft}, {"kcuf1", kKeyRight},
      {"khome", kKeyHome}, {"kend", kKeyEnd}, {"kpp", kKeyPgUp},   {"knp", kKeyPgDn},
      {"kich1", kKeyInsert}, {"kdch1", kKeyDelete}, {"kcbt", kKeyBackTab},
  };
  // kbs is one byte (BS or DEL), which the decoder reads as Backspace anyway.
  int added = 0;
  for (const auto& [name, key] : kCaps) {
    const std::string s = Str(name, "");
    if (!s.empty() && AddSequence(s, key)) ++added;
  }
  return added;
}

bool LoadTermCaps(const std::string& term, int fd, TermCaps* caps, KeyDecoder* decoder) {
  *caps = TermCaps{};
  caps->smcup = "\x1b[?1049h";
  caps->rmcup = "\x1b[?1049l";
  caps->civis = "\x1b[?25l";
  caps->cnorm = "\x1b[?25h";
  caps->sgr0 = "\x1b[0m";
  caps->smam = "\x1b[?7h";
  caps->rmam = "\x1b[?7l";
  caps->colours = 8;

  int err = 0;
  const char* name = term.empty() ? nullptr : term.c_str();
  if (name == nullptr && std::getenv("TERM") == nullptr) return false;
  if (setupterm(const_cast<char*>(name), fd, &err) != OK) return false;

  // An entry that lacks the alternate screen (the Linux console) simply has
  // none; the cursor and autowrap fall back to the ANSI private modes.
  caps->smcup = Str("smcup", "");
  caps->rmcup = Str("rmcup", "");
  caps->civis = Str("civis", caps->civis.c_str());
  caps->cnorm = Str("cnorm", caps->cnorm.c_str());
  caps->smam = Str("smam", caps->smam.c_str());
  caps->rmam = Str("rmam", caps->rmam.c_str());
  const int n = tigetnum(const_cast<char*>("colors"));
  caps->colours = n >= 0 ? n : -1;
  if (decoder != nullptr) decoder->LoadTerminfo();
  del_curterm(cur_term);
  return true;
}

}  // namespace kova
