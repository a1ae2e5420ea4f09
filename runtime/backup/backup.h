// Backups of a data directory: one archive (archive/tar.h) of the declared
// record files found there, with their key, memo and record check files,
// the settings file KOVA.CFG when present, and a manifest.
//
// The manifest is the archive's first member, MANIFEST, a text of lines
//   KOVA-BACKUP 1
//   FILE <size> <sha256> <name>        one per member, in archive order
//                                      ("unchecked" after it: kept as found)
// so an archive can be checked whole before anything is written from it.
//
// A backup holds every data file with the lock the programs' operations
// take (files/hold.h) while it copies the set aside, so the copies are one
// moment even while programs write; then it lets go, and each copy is
// opened (finishing or undoing an operation a killed program left), has its
// keys rebuilt and is checked as `kovafile check` checks, before the archive
// is written, synced and read back against its manifest.
//
// A restore reads the whole archive and checks the manifest and every
// member's checksum before it touches anything; refuses a directory whose
// files a program holds open or locked; writes the members under temporary
// names in a work folder of the directory, syncs them, and only then puts
// them in place. A restore cut short before that point leaves the files as
// they were (its work folder is removed by the next restore); one cut short
// while putting the files in place is finished by the next restore.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"

namespace kova {

inline constexpr std::string_view kManifestName = "MANIFEST";
inline constexpr std::string_view kSettingsFileName = "KOVA.CFG";

struct BackupOptions {
  std::string owner_password;  // for the files that need it
  int wait_ms = 10000;         // for the files to be free of writers together
  // A data file whose copy fails its check goes into the archive as it was
  // found (marked "unchecked" in the manifest) instead of failing the
  // backup: for a copy kept before the files are replaced anyway.
  bool keep_unchecked = false;
  // No archive is written when no data file holds a record (report->written
  // tells).
  bool only_with_records = false;
};

struct BackupReport {
  std::vector<std::string> members;    // in archive order, the manifest apart
  std::vector<std::string> unchecked;  // data files kept as they were found
  uint64_t bytes = 0;                  // of the members
  uint64_t records = 0;                // in the data files
  bool written = false;
};

// Writes the archive `archive` (which must not exist; gzip-compressed when
// its name ends in .gz or .tgz) of the files of `files` in `dir`. Data
// files that are missing are left out; at least one must be there. Returns
// kNoFile (none there), kBadArgument (the archive exists), kNoAccess (a file
// stayed in use), the check's code for a file that fails it (kDamaged,
// kBadPassword, kBadLayout...), kIo or kNoSpace. On any failure no archive
// is left.
Status BackupDirectory(std::span<const FileDecl* const> files, const std::filesystem::path& dir,
                       const std::filesystem::path& archive, const BackupOptions& options,
                       BackupReport* report = nullptr);

// Checks `archive` against its manifest without writing anything: every
// member listed, of its size and checksum, and nothing else. kDamaged with
// what is wrong; kNoFile, kIo.
Status VerifyArchive(std::span<const FileDecl* const> files, const std::filesystem::path& archive,
                     BackupReport* report = nullptr);

// Puts the members of `archive` in place in `dir` (see above). Files of
// `dir` that the archive does not hold stay, except the key, memo, check
// and journal files of a data file it restores, which are its own and are
// replaced or removed with it. kDamaged (the archive fails its manifest),
// kNoAccess (files in use, with the programs' ids), kIo, kNoSpace.
Status RestoreDirectory(std::span<const FileDecl* const> files, const std::filesystem::path& archive,
                        const std::filesystem::path& dir, BackupReport* report = nullptr);

// The processes other than this one that have any of `paths` open, as
// "name (pid N)" texts; processes this user may not look into are not seen.
std::vector<std::string> ProcessesUsing(const std::vector<std::filesystem::path>& paths);

}  // namespace kova
