// Replacing a set of record files together: the replacement lock, the
// holds on the old files, the record of renames and its completion. On the
// system's own files every step is a call on the directory (links refused,
// the byte every open holds); through another Io (files in memory, files
// that lose their power) the same steps go through it, without the holds
// that only other programs need.
#include "runtime/files/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "runtime/core/safe_open.h"
#include "runtime/files/errors.h"
#include "runtime/files/format.h"
#include "runtime/files/io.h"

namespace kova {
namespace files {
namespace {

// The byte every open of a data file holds shared: far beyond any file's
// end, so that it never meets the locks the operations take.
constexpr off_t kOpenByte = off_t{1} << 62;
constexpr int kWaitMs = 10000;
constexpr const char* kRecordMagic = "replacement 1";

std::string LeafName(const std::filesystem::path& p) { return p.filename().string(); }

Status SysRefusal(const std::string& what, const std::string& name, int e) {
  int code = e == ENOSPC ? kNoSpace : (e == EACCES || e == EPERM || e == EROFS) ? kNoAccess : kIo;
  return Status(code, what + " " + name + ": " + std::strerror(e));
}

// Why the record or the lock `name` could not be opened: a link at its
// name is refused as such (nothing is opened through it).
Status CannotOpen(const std::string& name, int e) {
  if (e == ELOOP) return Status(kNoAccess, RefusalText(name, NameKind::kLink));
  return SysRefusal("cannot open", name, e);
}

bool LockByte(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kOpenByte;
  l.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

Status SyncDirFd(int dfd, const std::string& what) {
  if (::fsync(dfd) != 0) return SysRefusal("cannot sync the directory after", what, errno);
  return Status::OK();
}

// A name of this directory that a record may use: no path, no blank.
bool PlainName(const std::string& n) {
  return !n.empty() && n[0] != '.' && n.find_first_of("/ \t\r\n") == std::string::npos;
}

bool IsTemporaryOf(const std::string& temp, const std::string& final_name) {
  if (temp.size() != final_name.size() + 9 || temp.compare(0, final_name.size(), final_name) != 0 ||
      temp[final_name.size()] != '~')
    return false;
  for (size_t i = final_name.size() + 1; i < temp.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(temp[i]))) return false;
  return true;
}

struct Renames {
  std::vector<std::string> removals;
  std::vector<std::pair<std::string, std::string>> renames;
};

std::string Encode(const Renames& r) {
  std::string body = std::string(kRecordMagic) + "\n";
  for (const auto& n : r.removals) body += "remove " + n + "\n";
  for (const auto& [from, to] : r.renames) body += "rename " + from + " " + to + "\n";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32c(0, body.data(), body.size()));
  return body + "check " + crc + "\n";
}

Status Decode(const std::string& text, Renames* out) {
  const Status bad(kDamaged, std::string(kReplacementRecord) +
                                 " (the record of a replacement cut short) is damaged");
  const size_t check = text.rfind("check ");
  if (check == std::string::npos) return bad;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32c(0, text.data(), check));
  if (text.compare(check, std::string::npos, "check " + std::string(crc) + "\n") != 0) return bad;
  std::istringstream in(text.substr(0, check));
  std::string line;
  if (!std::getline(in, line) || line != kRecordMagic) return bad;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op, a, b, extra;
    words >> op >> a >> b >> extra;
    if (op == "remove" && b.empty() && PlainName(a) && a.ends_with(".J")) {
      out->removals.push_back(a);
    } else if (op == "rename" && extra.empty() && PlainName(a) && PlainName(b) && IsTemporaryOf(a, b)) {
      out->renames.push_back({a, b});
    } else {
      return bad;
    }
  }
  return Status::OK();
}

Status Apply(int dfd, const Renames& r, bool again);

// The directory a replacement works in: open as `dfd` on the system's own
// files, else reached through `io` by its path.
struct Where {
  Io& io;
  std::filesystem::path dir;
  int dfd = -1;
  bool on_disk() const { return dfd >= 0; }
  std::filesystem::path operator/(const std::string& name) const { return dir / name; }
};

bool OnDisk(Io& io) { return &io == &PosixIo(); }

// Through an Io: whether the name is there (a refusal counts as there).
bool IoExists(Io& io, const std::filesystem::path& p) {
  int fd = -1;
  const Status s = io.Open(p, OpenMode::kRead, &fd);
  io.Close(fd);
  return s.code() != kNoFile;
}

Status SyncDirOf(const Where& w, const std::string& what) {
  if (w.on_disk()) return SyncDirFd(w.dfd, what);
  return w.io.SyncDir(w / kReplacementRecord);
}

// Makes the record's removals and renames. `again`: a run cut short made
// some of them already, so a name that is gone is not an error.
Status Apply(const Where& w, const Renames& r, bool again) {
  if (w.on_disk()) return Apply(w.dfd, r, again);
  for (const auto& n : r.removals) w.io.Remove(w / n);
  for (const auto& [from, to] : r.renames) {
    if (again && !IoExists(w.io, w / from)) continue;
    if (Status s = w.io.Rename(w / from, w / to); !s.ok()) return s;
  }
  return SyncDirOf(w, "putting the new files in place");
}

Status Apply(int dfd, const Renames& r, bool again) {
  for (const auto& n : r.removals)
    if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) return SysRefusal("cannot remove", n, errno);
  for (const auto& [from, to] : r.renames) {
    if (::renameat(dfd, from.c_str(), dfd, to.c_str()) == 0) continue;
    if (again && errno == ENOENT) continue;
    return SysRefusal("cannot put in place", to, errno);
  }
  return SyncDirFd(dfd, "putting the new files in place");
}

Status ReadRecord(int dfd, Renames* out) {
  int fd = ::openat(dfd, kReplacementRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CannotOpen(kReplacementRecord, errno);
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    ::close(fd);
    return Status(kDamaged, std::string(kReplacementRecord) + " is not a plain file of this system");
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  const int e = errno;
  ::close(fd);
  if (n < 0) return SysRefusal("cannot read", kReplacementRecord, e);
  return Decode(text, out);
}

Status ReadRecord(const Where& w, Renames* out) {
  if (w.on_disk()) return ReadRecord(w.dfd, out);
  int fd = -1;
  Status s = w.io.Open(w / kReplacementRecord, OpenMode::kRead, &fd);
  if (!s.ok()) return s;
  std::string text(size_t(std::min<uint64_t>(w.io.Size(fd), 1 << 20)), '\0');
  size_t got = 0;
  s = w.io.ReadAt(fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0, &got, w / kReplacementRecord);
  w.io.Close(fd);
  if (!s.ok()) return s;
  text.resize(got);
  return Decode(text, out);
}

// Finishes the record in the directory (its lock held), then removes it.
Status Finish(const Where& w) {
  Renames r;
  Status s = ReadRecord(w, &r);
  if (s.ok()) s = Apply(w, r, /*again=*/true);
  if (s.ok() && w.on_disk() && ::unlinkat(w.dfd, kReplacementRecord, 0) != 0 && errno != ENOENT)
    s = SysRefusal("cannot remove", kReplacementRecord, errno);
  if (s.ok() && !w.on_disk()) w.io.Remove(w / kReplacementRecord);
  if (s.ok()) s = SyncDirOf(w, "finishing a replacement");
  return s;
}

bool RecordExists(const Where& w) {
  if (!w.on_disk()) return IoExists(w.io, w / kReplacementRecord);
  struct stat st {};
  return ::fstatat(w.dfd, kReplacementRecord, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int OpenDir(const std::filesystem::path& dir) {
  return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens (making it when `make`) the directory's replacement lock file.
int OpenLock(int dfd, bool make) {
  int fd = ::openat(dfd, kReplacementLock,
                    (make ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void RemoveName(const Where& w, const std::string& n) {
  if (w.on_disk())
    ::unlinkat(w.dfd, n.c_str(), 0);
  else
    w.io.Remove(w / n);
}

// The record, whole and synced under a temporary name, then put in place
// and its directory synced. Nothing of it is left on failure.
Status WriteRecord(const Where& w, const std::string& text) {
  const std::string temp = "REPLACE.TMP";
  RemoveName(w, temp);  // left by a run cut short (the lock is ours)
  Status s;
  if (w.on_disk()) {
    const int fd = ::openat(w.dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return SysRefusal("cannot create", temp, errno);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      s = SysRefusal("cannot write", temp, errno ? errno : ENOSPC);
    if (s.ok() && ::fdatasync(fd) != 0) s = SysRefusal("cannot sync", temp, errno);
    ::close(fd);
    if (s.ok() && ::renameat(w.dfd, temp.c_str(), w.dfd, kReplacementRecord) != 0)
      s = SysRefusal("cannot create", kReplacementRecord, errno);
  } else {
    int fd = -1;
    s = w.io.Open(w / temp, OpenMode::kCreate, &fd);
    if (s.ok()) s = w.io.WriteAt(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, w / temp);
    if (s.ok()) s = w.io.Sync(fd, w / temp);
    w.io.Close(fd);
    if (s.ok()) s = w.io.Rename(w / temp, w / kReplacementRecord);
  }
  if (s.ok()) s = SyncDirOf(w, "recording the replacement");
  if (!s.ok()) {
    RemoveName(w, temp);
    RemoveName(w, kReplacementRecord);
  }
  return s;
}

// Through an Io other than the system's: the same steps, the lock taken
// with the Io's own (a shared reader does not wait for it).
Status FinishThrough(Io& io, const std::filesystem::path& dir, bool read_only) {
  const Where w{io, dir};
  if (!RecordExists(w)) return Status::OK();
  if (read_only)
    return Status(kNoAccess, "a replacement of the data files was cut short (" + std::string(kReplacementRecord) +
                                 "): it is finished when a program opens a file here for writing");
  int lock = -1;
  Status s = io.Open(w / kReplacementLock, OpenMode::kOpenOrCreate, &lock);
  if (!s.ok()) return s;
  for (int waited = 0, error = 0; !io.TryLockExclusive(lock, &error); ++waited) {
    if (error || waited >= kWaitMs) {
      io.Close(lock);
      return Status(kNoAccess, "the data files are being replaced by another program");
    }
    io.Pause(1);
  }
  s = RecordExists(w) ? Finish(w) : Status::OK();
  io.Close(lock);
  return s;
}

}  // namespace

Status FinishReplacement(const std::filesystem::path& dir, bool read_only, Io& io) {
  if (!OnDisk(io)) return FinishThrough(io, dir, read_only);
  const int dfd = OpenDir(dir);
  if (dfd < 0) return Status::OK();  // the open itself will say what is wrong
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_dir{dfd};
  const Where w{io, dir, dfd};
  if (!RecordExists(w)) return Status::OK();
  const int lock = OpenLock(dfd, !read_only);
  if (lock < 0 && !(read_only && errno == ENOENT))
    return errno == EINVAL ? Status(kDamaged, std::string(kReplacementLock) + " is not a plain file of this system")
                           : CannotOpen(kReplacementLock, errno);
  Closer close_lock{lock};
  if (lock >= 0) {
    // A replacement at work: wait until it is done (its renames are quick).
    for (int waited = 0; ::flock(lock, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0; ++waited) {
      if (errno != EWOULDBLOCK && errno != EINTR) return SysRefusal("cannot lock", kReplacementLock, errno);
      if (waited >= kWaitMs) return Status(kNoAccess, "the data files are being replaced by another program");
      ::usleep(1000);
    }
  }
  if (!RecordExists(w)) return Status::OK();
  if (read_only)
    return Status(kNoAccess, "a replacement of the data files was cut short (" + std::string(kReplacementRecord) +
                                 "): it is finished when a program opens a file here for writing");
  return Finish(w);
}

Status HoldOpen(int fd, const std::filesystem::path& path, bool* replaced) {
  *replaced = false;
  for (int waited = 0; !LockByte(fd, F_RDLCK); ++waited) {
    if (errno != EAGAIN && errno != EACCES) return SysRefusal("cannot lock", LeafName(path), errno);
    if (waited >= kWaitMs) return InUse(LeafName(path));
    ::usleep(1000);
  }
  struct stat open_st {}, path_st {};
  if (::fstat(fd, &open_st) != 0) return SysRefusal("cannot read the state of", LeafName(path), errno);
  if (::lstat(path.c_str(), &path_st) != 0 || open_st.st_dev != path_st.st_dev ||
      open_st.st_ino != path_st.st_ino) {
    LockByte(fd, F_UNLCK);
    *replaced = true;
  }
  return Status::OK();
}

}  // namespace files

using namespace files;

Replacement::Replacement(std::filesystem::path dir) : dir_(std::move(dir)), io_(&DefaultIo()) {
  uint8_t b[4] = {};
  if (!RandomBytes(b, sizeof b).ok()) {
    const uint32_t t = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
    std::memcpy(b, &t, sizeof b);
  }
  char s[16];
  std::snprintf(s, sizeof s, "~%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  suffix_ = s;
}

// Removes what this run made of `decl` under its temporary names.
void Replacement::RemoveTemporaries(const FileDecl& decl) {
  const DataFile::Paths p = DataFile::FileNames(decl, dir_);
  for (const auto& q : {p.data, p.keys, p.memo, p.tags}) {
    if (OnDisk(*io_))
      ::unlink((q.string() + suffix_).c_str());
    else
      io_->Remove(q.string() + suffix_);
  }
}

Replacement::~Replacement() {
  if (!installed_) {
    // Nothing was put in place: whatever this run made goes.
    for (const FileDecl* decl : created_) RemoveTemporaries(*decl);
  }
  for (int fd : held_) ::close(fd);
  if (lock_fd_ >= 0 && OnDisk(*io_)) ::close(lock_fd_);
  if (lock_fd_ >= 0 && !OnDisk(*io_)) io_->Close(lock_fd_);
}

Status Replacement::Begin() {
  if (!OnDisk(*io_)) {
    // Through another Io: its lock, and nothing another program would need.
    Status s = io_->Open(dir_ / kReplacementLock, OpenMode::kOpenOrCreate, &lock_fd_);
    if (!s.ok()) return s;
    int error = 0;
    if (!io_->TryLockExclusive(lock_fd_, &error))
      return Status(kNoAccess, "another program is already replacing the data files here");
    const Where w{*io_, dir_};
    return RecordExists(w) ? Finish(w) : Status::OK();
  }
  const int dfd = OpenDir(dir_);
  if (dfd < 0) return SysRefusal("cannot open the directory", dir_.string(), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_dir{dfd};
  lock_fd_ = OpenLock(dfd, true);
  if (lock_fd_ < 0)
    return errno == EINVAL ? Status(kDamaged, std::string(kReplacementLock) + " is not a plain file of this system")
                           : CannotOpen(kReplacementLock, errno);
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Status(kNoAccess, "another program is already replacing the data files here")
                                : SysRefusal("cannot lock", kReplacementLock, errno);
  const Where w{*io_, dir_, dfd};
  return RecordExists(w) ? Finish(w) : Status::OK();
}

Status Replacement::Hold(const FileDecl& decl) {
  // Holds keep other programs away; another Io has none (and names no
  // directory's files, so what a run cut short left under its temporary
  // names stays there, under names no program opens).
  if (!OnDisk(*io_)) return Status::OK();
  const DataFile::Paths p = DataFile::FileNames(decl, dir_);
  // What a run cut short before its renames left of this file.
  if (DIR* d = ::opendir(dir_.empty() ? "." : dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      for (const auto& q : {p.data, p.keys, p.memo, p.tags}) {
        struct stat st {};
        if (IsTemporaryOf(n, LeafName(q)) && ::lstat((dir_ / n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
          ::unlink((dir_ / n).c_str());
      }
    }
    ::closedir(d);
  }
  // Open for writing: an exclusive lock needs it.
  const int fd = ::open(p.data.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::OK();
    if (errno == ELOOP) return Status(kDamaged, LeafName(p.data) + " is a link, not a data file");
    if (errno == EISDIR) return Status(kDamaged, LeafName(p.data) + " is not a plain file");
    return SysRefusal("cannot open", LeafName(p.data), errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status(kDamaged, LeafName(p.data) + " is not a plain file");
  }
  if (!LockByte(fd, F_WRLCK)) {
    const int e = errno;
    ::close(fd);
    if (e == EAGAIN || e == EACCES) return InUse(LeafName(p.data));
    return SysRefusal("cannot lock", LeafName(p.data), e);
  }
  held_.push_back(fd);
  return Status::OK();
}

Status Replacement::Create(DataFile& file, OpenOptions opts) {
  opts.temp_suffix = suffix_;
  if (!opts.io && !OnDisk(*io_)) opts.io = io_;
  created_.push_back(&file.decl());
  Status s = file.Create(opts);
  if (!s.ok()) RemoveTemporaries(file.decl());
  return s;
}

Status Replacement::Stage(DataFile& file) {
  DataFile::Staged staged;
  Status s = file.CloseStaged(&staged);
  if (!s.ok()) return s;
  if (OnDisk(*io_)) {
    // The new data file is held too, so that no program opens it before its
    // key and memo files are in place beside it.
    const int fd = ::open(staged.renames[0].first.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SysRefusal("cannot open", LeafName(staged.renames[0].first), errno);
    held_.push_back(fd);
    if (!LockByte(fd, F_WRLCK)) return SysRefusal("cannot lock", LeafName(staged.renames[0].first), errno);
  }
  for (const auto& [from, to] : staged.renames) renames_.push_back({LeafName(from), LeafName(to)});
  removals_.push_back(LeafName(staged.journal));
  return Status::OK();
}

Status Replacement::Install() {
  int dfd = -1;
  if (OnDisk(*io_) && (dfd = OpenDir(dir_)) < 0) return SysRefusal("cannot open the directory", dir_.string(), errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } close_dir{dfd};
  const Where w{*io_, dir_, dfd};
  Renames r{removals_, renames_};
  // The record, whole and on disk, before the first rename.
  Status s = WriteRecord(w, Encode(r));
  if (!s.ok()) return s;
  // From here on the record finishes the renames if this run cannot.
  installed_ = true;
  if (!(s = Apply(w, r, /*again=*/false)).ok()) return s;
  if (w.on_disk() && ::unlinkat(dfd, kReplacementRecord, 0) != 0)
    return SysRefusal("cannot remove", kReplacementRecord, errno);
  if (!w.on_disk()) io_->Remove(w / kReplacementRecord);
  return SyncDirOf(w, "finishing the replacement");
}

}  // namespace kova
