// tailor: Customize Setup, started by the main menu ("TAILOR.EXE") from the
// directory that holds the data files. It takes no arguments.
#include <cstdio>

#include "dictionary/dictionary.h"
#include "runtime/core/settings.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/screen.h"
#include "suite/start.h"
#include "tailor/tailor.h"

int main() {
  using namespace kova;
  const std::filesystem::path data_dir = ".";
  const Settings settings = Settings::ForProgram("tailor", data_dir);
  suite::ModuleScreens screens;
  Status s = screens.Start(data_dir, settings);
  if (!s.ok()) {
    std::fprintf(stderr, "tailor: %s\n", s.text().c_str());
    return 1;
  }
  Runtime& rt = screens.rt();

  const std::string owner = settings.OwnerPassword();
  DataFile ctl(dictionary::kCtlMenu, data_dir), sec(dictionary::kSec, data_dir),
      sec_lookup(dictionary::kSec, data_dir), des(dictionary::kDes, data_dir),
      des_lookup(dictionary::kDes, data_dir);
  for (DataFile* f : {&ctl, &sec, &sec_lookup}) {
    if (!(s = suite::OpenSuiteFile(*f, owner)).ok()) {
      // Only a file that is not there is for dataseed to make: over a damaged
      // one it would replace what a backup could still bring back.
      Tell(rt, f->FileName() + " cannot be opened: " + s.text() +
                   (s.code() == kNoFile ? ". Run dataseed to create the data files." : ""));
      return rt.Finish();
    }
  }
  if (!(s = suite::ReadControl(ctl)).ok()) {
    Tell(rt, "The control record cannot be read: " + s.text());
    return rt.Finish();
  }
  // The description file belongs to the membership files, which may not be made yet.
  if (suite::OpenSuiteFile(des, owner).ok()) (void)suite::OpenSuiteFile(des_lookup, owner);

  tailor::Tailor program(rt, {ctl, sec, sec_lookup, des, des_lookup}, owner);
  program.Run();
  // Closing writes what is pending: a failure there is the run's.
  Status closed;
  for (DataFile* f : {&ctl, &sec, &sec_lookup, &des, &des_lookup})
    if (Status c = f->Close(); !c.ok() && closed.ok()) closed = Status(c.code(), f->FileName() + ": " + c.text());
  const int code = rt.Finish();
  if (!closed.ok()) {
    std::fprintf(stderr, "tailor: %s; run kovafile check on it\n", closed.text().c_str());
    return 1;
  }
  return code;
}
