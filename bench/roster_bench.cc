// The membership module at the sizes of a large congregation and beyond:
//
//   roster_bench [--dir DIR] [--import 100000] [--search 1000000]
//
// 1. the import of a CSV of --import members (families made from name and
//    address), into empty files;
// 2. the church directory over those members;
// 3. the name-part search ("son") over a member file of --search records.
// Each part runs in a forked child, so its peak resident memory (ru_maxrss)
// is its own. The files are built before a part is timed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/member_gen.h"
#include "bench/work.h"
#include "dictionary/dictionary.h"
#include "roster/exchange.h"
#include "roster/membership.h"
#include "roster/reports.h"
#include "suite/member_search.h"
#include "runtime/files/recfile.h"

namespace {
namespace fs = std::filesystem;
namespace d = kova::dictionary;

// Crosses the pipe in InChild as raw bytes, so it must stay trivially copyable: a std::string or
// pointer member would arrive naming memory of the child.
struct Outcome {
  double seconds = 0;
  int64_t count = 0;   // what the part produced: members, bytes, matches
  int64_t maxrss_kib = 0;
  // Empty means the part succeeded; main prints it after each result and tests its first character
  // for the exit status.
  char error[160] = {};
};

// Forks, lets the child run `part` on an Outcome of its own and send that back, then adds the
// memory figure the kernel kept for the child. `part` works on a copy of this process, so what it
// changes through its captures is lost; only the Outcome and the files it writes outlive it.
Outcome InChild(const std::function<void(Outcome*)>& part) {
  int fds[2];
  Outcome r;
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outcome mine;
    part(&mine);
    if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(2);
    // _exit does not flush stdio, so text that main had buffered before the fork is not printed a
    // second time by the child.
    _exit(0);
  }
  // With the parent's copy of the write end closed, read returns 0 if the child dies before
  // writing; left open, it would wait for ever.
  close(fds[1]);
  if (read(fds[0], &r, sizeof r) != sizeof r) std::snprintf(r.error, sizeof r.error, "no result");
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of all
  // children so far. Linux counts ru_maxrss in KiB.
  wait4(pid, &status, 0, &ru);
  r.maxrss_kib = ru.ru_maxrss;
  return r;
}

kova::Settings NoSettings() {
  return kova::Settings::FromText("", [](std::string_view) { return std::optional<std::string>(); });
}

// Empty membership files and a control record in `dir`.
void MakeChurch(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  kova::OpenOptions o;
  o.owner_password = NoSettings().OwnerPassword();
  for (const kova::FileDecl* decl : {&d::kCtl, &d::kFam, &d::kMbr, &d::kDes, &d::kDat, &d::kOrg, &d::kSkl}) {
    kova::DataFile f(*decl, dir);
    if (!f.Create(o).ok()) std::exit(1);
    if (decl == &d::kCtl) {
      f.record().SetNumber("CTL:CHURCH_NO", 1);
      f.record().SetText("CTL:NAME", "First Church");
      f.Add();
    }
    f.Close();
  }
}

// Four members a family (FAM:FAMILY_NO holds at most 32,767 families): one
// last name and address for each four rows.
void WriteMembersCsv(const fs::path& path, int n) {
  std::ofstream out(path, std::ios::binary);
  out << "LAST_NAME,FIRST_NAME,TITLE,ADDRESS1,ZIP_CODE,PHONE_NO,ENVELOPE_NO,JOIN_DATE,PLEDGE_AMT\r\n";
  for (int i = 0; i < n; ++i) {
    bench::Member m = bench::MakeMember(i + 1);
    // Rows 0 to 3 are family 0, rows 4 to 7 family 1. The default 100,000 rows make 25,000
    // families; 131,068 rows is the most that stays within the limit.
    int family = i / 4;
    char line[256];
    // The last name comes from the family number, not from `m`, so that the four rows agree. Row 5
    // is family 1: 1 Main St, ZIP 10001, phone 5550000001, joined 1995-06-06. Days stop at 28, so
    // the date exists in every month.
    std::snprintf(line, sizeof line, "%s,%s,%s,%d Main St,%05d,555%07d,%s,%04d-%02d-%02d,%lld.%02lld\r\n",
                  std::string(bench::kLastNames[static_cast<size_t>(family) % bench::kLastNames.size()]).c_str(),
                  m.first_name.c_str(), m.title.c_str(), family, 10000 + family % 90000, family % 10000000,
                  m.envelope_no.c_str(), 1990 + i % 36, 1 + i % 12, 1 + i % 28,
                  static_cast<long long>(m.pledge_cents / 100), static_cast<long long>(m.pledge_cents % 100));
    out << line;
  }
}

// A member file of `n` records in batch mode.
void MakeMembers(const fs::path& dir, int n) {
  // Opens the file and does not create it, so MakeChurch must have run on `dir` first.
  kova::DataFile f(d::kMbr, dir);
  kova::OpenOptions o;
  o.batch = true;
  if (!f.Open(o).ok()) std::exit(1);
  for (int i = 1; i <= n; ++i) {
    bench::Member m = bench::MakeMember(i);
    f.ClearBuffer();
    f.record().SetNumber("MBR:MEMBER_NO", m.member_no);
    f.record().SetNumber("MBR:FAMILY_NO", m.family_no);
    f.record().SetText("MBR:LAST_NAME", m.last_name);
    f.record().SetText("MBR:FIRST_NAME", m.first_name);
    f.record().SetText("MBR:ENVELOPE_NO", m.envelope_no);
    f.record().SetText("MBR:OCCUPATION", m.occupation);
    if (!f.Add().ok()) std::exit(1);
  }
  f.Close();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "roster-bench-work";
  int import_n = 100000, search_n = 1000000;
  // Options are read as name and value pairs; an unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--import") import_n = std::atoi(argv[i + 1]);
    else if (a == "--search") search_n = std::atoi(argv[i + 1]);
  }
  fs::path church = dir / "church", csv = dir / "members.csv";
  // Goes first because it also creates `dir`, which must exist before the CSV can be written
  // there.
  MakeChurch(church);
  WriteMembersCsv(csv, import_n);
  std::printf("membership (roster_bench)\n");

  Outcome imp = InChild([&](Outcome* r) {
    // Started before the open and read after the close, so the import time includes both.
    bench::Stopwatch t;
    kova::roster::Membership m(church);
    if (!m.Open(NoSettings(), true).ok()) return (void)std::snprintf(r->error, sizeof r->error, "open");
    std::vector<kova::roster::ImportFile> files;
    kova::roster::ImportFilesAt(csv, &files);
    kova::roster::ImportResult result;
    kova::Status s = kova::roster::ImportMembership(m, files, &result);
    if (!s.ok()) std::snprintf(r->error, sizeof r->error, "%s", s.text().c_str());
    m.Close();
    r->seconds = t.Seconds();
    r->count = result.members_added;
  });
  std::printf("  import of %d members (CSV, all checked, batch): %.2f s, %.0f members/s, peak %.1f MiB %s\n",
              import_n, imp.seconds, static_cast<double>(imp.count) / imp.seconds,
              static_cast<double>(imp.maxrss_kib) / 1024.0, imp.error);

  Outcome dir_report = InChild([&](Outcome* r) {
    kova::roster::Membership m(church);
    if (!m.Open(NoSettings()).ok()) return (void)std::snprintf(r->error, sizeof r->error, "open");
    // Started after the open, so only the making of the report is timed. It reads the members the
    // import child left on disk, so this part must follow that one.
    bench::Stopwatch t;
    kova::roster::ReportChoice c{.kind = kova::roster::ReportKind::kDirectory, .date = "12/20/2026"};
    std::string text = kova::roster::MakeReport(m, c);
    r->seconds = t.Seconds();
    r->count = std::count(text.begin(), text.end(), '\n');
    m.Close();
  });
  std::printf("  church directory over %d members: %.2f s, %lld pages of 66 lines, peak %.1f MiB %s\n",
              import_n, dir_report.seconds, static_cast<long long>(dir_report.count / 66),
              static_cast<double>(dir_report.maxrss_kib) / 1024.0, dir_report.error);

  fs::path big = dir / "search";
  MakeChurch(big);
  MakeMembers(big, search_n);
  Outcome search = InChild([&](Outcome* r) {
    kova::DataFile mbr(d::kMbr, big);
    kova::OpenOptions o;
    o.read_only = true;
    if (!mbr.Open(o).ok()) return (void)std::snprintf(r->error, sizeof r->error, "open");
    bench::Stopwatch t;
    std::vector<kova::suite::NameMatch> found = kova::suite::FindByNamePart(mbr, "son");
    r->seconds = t.Seconds();
    r->count = static_cast<int64_t>(found.size());
    mbr.Close();
  });
  std::printf("  name-part search \"son\" over %d members: %.2f s, %lld matches, peak %.1f MiB %s\n", search_n,
              search.seconds, static_cast<long long>(search.count), static_cast<double>(search.maxrss_kib) / 1024.0,
              search.error);
  // Removes the whole work directory, with anything else that --dir held.
  fs::remove_all(dir);
  return imp.error[0] || dir_report.error[0] || search.error[0] ? 1 : 0;
}
