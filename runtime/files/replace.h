// Replacing a set of record files together: all of them or none.
//
//   Replacement r(dir);
//   r.Begin();                      // the directory's replacement lock
//   r.Hold(decl) ...                // each old file, against every other program
//   DataFile f(decl, dir);
//   r.Create(f, opts); f.Add() ...  // each new file, under names of this run
//   r.Stage(f);                     // synced, not yet in place
//   r.Install();                    // every staged file put in place
//
// Until Install() the old files are untouched: a failure, or the end of the
// Replacement without Install(), removes what was staged and leaves every old
// file as it was. Install() first records the renames it is about to make
// (the record file REPLACE.NEW, written whole and synced), then makes them,
// syncs the directory and removes the record. A crash (or an error) during
// the renames leaves the record; the next Begin() or DataFile::Open() in the
// directory finishes the renames before anything else is read.
//
// Every program that has a record file open holds a shared lock on it (a
// lock on one byte far beyond the file's end, apart from the locks its
// operations take); Hold() takes it exclusively and so fails while any
// program has the file open, and any Open() meanwhile waits (up to 10
// seconds) until the replacement is done, then opens the new file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"

namespace kova {

namespace files {
class Io;
}  // namespace files

// Works on the files through files::DefaultIo() as it is when the
// Replacement is made.
class Replacement {
 public:
  explicit Replacement(std::filesystem::path dir);
  // Without Install(): every staged file is removed, the old ones stay.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Takes the directory's replacement lock (REPLACE.LCK) and finishes a
  // replacement cut short there. kNoAccess when another program is replacing
  // files in the directory; kIo, kNoAccess, kDamaged when the lock or the
  // record of a cut-short replacement cannot be used.
  Status Begin();
  // Holds the existing files of `decl` (nothing to hold when there are none)
  // until the Replacement ends, and removes temporary files that an earlier
  // run of a replacement left of them. kNoAccess "NAME is in use by another
  // program" when a program has the file open; kNoAccess, kIo when the data
  // file cannot be opened, kDamaged when it is a link or not a plain file.
  Status Hold(const FileDecl& decl);
  // file.Create(opts) under this run's temporary names (Temporary()); the
  // codes of DataFile::Create. Whatever it leaves is removed on failure,
  // and at the end of a Replacement that was not installed.
  Status Create(DataFile& file, OpenOptions opts);
  // The ending that this run's temporary names have ("~" and 8 digits).
  const std::string& Temporary() const { return suffix_; }
  // Finishes a file made by Create(): writes what is pending, syncs it and
  // closes it, with nothing put in place yet. On failure (the codes of
  // DataFile::Close) the file's temporary files are removed.
  Status Stage(DataFile& file);
  // Puts every staged file in place (see above). On success the old files
  // are gone. A failure of a rename or of a sync is returned (kIo,
  // kNoAccess, kNoSpace); the record stays and the next Begin() or Open()
  // in the directory tries again.
  Status Install();
  // Whether Install() got as far as its record: from then on the new files
  // are put in place, by this run or by the next open, and no longer removed.
  bool committed() const { return installed_; }

 private:
  void RemoveTemporaries(const FileDecl& decl);

  std::filesystem::path dir_;
  files::Io* io_;  // the files' Io (files::DefaultIo() when made)
  std::string suffix_;
  int lock_fd_ = -1;
  std::vector<int> held_;  // the old and the staged data files, held exclusively
  std::vector<std::pair<std::string, std::string>> renames_;  // temporary, final name
  std::vector<std::string> removals_;                         // the old files' journals
  std::vector<const FileDecl*> created_;  // every file created, for the clean-up
  bool installed_ = false;
};

namespace files {

// The name of the record of renames that Install() leaves while it works.
inline constexpr const char* kReplacementRecord = "REPLACE.NEW";
inline constexpr const char* kReplacementLock = "REPLACE.LCK";

// Finishes a replacement of `dir` that was cut short during its renames, if
// there is one (DataFile::Open calls it first). Waits up to 10 seconds for a
// replacement at work there. `read_only`: writes nothing, and reports a
// pending replacement as kNoAccess instead. OK when there is none.
// `io`: the Io the files are reached through.
Status FinishReplacement(const std::filesystem::path& dir, bool read_only, Io& io);

// Takes the shared lock of an open data file (see above), waiting up to 10
// seconds while a replacement holds it. *replaced is set when the file at
// `path` is no longer the one open on `fd` (it was replaced meanwhile): the
// caller opens it again. kNoAccess "NAME is in use by another program".
Status HoldOpen(int fd, const std::filesystem::path& path, bool* replaced);

}  // namespace files
}  // namespace kova
