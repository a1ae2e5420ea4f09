// gifts: Donations, started by the menu from the folder that holds the data
// files. `gifts --retotal` recomputes every contribution total from the
// posted transactions and reports what it corrected; `gifts --retotal
// --check` reports without writing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gifts/donation_files.h"
#include "gifts/posting.h"
#include "gifts/totals.h"
#include "runtime/core/settings.h"

namespace {

int Fail(const kova::Status& s) {
  std::fprintf(stderr, "gifts: %s\n", s.text().c_str());
  return 1;
}

int RetotalCommand(kova::gifts::DonationFiles& files, bool apply) {
  kova::gifts::TotalsPlan plan;
  kova::Status s = kova::gifts::Retotal(files, apply, &plan);
  if (!s.ok()) return Fail(s);
  for (const auto& line : plan.lines) std::printf("%s\n", line.c_str());
  for (const auto& line : plan.problems) std::printf("not corrected: %s\n", line.c_str());
  std::printf("%d corrections in %d records%s\n", plan.corrected_fields, plan.corrected_records,
              apply ? "" : " found (nothing written)");
  return plan.problems.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova;
  const std::filesystem::path data_dir = ".";
  const Settings settings = Settings::ForProgram("gifts", data_dir);
  bool retotal = false, check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--retotal") == 0) retotal = true;
    else if (std::strcmp(argv[i], "--check") == 0) check = true;
    else {
      std::fprintf(stderr, "usage: gifts [--retotal [--check]]\n");
      return 64;
    }
  }
  gifts::DonationFiles files(data_dir, settings.OwnerPassword());
  Status s = files.Open();
  if (!s.ok()) return Fail(s);
  std::vector<std::string> recovered;
  if (!check && !(s = gifts::Recover(files, &recovered)).ok()) return Fail(s);
  for (const auto& line : recovered) std::printf("%s\n", line.c_str());
  int rc = 0;
  if (retotal) rc = RetotalCommand(files, !check);
  if (!(s = files.Close()).ok()) return Fail(s);
  return rc;
}
