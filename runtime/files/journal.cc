// The undo journal: before an operation overwrites bytes in place, the
// originals (and each file's size) are written to the journal file; an
// operation cut short is rolled back from it by the next open.
#include <algorithm>
#include <cstring>

#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
constexpr uint64_t kMaxJournal = uint64_t{256} << 20;
constexpr size_t kJournalHeader = 64;
}  // namespace


// Rolls back a journal left by an operation that did not finish. Returns
// ok when there was none or it was applied.
Status FileState::Recover() {
  int j = -1;
  if (!OpenFd(paths.journal, OpenMode::kReadWrite, &j).ok()) return Status::OK();
  uint64_t size = FileSize(j);
  Status s;
  if (size >= kJournalHeader && size <= kMaxJournal) {
    std::vector<uint8_t> buf(size);
    size_t got = 0;
    s = ReadAt(j, buf.data(), size, 0, &got, paths.journal);
    if (!s.ok()) { CloseFd(j); return s; }
    const uint8_t* b = buf.data();
    bool valid = got == size && std::memcmp(b, kJournalMagic, 8) == 0 && Get64(b + 12) == size &&
                 Get32(b + 8) == Crc32c(0, b + 12, size - 12) && Get64(b + 20) == hdr.file_id;
    if (valid) {
      s = ApplyJournal(buf);
      if (!s.ok()) { CloseFd(j); return s; }
    }
  }
  // Applied, torn before anything was written in place, or foreign: done with it.
  if (Status t = Truncate(j, 0, "cannot clear", paths.journal); !t.ok()) s = t;
  (void)Sync(j, paths.journal);
  CloseFd(j);
  return s;
}

Status FileState::ApplyJournal(const std::vector<uint8_t>& buf) {
  const uint8_t* b = buf.data();
  uint32_t n = Get32(b + 28);
  uint64_t sizes[4] = {Get64(b + 32), Get64(b + 40), Get64(b + 48), Get64(b + 56)};
  int fds[4] = {-1, -1, -1, -1};
  const std::filesystem::path* names[4] = {&paths.data, &paths.keys, &paths.memo, &paths.tags};
  Status s;
  for (int i = 0; i < 4; ++i) {
    if (i == kMemo && !decl.memo) continue;
    if (i == kTags && !crypt) continue;
    (void)OpenFd(*names[i], OpenMode::kReadWrite, &fds[i]);
  }
  size_t at = kJournalHeader;
  for (uint32_t e = 0; e < n && s.ok(); ++e) {
    if (at + 13 > buf.size()) { s = Status(kDamaged, "the journal is damaged"); break; }
    uint8_t file = b[at];
    uint64_t off = Get64(b + at + 1);
    uint32_t len = Get32(b + at + 9);
    at += 13;
    if (file > 3 || len > buf.size() - at) { s = Status(kDamaged, "the journal is damaged"); break; }
    if (fds[file] >= 0) s = WriteAll(fds[file], b + at, len, off, *names[file]);
    at += len;
  }
  for (int i = 0; i < 4 && s.ok(); ++i) {
    if (fds[i] < 0) continue;
    if (FileSize(fds[i]) > sizes[i]) s = Truncate(fds[i], sizes[i], "cannot restore", *names[i]);
    if (s.ok()) s = Sync(fds[i], *names[i]);
  }
  for (int& fd : fds) CloseFd(fd);
  return s;
}

Status FileState::OpenJournal() {
  if (journal_fd >= 0) return Status::OK();
  return OpenFd(paths.journal, OpenMode::kOpenOrCreate, &journal_fd);
}

// Builds the journal of the originals of everything about to be
// overwritten; `pages` are key pages (already holding new images in the cache).
Status FileState::BuildJournal(const std::vector<Write>& writes, const std::vector<uint32_t>& pages,
                    std::vector<uint8_t>& j) {
  uint64_t sizes[4] = {FileSize(data_fd), key_fd >= 0 ? FileSize(key_fd) : 0, memo_fd >= 0 ? FileSize(memo_fd) : 0,
                       check_fd >= 0 ? FileSize(check_fd) : 0};
  j.assign(kJournalHeader, 0);
  uint32_t n = 0;
  auto add = [&](FileId f, uint64_t off, size_t len) -> Status {
    if (off >= sizes[f]) return Status::OK();
    len = size_t(std::min<uint64_t>(len, sizes[f] - off));
    size_t at = j.size();
    j.resize(at + 13 + len);
    j[at] = f;
    Put64(&j[at + 1], off);
    Put32(&j[at + 9], uint32_t(len));
    size_t got = 0;
    Status s = ReadAt(FdOf(f), &j[at + 13], len, off, &got, PathOf(f));
    if (!s.ok()) return s;
    if (got != len) j.resize(at + 13 + got), Put32(&j[at + 9], uint32_t(got));
    ++n;
    return Status::OK();
  };
  for (const auto& w : writes) {
    Status s = add(w.file, w.off, w.bytes.size());
    if (!s.ok()) return s;
  }
  for (uint32_t p : pages) {
    Status s = add(kKeys, uint64_t(p) * kPageSize, kPageSize);
    if (!s.ok()) return s;
  }
  std::memcpy(j.data(), kJournalMagic, 8);
  Put64(&j[12], j.size());
  Put64(&j[20], hdr.file_id);
  Put32(&j[28], n);
  Put64(&j[32], sizes[0]);
  Put64(&j[40], sizes[1]);
  Put64(&j[48], sizes[2]);
  Put64(&j[56], sizes[3]);
  Put32(&j[8], Crc32c(0, j.data() + 12, j.size() - 12));
  return Status::OK();
}

Status FileState::ClearJournal(bool sync) {
  Status s = Truncate(journal_fd, 0, "cannot clear", paths.journal);
  if (!s.ok()) return s;
  return sync ? Sync(journal_fd, paths.journal) : Status::OK();
}
}  // namespace kova::files
