// demo1 / demo2 [--seed N] [--today YYYY-MM-DD] [--families N] [--replace]
#include "sample/program.h"

#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>

#include "sample/install.h"
#include "runtime/core/clock.h"
#include "runtime/core/settings.h"

namespace kova::demo {
namespace {

struct Args {
  ChurchOptions church;
  bool replace = false;
  bool help = false;
};

bool Whole(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *out);
  // The number must fill the whole text: "12x" stops at the x and is refused, as are an empty text
  // and a value too large for int64_t. *out can be written even when the answer is false, so
  // callers pass a scratch variable.
  return r.ec == std::errc() && r.ptr == end && *out >= lo && *out <= hi;
}

bool ParseDate(std::string_view t, Date* d) {
  int64_t y = 0, m = 0, day = 0;
  // Checking the length first makes the fixed positions below valid. "2024-3-05" has nine
  // characters and is refused.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  if (!Whole(t.substr(0, 4), 1901, 9999, &y) || !Whole(t.substr(5, 2), 1, 12, &m) ||
      !Whole(t.substr(8, 2), 1, 31, &day))
    return false;
  *d = {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
  // The ranges above let 2023-02-30 through, so the day is checked against its month here. *d is
  // already overwritten when this fails; Parse then returns an error and the run ends.
  return IsValid(*d);
}

// Empty on success, else what is wrong.
std::string Parse(int argc, char** argv, Args* a) {
  // An option with a value steps i once more to pass over it. When the value is absent or refused,
  // the first branch for that option fails and the later one with the same name supplies the
  // message. An option given twice keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    int64_t n = 0;
    if (arg == "--replace") a->replace = true;
    else if (arg == "--help" || arg == "-h") a->help = true;
    else if (arg == "--seed" && has_value && Whole(argv[i + 1], 0, INT64_MAX, &n)) a->church.seed = static_cast<uint64_t>(n), ++i;
    else if (arg == "--families" && has_value && Whole(argv[i + 1], 1, kMaxFamilies, &n)) a->church.families = static_cast<int>(n), ++i;
    else if (arg == "--today" && has_value && ParseDate(argv[i + 1], &a->church.today)) ++i;
    else if (arg == "--families") return "--families takes a number of families from 1 to " + std::to_string(kMaxFamilies) + " (the largest family number the family file holds)";
    else if (arg == "--today") return "--today takes a date YYYY-MM-DD";
    else if (arg == "--seed") return "--seed takes a whole number";
    else return "unknown argument " + std::string(arg);
  }
  return "";
}

void Usage(std::string_view name, std::ostream& out) {
  out << "usage: " << name << " [--seed N] [--today YYYY-MM-DD] [--families N] [--replace]\n"
      << "Makes the " << (name == "demo1" ? "membership and donation" : "fund accounting")
      << " files of the sample church in the current directory.\n"
      << "  --seed N        another church from the same lists (default 1)\n"
      << "  --today DATE    the day the church's year ends (default: today)\n"
      << "  --families N    1 to " << kMaxFamilies << " families (default " << kDefaultFamilies << ")\n"
      << "  --replace       replace files that hold records without asking\n";
}

// Both ends are needed: the question goes to standard output and the answer comes from standard
// input.
bool OnTerminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

// Lists the files and asks; only YES goes on. Keys typed before the
// question was shown are dropped first, so nothing typed ahead is consent.
bool Confirmed(std::string_view name, const std::vector<Holding>& held) {
  std::cout << name << ": these files hold data that the sample church would replace:\n";
  for (const Holding& h : held) {
    std::cout << "  " << h.file;
    if (h.problem.empty()) std::cout << "  " << h.records << (h.records == 1 ? " record\n" : " records\n");
    else std::cout << "  cannot be read: " << h.problem << "\n";
  }
  // The flush has to come before the input is dropped, or the question could still sit in the
  // stream's buffer while keys are being discarded.
  std::cout << "Type YES to replace them, anything else to leave them as they are: " << std::flush;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  std::string answer;
  // At end of input the answer stays empty, which counts as a refusal.
  std::getline(std::cin, answer);
  return answer == "YES" || answer == "yes" || answer == "Yes";
}

Progress ProgressLine(std::string_view name, int families) {
  // An empty Progress is returned when standard error is not a terminal or there are fewer than
  // 1000 families.
  if (!::isatty(STDERR_FILENO) || families < 1000) return {};
  // The lambda is mutable because it remembers the last percentage between calls; starting at -1
  // lets 0% be shown.
  return [name = std::string(name), last = -1](int done, int total) mutable {
    // The product is widened since done * 100 could overflow an int. The division rounds down: 333
    // to 339 of 1000 all give 33, so only the first of them prints. 100 is reached only when done
    // equals total, so the final line and its newline are not skipped.
    const int percent = static_cast<int>(int64_t{done} * 100 / total);
    if (percent == last) return;
    last = percent;
    std::fprintf(stderr, "\r%s: %d of %d families (%d%%)", name.c_str(), done, total, percent);
    if (done == total) std::fputc('\n', stderr);
  };
}

}  // namespace

int RunProgram(std::string_view name, dataseed::Group group, int argc, char** argv) {
  const std::filesystem::path dir = ".";
  const Settings settings = Settings::ForProgram(name, dir);
  Args a;
  // Today is set before the arguments are parsed, so that --today can override it.
  a.church.today = OfDateTime(SystemClock().Now());
  if (std::string err = Parse(argc, argv, &a); !err.empty()) {
    std::cerr << name << ": " << err << "\n";
    Usage(name, std::cerr);
    return 2;
  }
  // Help is looked at only after parsing succeeded, so a wrong argument beside --help still ends
  // with code 2.
  if (a.help) return Usage(name, std::cout), 0;
  if (Status fit = dataseed::CheckFirstUser(settings); !fit.ok()) {
    std::cerr << name << ": " << fit.text() << "\n";
    return 2;
  }
  a.church.user_initials = settings.Get(dataseed::kFirstUserInitialsSetting, dataseed::kFirstUserInitialsDefault);

  // The files are examined before anything is built, so each refusal below returns with BuildGroup
  // not yet called.
  const std::vector<Holding> held = WhatWouldBeReplaced(group, dir, settings);
  if (!held.empty() && !a.replace) {
    // Without a terminal nobody can answer the question, so the run stops and points to --replace.
    if (!OnTerminal()) {
      std::cerr << name << ": " << held.front().file << (held.size() > 1 ? " and other files" : "")
                << " hold data; nothing was changed. Give --replace to replace them with the sample church.\n";
      return 3;
    }
    if (!Confirmed(name, held)) {
      std::cout << name << ": nothing was changed.\n";
      return 3;
    }
  }
  Built built;
  Status s = BuildGroup(group, dir, settings, a.church, ProgressLine(name, a.church.families), &built);
  if (!s.ok()) {
    std::cerr << name << ": " << s.text() << "\n" << name << ": the files are as they were before.\n";
    return 1;
  }
  std::cout << name << ": the sample church \"" << kChurchName << "\" made:";
  // Each name is shown up to its first dot; a name without one is shown whole, since find then
  // returns npos.
  for (const auto& [file, n] : built.records) std::cout << " " << file.substr(0, file.find('.')) << " " << n << ";";
  std::cout << "\n";
  return 0;
}

}  // namespace kova::demo
