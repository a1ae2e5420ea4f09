#include "suite/start.h"

#include <string>
#include <vector>

#include "runtime/core/installed.h"
#include "runtime/screen/entry.h"

namespace kova::suite {

namespace fs = std::filesystem;

Status OpenSuiteFile(DataFile& file, std::string_view owner_password) {
  OpenOptions opts;
  if (file.decl().has(kFileOwner) || file.decl().has(kFileEncrypted))
    opts.owner_password = std::string(owner_password);
  Status s = file.Open(opts);
  if (s.code() == kRebuildKeys) s = file.RebuildKeys(opts);
  return s;
}

Status ReadControl(DataFile& ctl) {
  ctl.ClearBuffer();
  Status s = ctl.record().SetNumber("CTL:CHURCH_NO", 1);
  return s.ok() ? ctl.Get("CTL:CHCKEY1") : s;
}

void ApplyEntrySettings(const Settings& settings) {
  SetDateOrder(DateOrderFromSetting(settings.Get(kDateFormatSetting, "MDY")));
}

fs::path FindHelpFile(const fs::path& data_dir, const Settings& settings) {
  std::vector<fs::path> places{data_dir};
  const std::string help_dir = settings.Get(kHelpDirSetting, "");
  if (!help_dir.empty()) places.emplace_back(help_dir);
  const fs::path program_dir = ProgramDir();
  if (!program_dir.empty()) {
    places.push_back(program_dir);
    places.push_back(program_dir / ".." / "docs");
    places.push_back(program_dir / ".." / ".." / "docs");
    places.push_back(SharedFilesDir(program_dir));
  }
  for (const fs::path& dir : places) {
    std::error_code ec;
    const fs::path p = dir / std::string(kHelpFileName);
    if (fs::is_regular_file(p, ec)) return p.lexically_normal();
  }
  return fs::path(std::string(kHelpFileName));
}

}  // namespace kova::suite
