// The seed records from the initializer's own creation sequence, then the
// group made and put in place through one Replacement of the directory.
#include "sample/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "dictionary/dictionary.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"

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

// A folder of our own beside the data, where the initializer's creation
// sequence makes its seed records; nobody else's name, so nothing of theirs
// is touched.
Status MakeWorkFolder(const fs::path& dir, fs::path* out) {
  std::string tmpl = (dir / ".kova-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return SysError("cannot make a work folder in", dir / ".", errno);
  *out = tmpl;
  return Status::OK();
}

using Seeds = std::vector<std::pair<const FileDecl*, std::vector<uint8_t>>>;

// The control record and the first user exactly as the initializer writes
// them: its own creation sequence run in the work folder, its two seed
// records read back. The fund accounting group has none.
Status SeedRecords(dataseed::Group group, const fs::path& work, const Settings& settings,
                   const Date& today, Seeds* seeds) {
  if (group != dataseed::Group::kMembershipDonation) return Status::OK();
  NoDisplay display;
  const DateTime t{today.year, today.month, today.day, 0, 0, 0};
  if (Status s = dataseed::RunGroup(group, work, settings, t, display); !s.ok()) return s;
  for (const FileDecl* d : {&dict::kCtl, &dict::kSec}) {
    DataFile f(*d, work);
    OpenOptions o;
    o.read_only = true;
    if (d->has(kFileOwner) || d->has(kFileEncrypted)) o.owner_password = settings.OwnerPassword();
    Status s = f.Open(o);
    if (s.ok()) s = f.GetSlot(0);
    if (!s.ok()) return Status(s.code(), std::string(d->file_name) + ": " + s.text());
    seeds->emplace_back(d, std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()));
  }
  return Status::OK();
}

Status Fill(dataseed::Group group, FileSet& files, const Seeds& seeds, const ChurchOptions& o,
            const Progress& progress, Built* built) {
  for (const auto& [decl, bytes] : seeds) {
    DataFile& f = files[*decl];
    std::copy(bytes.begin(), bytes.end(), f.bytes().begin());
    if (Status s = f.Add(); !s.ok()) return Status(s.code(), std::string(decl->file_name) + ": " + s.text());
  }
  Status s = group == dataseed::Group::kMembershipDonation ? FillMembership(files, o, progress)
                                                           : FillLedger(files, o);
  if (s.ok() && built)
    for (const FileDecl* d : FilesOf(group)) built->records.emplace_back(d->file_name, files[*d].Records());
  return s;
}

// One replacement of the group's files, all or nothing: the directory's
// replacement lock, every old file held against other programs, every new
// file made and staged under this run's temporary names, then all of them
// put in place together (a run cut short there is finished by the next open).
Status Build(dataseed::Group group, const fs::path& dir, const Seeds& seeds, const Settings& settings,
             const ChurchOptions& o, const Progress& progress, Built* built) {
  Replacement r(dir);
  if (Status s = r.Begin(); !s.ok()) return s;
  for (const FileDecl* d : FilesOf(group))
    if (Status s = r.Hold(*d); !s.ok()) return s;
  FileSet files(FilesOf(group), dir);
  if (Status s = files.Create(r, settings.OwnerPassword()); !s.ok()) return s;
  if (Status s = Fill(group, files, seeds, o, progress, built); !s.ok()) return s;
  if (Status s = files.Stage(r); !s.ok()) return s;
  return r.Install();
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
  Seeds seeds;
  Status s = SeedRecords(group, work, settings, options.today, &seeds);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!s.ok()) return s;
  return Build(group, dir, seeds, settings, options, progress, built);
}

}  // namespace kova::demo
