/*
 * Prepares a module program: opens data files, reads the control record, signs the operator in and
 * brings up the terminal, the run time and the launcher. SignInAtStart needs ctl open and reads it
 * first, because SignIn takes the security setting from ctl's buffer. ModuleScreens::Start builds
 * each layer on the one before and stops at the first error.
 */
#include "suite/start.h"

#include <string>

#include "dictionary/dictionary.h"
#include "runtime/core/installed.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/dialog.h"
#include "runtime/term/ansi_terminal.h"

namespace kova::suite {

namespace fs = std::filesystem;

Status OpenSuiteFile(DataFile& file, std::string_view owner_password) {
  OpenOptions opts;
  if (file.decl().has(kFileOwner) || file.decl().has(kFileEncrypted))
    opts.owner_password = std::string(owner_password);
  Status s = file.Open(opts);
  // The rebuild gets the same options, so an owner password set above serves it too.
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

Status SignInAtStart(Runtime& rt, DataFile& ctl, const fs::path& data_dir, Module module,
                     std::string_view owner_password, User* user) {
  DataFile sec(dictionary::kSec, data_dir);
  Status s = ReadControl(ctl);
  if (s.ok()) s = OpenSuiteFile(sec, owner_password);
  if (!s.ok()) {
    Tell(rt, "The control and security files cannot be read: " + s.text());
    return s;
  }
  s = SignIn(rt, ctl.record(), sec, module, owner_password, user);
  (void)sec.Close();  // read only: nothing of it is pending
  return s;
}

Status ModuleScreens::Start(const fs::path& data_dir, const Settings& settings) {
  ApplyEntrySettings(settings);
  if (Status s = OpenTerminal(&term_); !s.ok()) return s;
  rt_ = std::make_unique<Runtime>(*term_);
  if (Status s = rt_->Start(); !s.ok()) return s;
  rt_->SetHelpFile(FindHelpFile(data_dir, settings));
  Runtime& rt = *rt_;
  // The lambda refers to *rt_, so the run time must outlive the launcher; launcher_ is declared
  // after rt_ and is therefore destroyed first.
  launcher_ = std::make_unique<Launcher>(
      LaunchOptionsFrom(settings),
      Handover{.around = [&rt](const std::function<int()>& run) { return rt.RunChild(run); }});
  return Status();
}

}  // namespace kova::suite
