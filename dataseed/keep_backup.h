// The initializer's own backup: before it replaces files that hold records,
// the old files of the chosen groups (and KOVA.CFG) go into a dated archive
// in the data directory, written and read back before the first file is
// replaced. It asks nothing and shows nothing on the screen; after the
// program has left its screen, one line names the archive and the command
// that restores it.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "runtime/core/clock.h"
#include "runtime/core/decl.h"
#include "runtime/core/settings.h"
#include "runtime/core/status.h"

namespace kova::dataseed {

// "KOVA-BACKUP-YYYYMMDD-HHMMSS.tar.gz" for `now`.
std::string BackupName(const DateTime& now);

// Writes the archive of `files` in `dir` under BackupName(now) (with "-2",
// "-3"... before ".tar.gz" when that name is taken). Nothing is written
// when none of the files holds a record; *archive is then left empty, else
// it is the archive's name. A file that fails its check is kept as it was
// found. The codes of BackupDirectory (runtime/backup/backup.h): kIo,
// kNoSpace, kNoAccess...; the text says that nothing was replaced.
Status KeepBackup(const std::filesystem::path& dir, std::span<const FileDecl* const> files,
                  const Settings& settings, const DateTime& now, std::string* archive);

// The line printed after the program has left its screen: the command that
// puts the old files back, which names the archive ("Old files kept; to
// undo: kovafile restore KOVA-BACKUP-20261220-053007.tar.gz .").
std::string RestoreLine(const std::string& archive);

}  // namespace kova::dataseed
