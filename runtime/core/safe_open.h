// Opening and making files in a folder that other users may be able to
// write. A name there may have been put in place as a symbolic link to
// someone's private file (so that a program writing "its" temporary file
// overwrites that file instead), or as a FIFO or a device (so that an open
// hangs or reaches hardware). These calls never follow a link at the last
// step of a name, open nothing but a plain file, never block on the open,
// and make a new file only where no other file stands.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kova {

// What stands at a name, without following a link there.
enum class NameKind { kMissing, kPlainFile, kLink, kFifo, kFolder, kDevice, kSocket, kUnknown };

// The kind of `p`; `*owner` receives the owner's user id when given and
// something stands there.
NameKind KindAt(const std::filesystem::path& p, uid_t* owner = nullptr);
// Whether a program refuses what stands at a name of that kind: anything
// but nothing or a plain file (a name that cannot be looked at is left to
// the open to report).
inline bool Refused(NameKind kind) {
  return kind != NameKind::kMissing && kind != NameKind::kPlainFile && kind != NameKind::kUnknown;
}
// The kind of a file of mode `st_mode` (as stat gives it).
NameKind KindOfMode(mode_t st_mode);
// The kind with its article, for messages: "a symbolic link", "a FIFO",
// "a folder", "a device", "a socket", "not a plain file".
const char* KindText(NameKind kind);

// Why a program refuses `name`, which is `kind` (a link or not a plain
// file), with what to do: a sentence without its full stop.
std::string RefusalText(const std::string& name, NameKind kind);
// Why `p` was not made when CreateFresh failed with EEXIST or ELOOP (a
// link, another user's file, not a plain file), "" for any other reason.
std::string NotCreatedText(const std::filesystem::path& p);

// Makes `p` anew, empty, with permissions `perms`, and opens it with
// `access` (O_WRONLY or O_RDWR; O_CLOEXEC is added). A plain file of this
// user already at the name (left by an earlier run) is removed first;
// anything else there - a link, a file of another user, a FIFO, a device,
// a folder - is left as it is and the call fails with errno EEXIST (ELOOP
// for a link). Returns the descriptor, or -1 with errno set.
int CreateFresh(const std::filesystem::path& p, int access, mode_t perms);

// Opens the existing plain file `p` with `access` (O_RDONLY, O_RDWR, or
// O_RDWR | O_CREAT to make it when missing; O_CLOEXEC is added) without
// following a link and without waiting on a FIFO. A link fails with ELOOP,
// anything that is not a plain file with EINVAL, before it is opened when
// it can be told from its name. Returns the descriptor, or -1 with errno.
int OpenPlain(const std::filesystem::path& p, int access, mode_t perms = 0644);

// As OpenPlain, for a work file that is written whatever it holds (a
// journal): a file that has another name too (a hard link, which may lead to
// someone's file elsewhere) is refused with EMLINK, since writing it would
// change that other file. Returns the descriptor, or -1 with errno.
int OpenWork(const std::filesystem::path& p, int access, mode_t perms = 0644);
// Whether the plain file at `p` has another name too (a hard link).
bool HasOtherNames(const std::filesystem::path& p);
// Why a program refuses the work file `name` that has other names too: a
// sentence without its full stop.
std::string OtherNamesText(const std::string& name);

}  // namespace kova
