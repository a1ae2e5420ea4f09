#include "bench/child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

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
    else return false;
  }
  return *settings || !dir->empty();
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

size_t RunChild(const std::string& program, const std::vector<std::string>& args, void* out, size_t n,
                int* wstatus, int64_t* maxrss_kib) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  size_t got = 0;
  char* p = static_cast<char*>(out);
  while (pid > 0 && got < n) {
    ssize_t k = read(fds[0], p + got, n - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  close(fds[0]);
  struct rusage ru {};
  if (pid > 0) wait4(pid, wstatus, 0, &ru);
  *maxrss_kib = ru.ru_maxrss;
  return pid > 0 ? got : 0;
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
