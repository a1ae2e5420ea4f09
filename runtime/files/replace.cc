// Replacing a set of record files together: the replacement lock, the
// holds on the old files, the record of renames and its completion.
#include "runtime/files/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "runtime/files/format.h"

namespace kova {
namespace files {
namespace {

// The byte every open of a data file holds shared: far beyond any file's
// end, so that it never meets the locks the operations take.
constexpr off_t kOpenByte = off_t{1} << 62;
constexpr int kWaitMs = 10000;
constexpr const char* kRecordMagic = "replacement 1";

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }

Status SysError(const std::string& what, const std::string& name, int e) {
  int code = e == ENOSPC ? kNoSpace : (e == EACCES || e == EPERM || e == EROFS) ? kNoAccess : kIo;
  return Status(code, what + " " + name + ": " + std::strerror(e));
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
  if (::fsync(dfd) != 0) return SysError("cannot sync the directory after", what, errno);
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

// Makes the record's removals and renames. `again`: a run cut short made
// some of them already, so a name that is gone is not an error.
Status Apply(int dfd, const Renames& r, bool again) {
  for (const auto& n : r.removals)
    if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) return SysError("cannot remove", n, errno);
  for (const auto& [from, to] : r.renames) {
    if (::renameat(dfd, from.c_str(), dfd, to.c_str()) == 0) continue;
    if (again && errno == ENOENT) continue;
    return SysError("cannot put in place", to, errno);
  }
  return SyncDirFd(dfd, "putting the new files in place");
}

Status ReadRecord(int dfd, Renames* out) {
  int fd = ::openat(dfd, kReplacementRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError("cannot open", kReplacementRecord, errno);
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
  if (n < 0) return SysError("cannot read", kReplacementRecord, e);
  return Decode(text, out);
}

// Finishes the record in the directory `dfd` (its lock held), then removes it.
Status Finish(int dfd) {
  Renames r;
  Status s = ReadRecord(dfd, &r);
  if (s.ok()) s = Apply(dfd, r, /*again=*/true);
  if (s.ok() && ::unlinkat(dfd, kReplacementRecord, 0) != 0 && errno != ENOENT)
    s = SysError("cannot remove", kReplacementRecord, errno);
  if (s.ok()) s = SyncDirFd(dfd, "finishing a replacement");
  return s;
}

bool RecordExists(int dfd) {
  struct stat st {};
  return ::fstatat(dfd, kReplacementRecord, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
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

}  // namespace

Status FinishReplacement(const std::filesystem::path& dir, bool read_only) {
  const int dfd = OpenDir(dir);
  if (dfd < 0) return Status::OK();  // the open itself will say what is wrong
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_dir{dfd};
  if (!RecordExists(dfd)) return Status::OK();
  const int lock = OpenLock(dfd, !read_only);
  if (lock < 0 && !(read_only && errno == ENOENT))
    return SysError("cannot open", kReplacementLock, errno == EINVAL ? ELOOP : errno);
  Closer close_lock{lock};
  if (lock >= 0) {
    // A replacement at work: wait until it is done (its renames are quick).
    for (int waited = 0; ::flock(lock, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0; ++waited) {
      if (errno != EWOULDBLOCK && errno != EINTR) return SysError("cannot lock", kReplacementLock, errno);
      if (waited >= kWaitMs) return Status(kNoAccess, "the data files are being replaced by another program");
      ::usleep(1000);
    }
  }
  if (!RecordExists(dfd)) return Status::OK();
  if (read_only)
    return Status(kNoAccess, "a replacement of the data files was cut short (" + std::string(kReplacementRecord) +
                                 "): it is finished when a program opens a file here for writing");
  return Finish(dfd);
}

Status HoldOpen(int fd, const std::filesystem::path& path, bool* replaced) {
  *replaced = false;
  for (int waited = 0; !LockByte(fd, F_RDLCK); ++waited) {
    if (errno != EAGAIN && errno != EACCES) return SysError("cannot lock", Name(path), errno);
    if (waited >= kWaitMs) return Status(kNoAccess, Name(path) + " is in use by another program");
    ::usleep(1000);
  }
  struct stat open_st {}, path_st {};
  if (::fstat(fd, &open_st) != 0) return SysError("cannot read the state of", Name(path), errno);
  if (::lstat(path.c_str(), &path_st) != 0 || open_st.st_dev != path_st.st_dev ||
      open_st.st_ino != path_st.st_ino) {
    LockByte(fd, F_UNLCK);
    *replaced = true;
  }
  return Status::OK();
}

}  // namespace files

using namespace files;

Replacement::Replacement(std::filesystem::path dir) : dir_(std::move(dir)) {
  uint8_t b[4] = {};
  if (!RandomBytes(b, sizeof b).ok()) {
    const uint32_t t = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
    std::memcpy(b, &t, sizeof b);
  }
  char s[16];
  std::snprintf(s, sizeof s, "~%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  suffix_ = s;
}

Replacement::~Replacement() {
  if (!installed_) {
    // Nothing was put in place: whatever this run made goes.
    for (const FileDecl* decl : created_) {
      const DataFile::Paths p = DataFile::FileNames(*decl, dir_);
      for (const auto& q : {p.data, p.keys, p.memo, p.tags}) ::unlink((q.string() + suffix_).c_str());
    }
  }
  for (int fd : held_) ::close(fd);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status Replacement::Begin() {
  const int dfd = OpenDir(dir_);
  if (dfd < 0) return SysError("cannot open the directory", dir_.string(), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_dir{dfd};
  lock_fd_ = OpenLock(dfd, true);
  if (lock_fd_ < 0)
    return errno == EINVAL ? Status(kDamaged, std::string(kReplacementLock) + " is not a plain file of this system")
                           : SysError("cannot open", kReplacementLock, errno);
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Status(kNoAccess, "another program is already replacing the data files here")
                                : SysError("cannot lock", kReplacementLock, errno);
  return RecordExists(dfd) ? Finish(dfd) : Status::OK();
}

Status Replacement::Hold(const FileDecl& decl) {
  const DataFile::Paths p = DataFile::FileNames(decl, dir_);
  // What a run cut short before its renames left of this file.
  if (DIR* d = ::opendir(dir_.empty() ? "." : dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      for (const auto& q : {p.data, p.keys, p.memo, p.tags}) {
        struct stat st {};
        if (IsTemporaryOf(n, Name(q)) && ::lstat((dir_ / n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
          ::unlink((dir_ / n).c_str());
      }
    }
    ::closedir(d);
  }
  // Open for writing: an exclusive lock needs it.
  const int fd = ::open(p.data.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::OK();
    if (errno == ELOOP) return Status(kDamaged, Name(p.data) + " is a link, not a data file");
    if (errno == EISDIR) return Status(kDamaged, Name(p.data) + " is not a plain file");
    return SysError("cannot open", Name(p.data), errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status(kDamaged, Name(p.data) + " is not a plain file");
  }
  if (!LockByte(fd, F_WRLCK)) {
    const int e = errno;
    ::close(fd);
    if (e == EAGAIN || e == EACCES) return Status(kNoAccess, Name(p.data) + " is in use by another program");
    return SysError("cannot lock", Name(p.data), e);
  }
  held_.push_back(fd);
  return Status::OK();
}

Status Replacement::Create(DataFile& file, OpenOptions opts) {
  opts.temp_suffix = suffix_;
  created_.push_back(&file.decl());
  Status s = file.Create(opts);
  if (!s.ok()) {
    const DataFile::Paths p = DataFile::FileNames(file.decl(), dir_);
    for (const auto& q : {p.data, p.keys, p.memo, p.tags}) ::unlink((q.string() + suffix_).c_str());
  }
  return s;
}

Status Replacement::Stage(DataFile& file) {
  DataFile::Staged staged;
  Status s = file.CloseStaged(&staged);
  if (!s.ok()) return s;
  // The new data file is held too, so that no program opens it before its
  // key and memo files are in place beside it.
  const int fd = ::open(staged.renames[0].first.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SysError("cannot open", Name(staged.renames[0].first), errno);
  held_.push_back(fd);
  if (!LockByte(fd, F_WRLCK)) return SysError("cannot lock", Name(staged.renames[0].first), errno);
  for (const auto& [from, to] : staged.renames) renames_.push_back({Name(from), Name(to)});
  removals_.push_back(Name(staged.journal));
  return Status::OK();
}

Status Replacement::Install() {
  const int dfd = OpenDir(dir_);
  if (dfd < 0) return SysError("cannot open the directory", dir_.string(), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_dir{dfd};
  Renames r{removals_, renames_};
  const std::string text = Encode(r);
  // The record, whole and on disk, before the first rename.
  const std::string temp = "REPLACE.TMP";
  ::unlinkat(dfd, temp.c_str(), 0);  // left by a run cut short (the lock is ours)
  const int fd = ::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("cannot create", temp, errno);
  Status s;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    s = SysError("cannot write", temp, errno ? errno : ENOSPC);
  if (s.ok() && ::fdatasync(fd) != 0) s = SysError("cannot sync", temp, errno);
  ::close(fd);
  if (s.ok() && ::renameat(dfd, temp.c_str(), dfd, kReplacementRecord) != 0)
    s = SysError("cannot create", kReplacementRecord, errno);
  if (s.ok()) s = SyncDirFd(dfd, "recording the replacement");
  if (!s.ok()) {
    ::unlinkat(dfd, temp.c_str(), 0);
    ::unlinkat(dfd, kReplacementRecord, 0);
    return s;
  }
  // From here on the record finishes the renames if this run cannot.
  installed_ = true;
  if (!(s = Apply(dfd, r, /*again=*/false)).ok()) return s;
  if (::unlinkat(dfd, kReplacementRecord, 0) != 0) return SysError("cannot remove", kReplacementRecord, errno);
  return SyncDirFd(dfd, "finishing the replacement");
}

}  // namespace kova
