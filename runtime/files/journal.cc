// The undo journal: before an operation overwrites bytes in place, the
// originals (and each file's size) are written to the journal file; an
// operation cut short is rolled back from it by the next open.
#include <algorithm>
#include <cstring>

#include "runtime/files/journal_format.h"

#include "runtime/files/errors.h"
#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
// A larger journal is not one this engine wrote.
constexpr uint64_t kMaxJournal = uint64_t{256} << 20;
// Where the fields stand in the header.
constexpr size_t kCrcAt = 8, kCrcFrom = 12, kSizeAt = 12, kFileIdAt = 20, kEntriesAt = 28, kSizesAt = 32;
}  // namespace

// ---- the layout ----

void JournalHeader::EncodeTo(uint8_t out[kEncodedLength]) const {
  std::memset(out, 0, kEncodedLength);
  std::memcpy(out, kJournalMagic, 8);
  Put64(out + kSizeAt, size);
  Put64(out + kFileIdAt, file_id);
  Put32(out + kEntriesAt, entries);
  for (int i = 0; i < 4; ++i) Put64(out + kSizesAt + 8 * i, sizes[i]);
}

void JournalHeader::DecodeFrom(const uint8_t in[kEncodedLength]) {
  size = Get64(in + kSizeAt);
  file_id = Get64(in + kFileIdAt);
  entries = Get32(in + kEntriesAt);
  for (int i = 0; i < 4; ++i) sizes[i] = Get64(in + kSizesAt + 8 * i);
}

void JournalHeader::Seal(std::span<uint8_t> journal) {
  Put32(journal.data() + kCrcAt, Crc32c(0, journal.data() + kCrcFrom, journal.size() - kCrcFrom));
}

bool JournalHeader::Intact(std::span<const uint8_t> journal) {
  const uint8_t* b = journal.data();
  return journal.size() >= kEncodedLength && std::memcmp(b, kJournalMagic, 8) == 0 &&
         Get64(b + kSizeAt) == journal.size() && Get32(b + kCrcAt) == Crc32c(0, b + kCrcFrom, journal.size() - kCrcFrom);
}

void JournalEntry::EncodeTo(uint8_t out[kEncodedLength]) const {
  out[0] = file;
  Put64(out + 1, off);
  Put32(out + 9, length);
}

void JournalEntry::DecodeFrom(const uint8_t in[kEncodedLength]) {
  file = in[0];
  off = Get64(in + 1);
  length = Get32(in + 9);
}

// ---- recovery ----

namespace {

// What a read-only open says of the journal without changing it: an intact
// journal of this file is a change cut short, still to be undone.
Status ReportPending(Io& io, const std::filesystem::path& journal, uint64_t file_id, const std::string& data) {
  int j = -1;
  Status s = io.Open(journal, OpenMode::kRead, &j);
  if (!s.ok()) return s.code() == kNoFile ? Status::OK() : s;
  const uint64_t size = io.Size(j);
  std::vector<uint8_t> buf(size >= JournalHeader::kEncodedLength && size <= kMaxJournal ? size : 0);
  size_t got = 0;
  if (!buf.empty()) s = io.ReadAt(j, buf.data(), buf.size(), 0, &got, journal);
  io.Close(j);
  if (!s.ok()) return s;
  buf.resize(got);
  JournalHeader h;
  if (JournalHeader::Intact(buf)) h.DecodeFrom(buf.data());
  if (!JournalHeader::Intact(buf) || h.file_id != file_id) return Status::OK();
  return Status(kNoAccess, data + ": a change cut short is still to be undone from " + Name(journal) +
                               ", which is done when a program opens the file for writing (any KOVA program, "
                               "or kovafile rebuild)");
}

}  // namespace

// Rolls back a journal left by an operation that did not finish. The
// journal is cleared only once every original is back on disk and synced:
// until then each open fails with the pending recovery and tries again.
Status FileState::Recover() {
  // A read-only open writes nothing, here as everywhere.
  if (opts.read_only) return ReportPending(*io, paths.journal, hdr.file_id, Name(paths.data));
  // An empty journal (the state between operations) is not even opened:
  // it needs no writing, nor the right to.
  if (io->PathSize(paths.journal) == 0) return Status::OK();
  int j = -1;
  // Opened as the work file it is: cleared whatever it holds.
  Status s = io->Open(paths.journal, OpenMode::kOpenOrCreate, &j);
  if (s.code() == kNoFile) return Status::OK();
  std::vector<uint8_t> buf;
  if (s.ok()) s = ReadJournal(j, buf);
  if (s.ok()) s = RollBack(buf);
  // Applied, torn before anything was written in place, or foreign: done with it.
  if (s.ok()) s = io->Truncate(j, 0, "cannot clear", paths.journal);
  if (s.ok() && !(s = io->Sync(j, paths.journal)).ok()) {
    // A clearing that may not last is not believed: the journal is put
    // back for the next open (applying it again changes nothing).
    (void)io->WriteAt(j, buf.data(), buf.size(), 0, paths.journal);
  }
  io->Close(j);
  if (s.ok()) return s;
  if (s.code() == kDamaged) return JournalDamaged(Name(paths.data), Name(paths.journal));
  return RecoveryPending(Name(paths.data), Name(paths.journal), s);
}

Status FileState::ReadJournal(int j, std::vector<uint8_t>& buf) {
  const uint64_t size = io->Size(j);
  if (size > kMaxJournal) return Status::OK();  // not one of ours: cleared
  buf.resize(size);
  size_t got = 0;
  Status s = io->ReadAt(j, buf.data(), size, 0, &got, paths.journal);
  if (s.ok() && got != size) s = Status(kIo, "cannot read " + Name(paths.journal) + " whole");
  return s;
}

Status FileState::RollBack(const std::vector<uint8_t>& buf) {
  if (!JournalHeader::Intact(buf)) return Status::OK();
  JournalHeader h;
  h.DecodeFrom(buf.data());
  return h.file_id == hdr.file_id ? ApplyJournal(buf) : Status::OK();
}

namespace {

// Which files a journal holds originals of; kDamaged when its entries do
// not fit it or its files.
Status ImagesIn(const std::vector<uint8_t>& buf, const JournalHeader& h, bool in[4]) {
  size_t at = JournalHeader::kEncodedLength;
  for (uint32_t e = 0; e < h.entries; ++e) {
    if (at + JournalEntry::kEncodedLength > buf.size()) return Status(kDamaged, "the journal is damaged");
    JournalEntry entry;
    entry.DecodeFrom(buf.data() + at);
    at += JournalEntry::kEncodedLength;
    // An original lies within its file as it was before the operation.
    if (entry.file > kTags || entry.length > buf.size() - at || entry.off > h.sizes[entry.file] ||
        entry.length > h.sizes[entry.file] - entry.off)
      return Status(kDamaged, "the journal is damaged");
    in[entry.file] = true;
    at += entry.length;
  }
  return Status::OK();
}

}  // namespace

Status FileState::ApplyJournal(const std::vector<uint8_t>& buf) {
  ForgetWindow();  // the data file is cut back to its size before the operation
  const uint8_t* b = buf.data();
  JournalHeader h;
  h.DecodeFrom(b);
  bool in[4] = {};
  Status s = ImagesIn(buf, h, in);
  if (!s.ok()) return s;
  int fds[4] = {-1, -1, -1, -1};
  const std::filesystem::path* names[4] = {&paths.data, &paths.keys, &paths.memo, &paths.tags};
  for (int i = 0; i < 4 && s.ok(); ++i) {
    if (i == kMemo && !decl.memo) continue;
    if (i == kTags && !crypt) continue;
    s = io->Open(*names[i], OpenMode::kReadWrite, &fds[i]);
    // A missing file with nothing to put back needs nothing; missing keys
    // and checks are made anew from the records (the open asks for that).
    if (s.code() == kNoFile && (!in[i] || i == kKeys || i == kTags)) s = Status::OK();
  }
  size_t at = JournalHeader::kEncodedLength;
  for (uint32_t e = 0; e < h.entries && s.ok(); ++e) {
    JournalEntry entry;
    entry.DecodeFrom(b + at);
    at += JournalEntry::kEncodedLength;
    if (fds[entry.file] >= 0) s = io->WriteAt(fds[entry.file], b + at, entry.length, entry.off, *names[entry.file]);
    at += entry.length;
  }
  for (int i = 0; i < 4 && s.ok(); ++i) {
    if (fds[i] < 0) continue;
    if (io->Size(fds[i]) > h.sizes[i]) s = io->Truncate(fds[i], h.sizes[i], "cannot restore", *names[i]);
    if (s.ok()) s = io->Sync(fds[i], *names[i]);
  }
  for (int& fd : fds) io->Close(fd);
  return s;
}

Status FileState::OpenJournal() {
  if (journal_fd >= 0) return Status::OK();
  Status s = io->Open(paths.journal, OpenMode::kOpenOrCreate, &journal_fd);
  // The journal's name must last as its contents do: a journal synced under
  // a name a power loss takes back undoes nothing.
  if (s.ok()) s = io->SyncDir(paths.journal);
  if (!s.ok()) io->Close(journal_fd);
  return s;
}

// Builds the journal of the originals of everything `writes` overwrite (the
// bytes beyond each file's end are not journaled: the sizes cut them off).
Status FileState::BuildJournal(const std::vector<Write>& writes, std::vector<uint8_t>& j) {
  JournalHeader h;
  h.file_id = hdr.file_id;
  for (FileId f : {kData, kKeys, kMemo, kTags}) h.sizes[f] = FdOf(f) >= 0 ? io->Size(FdOf(f)) : 0;
  j.assign(JournalHeader::kEncodedLength, 0);
  for (const auto& w : writes) {
    if (w.off >= h.sizes[w.file]) continue;
    JournalEntry e{w.file, w.off, uint32_t(std::min<uint64_t>(w.bytes.size(), h.sizes[w.file] - w.off))};
    const size_t at = j.size();
    j.resize(at + JournalEntry::kEncodedLength + e.length);
    size_t got = 0;
    Status s = io->ReadAt(FdOf(w.file), &j[at + JournalEntry::kEncodedLength], e.length, e.off, &got, PathOf(w.file));
    if (!s.ok()) return s;
    e.length = uint32_t(got);
    j.resize(at + JournalEntry::kEncodedLength + got);
    e.EncodeTo(&j[at]);
    ++h.entries;
  }
  h.size = j.size();
  h.EncodeTo(j.data());
  JournalHeader::Seal(j);
  return Status::OK();
}

Status FileState::ClearJournal(bool sync) {
  Status s = io->Truncate(journal_fd, 0, "cannot clear", paths.journal);
  if (!s.ok()) return s;
  return sync ? io->Sync(journal_fd, paths.journal) : Status::OK();
}

}  // namespace kova::files
