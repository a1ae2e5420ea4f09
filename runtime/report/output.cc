/*
 * Delivers a finished report's text to the viewer, the print command or a named file. Showing and
 * printing take the same path: the text goes into a TempReport, the launcher runs LIST or COPY on
 * its path and waits, and the launch status becomes a Status the operator can read. The TempReport
 * is a local, so its file outlasts the child and goes when the function returns. Saving does
 * without the launcher: it builds the file beside its target and only then gives it the final
 * name.
 */
#include "runtime/report/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/launch/launch.h"

namespace kova {
namespace fs = std::filesystem;

namespace {

Status ErrnoStatus(int err, const std::string& what) {
  std::string text = what + ": " + std::strerror(err);
  switch (err) {
    case ENOSPC:
    case EDQUOT: return Status(kNoSpace, text);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return Status(kNoAccess, text);
    case ENOENT:
    case ENOTDIR: return Status(kNoFile, text);
    default: return Status(kIo, text);
  }
}

// Writes all of `text` to `fd` and syncs it.
Status WriteAll(int fd, std::string_view text, const std::string& name) {
  // write() may take only part of the text: if 4096 of 10000 bytes are taken, 5904 are left for
  // the next pass. EINTR means a signal came before anything was written, so the same bytes are
  // tried again.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno, "Cannot write " + name);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return ErrnoStatus(errno, "Cannot write " + name);
  return Status::OK();
}

// A temporary file of the report, private to this user. The launch service
// splits its command on blanks, so the file's path must hold none: the
// system's temporary directory, else the current one.
class TempReport {
 public:
  Status Write(std::string_view text) {
    std::string dir = fs::temp_directory_path().string();
    if (dir.find(' ') != std::string::npos) dir = ".";
    path_ = dir + "/kova-report-XXXXXX";
    // mkstemp() puts a unique name in place of the X's in path_ itself and creates the file with
    // mode 0600.
    int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      // errno is saved before other calls can change it; the empty path_ tells the destructor
      // there is no file to remove.
      int err = errno;
      path_.clear();
      return ErrnoStatus(err, "Cannot make a temporary file for the report");
    }
    // If this fails path_ stays set, so the destructor still removes the partial file.
    Status s = WriteAll(fd, text, "the report's temporary file");
    ::close(fd);
    return s;
  }
  const std::string& path() const { return path_; }
  ~TempReport() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

}  // namespace

std::string_view DestinationName(ReportDestination d) {
  switch (d) {
    case ReportDestination::kScreen: return "SCREEN";
    case ReportDestination::kPrinter: return "PRINTER";
    case ReportDestination::kFile: return "FILE";
  }
  return "";
}

Status ShowReport(std::string_view text, Launcher& launcher) {
  TempReport temp;
  if (Status s = temp.Write(text); !s.ok()) return s;
  int status = launcher.Launch("LIST " + temp.path());
  if (status == kLaunchNotFound)
    return Status(kNoFile, "The viewer \"" + launcher.options().viewer +
                               "\" cannot be started: set KOVA_VIEWER to a viewer");
  if (status == kLaunchNoMemory) return Status(kIo, "Not enough memory to show the report");
  if (status == kLaunchNoSpace) return Status(kNoSpace, "Not enough disk space to show the report");
  // The viewer's own exit code is not looked at; only a failed launch is an error.
  return Status::OK();
}

Status PrintReport(std::string_view text, Launcher& launcher) {
  TempReport temp;
  if (Status s = temp.Write(text); !s.ok()) return s;
  int status = launcher.Launch("COPY " + temp.path() + " PRN");
  std::string command = launcher.options().print_command;
  if (status == kLaunchNotFound)
    return Status(kNoFile, "The print command \"" + command +
                               "\" cannot be started: set KOVA_PRINT_COMMAND");
  if (status == kLaunchNoMemory) return Status(kIo, "Not enough memory to print the report");
  if (status == kLaunchNoSpace) return Status(kNoSpace, "Not enough disk space to print the report");
  // Unlike the viewer, the print command must end with 0. One ended by signal 9 gives 128 + 9 =
  // 137 here.
  if (status != 0)
    return Status(kIo, "The print command \"" + command + "\" ended with code " +
                           std::to_string(status) + ": the report may not be printed");
  return Status::OK();
}

Status SaveReport(std::string_view text, const fs::path& path, bool replace) {
  std::string name = path.string();
  if (name.empty()) return Status(kBadArgument, "No file name given for the report");
  // lstat() looks at the name itself, so a link counts as existing even when its target is gone.
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status(kNoAccess, name + " is a directory");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Status(kNoAccess, name + " is not a plain file");
    if (!replace) return Status(kDuplicate, name + " already exists");
  } else if (errno != ENOENT) {
    return ErrnoStatus(errno, "Cannot use " + name);
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file shares the target's directory because rename() and link() cannot cross file
  // systems.
  std::string temp = (dir / (path.filename().string() + ".~XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return ErrnoStatus(errno, "Cannot write in " + dir.string());
  // A report saved for the operator is an ordinary file of theirs.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  Status s = WriteAll(fd, text, name);
  // close() can still report a write error; an earlier error is kept in preference to it.
  if (::close(fd) != 0 && s.ok()) s = ErrnoStatus(errno, "Cannot write " + name);
  if (s.ok()) {
    // Without leave to replace, link() puts the file in place only if no
    // file of that name has appeared meanwhile.
    int rc = replace ? ::rename(temp.c_str(), name.c_str()) : ::link(temp.c_str(), name.c_str());
    if (rc != 0)
      s = errno == EEXIST ? Status(kDuplicate, name + " already exists")
                          : ErrnoStatus(errno, "Cannot write " + name);
  }
  // After link() the file has two names and the temporary one must go; after a successful rename()
  // it is gone already.
  if (!replace || !s.ok()) ::unlink(temp.c_str());
  if (!s.ok()) return s;
  // Syncing the directory helps the new name outlast a crash. The report is already in place, so a
  // failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::OK();
}

}  // namespace kova
