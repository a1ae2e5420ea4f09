// Each store's part runs in a program of its own, started by recfile_bench
// with the work on its command line; its figures come back as the bytes of
// one plain struct on file descriptor 3, its peak memory from wait4. The
// stores' programs run together, taking turns (bench/turns.h) on a socket
// given as file descriptor 4; the limits' runs alone.
//
//   STORE_store --n N --durable N --gets N --cache-mib N --dir DIR [--turns 4]
//   STORE_store --settings        (prints its settings line)
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/turns.h"
#include "bench/work.h"

namespace bench {

// The child side: parses the work, runs `run` and writes its figures to fd 3;
// or prints `settings(w)` for --settings. Returns the exit status.
template <typename R>
int StoreMain(int argc, char** argv, void (*run)(const Work&, const std::string&, R*),
              std::string (*settings)(const Work&));

// The parent side: runs `program` on `w` in `dir` (made afresh, removed
// after) and returns its figures; r.error says what went wrong.
template <typename R>
R RunStore(const std::string& program, const Work& w, const std::string& dir);

// Runs every program of `programs` on `w`, each in its own directory of
// `dirs` (made afresh, removed after), all started at once and taking turns
// (bench/turns.h GiveTurns); returns their figures in the same order.
std::vector<Result> RunInTurns(const std::vector<std::string>& programs, const std::vector<std::string>& dirs,
                               const Work& w);

// The settings line of `program`, or "" when it cannot be run.
std::string StoreSettings(const std::string& program, const Work& w);

// The command line that gives `w` to a child.
std::vector<std::string> WorkArgs(const Work& w, const std::string& dir);

// Parses the child's command line into `w` and `dir` (and the turns
// socket, bench/turns.h SetTurnsFd); false on a bad option.
bool ParseWorkArgs(int argc, char** argv, Work* w, std::string* dir, bool* settings);

// Writes `n` bytes to `fd`; false when they did not all go.
bool WriteAll(int fd, const void* p, size_t n);

// Starts `program` with `args` and its fd 3 on the write end of a pipe;
// reads `n` bytes into `out`, waits, and returns how many came (and the
// child's wait status and peak memory).
size_t RunChild(const std::string& program, const std::vector<std::string>& args, void* out, size_t n,
                int* wstatus, int64_t* maxrss_kib);

template <typename R>
int StoreMain(int argc, char** argv, void (*run)(const Work&, const std::string&, R*),
              std::string (*settings)(const Work&)) {
  static_assert(std::is_trivially_copyable_v<R>);
  Work w;
  std::string dir;
  bool print_settings = false;
  if (!ParseWorkArgs(argc, argv, &w, &dir, &print_settings)) return 2;
  if (print_settings) {
    std::printf("%s\n", settings(w).c_str());
    return 0;
  }
  // Everything the part does is inside its turns: the first lasts until its
  // durable adds ask for theirs (bench/durable_blocks.h).
  if (!TakeTurn(Ask::kAdd)) return 2;
  R r;
  run(w, dir, &r);
  return WriteAll(3, &r, sizeof r) ? 0 : 2;
}

template <typename R>
R RunStore(const std::string& program, const Work& w, const std::string& dir) {
  static_assert(std::is_trivially_copyable_v<R>);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  R r;
  int wstatus = 0;
  int64_t maxrss = 0;
  if (RunChild(program, WorkArgs(w, dir), &r, sizeof r, &wstatus, &maxrss) != sizeof r) {
    r = R();
    r.Fail(WIFSIGNALED(wstatus) ? "child killed by signal " + std::to_string(WTERMSIG(wstatus))
                                : "child gave no result (exit " + std::to_string(WEXITSTATUS(wstatus)) + ")");
  }
  r.maxrss_kib = maxrss;
  if constexpr (requires { r.run_peak_kib; }) r.maxrss_kib = std::max(maxrss, r.run_peak_kib);
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace bench
