// The work folder, the creation sequence run there, the fill, and the moves
// that put each file in place the way the record files put a new file in
// place: companions first under their temporary names, then the data file,
// which is the moment the new file takes over.
#include "sample/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"

namespace kova::demo {
namespace {

namespace dict = kova::dictionary;
namespace fs = std::filesystem;

using dataseed::FilesOf;

Status SysError(std::string what, const fs::path& p, int err) {
  return Status(err == ENOSPC ? kNoSpace : err == EACCES || err == EPERM ? kNoAccess : kIo,
                what + " " + p.filename().string() + ": " + std::strerror(err));
}

class NoDisplay : public dataseed::CreationDisplay {
 public:
  void SetProgressLine(std::string_view) override {}
  void ShowFailure(const dataseed::CreationFailure&) override {}
};

// A folder of our own beside the data: same file system, so a rename puts a
// file in place; nobody else's name, so nothing of theirs is touched.
Status MakeWorkFolder(const fs::path& dir, fs::path* out) {
  std::string tmpl = (dir / ".kova-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return SysError("cannot make a work folder in", dir / ".", errno);
  *out = tmpl;
  return Status::OK();
}

Status Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SysError("cannot put in place", to, errno);
  return Status::OK();
}

fs::path Tilde(const fs::path& p) { return fs::path(p.string() + "~"); }

// Moves one complete file from the work folder into `dir`. Until the data
// file's rename the old file is whole; after it, its key, memo and check
// files are found under their temporary names by the next open, if the moves
// below are cut short.
Status PutInPlace(const FileDecl& d, const fs::path& work, const fs::path& dir) {
  const DataFile::Paths from = DataFile::FileNames(d, work), to = DataFile::FileNames(d, dir);
  std::vector<std::pair<fs::path, fs::path>> companions{{from.keys, to.keys}};
  if (d.memo) companions.emplace_back(from.memo, to.memo);
  if (d.has(kFileEncrypted)) companions.emplace_back(from.tags, to.tags);
  for (const auto& [src, dst] : companions)
    if (Status s = Rename(src, Tilde(dst)); !s.ok()) return s;
  ::unlink(to.journal.c_str());  // the old file's journal must never meet the new file
  if (Status s = Rename(from.data, to.data); !s.ok()) return s;
  for (const auto& [src, dst] : companions)
    if (Status s = Rename(Tilde(dst), dst); !s.ok()) return s;
  return Status::OK();
}

Status SyncDir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("cannot sync", dir / ".", errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? Status::OK() : SysError("cannot sync", dir / ".", err);
}

Status Fill(dataseed::Group group, const fs::path& work, const Settings& settings,
            const ChurchOptions& o, const Progress& progress, Built* built) {
  FileSet files(FilesOf(group), work);
  if (Status s = files.Open(settings.OwnerPassword()); !s.ok()) return s;
  Status s = group == dataseed::Group::kMembershipDonation ? FillMembership(files, o, progress)
                                                           : FillLedger(files, o);
  if (s.ok() && built) {
    for (const FileDecl* d : FilesOf(group)) built->records.emplace_back(d->file_name, files[*d].Records());
  }
  Status c = files.Close();
  return s.ok() ? c : s;
}

Status Build(dataseed::Group group, const fs::path& dir, const fs::path& work, const Settings& settings,
             const ChurchOptions& o, const Progress& progress, Built* built) {
  NoDisplay display;
  const DateTime today{o.today.year, o.today.month, o.today.day, 0, 0, 0};
  if (Status s = dataseed::RunGroup(group, work, settings, today, display); !s.ok()) return s;
  if (Status s = Fill(group, work, settings, o, progress, built); !s.ok()) return s;
  if (Status s = SyncDir(work); !s.ok()) return s;
  for (const FileDecl* d : FilesOf(group))
    if (Status s = PutInPlace(*d, work, dir); !s.ok()) return s;
  return SyncDir(dir);
}

}  // namespace

std::vector<Holding> WhatWouldBeReplaced(dataseed::Group group, const fs::path& dir,
                                         const Settings& settings) {
  std::vector<Holding> out;
  for (const FileDecl* d : FilesOf(group)) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(DataFile::FileNames(*d, dir).data, ec))) continue;
    DataFile f(*d, dir);
    OpenOptions o;
    o.read_only = true;
    if (d->has(kFileOwner) || d->has(kFileEncrypted)) o.owner_password = settings.OwnerPassword();
    Status s = f.Open(o);
    if (s.ok() && f.Records() == 0) continue;
    out.push_back({std::string(d->file_name), s.ok() ? f.Records() : 0, s.ok() ? "" : s.text()});
  }
  return out;
}

Status BuildGroup(dataseed::Group group, const fs::path& dir, const Settings& settings,
                  const ChurchOptions& options, const Progress& progress, Built* built) {
  if (Status s = CheckOptions(options); !s.ok()) return s;
  fs::path work;
  if (Status s = MakeWorkFolder(dir, &work); !s.ok()) return s;
  Status s = Build(group, dir, work, settings, options, progress, built);
  std::error_code ec;
  fs::remove_all(work, ec);
  return s;
}

}  // namespace kova::demo
