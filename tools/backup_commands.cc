/*
 * Turns the two archive subcommands into calls on the backup library and reports the outcome. Both
 * check the argument count first, pass the dictionary's file list with the two paths, and read the
 * report only after a good status; a failure goes out through Fail, whose return value becomes the
 * exit status.
 */
#include "tools/backup_commands.h"

#include <iostream>

#include "dictionary/dictionary.h"
#include "runtime/backup/backup.h"
#include "runtime/core/settings.h"

namespace kova::tools {

namespace {
int Fail(const char* what, const Status& s) {
  std::cerr << "kovafile " << what << ": error " << s.code() << ": " << s.text() << "\n";
  return 1;
}
}  // namespace

int BackupCommand(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kovafile backup DIR FILE\n";
    return 2;
  }
  const std::filesystem::path dir = argv[2], archive = argv[3];
  const Settings settings = Settings::ForProgram("kovafile", dir);
  BackupOptions options;
  // The password comes from the settings of the data directory being backed up; restore passes
  // none.
  options.owner_password = settings.OwnerPassword();
  BackupReport report;
  Status s = BackupDirectory(dictionary::AllFiles(), dir, archive, options, &report);
  if (!s.ok()) return Fail("backup", s);
  std::cout << archive.string() << ": " << report.members.size() << " files, " << report.bytes
            << " bytes, checked\n";
  return 0;
}

int RestoreCommand(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kovafile restore FILE DIR\n";
    return 2;
  }
  // The operands are the other way round from backup: archive first, then directory.
  const std::filesystem::path archive = argv[2], dir = argv[3];
  BackupReport report;
  Status s = RestoreDirectory(dictionary::AllFiles(), archive, dir, &report);
  if (!s.ok()) return Fail("restore", s);
  std::cout << dir.string() << ": " << report.members.size() << " files restored from " << archive.string()
            << "\n";
  return 0;
}

}  // namespace kova::tools
