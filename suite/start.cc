#include "suite/start.h"

#include <string>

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
  return FindSuiteFile(kHelpFileName, data_dir, settings.Get(kHelpDirSetting, ""), ProgramDir());
}

}  // namespace kova::suite
