#include "runtime/launch/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/core/safe_open.h"
#include "runtime/core/settings.h"
#include "runtime/term/terminal.h"

namespace kova {
namespace fs = std::filesystem;

namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool IsExecutableFile(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The names (upper case) that serve for `name`: the name itself, the name
// without ".EXE", or, for a name with no extension, the name with ".EXE".
std::vector<std::string> AcceptedNames(std::string_view name) {
  std::string u = Upper(name);
  std::vector<std::string> names{u};
  if (EndsWith(u, ".EXE") && u.size() > 4) {
    names.push_back(u.substr(0, u.size() - 4));
  } else if (u.find('.') == std::string::npos) {
    names.push_back(u + ".EXE");
  }
  return names;
}

// `name` in one directory: the exact spelling first, then the accepted names
// in their order, without regard to case. Among several spellings of one
// name the smallest in byte order wins, so the choice does not depend on the
// order of the directory.
std::optional<fs::path> FindInDirectory(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / std::string(name);
  if (IsExecutableFile(exact)) return exact;
  const std::vector<std::string> names = AcceptedNames(name);
  std::vector<std::optional<std::string>> best(names.size());
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    std::string upper = Upper(file);
    for (size_t i = 0; i < names.size(); ++i) {
      if (upper != names[i]) continue;
      if (!IsExecutableFile(dir / file)) continue;
      if (!best[i] || file < *best[i]) best[i] = file;
    }
  }
  for (const auto& b : best)
    if (b) return dir / *b;
  return std::nullopt;
}

int StatusOfErrno(int err) {
  switch (err) {
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kLaunchNoMemory;
    case ENOSPC:
    case EDQUOT:
      return kLaunchNoSpace;
    default:
      return kLaunchNotFound;  // not found, not executable, not a program
  }
}

// Ignores SIGINT and SIGQUIT for as long as it lives, then puts back what was.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &old_int_);
    ::sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// The environment of a child: the process's own, without the settings that
// hold secrets when the child does not need them, and telling it whether
// this process holds the screen for it.
std::vector<std::string> ChildEnvironment(bool keep_secrets, bool screen_held) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (!keep_secrets && IsSecretSetting(name)) continue;
    if (name == kScreenHeldVariable) continue;
    env.emplace_back(entry);
  }
  if (screen_held)
    env.push_back(std::string(kScreenHeldVariable) + "=" + std::to_string(::getpid()));
  return env;
}

bool IsPrinter(std::string_view dest) {
  std::string u = Upper(dest);
  return u == "PRN" || u == "PRN:";
}

// Writes `from` to `to` through a temporary beside it, so that a failed copy
// leaves no half-written destination. Returns 0, or a launch status.
int CopyFile(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;  // the source cannot be read: the command ran and failed
  fs::path tmp = to;
  tmp += ".kova-copy";
  // Made anew: a link or another's file planted at the name is never written through.
  int out = CreateFresh(tmp, O_WRONLY, 0644);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return (err == ENOSPC || err == EDQUOT) ? kLaunchNoSpace : 1;
  }
  int result = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { result = 1; break; }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = (errno == ENOSPC || errno == EDQUOT) ? kLaunchNoSpace : 1;
        break;
      }
      done += w;
    }
    if (result != 0) break;
  }
  if (result == 0 && ::fsync(out) != 0)
    result = (errno == ENOSPC || errno == EDQUOT) ? kLaunchNoSpace : 1;
  if (::close(out) != 0 && result == 0)
    result = (errno == ENOSPC || errno == EDQUOT) ? kLaunchNoSpace : 1;
  ::close(in);
  if (result == 0 && ::rename(tmp.c_str(), to.c_str()) != 0) result = 1;
  if (result != 0) ::unlink(tmp.c_str());
  return result;
}

}  // namespace

Handover TerminalHandover(Terminal& terminal) {
  return Handover{
      .suspend = [&terminal] { terminal.Suspend(); },
      .resume =
          [&terminal] {
            terminal.Resume();
            terminal.Invalidate();
          },
  };
}

LaunchOptions LaunchOptionsFrom(const Settings& settings) {
  LaunchOptions o;
  o.print_command = settings.Get(kPrintCommandSetting, kPrintCommandDefault);
  if (SplitWords(o.print_command).empty()) o.print_command = std::string(kPrintCommandDefault);
  o.viewer = settings.Get(kViewerSetting, kViewerDefault);
  if (SplitWords(o.viewer).empty()) o.viewer = std::string(kViewerDefault);
  return o;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<fs::path> FindProgram(std::string_view name, const fs::path& current_dir,
                                    std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path p(std::string{name});
    if (p.is_relative()) p = current_dir / p;
    if (IsExecutableFile(p)) return p;
    return std::nullopt;
  }
  if (auto p = FindInDirectory(current_dir, name)) return p;
  size_t i = 0;
  while (i <= search_path.size()) {
    size_t colon = search_path.find(':', i);
    if (colon == std::string_view::npos) colon = search_path.size();
    std::string_view dir = search_path.substr(i, colon - i);
    i = colon + 1;
    if (dir.empty()) continue;  // an empty entry is the current directory, seen first
    if (auto p = FindInDirectory(fs::path(std::string{dir}), name)) return p;
  }
  return std::nullopt;
}

Launcher::Launcher(LaunchOptions options, Handover handover)
    : options_(std::move(options)), handover_(std::move(handover)) {}

std::string Launcher::SearchPath() const {
  if (options_.search_path) return *options_.search_path;
  const char* p = std::getenv("PATH");
  return p != nullptr ? std::string(p) : std::string();
}

int Launcher::Launch(std::string_view command_line) {
  std::vector<std::string> words = SplitWords(command_line);
  if (words.empty()) return status_ = kLaunchNotFound;
  std::string verb = Upper(words[0]);
  if (verb == "COPY") return status_ = Copy(words);
  if (verb == "LIST") return status_ = List(words);
  auto program = FindProgram(words[0], options_.current_dir, SearchPath());
  if (!program) return status_ = kLaunchNotFound;
  return status_ = Spawn(*program, words, nullptr, /*keep_secrets=*/true);
}

fs::path Launcher::Document(const std::string& name) const {
  const fs::path named = options_.current_dir / name;
  std::error_code ec;
  if (fs::path(name).is_absolute() || fs::exists(named, ec)) return named;
  for (const fs::path& dir : options_.document_dirs)
    if (fs::is_regular_file(dir / name, ec)) return fs::absolute(dir / name, ec);
  return named;
}

int Launcher::Copy(const std::vector<std::string>& words) {
  if (words.size() != 3) return 1;  // the command's own complaint: wrong use
  fs::path source = Document(words[1]);
  if (IsPrinter(words[2])) {
    std::vector<std::string> print = SplitWords(options_.print_command);
    if (print.empty()) return kLaunchNotFound;
    auto program = FindProgram(print[0], options_.current_dir, SearchPath());
    if (!program) return kLaunchNotFound;
    return Spawn(*program, print, &source, /*keep_secrets=*/false);
  }
  fs::path dest = options_.current_dir / words[2];
  std::error_code ec;
  if (fs::is_directory(dest, ec)) dest /= fs::path(words[1]).filename();
  // Copying a file onto itself would empty it; refuse instead.
  if (fs::equivalent(source, dest, ec)) return 1;
  return CopyFile(source, dest);
}

int Launcher::List(const std::vector<std::string>& words) {
  const std::string path = SearchPath();
  // The child runs in the current directory: a file found there keeps the
  // name it was given.
  auto Shown = [&](const std::string& name) {
    fs::path p = Document(name);
    return p == options_.current_dir / name ? name : p.string();
  };
  if (auto program = FindProgram(words[0], options_.current_dir, path)) {
    std::vector<std::string> argv = words;
    if (argv.size() == 2) argv[1] = Shown(argv[1]);
    return Spawn(*program, argv, nullptr, /*keep_secrets=*/false);
  }
  std::vector<std::string> argv = SplitWords(options_.viewer);
  if (argv.empty()) return kLaunchNotFound;
  auto viewer = FindProgram(argv[0], options_.current_dir, path);
  if (!viewer) return kLaunchNotFound;
  argv.insert(argv.end(), words.begin() + 1, words.end());
  if (words.size() == 2) argv.back() = Shown(words[1]);
  return Spawn(*viewer, argv, nullptr, /*keep_secrets=*/false);
}

namespace {

// All a child needs, made before the fork: after it, the child calls only
// what is safe there.
struct ChildCall {
  std::string program;  // absolute
  std::string dir;      // the directory to start in; "." for this one
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;
  int in_fd = -1;       // standard input, when given
  int report_fd = -1;   // where a failed exec's errno goes
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The child's side: default signals, nothing blocked, its input and
// directory, then the program. Reports a failure through the pipe.
[[noreturn]] void ExecChild(const ChildCall& c) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  if (c.in_fd >= 0 && ::dup2(c.in_fd, 0) < 0) err = errno;
  if (err == 0 && c.dir != "." && ::chdir(c.dir.c_str()) != 0) err = errno;
  if (err == 0) {
    ::execve(c.program.c_str(), c.argv.data(), c.envp.data());
    err = errno;
  }
  ssize_t w = ::write(c.report_fd, &err, sizeof err);
  (void)w;
  ::_exit(127);
}

// The parent's side once the child runs: a failed exec's errno from the
// pipe `report_fd` (StatusOfErrno), else the child's exit status, or 128
// plus the signal that ended it.
int AwaitChild(pid_t pid, int report_fd) {
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report_fd, &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_err)) return StatusOfErrno(child_err);
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 0;
}

}  // namespace

int Launcher::Spawn(const fs::path& program, const std::vector<std::string>& args,
                    const fs::path* stdin_file, bool keep_secrets) {
  ChildCall c;
  std::error_code ec;
  fs::path abs_program = fs::absolute(program, ec);
  c.program = (ec ? program : abs_program).string();
  c.dir = options_.current_dir.string();
  c.argv_store = args;
  c.argv_store[0] = program.filename().string();
  c.argv = Pointers(c.argv_store);
  // With a terminal to hand over, the screen stays on while the child runs.
  const bool screen_held = handover_.around || handover_.suspend;
  c.env_store = ChildEnvironment(keep_secrets, screen_held);
  c.envp = Pointers(c.env_store);
  if (stdin_file != nullptr) {
    c.in_fd = ::open(stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
    if (c.in_fd < 0) return 1;  // nothing to print: the command ran and failed
  }
  // The child reports a failed exec through this pipe; on success exec
  // closes it and the parent reads nothing.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    if (c.in_fd >= 0) ::close(c.in_fd);
    return StatusOfErrno(err);
  }
  c.report_fd = report[1];

  auto run = [&]() -> int {
    IgnoreInterrupts ignore;
    pid_t pid = ::fork();
    if (pid == 0) ExecChild(c);
    int fork_err = errno;
    ::close(report[1]);
    if (c.in_fd >= 0) ::close(c.in_fd);
    const int result = pid < 0 ? StatusOfErrno(fork_err) : AwaitChild(pid, report[0]);
    ::close(report[0]);
    return result;
  };
  if (handover_.around) return handover_.around(run);
  if (handover_.suspend) handover_.suspend();
  int result = run();
  if (handover_.resume) handover_.resume();
  return result;
}

}  // namespace kova
