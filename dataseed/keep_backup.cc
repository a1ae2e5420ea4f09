/*
 * Picks an unused dated name in the data directory, has BackupDirectory write the archive there,
 * and hands the name back only when an archive was written.
 */
#include "dataseed/keep_backup.h"

#include <cstdio>
#include <system_error>

#include "runtime/backup/backup.h"

namespace kova::dataseed {
namespace fs = std::filesystem;

std::string BackupName(const DateTime& now) {
  char name[64];
  std::snprintf(name, sizeof name, "KOVA-BACKUP-%04d%02d%02d-%02d%02d%02d.tar.gz", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return name;
}

Status KeepBackup(const fs::path& dir, std::span<const FileDecl* const> files, const Settings& settings,
                  const DateTime& now, std::string* archive) {
  // Cleared first, so that a failure leaves no name behind for the caller to print.
  archive->clear();
  std::string name = BackupName(now);
  std::error_code ec;
  for (int n = 2; fs::exists(dir / name, ec); ++n) {
    // Rebuilt from the plain name each round, so suffixes never pile up as "-2-3".
    name = BackupName(now);
    // The last 7 characters are ".tar.gz", so with n = 2 the name ends in "-2.tar.gz".
    name.insert(name.size() - 7, "-" + std::to_string(n));
  }
  BackupOptions options;
  options.owner_password = settings.OwnerPassword();
  options.keep_unchecked = true;
  options.only_with_records = true;
  BackupReport report;
  Status s = BackupDirectory(files, dir, dir / name, options, &report);
  if (!s.ok())
    return Status(s.code(), "the backup of the old files (" + name + ") could not be made, so nothing was replaced: " +
                                s.text());
  if (report.written) *archive = name;
  return Status::OK();
}

std::string RestoreLine(const std::string& archive) {
  // Within 80 columns, so the terminal never breaks the command.
  return "Old files kept; to undo: kovafile restore " + archive + " .";
}

}  // namespace kova::dataseed
