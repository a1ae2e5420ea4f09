/*
 * Starts store programs as child processes and brings back their figures, exit status and peak
 * memory. Spawn forks and execs with chosen descriptors; RunChild uses it for one program run
 * alone, while RunInTurns makes one StoreChild per program, hands them to GiveTurns and then
 * collects the results. A result is the raw bytes of a struct, so a count short of its size means
 * that the child failed. The pipe is read before the child is reaped, since a child blocked on a
 * full pipe would never exit.
 */
#include "bench/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace bench {

// Each option written here must be one that ParseWorkArgs knows, or the child refuses its command
// line.
std::vector<std::string> WorkArgs(const Work& w, const std::string& dir) {
  return {"--n", std::to_string(w.n), "--durable", std::to_string(w.durable), "--gets", std::to_string(w.gets),
          "--cache-mib", std::to_string(w.cache_mib), "--dir", dir};
}

bool ParseWorkArgs(int argc, char** argv, Work* w, std::string* dir, bool* settings) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--settings") {
      *settings = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--n") w->n = std::atoi(v);
    else if (a == "--durable") w->durable = std::atoi(v);
    else if (a == "--gets") w->gets = std::atoi(v);
    else if (a == "--cache-mib") w->cache_mib = std::atoi(v);
    else if (a == "--dir") *dir = v;
    else if (a == "--turns") SetTurnsFd(std::atoi(v));
    else return false;
  }
  // A directory is required unless --settings was given, since StoreMain prints the settings
  // without touching one.
  return *settings || !dir->empty();
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  // write may take only part of the bytes, so the rest is offered again from where it stopped.
  while (n > 0) {
    ssize_t k = write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

namespace {

// Starts `program` with `args`, with each of `fds` (up to two) as the file
// descriptor numbered beside it in the child; returns its pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const int (&fds)[2][2], int count) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // Moved out of the way first, so that no target is a source still needed.
    int high[2] = {-1, -1};
    // With pairs {5, 3} and {3, 4}, a direct dup2 of 5 onto 3 would destroy the source of the
    // second pair; copies numbered 10 or above cannot collide with 3 or 4.
    for (int i = 0; i < count; ++i) high[i] = fcntl(fds[i][0], F_DUPFD, 10);
    for (int i = 0; i < count; ++i) {
      // dup2 leaves the new descriptor without close-on-exec, so 3 and 4 survive execv although
      // their sources were made with that flag.
      if (high[i] < 0 || dup2(high[i], fds[i][1]) < 0) _exit(127);
      close(high[i]);
    }
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; the parent then finds the pipe at its end and reports exit 127
    // through NoResult.
    _exit(127);
  }
  return pid;
}

// Reads up to `n` bytes from `fd` into `out`; returns how many came.
size_t ReadAll(int fd, void* out, size_t n) {
  size_t got = 0;
  char* p = static_cast<char*>(out);
  while (got < n) {
    ssize_t k = read(fd, p + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

std::string NoResult(int wstatus) {
  return WIFSIGNALED(wstatus) ? "child killed by signal " + std::to_string(WTERMSIG(wstatus))
                              : "child gave no result (exit " + std::to_string(WEXITSTATUS(wstatus)) + ")";
}

// A store's program taking turns: its figures on a pipe (fd 3 in it), its
// turns on a socket (fd 4 in it).
class StoreChild final : public TurnTaker {
 public:
  StoreChild(const std::string& program, const Work& w, const std::string& dir) : dir_(dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int res[2], sock[2];
    // Close-on-exec keeps a sibling started later from inheriting the parent's ends of this
    // child's pipe and socket. On an early return pid_ stays -1, which End reports as a child that
    // could not be started.
    if (pipe2(res, O_CLOEXEC) != 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
      close(res[0]);
      close(res[1]);
      return;
    }
    std::vector<std::string> args = WorkArgs(w, dir);
    args.insert(args.end(), {"--turns", "4"});
    const int fds[2][2] = {{res[1], 3}, {sock[1], 4}};
    pid_ = Spawn(program, args, fds, 2);
    // The parent's copies of the child's ends must go, or reading the pipe would not reach end of
    // file when the child exits.
    close(res[1]);
    close(sock[1]);
    result_fd_ = res[0];
    turn_fd_ = sock[0];
  }
  ~StoreChild() override { Close(); }

  bool Go() override {
    const char go = 'g';
    ssize_t k;
    // MSG_NOSIGNAL makes sending to a child that has gone an error instead of a SIGPIPE, which by
    // default would end the bench.
    while ((k = send(turn_fd_, &go, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return k == 1;
  }
  Ask Wait() override {
    char c = 0;
    ssize_t k;
    while ((k = recv(turn_fd_, &c, 1, 0)) < 0 && errno == EINTR) {
    }
    if (k != 1) return Ask::kClosed;
    for (Ask a : {Ask::kAdd, Ask::kDurable, Ask::kRest})
      if (c == static_cast<char>(a)) return a;
    return Ask::kOther;
  }
  void End(bool broke) override {
    // A child that broke the order may still be waiting for a turn, so it is killed first;
    // otherwise the read below could block for good.
    if (broke && pid_ > 0) kill(pid_, SIGKILL);
    const size_t got = result_fd_ >= 0 ? ReadAll(result_fd_, &r_, sizeof r_) : 0;
    Close();
    int wstatus = 0;
    struct rusage ru {};
    if (pid_ > 0) wait4(pid_, &wstatus, 0, &ru);
    if (broke || got != sizeof r_) {
      // Part of the bytes may already have landed in r_, so it is reset before the failure is
      // recorded.
      r_ = Result();
      r_.Fail(pid_ <= 0 ? "child could not be started"
              : broke   ? "child asked for a turn out of order (ended)"
                        : NoResult(wstatus));
    }
    pid_ = -1;
    // A store may reset its own high-water mark between phases, as PhaseMemory does, so the
    // kernel's figure can be lower than the peak the store noted itself.
    r_.maxrss_kib = std::max<int64_t>(ru.ru_maxrss, r_.run_peak_kib);
    std::filesystem::remove_all(dir_);
  }
  const Result& result() const { return r_; }

 private:
  void Close() {
    for (int* fd : {&result_fd_, &turn_fd_})
      if (*fd >= 0) close(*fd), *fd = -1;
  }
  std::string dir_;
  pid_t pid_ = -1;
  int result_fd_ = -1, turn_fd_ = -1;
  Result r_;
};

}  // namespace

size_t RunChild(const std::string& program, const std::vector<std::string>& args, void* out, size_t n,
                int* wstatus, int64_t* maxrss_kib) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  const int give[2][2] = {{fds[1], 3}, {-1, -1}};
  const pid_t pid = Spawn(program, args, give, 1);
  close(fds[1]);
  const size_t got = pid > 0 ? ReadAll(fds[0], out, n) : 0;
  close(fds[0]);
  struct rusage ru {};
  if (pid > 0) wait4(pid, wstatus, 0, &ru);
  *maxrss_kib = ru.ru_maxrss;
  return got;
}

std::vector<Result> RunInTurns(const std::vector<std::string>& programs, const std::vector<std::string>& dirs,
                               const Work& w) {
  std::vector<std::unique_ptr<StoreChild>> children;
  std::vector<TurnTaker*> takers;
  for (size_t i = 0; i < programs.size(); ++i) {
    // The unique_ptr keeps each StoreChild at a fixed address while the vector grows, so the raw
    // pointers in takers stay valid.
    children.push_back(std::make_unique<StoreChild>(programs[i], w, dirs[i]));
    takers.push_back(children.back().get());
  }
  GiveTurns(takers);
  std::vector<Result> results;
  for (const auto& c : children) results.push_back(c->result());
  return results;
}

std::string StoreSettings(const std::string& program, const Work& w) {
  if (access(program.c_str(), X_OK) != 0) return "";
  std::string cmd = "'" + program + "' --settings";
  for (const std::string& a : WorkArgs(w, "-")) cmd += " '" + a + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string line;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) line += buf;
  pclose(f);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace bench
