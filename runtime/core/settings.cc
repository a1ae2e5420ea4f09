/*
 * Builds a Settings value from a configuration text and an environment lookup, and answers queries
 * from the two. Load opens the file, checks it through its descriptor, hands the text to Parse and
 * stores the resulting map; ForProgram wraps Load for a whole process and exits on failure. Parse
 * and FromText both split the text into lines and pass them to ReadLine, which alone decides what
 * a valid line is. Get asks the environment at each call, while the file's values stay as loaded.
 */
#include "runtime/core/settings.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kova {
namespace {

constexpr std::string_view kConfigName = "KOVA.CFG";

// A trailing '\r' goes too, so lines ending in CR LF read like those ending in LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Known(std::string_view name) {
  for (std::string_view k : kKnownSettings)
    if (k == name) return true;
  return false;
}

std::string UpperCase(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = Upper(c);
  return u;
}

// One line of KOVA.CFG. Returns empty when the line is understood (a setting
// goes into *name and *value; a blank or comment line leaves *name empty),
// else what is wrong with it. Only names are ever quoted back, never values.
std::string ReadLine(std::string_view line, std::string* name, std::string* value) {
  name->clear();
  line = Trim(line);
  if (line.empty() || line.front() == '#') return {};
  // The first '=' divides the line, so a value may hold more of them: `KOVA_VIEWER = view --w=80`
  // gives the value `view --w=80`.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return "it is not of the form NAME = value (a setting is written with '=')";
  const std::string_view n = Trim(line.substr(0, eq));
  std::string_view v = Trim(line.substr(eq + 1));
  if (n.empty()) return "it has no name before the '='";
  if (!Known(n)) {
    const std::string upper = UpperCase(n);
    if (Known(upper)) return "the name must be written in capitals, as " + upper;
    // Text before the '=' that cannot be a name is not quoted back, since it may contain part of a
    // value: for `KOVA_OWNER_PASSWORD: ab=cd` the message would show `ab`.
    if (n.find_first_of(" \t:\"") != std::string_view::npos)
      return "it is not of the form NAME = value";
    return std::string(n) + " is not a setting of KOVA (the manual lists them)";
  }
  // Runs after Trim, so blanks inside the quotes survive. One pair is removed; the size test keeps
  // a lone quote from being taken as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *name = std::string(n);
  *value = std::string(v);
  return {};
}

bool NamesASecret(const Settings::Values& values) {
  for (const auto& [name, value] : values)
    if (IsSecretSetting(name)) return true;
  return false;
}

// Reads the whole of the open file `fd`; false with errno on failure.
bool ReadAll(int fd, std::string* text) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// The process will hold the owner password and deciphered records: no core
// dump and no other user's debugger may see its memory.
void KeepMemoryPrivate() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Zero for both the soft and the hard limit, so an unprivileged process cannot raise it again.
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

bool IsSecretSetting(std::string_view name) {
  constexpr std::string_view kTail = "_PASSWORD";
  // The length test comes first because the subtraction would wrap for a name shorter than the
  // tail.
  return name.size() >= kTail.size() && name.substr(name.size() - kTail.size()) == kTail;
}

Status Settings::Parse(std::string_view text, std::string_view file, Values* out) {
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Without a newline `nl` is npos and substr takes the rest, so an unterminated last line is
    // read too.
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++number;
    std::string name, value;
    const std::string wrong = ReadLine(line, &name, &value);
    if (!wrong.empty())
      return Status(kBadValue, std::string(file) + " line " + std::to_string(number) +
                                   " is not understood: " + wrong);
    // A name given twice keeps its last value.
    if (!name.empty()) out->insert_or_assign(std::move(name), std::move(value));
  }
  return Status::OK();
}

Settings Settings::FromText(std::string_view cfg_text, EnvLookup env) {
  Settings s;
  s.env_ = std::move(env);
  while (!cfg_text.empty()) {
    const size_t nl = cfg_text.find('\n');
    const std::string_view line = cfg_text.substr(0, nl);
    cfg_text = nl == std::string_view::npos ? std::string_view{} : cfg_text.substr(nl + 1);
    std::string name, value;
    if (ReadLine(line, &name, &value).empty() && !name.empty())
      s.file_.insert_or_assign(std::move(name), std::move(value));
  }
  return s;
}

Status Settings::Load(const std::filesystem::path& dir, Settings* out) {
  const std::filesystem::path path = (dir / std::string(kConfigName)).lexically_normal();
  const std::string file = path.string();
  std::string text;
  // Non-blocking, so that a FIFO planted under the name cannot hang the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT)
    return Status(kNoAccess, file + " cannot be read: " + std::strerror(errno) +
                                 ". Make it readable (chmod 600 " + file + ") or remove it.");
  Values values;
  if (fd >= 0) {
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = plain && ReadAll(fd, &text);
    // Saved before the close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (!plain) return Status(kNoAccess, file + " is not a plain file; remove it or put the settings in one.");
    if (!read) return Status(kNoAccess, file + " cannot be read: " + std::strerror(err));
    if (Status s = Parse(text, file, &values); !s.ok()) return s;
    if (NamesASecret(values)) {
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Status(kNoAccess, file + " holds a password but belongs to another user: make it "
                                        "yours and run chmod 600 " + file + ".");
      // Mode 0640 gives 040 here and is refused; 0600 gives 0 and passes.
      if ((st.st_mode & 077) != 0)
        return Status(kNoAccess, file + " holds a password and other users can read or change "
                                        "it: run chmod 600 " + file + ".");
    }
  }
  Settings s;
  // Every failure has returned by now, so `*out` changes only on success.
  s.file_ = std::move(values);
  s.env_ = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  *out = std::move(s);
  return Status::OK();
}

Settings Settings::ForProgram(std::string_view program, const std::filesystem::path& dir) {
  // Comes before Load, so that the protection is in place when the file's values are read into
  // memory.
  KeepMemoryPrivate();
  Settings s;
  if (Status st = Load(dir, &s); !st.ok()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 st.text().c_str());
    std::exit(2);
  }
  return s;
}

std::string Settings::Get(std::string_view name, std::string_view fallback) const {
  if (env_) {
    // A variable that is set but empty still counts as found, so it hides the file's value and the
    // fallback.
    if (auto v = env_(name)) return *v;
  }
  if (auto it = file_.find(name); it != file_.end()) return it->second;
  return std::string(fallback);
}

}  // namespace kova
