/*
 * Turns a planned set of record changes into bytes with a digest, puts them on disk under a
 * committed name, and writes them into the data files. RunJournal is the normal road: Encode and
 * WriteJournal commit, ApplyJournal writes the records, RemoveJournal clears the commit, in that
 * order. After a crash, ReadJournal and Decode give the same entries back for ApplyJournal.
 * Entries hold final values rather than differences, which is what lets them be applied again.
 * Encode and Decode must change together, since nothing in the bytes names the fields.
 */
#include "gifts/journal.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "gifts/codes.h"
#include "gifts/money.h"
#include "runtime/files/io.h"

namespace kova::gifts {

namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'P', 'O', 'S', 'T'};
constexpr uint32_t kVersion = 1;

// Appends the low `bytes` bytes of `v`, lowest first: Put(b, 0x0102, 2) adds 02 01. Higher bits
// are dropped without notice, so a value must fit the width its caller gives.
void Put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A cursor over bytes it does not own: the vector must outlive it. A read that would pass the end
// returns false and leaves the cursor where it was.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Get(uint64_t* v, int bytes) {
    if (at_ + size_t(bytes) > b_.size()) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= uint64_t(b_[at_++]) << (8 * i);
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (at_ + n > b_.size()) return false;
    out->assign(b_.begin() + long(at_), b_.begin() + long(at_ + n));
    at_ += n;
    return true;
  }
  size_t at() const { return at_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
};

std::vector<uint8_t> Encode(const Journal& j) {
  std::vector<uint8_t> b(kMagic, kMagic + 8);
  Put(b, kVersion, 4);
  Put(b, j.what.size(), 4);
  b.insert(b.end(), j.what.begin(), j.what.end());
  Put(b, j.entries.size(), 4);
  for (const JournalEntry& e : j.entries) {
    Put(b, e.file, 1);
    // Goes through uint32_t so that a negative number keeps its four-byte pattern; Decode casts
    // back the same way.
    Put(b, uint32_t(e.member), 4);
    Put(b, uint32_t(e.fund), 4);
    Put(b, e.slot, 8);
    Put(b, e.image.size(), 2);
    b.insert(b.end(), e.image.begin(), e.image.end());
    Put(b, e.values.size(), 1);
    for (const FieldValue& v : e.values) {
      Put(b, v.field, 1);
      Put(b, uint64_t(v.value), 8);
    }
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), digest);
  b.insert(b.end(), digest, digest + sizeof digest);
  return b;
}

bool Decode(const std::vector<uint8_t>& b, Journal* j) {
  // 44 bytes hold the magic, version and digest. The size test must come first: it keeps memcmp
  // inside the buffer and the subtraction for `body` from wrapping.
  if (b.size() < 8 + 4 + SHA256_DIGEST_LENGTH || std::memcmp(b.data(), kMagic, 8) != 0) return false;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  const size_t body = b.size() - SHA256_DIGEST_LENGTH;
  SHA256(b.data(), body, digest);
  if (std::memcmp(digest, b.data() + body, sizeof digest) != 0) return false;
  Reader r(b);
  uint64_t v = 0, n = 0;
  std::vector<uint8_t> bytes;
  if (!r.Bytes(8, &bytes) || !r.Get(&v, 4) || v != kVersion || !r.Get(&n, 4) || !r.Bytes(n, &bytes))
    return false;
  // From here `j` is filled as reading goes on, so after a false return it may hold only part of
  // the entries.
  j->what.assign(bytes.begin(), bytes.end());
  if (!r.Get(&n, 4)) return false;
  j->entries.clear();
  for (uint64_t i = 0; i < n; ++i) {
    JournalEntry e;
    uint64_t file = 0, member = 0, fund = 0, len = 0, count = 0;
    if (!r.Get(&file, 1) || !r.Get(&member, 4) || !r.Get(&fund, 4) || !r.Get(&e.slot, 8) ||
        !r.Get(&len, 2) || !r.Bytes(len, &e.image) || !r.Get(&count, 1))
      return false;
    e.file = JournalEntry::File(file);
    e.member = int32_t(uint32_t(member));
    e.fund = int32_t(uint32_t(fund));
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t field = 0, value = 0;
      if (!r.Get(&field, 1) || !r.Get(&value, 8)) return false;
      e.values.push_back({uint8_t(field), int64_t(value)});
    }
    j->entries.push_back(std::move(e));
  }
  // The reader spans the digest too, so entries that stop short of it or run into it are refused
  // here.
  return r.at() == body;
}

}  // namespace

// The journal goes through the Io of the record files (files::DefaultIo()),
// so that it lasts, or is lost, with the records it finishes.
Status WriteJournal(const std::filesystem::path& dir, const Journal& j) {
  files::Io& io = files::DefaultIo();
  const std::vector<uint8_t> b = Encode(j);
  const auto tmp = dir / kJournalTempName, final_path = dir / kJournalName;
  int fd = -1;
  Status s = io.Open(tmp, files::OpenMode::kCreate, &fd);
  if (!s.ok()) return s;
  s = io.WriteAt(fd, b.data(), b.size(), 0, tmp);
  // The bytes must reach the disk before the rename, or a crash could leave the committed name on
  // an incomplete file.
  if (s.ok()) s = io.Sync(fd, tmp);
  io.Close(fd);
  if (s.ok()) s = io.Rename(tmp, final_path);
  if (!s.ok()) {
    io.Remove(tmp);
    return s;
  }
  return io.SyncDir(final_path);
}

Status ReadJournal(const std::filesystem::path& dir, Journal* j) {
  files::Io& io = files::DefaultIo();
  const auto path = dir / kJournalName;
  int fd = -1;
  Status s = io.Open(path, files::OpenMode::kRead, &fd);
  if (s.code() == kNoFile) return Status(kNoFile, "no posting journal");
  if (!s.ok()) return s;
  std::vector<uint8_t> b(size_t(io.Size(fd)));
  size_t got = 0;
  s = io.ReadAt(fd, b.data(), b.size(), 0, &got, path);
  io.Close(fd);
  if (!s.ok()) return s;
  // A short read is cut to what came, and then fails the digest in Decode.
  b.resize(got);
  if (!Decode(b, j)) return Status(kDamaged, path.filename().string() + " fails its check");
  return Status::OK();
}

Status RemoveJournal(const std::filesystem::path& dir) {
  files::Io& io = files::DefaultIo();
  for (auto name : {kJournalName, kJournalTempName}) {
    // Remove's own result is not used; the open below decides, and only kNoFile counts as gone. A
    // name that was absent from the start thus passes.
    io.Remove(dir / name);
    int fd = -1;
    if (io.Open(dir / name, files::OpenMode::kRead, &fd).code() != kNoFile) {
      io.Close(fd);
      return Status(kIo, "cannot remove " + std::string(name));
    }
  }
  // Without this sync a crash could bring the journal back, and its old values would be written
  // over later work.
  return io.SyncDir(dir / kJournalName);
}

namespace {

Status SetValues(Record& r, const std::vector<FieldValue>& values) {
  for (const FieldValue& v : values) {
    if (v.field >= r.decl().fields.size()) return Status(kDamaged, "the journal names a field that is not there");
    const FieldDecl& f = r.decl().fields[v.field];
    // 1250 is stored as 12.50 in a decimal field and as 1250 in a whole-number one.
    Status s = f.type == FieldType::kDecimal ? SetCents(r, f.name, v.value) : r.SetNumber(f.name, v.value);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// Reads the record the entry names into its file's buffer; kNoRecord when absent.
Status Find(DonationFiles& f, const JournalEntry& e, DataFile** file) {
  switch (e.file) {
    case JournalEntry::kCtl:
      *file = &f.ctl;
      return f.ReadControl();
    case JournalEntry::kMbr:
      *file = &f.mbr;
      f.mbr.ClearBuffer();
      (void)f.mbr.record().SetNumber("MBR:MEMBER_NO", e.member);
      return f.mbr.Get("MBR:CHMKEY1");
    case JournalEntry::kMfd:
      *file = &f.mfd;
      f.mfd.ClearBuffer();
      (void)f.mfd.record().SetNumber("MFD:MEMBER_NO", e.member);
      (void)f.mfd.record().SetNumber("MFD:FUND_NO", e.fund);
      return f.mfd.Get("MFD:KEY");
    case JournalEntry::kFnd:
      *file = &f.fnd;
      f.fnd.ClearBuffer();
      (void)f.fnd.record().SetNumber("FND:FUND_NO", e.fund);
      return f.fnd.Get("FND:CHDKEY1");
    case JournalEntry::kTrn:
      *file = &f.trn;
      return f.trn.GetSlot(e.slot);
  }
  return Status(kDamaged, "the journal names a file that is not there");
}

Status ApplyOne(DonationFiles& f, const JournalEntry& e, std::vector<std::string>* skipped) {
  DataFile* file = nullptr;
  Status s = Find(f, e, &file);
  if (s.code() == kNoRecord && e.file == JournalEntry::kMfd) {
    // The keys are set again on a cleared buffer, so the new record holds nothing but them and the
    // journal's values.
    f.mfd.ClearBuffer();
    (void)f.mfd.record().SetNumber("MFD:MEMBER_NO", e.member);
    (void)f.mfd.record().SetNumber("MFD:FUND_NO", e.fund);
    if (!(s = SetValues(f.mfd.record(), e.values)).ok()) return s;
    return f.mfd.Add();
  }
  if (s.code() == kNoRecord) {
    if (skipped)
      skipped->push_back(std::string(e.file == JournalEntry::kFnd ? "fund " + std::to_string(e.fund)
                                     : e.file == JournalEntry::kMbr ? "member " + std::to_string(e.member)
                                                                    : "a transaction") +
                         " is no longer on file");
    return Status::OK();
  }
  if (!s.ok()) return Status(s.code(), file->FileName() + ": " + s.text());
  const std::vector<uint8_t> before(file->bytes().begin(), file->bytes().end());
  if (e.file == JournalEntry::kTrn) {
    // An image of another length would leave part of the old record in place or run past the
    // buffer.
    if (e.image.size() != file->bytes().size()) return Status(kDamaged, "the journal's record has the wrong size");
    std::copy(e.image.begin(), e.image.end(), file->bytes().begin());
  } else if (!(s = SetValues(file->record(), e.values)).ok()) {
    return s;
  }
  // Records written before a crash compare equal on the second pass and are not written again.
  if (std::equal(before.begin(), before.end(), file->bytes().begin())) return Status::OK();
  s = file->Put();
  return s.ok() ? s : Status(s.code(), file->FileName() + ": " + s.text());
}

}  // namespace

Status ApplyJournal(DonationFiles& f, const Journal& j, std::vector<std::string>* skipped) {
  for (const JournalEntry& e : j.entries) {
    Status s = ApplyOne(f, e, skipped);
    // Records already written stay written; RunJournal then leaves the journal in place, so the
    // next start can finish the rest.
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Status RunJournal(DonationFiles& f, const Journal& j, std::vector<std::string>* skipped) {
  Status s = WriteJournal(f.dir(), j);
  if (s.ok()) s = ApplyJournal(f, j, skipped);
  if (s.ok()) s = RemoveJournal(f.dir());
  return s;
}

}  // namespace kova::gifts
