// gifts: Donations, started by the menu as "GIFTS.EXE" from the folder that
// holds the data files: its screens, after signing in when security is on
// (the Donations right). Each start first finishes work a crash cut short.
// Commands:
//   gifts --retotal [--check]   recompute every total from the posted
//                                transactions (--check: report, write nothing)
//   gifts --statements YEAR [--member N] [--to FOLDER] [--print]
//                                contribution statements of every giver (or
//                                of the one that holds member N's gifts), one
//                                file each in FOLDER (default STATEMENTS),
//                                or to the printer
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "gifts/app.h"
#include "gifts/batch.h"
#include "gifts/donation_files.h"
#include "gifts/posting.h"
#include "gifts/statements.h"
#include "gifts/totals.h"
#include "runtime/core/clock.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/screen.h"
#include "suite/start.h"

namespace {

using namespace kova;

int Fail(const Status& s) {
  std::fprintf(stderr, "gifts: %s\n", s.text().c_str());
  return 1;
}

// Returns 64, where Fail returns 1 and a retotal with problems left returns 2, so a calling script
// can tell wrong arguments from failed work.
int Usage() {
  std::fprintf(stderr,
               "usage: gifts [--retotal [--check]]\n"
               "       gifts --statements YEAR [--member N] [--to FOLDER] [--print]\n");
  return 64;
}

// What the command line asked for. A year of 0 means no statements were asked for, and with
// neither `retotal` nor a year the screens are run.
struct Args {
  bool retotal = false, check = false, print = false;
  int32_t year = 0, member = 0;
  std::string to = "STATEMENTS";
};

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last falls through to the final else and gives the
    // usage text.
    const bool more = i + 1 < argc;
    if (arg == "--retotal") a->retotal = true;
    else if (arg == "--check") a->check = true;
    else if (arg == "--print") a->print = true;
    else if (arg == "--statements" && more) a->year = std::atoi(argv[++i]);
    else if (arg == "--member" && more) a->member = std::atoi(argv[++i]);
    else if (arg == "--to" && more) a->to = argv[++i];
    else return false;
  }
  // One run does one job, so --retotal and a year exclude each other. 1899 or 10000 is refused; 0
  // passes because it is the default, for no year.
  return !(a->retotal && a->year) && (a->year == 0 || (a->year >= 1900 && a->year <= 9999));
}

int RetotalCommand(gifts::DonationFiles& files, bool apply) {
  gifts::TotalsPlan plan;
  Status s = gifts::Retotal(files, apply, &plan);
  if (!s.ok()) return Fail(s);
  for (const auto& line : plan.lines) std::printf("%s\n", line.c_str());
  for (const auto& line : plan.problems) std::printf("not corrected: %s\n", line.c_str());
  std::printf("%d corrections in %d records%s\n", plan.corrected_fields, plan.corrected_records,
              apply ? "" : " found (nothing written)");
  // Problems are totals that were not corrected; they give 2 even though the run itself succeeded,
  // with or without --check.
  return plan.problems.empty() ? 0 : 2;
}

int StatementsCommand(gifts::DonationFiles& files, const Args& a, const Settings& settings) {
  gifts::StatementOptions o;
  o.year = a.year;
  o.only_member = a.member;
  o.closing = settings.Get(gifts::kStatementTextSetting, gifts::kStatementTextDefault);
  o.today = DateNumber(SystemClock().Now());
  size_t made = 0;
  Status s;
  if (a.print) {
    // All texts are joined and printed with one call, so nothing goes to the printer if
    // MakeStatements fails.
    std::vector<gifts::Statement> statements;
    if (!(s = gifts::MakeStatements(files, o, &statements)).ok()) return Fail(s);
    Launcher launcher(LaunchOptionsFrom(settings));
    std::string all;
    for (const auto& st : statements) all += st.text;
    if (!(s = PrintReport(all, launcher)).ok()) return Fail(s);
    made = statements.size();
  } else {
    std::error_code ec;
    // Does nothing when the folder exists. `ec` keeps a system error from throwing and is not
    // looked at, so a folder that cannot be made is left for the saving of the files to meet.
    std::filesystem::create_directories(a.to, ec);
    // The callback saves one statement and passes the result back. `made` goes up before the save,
    // but the count is printed only when the whole run succeeds.
    s = gifts::ForEachStatement(files, o, [&](const gifts::Statement& st) {
      ++made;
      return SaveReport(st.text, std::filesystem::path(a.to) / st.FileName(a.year), true);
    });
    if (!s.ok()) return Fail(s);
  }
  std::printf("%zu statements for %d%s%s\n", made, a.year, a.print ? " printed" : " saved in ",
              a.print ? "" : a.to.c_str());
  return 0;
}

// The screens: the terminal, the sign-in, the menu.
int Screens(gifts::DonationFiles& files, const Settings& settings, const std::vector<std::string>& recovered) {
  suite::ModuleScreens screens;
  if (Status s = screens.Start(".", settings); !s.ok()) return Fail(s);
  Runtime& rt = screens.rt();
  suite::User user;
  if (!suite::SignInAtStart(rt, files.ctl, ".", suite::Module::kGifts, settings.OwnerPassword(), &user).ok()) {
    // The screen was started above, so it is finished before leaving, also when the sign-in fails.
    rt.Finish();
    return 1;
  }
  // main has printed these lines already, before the screen was started; they are shown again
  // here, where the operator can read them.
  for (const auto& line : recovered) Tell(rt, line, false);
  gifts::Gifts program(rt, screens.launcher(), files, settings, SystemClock(), user.initials());
  program.MainMenu();
  return rt.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!Parse(argc, argv, &a)) return Usage();
  const std::filesystem::path data_dir = ".";
  const Settings settings = Settings::ForProgram("gifts", data_dir);
  suite::ApplyEntrySettings(settings);
  gifts::DonationFiles files(data_dir, settings.OwnerPassword());
  Status s = files.Open();
  if (!s.ok()) return Fail(s);
  std::vector<std::string> recovered;
  // Unfinished work is completed before a command uses the files. --retotal --check skips this,
  // since recovery writes to the files and a check must not.
  if (!(a.retotal && a.check) && !(s = gifts::Recover(files, &recovered)).ok()) return Fail(s);
  for (const auto& line : recovered) std::printf("%s\n", line.c_str());
  int rc = 0;
  if (a.retotal) rc = RetotalCommand(files, !a.check);
  else if (a.year) rc = StatementsCommand(files, a, settings);
  else rc = Screens(files, settings, recovered);
  // The files are closed whatever code the command returned, and a failed close replaces that
  // code, so that it does not pass as success.
  if (!(s = files.Close()).ok()) return Fail(s);
  return rc;
}
