// Opening and making files without following links or waiting on FIFOs.
#include "runtime/core/safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kova {

NameKind KindOfMode(mode_t m) {
  if (S_ISREG(m)) return NameKind::kPlainFile;
  if (S_ISLNK(m)) return NameKind::kLink;
  if (S_ISFIFO(m)) return NameKind::kFifo;
  if (S_ISDIR(m)) return NameKind::kFolder;
  if (S_ISCHR(m) || S_ISBLK(m)) return NameKind::kDevice;
  if (S_ISSOCK(m)) return NameKind::kSocket;
  return NameKind::kUnknown;
}

// Uses lstat, so a link is reported as itself and not as what it points to. ENOTDIR counts as
// missing because a name under something that is not a folder cannot exist; other errors, such as
// EACCES, give kUnknown. `*owner` is written only when lstat succeeds, so a caller sets it
// beforehand.
NameKind KindAt(const std::filesystem::path& p, uid_t* owner) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? NameKind::kMissing : NameKind::kUnknown;
  if (owner) *owner = st.st_uid;
  return KindOfMode(st.st_mode);
}

const char* KindText(NameKind kind) {
  switch (kind) {
    case NameKind::kLink: return "a symbolic link";
    case NameKind::kFifo: return "a FIFO";
    case NameKind::kFolder: return "a folder";
    case NameKind::kDevice: return "a device";
    case NameKind::kSocket: return "a socket";
    case NameKind::kPlainFile: return "a plain file";
    default: return "not a plain file";
  }
}

std::string RefusalText(const std::string& name, NameKind kind) {
  if (kind == NameKind::kLink)
    return name + " is a symbolic link, and KOVA opens its files only by their own names: remove the link "
                  "(someone may have put it there to have another file overwritten), then try again";
  return name + " is " + KindText(kind) + ", not a plain file: move it out of the folder, then try again";
}

std::string NotCreatedText(const std::filesystem::path& p) {
  uid_t owner = 0;
  const NameKind kind = KindAt(p, &owner);
  const std::string name = p.filename().string();
  // A plain file is not among the kinds Refused reports, so another user's file needs its own test
  // here. KindAt looks afresh, so the text describes what stands at the name now, not what
  // CreateFresh met.
  if (kind == NameKind::kPlainFile && owner != ::geteuid())
    return name + " is left over from a run of another user, and KOVA does not write over another user's "
                  "file: have it removed, then try again";
  if (Refused(kind))
    return RefusalText(name, kind);
  return "";
}

int CreateFresh(const std::filesystem::path& p, int access, mode_t perms) {
  uid_t owner = 0;
  switch (KindAt(p, &owner)) {
    case NameKind::kMissing: break;
    case NameKind::kPlainFile:
      // Only a plain file of the effective user reaches the unlink. ENOENT from it is accepted,
      // because a name that has gone meanwhile needs no removal.
      if (owner != ::geteuid()) {
        errno = EEXIST;
        return -1;
      }
      // Removing the name leaves whatever else leads to the same file alone.
      if (::unlink(p.c_str()) != 0 && errno != ENOENT) return -1;
      break;
    case NameKind::kLink: errno = ELOOP; return -1;
    default: errno = EEXIST; return -1;
  }
  // Exclusive: whatever another program put at the name meanwhile stays its own.
  return ::open(p.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
}

int OpenPlain(const std::filesystem::path& p, int access, mode_t perms) {
  switch (KindAt(p)) {
    case NameKind::kMissing:
    case NameKind::kPlainFile:
    case NameKind::kUnknown: break;  // the open says what is wrong
    case NameKind::kLink: errno = ELOOP; return -1;
    default: errno = EINVAL; return -1;
  }
  // The kind was read by name, and the name can change before this open, so O_NOFOLLOW refuses a
  // link again and O_NONBLOCK keeps a FIFO opened for reading from waiting for a writer.
  const int fd = ::open(p.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perms);
  if (fd < 0) return -1;
  struct stat st {};
  // Asks the descriptor, not the name, so the answer holds for the very file that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads and writes of a plain file never wait anyway; the flag goes so
  // that nothing downstream mistakes the descriptor for a non-blocking one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenWork(const std::filesystem::path& p, int access, mode_t perms) {
  const int fd = OpenPlain(p, access, perms);
  if (fd < 0) return -1;
  struct stat st {};
  // The link count is read after the open, so `access` must not hold O_TRUNC: the file would be
  // emptied before it could be refused. A file just made through O_CREAT has a count of 1 and
  // passes.
  if (::fstat(fd, &st) != 0 || st.st_nlink > 1) {
    ::close(fd);
    errno = EMLINK;
    return -1;
  }
  return fd;
}

// Folders commonly have a link count above 1, so the S_ISREG test is needed. A missing name or a
// symbolic link gives false.
bool HasOtherNames(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

std::string OtherNamesText(const std::string& name) {
  return name + " has another name too (a hard link), and KOVA writes its work files only when they are its "
                "own: remove " + name + " (someone may have linked it to another file to have that file "
                "overwritten), then try again";
}

}  // namespace kova
