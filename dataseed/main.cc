// DATASEED: the program body calls the procedure once and ends when it
// returns. The data directory is the current directory. Exit code 0 when the
// run ended normally (cancelled, or every chosen group created), 1 when a
// file could not be created, 2 when it cannot start (its settings
// cannot be used, or there is no terminal to run on).
#include <cstdio>
#include <filesystem>
#include <memory>

#include "dataseed/creation.h"
#include "dataseed/dataseed.h"
#include "dataseed/keep_backup.h"
#include "runtime/core/clock.h"
#include "runtime/core/settings.h"
#include "runtime/term/ansi_terminal.h"

int main() {
  const std::filesystem::path dir = ".";
  const kova::Settings settings = kova::Settings::ForProgram("dataseed", dir);
  if (kova::Status fit = kova::dataseed::CheckFirstUser(settings); !fit.ok()) {
    std::fprintf(stderr, "dataseed: %s\n", fit.text().c_str());
    return 2;
  }
  std::unique_ptr<kova::Terminal> term;
  kova::Status st = kova::OpenTerminal(&term);
  std::unique_ptr<kova::Runtime> rt;
  if (st.ok()) {
    rt = std::make_unique<kova::Runtime>(*term);
    st = rt->Start();
  }
  if (!st.ok()) {
    std::fprintf(stderr, "dataseed: %s\n", st.text().c_str());
    return 2;
  }

  kova::dataseed::Globals glo;
  // The old files that hold records go into a dated archive first.
  std::string kept;
  const kova::dataseed::CreationRunner run_creation = [&](std::span<const kova::dataseed::Group> groups,
                                                          kova::dataseed::CreationDisplay& display) {
    const kova::DateTime now = term->clock().Now();
    const kova::dataseed::BeforeReplacing keep = [&](const std::filesystem::path& d,
                                                     std::span<const kova::FileDecl* const> files) {
      return kova::dataseed::KeepBackup(d, files, settings, now, &kept);
    };
    return kova::dataseed::RunCreation(groups, dir, settings, now, display, keep);
  };
  st = kova::dataseed::DATASEED(*rt, glo, run_creation);
  const int code = rt->Finish();
  if (!kept.empty()) std::printf("%s\n", kova::dataseed::RestoreLine(kept).c_str());
  if (!st.ok()) {
    std::fprintf(stderr, "dataseed: %s\n", st.text().c_str());
    return 1;
  }
  return code;
}
