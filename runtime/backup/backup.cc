#include "runtime/backup/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runtime/archive/tar.h"
#include "runtime/core/safe_open.h"
#include "runtime/files/hold.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"

namespace kova {
namespace fs = std::filesystem;
using archive::TarReader;
using archive::TarWriter;

namespace {

constexpr std::string_view kManifestHead = "KOVA-BACKUP 1";
constexpr std::string_view kRestoreFolder = ".kova-restore-";
constexpr std::string_view kPlanName = "PLAN";
constexpr uint64_t kManifestMax = 1 << 20;

struct Member {
  std::string name;
  uint64_t size = 0;
  std::string sha;
  bool unchecked = false;
};

// The files of one declared data file, by their names in a directory.
std::vector<std::string> OwnNames(const FileDecl& d, bool with_journal) {
  const DataFile::Paths p = DataFile::FileNames(d, ".");
  std::vector<std::string> names{p.data.filename().string(), p.keys.filename().string()};
  if (d.memo) names.push_back(p.memo.filename().string());
  if (d.has(kFileEncrypted)) names.push_back(p.tags.filename().string());
  if (with_journal) names.push_back(p.journal.filename().string());
  return names;
}

// Every name an archive may hold.
std::set<std::string> AllowedNames(std::span<const FileDecl* const> files) {
  std::set<std::string> names{std::string(kSettingsFileName)};
  for (const FileDecl* d : files)
    for (auto& n : OwnNames(*d, true)) names.insert(n);
  return names;
}

Status SysError(const std::string& what, const fs::path& p, int e) {
  const std::string text = what + " " + p.filename().string() + ": " + std::strerror(e);
  if (e == ENOSPC || e == EDQUOT) return Status(kNoSpace, text);
  if (e == EACCES || e == EPERM) return Status(kNoAccess, text);
  return Status(kIo, text);
}

void SyncPath(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A work folder, readable by its owner only, removed with what it holds
// unless kept.
struct WorkFolder {
  fs::path path;
  bool keep = false;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty() && !keep) fs::remove_all(path, ec);
  }
  Status Make(const fs::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return SysError("cannot make a work folder in", parent / ".", errno);
    path = tmpl;
    return Status::OK();
  }
};

// Copies the plain file `from` to the new file `to` with its permissions.
// A link, a FIFO or anything else in the data directory is refused, naming
// it, and never read through.
Status CopyInto(const fs::path& from, const fs::path& to) {
  const int in = OpenPlain(from, O_RDONLY);
  if (in < 0) {
    const int e = errno;
    const NameKind kind = KindAt(from);
    if (Refused(kind))
      return Status(kNoAccess, RefusalText(from.filename().string(), kind));
    return SysError("cannot copy", from, e);
  }
  struct stat st {};
  const int out = ::fstat(in, &st) == 0 ? CreateFresh(to, O_WRONLY, st.st_mode & 07777) : -1;
  Status s = out < 0 ? SysError("cannot copy", from, errno) : Status::OK();
  std::vector<char> buf(1 << 16);
  while (s.ok()) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s = SysError("cannot copy", from, errno);
    if (n <= 0) break;
    for (ssize_t done = 0; s.ok() && done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) s = SysError("cannot copy", from, errno);
      else done += w;
    }
  }
  ::close(in);
  if (out >= 0) ::close(out);
  return s;
}

std::string ManifestText(const std::vector<Member>& members) {
  std::ostringstream out;
  out << kManifestHead << "\n";
  for (const Member& m : members)
    out << "FILE " << m.size << " " << m.sha << " " << m.name << (m.unchecked ? " unchecked" : "") << "\n";
  return out.str();
}

Status ParseManifest(const std::string& text, const std::set<std::string>& allowed, std::vector<Member>* out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kManifestHead)
    return Status(kDamaged, "the archive's manifest is not that of a backup of this suite");
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, note, rest;
    Member m;
    if (words >> tag >> m.size >> m.sha >> m.name) words >> note;
    m.unchecked = note == "unchecked";
    if (!words.eof() || tag != "FILE" || (!note.empty() && !m.unchecked) || (words >> rest) || m.sha.size() != 64)
      return Status(kDamaged, "the archive's manifest has a line that is not understood: " + line);
    if (!allowed.count(m.name)) return Status(kDamaged, "the archive holds " + m.name + ", not a file of this suite");
    if (!seen.insert(m.name).second) return Status(kDamaged, "the archive's manifest lists " + m.name + " twice");
    out->push_back(m);
  }
  if (out->empty()) return Status(kDamaged, "the archive's manifest lists no file");
  return Status::OK();
}

// Reads the archive through: the manifest, then each member against it.
// `each` (when set) gets every member's bytes as they are read.
Status ReadArchive(std::span<const FileDecl* const> files, const fs::path& path, std::vector<Member>* members,
                   const std::function<Status(const Member&, std::span<const uint8_t>)>& each = {},
                   const std::function<Status(const Member&)>& done = {}) {
  TarReader r;
  Status s = r.Open(path);
  if (!s.ok()) return s;
  std::string name;
  uint64_t size = 0;
  s = r.Next(&name, &size);
  if (s.code() == kNoRecord || (s.ok() && (name != kManifestName || size > kManifestMax)))
    return Status(kDamaged, path.filename().string() + " does not begin with a manifest of this suite");
  if (!s.ok()) return s;
  std::string text;
  s = r.Read([&](std::span<const uint8_t> b) {
    text.append(reinterpret_cast<const char*>(b.data()), b.size());
    return Status::OK();
  });
  if (!s.ok()) return s;
  if (!(s = ParseManifest(text, AllowedNames(files), members)).ok()) return s;
  size_t next = 0;
  for (;;) {
    s = r.Next(&name, &size);
    if (s.code() == kNoRecord) break;
    if (!s.ok()) return s;
    if (next >= members->size() || (*members)[next].name != name)
      return Status(kDamaged, "the archive holds " + name + " where its manifest does not list it");
    const Member& m = (*members)[next++];
    if (size != m.size) return Status(kDamaged, name + " in the archive is not of the size its manifest gives");
    archive::Sha256 sha;
    s = r.Read([&](std::span<const uint8_t> b) {
      sha.Update(b.data(), b.size());
      return each ? each(m, b) : Status::OK();
    });
    if (!s.ok()) return s;
    if (sha.Hex() != m.sha) return Status(kDamaged, name + " in the archive does not match its checksum");
    if (done && !(s = done(m)).ok()) return s;
  }
  if (next != members->size())
    return Status(kDamaged, "the archive lacks " + (*members)[next].name + ", which its manifest lists");
  return Status::OK();
}

// The identity of each file at `paths` (0 for a missing one).
std::vector<std::pair<dev_t, ino_t>> Identities(const std::vector<fs::path>& paths) {
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const auto& p : paths) {
    struct stat st {};
    ids.push_back(::stat(p.c_str(), &st) == 0 ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t{0}, ino_t{0}));
  }
  return ids;
}

// Copies the set aside while every data file is held still. A file put in
// place of another meanwhile (the initializer replacing its files) would mix
// two moments, so then the copy is taken again.
Status CopyHeld(std::span<const FileDecl* const> present, const fs::path& dir, const fs::path& stage, int wait_ms) {
  std::vector<fs::path> data;
  for (const FileDecl* d : present) data.push_back(DataFile::FileNames(*d, dir).data);
  for (int attempt = 0;; ++attempt) {
    FileHold hold;
    Status s = hold.Take(data, HoldMode::kShared, wait_ms);
    if (!s.ok()) return s;
    const auto before = Identities(data);
    for (const FileDecl* d : present)
      for (const std::string& n : OwnNames(*d, true)) {
        std::error_code ec;
        fs::remove(stage / n, ec);
        if (fs::exists(dir / n, ec) && !(s = CopyInto(dir / n, stage / n)).ok()) return s;
      }
    if (Identities(data) == before) return Status::OK();
    if (attempt == 3) return Status(kNoAccess, "the files of " + dir.string() + " are being replaced: try again later");
  }
}

// A copy made whole and checked: opened (which finishes or undoes what a
// killed program left), its keys rebuilt, closed clean, checked. Its
// records are counted into *records.
Status VerifyCopy(const FileDecl& d, const fs::path& work, const BackupOptions& options, uint64_t* records) {
  OpenOptions opts;
  opts.owner_password = options.owner_password;
  opts.exclusive = true;
  const std::string name(d.file_name);
  DataFile f(d, work);
  Status s = f.RebuildKeys(opts);
  if (s.ok()) *records += f.Records();
  Status c = f.Close();
  if (s.ok()) s = c;
  if (!s.ok()) return Status(s.code(), name + " cannot be backed up: " + s.text());
  std::string report;
  opts.exclusive = false;
  s = CheckFile(d, work, opts, &report);
  if (!s.ok()) return Status(s.code(), name + " fails its check: " + s.text() + (report.empty() ? "" : "\n" + report));
  std::error_code ec;
  fs::remove(DataFile::FileNames(d, work).journal, ec);
  return Status::OK();
}

// Whether a data file that cannot be opened may hold records: whether
// anything follows its header and definitions (docs/file-format.md: 85
// bytes, 27 a field, 25 a key), or, with no readable header, whether it
// holds anything at all.
bool MayHoldRecords(const FileDecl& d, const fs::path& dir) {
  StoredLayout layout;
  std::error_code ec;
  const uint64_t size = fs::file_size(DataFile::FileNames(d, dir).data, ec);
  if (ec) return false;
  if (!ReadStoredLayout(DataFile::FileNames(d, dir).data, layout).ok()) return size > 0;
  return size > 85 + 27 * layout.fields.size() + 25 * layout.keys.size();
}

bool Compressed(const fs::path& p) {
  const std::string n = p.filename().string();
  auto ends = [&](std::string_view t) { return n.size() >= t.size() && n.compare(n.size() - t.size(), t.size(), t) == 0; };
  return ends(".gz") || ends(".tgz") || ends(".GZ") || ends(".TGZ");
}

// What goes into an archive: each member and the folder it is read from.
struct Contents {
  std::vector<Member> members;
  std::vector<fs::path> sources;
  bool any_records = false;

  // Adds `from`/`n`, hashed, when it exists; `unchecked` when it is the
  // file as found because its copy did not check out.
  Status Add(const fs::path& from, const std::string& n, bool unchecked) {
    std::error_code ec;
    if (!fs::exists(from / n, ec)) return Status::OK();
    Member m;
    m.name = n;
    m.unchecked = unchecked;
    Status h = archive::HashFile(from / n, &m.sha, &m.size);
    if (h.ok()) {
      members.push_back(m);
      sources.push_back(from);
    }
    return h;
  }
};

// Each data file of `present` as found in `raw`, copied to `work` and
// checked there, into `c`: the checked copy, or (where the options keep
// them) the file as found, named in out.unchecked. Counts out.records.
// Returns the first failure.
Status Gather(const std::vector<const FileDecl*>& present, const fs::path& raw, const fs::path& work,
              const BackupOptions& options, BackupReport& out, Contents* c) {
  std::error_code ec;
  Status s;
  for (const FileDecl* d : present) {
    for (const std::string& n : OwnNames(*d, true))
      if (fs::exists(raw / n, ec) && !(s = CopyInto(raw / n, work / n)).ok()) return s;
    uint64_t records = 0;
    Status v = VerifyCopy(*d, work, options, &records);
    out.records += records;
    c->any_records = c->any_records || records > 0;
    bool unchecked = false;
    if (!v.ok()) {
      if (!options.keep_unchecked) return v;
      unchecked = true;
      out.unchecked.push_back(std::string(d->file_name));
      c->any_records = c->any_records || MayHoldRecords(*d, raw);
    }
    for (const std::string& n : OwnNames(*d, unchecked))
      if (!(s = c->Add(unchecked ? raw : work, n, unchecked)).ok()) return s;
  }
  return Status::OK();
}

// The archive of `c` written as `written` (compressed when asked), then
// read back from the disk.
Status WriteArchive(std::span<const FileDecl* const> files, const Contents& c, const fs::path& written,
                    bool compressed) {
  const int64_t now = int64_t(std::time(nullptr));
  TarWriter w;
  Status s = w.Open(written, compressed);
  if (s.ok()) s = w.AddBytes(kManifestName, ManifestText(c.members), now);
  for (size_t i = 0; i < c.members.size() && s.ok(); ++i)
    s = w.AddFile(c.members[i].name, c.sources[i] / c.members[i].name, c.members[i].size, now);
  if (s.ok()) s = w.Finish();
  if (!s.ok()) return s;
  std::vector<Member> again;
  if (!(s = ReadArchive(files, written, &again)).ok())
    return Status(s.code(), "the archive written does not read back: " + s.text());
  return Status::OK();
}

// The members and their bytes, into `report`'s lists (emptied first).
void ReportMembers(const std::vector<Member>& members, BackupReport& report) {
  report.members.clear();
  report.bytes = 0;
  for (const Member& m : members) {
    report.members.push_back(m.name);
    report.bytes += m.size;
  }
}

}  // namespace

Status BackupDirectory(std::span<const FileDecl* const> files, const fs::path& dir, const fs::path& archive,
                       const BackupOptions& options, BackupReport* report) {
  BackupReport local;
  BackupReport& out = report != nullptr ? *report : local;
  out = BackupReport{};
  std::error_code ec;
  if (fs::exists(archive, ec)) return Status(kBadArgument, archive.filename().string() + " exists already");
  std::vector<const FileDecl*> present;
  for (const FileDecl* d : files)
    if (fs::is_regular_file(DataFile::FileNames(*d, dir).data, ec)) present.push_back(d);
  if (present.empty()) {
    if (options.only_with_records) return Status::OK();
    return Status(kNoFile, "there are no data files of the suite in " + dir.string());
  }
  fs::path parent = archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
  WorkFolder stage;
  Status s = stage.Make(parent, "." + archive.filename().string() + ".work-");
  if (!s.ok()) return s;
  // The files as found (one moment) and a second copy to be made whole.
  const fs::path raw = stage.path / "found", work = stage.path / "checked";
  fs::create_directory(raw, ec);
  fs::create_directory(work, ec);
  if (!(s = CopyHeld(present, dir, raw, options.wait_ms)).ok()) return s;
  const std::string cfg(kSettingsFileName);
  if (fs::is_regular_file(dir / cfg, ec) && !(s = CopyInto(dir / cfg, work / cfg)).ok()) return s;

  Contents c;
  if (!(s = Gather(present, raw, work, options, out, &c)).ok()) return s;
  if (options.only_with_records && !c.any_records) return Status::OK();
  if (!(s = c.Add(work, cfg, false)).ok()) return s;

  const fs::path written = stage.path / archive.filename();
  if (!(s = WriteArchive(files, c, written, Compressed(archive))).ok()) return s;
  if (::link(written.c_str(), archive.c_str()) != 0) {
    if (errno == EEXIST) return Status(kBadArgument, archive.filename().string() + " exists already");
    return SysError("cannot make", archive, errno);
  }
  SyncPath(parent, true);
  ReportMembers(c.members, out);
  out.written = true;
  return Status::OK();
}

Status VerifyArchive(std::span<const FileDecl* const> files, const fs::path& archive, BackupReport* report) {
  std::vector<Member> members;
  Status s = ReadArchive(files, archive, &members);
  if (s.ok() && report != nullptr) ReportMembers(members, *report);
  return s;
}

namespace {

// The steps that put a restore in place, one a line: "REMOVE name" and
// "PUT name" (from the work folder). Each can be done again.
Status ApplyPlan(const fs::path& dir, const fs::path& stage) {
  std::ifstream in(stage / std::string(kPlanName));
  std::string op, name;
  while (in >> op >> name) {
    std::error_code ec;
    if (op == "REMOVE") {
      fs::remove(dir / name, ec);
    } else if (op == "PUT" && fs::exists(stage / name, ec)) {
      if (::rename((stage / name).c_str(), (dir / name).c_str()) != 0) return SysError("cannot replace", dir / name, errno);
    }
  }
  SyncPath(dir, true);
  std::error_code ec;
  fs::remove_all(stage, ec);
  return Status::OK();
}

// Work folders of earlier restores: finished when they got as far as their
// plan, removed otherwise.
Status SettleEarlierRestores(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (!n.starts_with(kRestoreFolder) || !e.is_directory(ec)) continue;
    if (fs::exists(e.path() / std::string(kPlanName), ec)) {
      Status s = ApplyPlan(dir, e.path());
      if (!s.ok()) return s;
    } else {
      fs::remove_all(e.path(), ec);
    }
  }
  return Status::OK();
}

Status WriteMember(const fs::path& dir, const fs::path& stage, const Member& m, int* fd) {
  struct stat st {};
  mode_t mode = m.name == kSettingsFileName ? 0600 : 0644;
  if (::stat((dir / m.name).c_str(), &st) == 0) mode = st.st_mode & 07777;
  *fd = ::open((stage / m.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (*fd < 0) return SysError("cannot write", stage / m.name, errno);
  ::fchmod(*fd, mode);
  return Status::OK();
}

Status InUse(const std::vector<fs::path>& paths, const fs::path& dir) {
  std::vector<std::string> users = ProcessesUsing(paths);
  if (users.empty()) return Status::OK();
  std::string list;
  for (const auto& u : users) list += (list.empty() ? "" : ", ") + u;
  return Status(kNoAccess, "the files of " + dir.string() + " are in use by " + list + ": end those programs first");
}

// Writes every member of `archive` into the work folder `stage`, each file
// synced, with the mode of the file it will replace in `dir`. `members` is
// what the first reading found: an archive that reads otherwise now has
// changed (kDamaged).
Status Unpack(std::span<const FileDecl* const> files, const fs::path& archive, const fs::path& dir,
              const fs::path& stage, const std::vector<Member>& members) {
  int fd = -1;
  auto close_fd = [&]() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  std::vector<Member> again;
  Status s = ReadArchive(
      files, archive, &again,
      [&](const Member& m, std::span<const uint8_t> b) -> Status {
        if (fd < 0) {
          Status w = WriteMember(dir, stage, m, &fd);
          if (!w.ok()) return w;
        }
        size_t off = 0;
        while (off < b.size()) {
          ssize_t n = ::write(fd, b.data() + off, b.size() - off);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return SysError("cannot write", stage / m.name, errno);
          off += size_t(n);
        }
        return Status::OK();
      },
      [&](const Member& m) -> Status {
        if (fd < 0) {  // an empty member
          Status w = WriteMember(dir, stage, m, &fd);
          if (!w.ok()) return w;
        }
        Status r = ::fsync(fd) == 0 ? Status::OK() : SysError("cannot sync", stage / m.name, errno);
        close_fd();
        return r;
      });
  close_fd();
  if (!s.ok()) return s;
  if (again.size() != members.size()) return Status(kDamaged, archive.filename().string() + " changed while it was read");
  return Status::OK();
}

// The plan (ApplyPlan) written and synced in `stage`: a restored data
// file's own files go with it.
Status WritePlan(std::span<const FileDecl* const> files, const std::vector<Member>& members, const fs::path& stage) {
  std::set<std::string> held;
  for (const Member& m : members) held.insert(m.name);
  std::ostringstream plan;
  for (const FileDecl* d : files) {
    const std::vector<std::string> names = OwnNames(*d, true);
    if (!held.count(names[0])) continue;
    for (const std::string& n : names)
      if (!held.count(n)) plan << "REMOVE " << n << "\n";
  }
  for (const Member& m : members) plan << "PUT " << m.name << "\n";
  const fs::path plan_path = stage / std::string(kPlanName);
  const std::string text = plan.str();
  int pfd = ::open(plan_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (pfd < 0) return SysError("cannot write", plan_path, errno);
  bool ok = ::write(pfd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(pfd) == 0;
  int e = errno;
  ::close(pfd);
  if (!ok) return SysError("cannot write", plan_path, e);
  SyncPath(stage, true);
  return Status::OK();
}

}  // namespace

Status RestoreDirectory(std::span<const FileDecl* const> files, const fs::path& archive, const fs::path& dir,
                        BackupReport* report) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Status(kNoFile, dir.string() + " is not a directory");
  Status s = SettleEarlierRestores(dir);
  if (!s.ok()) return s;
  std::vector<Member> members;
  if (!(s = ReadArchive(files, archive, &members)).ok()) return s;

  // Every file of the suite in the directory: none may be open elsewhere.
  std::vector<fs::path> own, data;
  for (const FileDecl* d : files) {
    for (const std::string& n : OwnNames(*d, true))
      if (fs::exists(dir / n, ec)) own.push_back(dir / n);
    data.push_back(DataFile::FileNames(*d, dir).data);
  }
  if (!(s = InUse(own, dir)).ok()) return s;
  // The directory's replacement lock, and each data file held as the
  // initializer holds the files it replaces: no program has one open, and
  // none opens one until the restore is done.
  Replacement replacement(dir);
  if (!(s = replacement.Begin()).ok()) return s;
  for (const FileDecl* d : files)
    if (fs::exists(DataFile::FileNames(*d, dir).data, ec) && !(s = replacement.Hold(*d)).ok()) return s;
  FileHold hold;
  if (!(s = hold.Take(data, HoldMode::kExclusive, 2000)).ok()) return s;

  WorkFolder stage;
  if (!(s = stage.Make(dir, std::string(kRestoreFolder))).ok()) return s;
  if (!(s = Unpack(files, archive, dir, stage.path, members)).ok()) return s;
  if (!(s = InUse(own, dir)).ok()) return s;
  if (!(s = WritePlan(files, members, stage.path)).ok()) return s;
  // From here the restore is decided: a restore cut short is finished by the next.
  stage.keep = true;
  if (!(s = ApplyPlan(dir, stage.path)).ok()) return s;
  if (report != nullptr) ReportMembers(members, *report);
  return Status::OK();
}

std::vector<std::string> ProcessesUsing(const std::vector<fs::path>& paths) {
  std::set<std::pair<dev_t, ino_t>> wanted;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) wanted.insert({st.st_dev, st.st_ino});
  }
  std::vector<std::string> users;
  if (wanted.empty()) return users;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0 || !wanted.count({st.st_dev, st.st_ino})) continue;
      std::string comm;
      std::ifstream(proc.path() / "comm") >> comm;
      users.push_back((comm.empty() ? "a program" : comm) + " (pid " + pid + ")");
      break;
    }
  }
  return users;
}

}  // namespace kova
