// Donations at scale: posting one batch of --gifts gifts (default 100,000)
// from --givers members (default 10,000) over six funds, then the
// contribution statements of every giver. Each phase runs in a forked child,
// so that its peak resident memory is its own; the posting is checked by a
// retotal that must find nothing to correct.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "dictionary/dictionary.h"
#include "gifts/batch.h"
#include "gifts/codes.h"
#include "gifts/money.h"
#include "gifts/posting.h"
#include "gifts/statements.h"
#include "gifts/totals.h"

namespace {

using namespace kova;
namespace fs = std::filesystem;
// The files are created with this password and each phase opens them with it, so both sides must
// use the same constant.
constexpr const char* kOwner = "BENCHOWNER";

// Inside a phase this ends only the forked child; its exit status 1 then makes Phase stop the
// whole bench.
void Must(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "gifts_bench: %s: %s\n", what, s.text().c_str());
    std::exit(1);
  }
}

// The files, with the batch's gifts written in bulk (not measured).
void MakeChurch(const fs::path& dir, int givers, int gifts) {
  namespace d = dictionary;
  OpenOptions bulk;
  bulk.batch = true;
  bulk.owner_password = kOwner;
  DataFile ctl(d::kCtl, dir), mbr(d::kMbr, dir), fam(d::kFam, dir), fnd(d::kFnd, dir), mfd(d::kMfd, dir),
      trn(d::kTrn, dir);
  Must(fam.Create(bulk), "FAM");
  Must(fam.Close(), "FAM close");
  Must(ctl.Create(bulk), "CTL");
  (void)ctl.record().SetNumber("CTL:CHURCH_NO", 1);
  (void)ctl.record().SetText("CTL:NAME", "BENCH CHURCH");
  (void)ctl.record().SetNumber("CTL:CURRENT_YEAR", 2026);
  (void)ctl.record().SetNumber("CTL:QUARTER_CD", 4);
  Must(ctl.Add(), "CTL add");
  Must(ctl.Close(), "CTL close");
  Must(mbr.Create(bulk), "MBR");
  // Numbers run from 1 without gaps, which the gifts below rely on when they pick a member by
  // remainder.
  for (int m = 1; m <= givers; ++m) {
    mbr.ClearBuffer();
    (void)mbr.record().SetNumber("MBR:MEMBER_NO", m);
    (void)mbr.record().SetText("MBR:LAST_NAME", "GIVER" + std::to_string(m));
    (void)mbr.record().SetText("MBR:FIRST_NAME", "ANNA");
    (void)mbr.record().SetText("MBR:ENVELOPE_NO", std::to_string(1000 + m));
    Must(mbr.Add(), "MBR add");
  }
  Must(mbr.Close(), "MBR close");
  Must(fnd.Create(bulk), "FND");
  for (int fu = 1; fu <= 6; ++fu) {
    fnd.ClearBuffer();
    (void)fnd.record().SetNumber("FND:FUND_NO", fu);
    (void)fnd.record().SetText("FND:DESCRIPTION", "FUND " + std::to_string(fu));
    Must(fnd.Add(), "FND add");
  }
  Must(fnd.Close(), "FND close");
  Must(mfd.Create(bulk), "MFD");
  Must(mfd.Close(), "MFD close");
  Must(trn.Create(bulk), "TRN");
  // The batch header comes first. Its date 20261220 and time 1 are repeated in each gift and
  // passed to PostBatch, so the three places must agree. The reference r stays in use for the
  // gifts, as the loop refills the same record buffer.
  Record& r = trn.record();
  (void)r.SetNumber("TRN:TRANS_TYPE", gifts::kBatchOpen);
  (void)r.SetNumber("TRN:TRANS_DATE", 20261220);
  (void)r.SetNumber("TRN:POST_TIME", 1);
  (void)r.SetText("TRN:REFERENCE", gifts::kBatchStateClosed);
  Must(trn.Add(), "TRN header");
  // Member, fund and amount follow from g alone, so each run writes the same gifts. With 10,000
  // givers, g = 12345 gives member 2346, fund 4 and 500 + 12345 = 12845 cents; amounts start again
  // at 500 cents when g reaches 20000. givers must be at least 1 for the remainder to be defined.
  for (int g = 0; g < gifts; ++g) {
    trn.ClearBuffer();
    (void)r.SetNumber("TRN:TRANS_TYPE", gifts::kGiftInBatch);
    (void)r.SetNumber("TRN:TRANS_DATE", 20261220);
    (void)r.SetNumber("TRN:MEMBER_NO", g % givers + 1);
    (void)r.SetNumber("TRN:FUND_NO", g % 6 + 1);
    (void)r.SetText("TRN:USERID", "BEN");
    (void)gifts::SetCents(r, "TRN:AMOUNT", 500 + g % 20000);
    (void)r.SetNumber("TRN:POST_TIME", 1);
    Must(trn.Add(), "TRN add");
  }
  Must(trn.Close(), "TRN close");
}

// Runs `work` in a child; returns its seconds and peak resident KiB.
void Phase(const char* name, const std::function<void()>& work) {
  // Anything still buffered here would be copied into the child by fork and printed a second time
  // by the child's own flush.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child works on a copy of the parent's memory, so only its changes to files, its output
    // and its exit status reach the parent.
    work();
    // _exit does not flush stdio, so without this a line printed by the phase would be lost
    // whenever stdout is buffered.
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  // The time spans fork to reaping, so it includes opening the files and ending the process as
  // well as the work itself.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal counts as failure too. Leaving here skips the cleanup at the end of main, so
  // the work directory stays behind.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "gifts_bench: %s failed\n", name);
    std::exit(1);
  }
  std::printf("%-32s %8.2f s  peak %6.1f MiB\n", name, secs, double(ru.ru_maxrss) / 1024.0);
}

}  // namespace

// The phases depend on their order, each opening the files as the one before left them: MakeChurch
// writes the unposted batch, the first phase posts it, the second checks the totals and the third
// reads them for statements.
int main(int argc, char** argv) {
  fs::path dir = "gifts-bench-work";
  int givers = 10000, gifts = 100000;
  // Options are read in pairs; an unknown pair is skipped, and a last option without a value is
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--givers")) givers = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--gifts")) gifts = std::atoi(argv[i + 1]);
  }
  // Whatever the directory held is deleted here and again at the end, so --dir must name one that
  // can be lost.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::printf("gifts: one batch of %d gifts from %d givers over 6 funds\n", gifts, givers);
  MakeChurch(dir, givers, gifts);
  Phase("post the batch", [&] {
    gifts::DonationFiles f(dir, kOwner);
    Must(f.Open(), "open");
    gifts::PostResult r;
    Must(gifts::PostBatch(f, {20261220, 1}, SystemClock(), &r), "post");
    // A posting that succeeds but covers fewer or more gifts than were written would make the
    // timing meaningless, so it fails the phase.
    if (r.gifts != gifts) std::exit(2);
    Must(f.Close(), "close");
  });
  Phase("check: retotal finds nothing", [&] {
    gifts::DonationFiles f(dir, kOwner);
    Must(f.Open(), "open");
    gifts::TotalsPlan plan;
    Must(gifts::Retotal(f, false, &plan), "retotal");
    if (plan.corrected_fields != 0) {
      std::fprintf(stderr, "gifts_bench: %d totals wrong after posting\n", plan.corrected_fields);
      std::exit(2);
    }
  });
  Phase("statements of every giver", [&] {
    gifts::DonationFiles f(dir, kOwner);
    Must(f.Open(), "open");
    gifts::StatementOptions o{2026, std::string(gifts::kStatementTextDefault), 20270105, 0};
    size_t n = 0, bytes = 0;
    // The callback only counts and lets each text go, so this code piles up no pages that would
    // raise the measured peak.
    Must(gifts::ForEachStatement(f, o, [&](const gifts::Statement& s) {
           ++n;
           bytes += s.text.size();
           return Status::OK();
         }), "statements");
    std::printf("  %zu statements, %.1f MiB of pages\n", n, double(bytes) / 1048576.0);
  });
  fs::remove_all(dir);
  return 0;
}
