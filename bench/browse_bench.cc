// A browse list over the member file, as Membership shows it:
//
//   browse_bench [--dir DIR] [--n 1000000] [--moves 1000] [--names 1000]
//
// The member file of --n records is made first (batch adds). Then, in a
// child process of its own so that its peak memory is its own, a list in
// name order (MBR:CHMKEY2) is opened on a headless screen, moved a page
// down --moves times and made to locate --names last names typed letter by
// letter. Printed: the time of each action and the child's peak resident
// memory; the same at a tenth of the records shows that memory does not grow
// with the file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/member_gen.h"
#include "bench/work.h"
#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "runtime/screen/browse.h"
#include "runtime/term/headless.h"

namespace {
namespace fs = std::filesystem;
namespace d = kova::dictionary;

struct Figures {
  double build_s = 0, open_ms = 0, page_ms = 0, name_ms = 0, key_ms = 0;
  int64_t keys = 0, maxrss_kib = 0, file_bytes = 0;
  char error[160] = {};
};

constexpr kova::Element kFrame[] = {kova::Box(1, 1, 20, 78, kova::kDoubleLine)};
constexpr kova::ScreenSpec kWindow{.rows = 20, .cols = 78, .row = 3, .col = 2, .attr = 0x1F,
                                   .elements = kFrame};
constexpr kova::Entry kColumns[] = {
    {.kind = kova::EntryKind::kText, .field = "MBR:LAST_NAME", .col = 3},
    {.kind = kova::EntryKind::kText, .field = "MBR:FIRST_NAME", .col = 20},
    {.kind = kova::EntryKind::kNumber, .field = "MBR:MEMBER_NO", .col = 36},
};
constexpr kova::BrowseOrder kOrders[] = {{.key = "MBR:CHMKEY2"}, {.key = "MBR:CHMKEY1"}};
constexpr kova::BrowseSpec kList{.screen = kWindow, .first_row = 2, .rows = 17,
                                 .columns = kColumns, .orders = kOrders};

bool Build(const fs::path& dir, int n, std::string* error) {
  kova::DataFile f(d::kMbr, dir);
  kova::Status s = f.Create({.batch = true});
  for (int no = 1; s.ok() && no <= n; ++no) {
    const bench::Member m = bench::MakeMember(no);
    f.ClearBuffer();
    kova::Record& r = f.record();
    s = r.SetNumber("MBR:MEMBER_NO", m.member_no);
    if (s.ok()) s = r.SetNumber("MBR:FAMILY_NO", m.family_no);
    if (s.ok()) s = r.SetText("MBR:LAST_NAME", m.last_name);
    if (s.ok()) s = r.SetText("MBR:FIRST_NAME", m.first_name);
    if (s.ok()) s = f.Add();
  }
  if (s.ok()) s = f.Close();
  if (!s.ok()) *error = s.text();
  return s.ok();
}

void Measure(const fs::path& dir, int moves, int names, Figures* out) {
  kova::DataFile f(d::kMbr, dir);
  kova::Status s = f.Open();
  if (!s.ok()) {
    std::snprintf(out->error, sizeof out->error, "open: %s", s.text().c_str());
    return;
  }
  kova::HeadlessTerminal term;
  kova::Runtime rt(term);
  (void)rt.Start();
  bench::Stopwatch open;
  kova::Browse list(rt, kList, f);
  out->open_ms = open.Seconds() * 1e3;
  if (!list.status().ok() || list.lines() != kList.rows) {
    std::snprintf(out->error, sizeof out->error, "list: %s", list.status().text().c_str());
    return;
  }
  list.Alert(kova::kKeyF10);
  for (int i = 0; i < moves; ++i) term.PushKey(kova::kKeyPgDn);
  term.PushKey(kova::kKeyF10);
  bench::Stopwatch pages;
  list.Run();
  out->page_ms = pages.Seconds() * 1e3 / moves;
  // Names typed letter by letter; Home between them starts a new search.
  bench::Rng rng(7);
  for (int i = 0; i < names; ++i) {
    const std::string_view name = bench::kLastNames[rng.Below(bench::kLastNames.size())];
    const size_t letters = 1 + rng.Below(name.size());
    for (size_t c = 0; c < letters; ++c) term.PushKey(static_cast<unsigned char>(name[c]));
    out->keys += int64_t(letters);
    term.PushKey(kova::kKeyHome);
  }
  term.PushKey(kova::kKeyF10);
  bench::Stopwatch locate;
  list.Run();
  const double s_locate = locate.Seconds();
  out->name_ms = s_locate * 1e3 / names;
  out->key_ms = s_locate * 1e3 / double(out->keys + names);
}

// Runs `part` in a child; its figures come back through a pipe.
bool InChild(const std::function<void(Figures*)>& part, Figures* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f;
    part(&f);
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  const bool got = read(fds[0], out, sizeof *out) == ssize_t(sizeof *out);
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  out->maxrss_kib = ru.ru_maxrss;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Run(const fs::path& work, int n, int moves, int names) {
  fs::remove_all(work);
  fs::create_directories(work);
  Figures built;
  bench::Stopwatch sw;
  std::string error;
  if (!Build(work, n, &error)) {
    std::fprintf(stderr, "browse_bench: building %d members: %s\n", n, error.c_str());
    return 1;
  }
  const double build_s = sw.Seconds();
  Figures f;
  if (!InChild([&](Figures* out) { Measure(work, moves, names, out); }, &f) || f.error[0]) {
    std::fprintf(stderr, "browse_bench: %s\n", f.error);
    return 1;
  }
  int64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(work)) bytes += int64_t(e.file_size());
  std::printf("browse MBR by name, %d records (%.0f MiB of files, made in %.1f s):\n", n,
              double(bytes) / 1048576.0, build_s);
  std::printf("  open %.2f ms; page down %.3f ms each (%d); locate %.3f ms a name"
              " (%d names, %.3f ms a key); peak memory %.1f MiB\n",
              f.open_ms, f.page_ms, moves, f.name_ms, names, f.key_ms,
              double(f.maxrss_kib) / 1024.0);
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "browse-bench-work";
  int n = 1000000, moves = 1000, names = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--n") n = std::atoi(argv[i + 1]);
    else if (a == "--moves") moves = std::atoi(argv[i + 1]);
    else if (a == "--names") names = std::atoi(argv[i + 1]);
  }
  if (Run(dir / "small", n / 10, moves, names) != 0) return 1;
  return Run(dir / "large", n, moves, names);
}
