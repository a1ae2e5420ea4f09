// The sample church at scale: the work of demo1 and demo2 for N families
// (default the most the family file can number), each in a forked child so
// that its wall time and peak resident memory are its own; then the check
// of every file of the church against its keys (what kovafile check does).
//
//   sample_bench [--families N] [--dir DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "dictionary/dictionary.h"
#include "runtime/core/settings.h"
#include "runtime/files/inspect.h"
#include "sample/install.h"

namespace {

namespace fs = std::filesystem;
using namespace kova;

// Runs `work` in a child; its exit status, wall seconds and peak memory.
int InChild(const char* what, const std::function<int()>& work) {
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::printf("%-34s %8.1f s  peak %6.0f MiB%s\n", what, s, static_cast<double>(ru.ru_maxrss) / 1024.0,
              code == 0 ? "" : "  FAILED");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  int families = demo::kMaxFamilies;
  fs::path dir = "sample-bench-work";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--families") == 0) families = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Settings settings = Settings::FromText("", [](std::string_view) { return std::nullopt; });
  demo::ChurchOptions o;
  o.seed = 1;
  o.today = {2026, 12, 20};
  o.families = families;

  std::printf("sample church of %d families (seed 1, year ending 2026-12-20)\n", families);
  int failed = 0;
  for (auto g : {dataseed::Group::kMembershipDonation, dataseed::Group::kFundAccounting}) {
    const bool first = g == dataseed::Group::kMembershipDonation;
    failed |= InChild(first ? "demo1 (15 files)" : "demo2 (6 files)", [&] {
      demo::Built built;
      Status s = demo::BuildGroup(g, dir, settings, o, {}, &built);
      if (!s.ok()) std::fprintf(stderr, "%s\n", s.text().c_str());
      uint64_t total = 0;
      for (const auto& [file, n] : built.records) {
        std::printf("  %-14s %10llu records\n", file.c_str(), static_cast<unsigned long long>(n));
        total += n;
      }
      std::printf("  %-14s %10llu records\n", "in all", static_cast<unsigned long long>(total));
      std::fflush(stdout);
      return s.ok() ? 0 : 1;
    });
  }
  failed |= InChild("check of the 21 files", [&] {
    int bad = 0;
    for (const FileDecl* d : dictionary::AllFiles()) {
      OpenOptions opts;
      if (d->has(kFileOwner) || d->has(kFileEncrypted)) opts.owner_password = settings.OwnerPassword();
      std::string report;
      if (!CheckFile(*d, dir, opts, &report).ok()) {
        std::printf("  %s: %s\n", std::string(d->file_name).c_str(), report.c_str());
        bad = 1;
      }
    }
    std::fflush(stdout);
    return bad;
  });
  uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) bytes += e.is_regular_file() ? e.file_size() : 0;
  std::printf("%-34s %8.0f MiB\n", "size on disk", static_cast<double>(bytes) / 1048576.0);
  return failed;
}
