// Creating, opening and closing a record file: the files are checked on
// open (header, definitions, password, memo and check files, the key
// file's state), and a new file is put in place of the old at close.
#include "runtime/files/recfile.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "runtime/files/file_state.h"

namespace kova {

using namespace files;

DataFile::Paths DataFile::FileNames(const FileDecl& decl, const std::filesystem::path& dir) {
  std::filesystem::path data = dir / std::string(decl.file_name);
  auto with = [&](const char* ext) {
    auto p = data;
    p.replace_extension(ext);
    return p;
  };
  return {data, with(".K"), with(".M"), with(".J"), with(".T")};
}

DataFile::DataFile(const FileDecl& decl, std::filesystem::path dir)
    : decl_(decl), dir_(std::move(dir)), record_(decl), memo_(decl.memo ? decl.memo->size : 0) {
  ClearBuffer();
}

DataFile::~DataFile() {
  if (impl_) Close();
}

void DataFile::ClearBuffer() {
  FreshRecord(decl_, record_.bytes());
  std::fill(memo_.begin(), memo_.end(), uint8_t{' '});
}

Status DataFile::Create(const OpenOptions& opts) {
  if (impl_) Close();
  if (!decl_.has(kFileCreate))
    return Remember(Status(kNotSupported, "this program may not create " + std::string(decl_.file_name)));
  auto f = std::make_unique<FileState>(decl_);
  f->opts = opts;
  f->final_paths = FileNames(decl_, dir_);
  f->paths = {WithSuffix(f->final_paths.data, "~"), WithSuffix(f->final_paths.keys, "~"), WithSuffix(f->final_paths.memo, "~"),
              f->final_paths.journal, WithSuffix(f->final_paths.tags, "~")};
  f->creating = true;
  f->crypt = decl_.has(kFileEncrypted);
  Status s = f->Plan();
  if (!s.ok()) return Remember(s);
  Header& h = f->hdr;
  h.record_size = decl_.record_size;
  h.field_count = uint16_t(decl_.fields.size());
  h.key_count = uint16_t(decl_.keys.size());
  h.attrs = decl_.attrs;
  if (decl_.memo) {
    h.memo_lines = decl_.memo->lines;
    h.memo_width = decl_.memo->width;
    h.memo_size = decl_.memo->size;
  }
  if (decl_.fields.empty() || decl_.fields.size() > kMaxFields)
    return Remember(Status(kBadArgument, "the declaration of " + std::string(decl_.file_name) + " has no fields"));
  uint8_t idb[8];
  if (!(s = RandomBytes(idb, 8)).ok()) return Remember(s);
  h.file_id = Get64(idb);
  if (decl_.attrs & (kFileOwner | kFileEncrypted)) {
    h.kdf_log2n = kKdfLog2N;
    h.kdf_r = kKdfR;
    h.kdf_p = kKdfP;
    if (!(s = RandomBytes(h.salt.data(), h.salt.size())).ok()) return Remember(s);
    if (!(s = DeriveSecrets(opts.owner_password, h, f->secrets)).ok()) return Remember(s);
    h.verifier = f->secrets.verifier;
  }
  std::vector<uint8_t> defs = EncodeDefs(decl_);
  h.defs_crc = Crc32c(0, defs.data(), defs.size());
  h.nonce_high = 1;

  auto make = [&](const std::filesystem::path& p, int* fd) -> Status {
    return OpenFd(p, OpenMode::kCreate, fd);
  };
  if (!(s = make(f->paths.data, &f->data_fd)).ok()) return Remember(s);
  LockFd(f->data_fd, LockMode::kExclusive);
  f->held = true;
  std::vector<uint8_t> head(kHeaderSize);
  EncodeHeader(h, head.data());
  head.insert(head.end(), defs.begin(), defs.end());
  if (!(s = WriteAll(f->data_fd, head.data(), head.size(), 0, f->paths.data)).ok()) return Remember(s);
  if (decl_.memo) {
    if (!(s = make(f->paths.memo, &f->memo_fd)).ok()) return Remember(s);
    uint8_t mh[kMemoHeaderSize] = {};
    std::memcpy(mh, kMemoMagic, 8);
    Put16(mh + 8, kFormatVersion);
    Put16(mh + 10, decl_.memo->size);
    mh[12] = decl_.memo->lines;
    mh[13] = decl_.memo->width;
    Put64(mh + 16, h.file_id);
    std::memcpy(mh + 24, decl_.memo->name.data(), std::min<size_t>(decl_.memo->name.size(), 16));
    Put32(mh + 44, Crc32c(0, mh, 44));
    if (!(s = WriteAll(f->memo_fd, mh, sizeof mh, 0, f->paths.memo)).ok()) return Remember(s);
  }
  if (f->crypt) {
    if (!(s = make(f->paths.tags, &f->check_fd)).ok()) return Remember(s);
    uint8_t th[kTagHeaderSize] = {};
    std::memcpy(th, kTagMagic, 8);
    Put16(th + 8, kFormatVersion);
    Put64(th + 16, h.file_id);
    Put32(th + 28, Crc32c(0, th, 28));
    if (!(s = WriteAll(f->check_fd, th, sizeof th, 0, f->paths.tags)).ok()) return Remember(s);
  }
  if (!(s = make(f->paths.keys, &f->key_fd)).ok()) return Remember(s);
  f->MakePager(true);
  f->pager->set_page_count(1);
  f->roots.assign(f->tree_count, 0);
  for (int t = 0; t < f->tree_count; ++t) {
    Page* p;
    if (!(s = f->pager->Allocate(&p)).ok()) return Remember(s);
    p->data[8] = kPageLeaf;
    p->data[9] = uint8_t(t);
    f->roots[t] = p->pno;
    f->pager->Unpin(p);
  }
  if (!(s = f->WriteMeta(kKeysUnclean)).ok()) return Remember(s);
  f->state = FileState::kOpen;
  impl_ = std::move(f);
  return Remember(Status::OK());
}

namespace {

// Completes a replacement cut short after the data file was renamed: a
// temporary key or memo file of the same file id is put in place.
void RollForward(const DataFile::Paths& p, uint64_t file_id) {
  auto id_at = [](const std::filesystem::path& path, uint64_t off) -> uint64_t {
    int fd = -1;
    if (!OpenFd(path, OpenMode::kRead, &fd).ok()) return 0;
    uint8_t b[8] = {};
    size_t got = 0;
    bool ok = ReadAt(fd, b, 8, off, &got, path).ok() && got == 8;
    CloseFd(fd);
    return ok ? Get64(b) : 0;
  };
  bool moved = false;
  auto k = WithSuffix(p.keys, "~"), m = WithSuffix(p.memo, "~"), t = WithSuffix(p.tags, "~");
  if (id_at(k, 36) == file_id && Rename(k, p.keys).ok()) moved = true;
  if (id_at(m, 16) == file_id && Rename(m, p.memo).ok()) moved = true;
  if (id_at(t, 16) == file_id && Rename(t, p.tags).ok()) moved = true;
  if (moved) SyncDir(p.data);
}

}  // namespace

// Opens the data and memo files and checks them; then the key file unless
// `keys` is false. kRebuildKeys leaves the file half open.
Status files::OpenState(FileState& f, const OpenOptions& opts) {
  f.opts = opts;
  f.crypt = f.decl.has(kFileEncrypted);
  Status s;
  const auto& P = f.paths;
  const std::string name = Name(P.data);
  const OpenMode mode = opts.read_only ? OpenMode::kRead : OpenMode::kReadWrite;
  if (!(s = OpenFd(P.data, mode, &f.data_fd)).ok())
    return s.code() == kNoFile ? Status(kNoFile, "File not found: " + name) : s;
  // A program holding the file for its whole open (batch, exclusive) is
  // waited for, but not for ever.
  for (int waited = 0;; ++waited) {
    int error = 0;
    if (TryLockExclusive(f.data_fd, &error)) break;
    if (error) return SysError("cannot lock", P.data, error);
    if (waited >= 10000) return Status(kNoAccess, name + " is in use by another program");
    PauseMillis(1);
  }
  struct Unlock {
    FileState& f;
    ~Unlock() {
      if (!f.held && f.data_fd >= 0) UnlockFd(f.data_fd);
    }
  } unlock{f};
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  if (!(s = ReadAt(f.data_fd, raw, kHeaderSize, 0, &got, P.data)).ok()) return s;
  if (got != kHeaderSize) return Status(kDamaged, name + " is cut short (no header)");
  s = DecodeHeader(raw, f.hdr);
  if (!s.ok()) return Status(s.code(), name + ": " + s.text());
  RollForward(P, f.hdr.file_id);
  if (!(s = f.Recover()).ok()) return s;
  std::vector<uint8_t> defs(f.hdr.DefsSize());
  if (!(s = ReadAt(f.data_fd, defs.data(), defs.size(), kHeaderSize, &got, P.data)).ok()) return s;
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != f.hdr.defs_crc)
    return Status(kDamaged, name + ": the stored definitions are damaged");
  if (!(s = CompareLayout(f.hdr, defs, f.decl)).ok()) return Status(s.code(), name + ": " + s.text());
  if (!(s = f.Plan()).ok()) return s;
  if (f.hdr.attrs & (kFileOwner | kFileEncrypted)) {
    if (!(s = DeriveSecrets(opts.owner_password, f.hdr, f.secrets)).ok()) return s;
    if (CRYPTO_memcmp(f.secrets.verifier.data(), f.hdr.verifier.data(), 16) != 0)
      return Status(kBadPassword, "Wrong owner password for " + name);
  }
  if (FileSize(f.data_fd) < f.hdr.SlotsStart()) return Status(kDamaged, name + " is cut short");
  if (f.decl.memo) {
    if (!(s = OpenFd(P.memo, mode, &f.memo_fd)).ok())
      return s.code() == kNoFile ? Status(kNoFile, "Memo file not found: " + Name(P.memo)) : s;
    uint8_t mh[kMemoHeaderSize];
    if (!(s = ReadAt(f.memo_fd, mh, sizeof mh, 0, &got, P.memo)).ok()) return s;
    if (got != sizeof mh || std::memcmp(mh, kMemoMagic, 8) != 0 || Get32(mh + 44) != Crc32c(0, mh, 44) ||
        Get64(mh + 16) != f.hdr.file_id || Get16(mh + 10) != f.decl.memo->size)
      return Status(kDamaged, Name(P.memo) + " is not the memo file of " + name);
  }
  if (f.crypt) {
    // The record checks. Without them nothing tells a damaged record from a
    // good one, so the file is refused unless the operator accepts its
    // records as they stand; the rebuild then makes the checks anew.
    if (!(s = OpenFd(P.tags, mode, &f.check_fd)).ok() && s.code() != kNoFile) return s;
    uint8_t th[kTagHeaderSize];
    got = 0;
    if (f.check_fd >= 0 && !(s = ReadAt(f.check_fd, th, sizeof th, 0, &got, P.tags)).ok()) return s;
    f.tags_lost = got != sizeof th || std::memcmp(th, kTagMagic, 8) != 0 || Get32(th + 28) != Crc32c(0, th, 28) ||
                  Get64(th + 16) != f.hdr.file_id;
    // Checks made anew would vouch for whatever the slots hold now.
    if (f.tags_lost && !opts.trust_unchecked)
      return Status(kDamaged, "the record checks of " + name + " (" + Name(P.tags) +
                                  ") are missing or damaged: its records cannot be verified");
  }
  f.state = FileState::kNeedRebuild;
  if (!(s = OpenFd(P.keys, mode, &f.key_fd)).ok())
    return s.code() == kNoFile ? Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: no key file") : s;
  f.MakePager(opts.batch);
  std::vector<uint8_t> page(kPageSize);
  Meta m;
  s = f.pager->ReadPage(0, page.data());
  if (s.ok()) s = f.DecodeMeta(page.data(), FileSize(f.key_fd), m);
  if (!s.ok()) return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: " + s.text());
  if (f.CanRepair(m)) {
    if (!(s = f.RepairCutShort(m)).ok()) return s;
    m.state = kKeysInUse;
  }
  if (!KeysUsable(m.state, m.boot))
    return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: " + KeysUnusableWhy(m.state));
  if (f.tags_lost) return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: its record checks are missing");
  uint64_t size = FileSize(f.data_fd);
  if ((size - f.hdr.SlotsStart()) % f.hdr.SlotSize() != 0 || f.DataSlots() != m.slots)
    return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: out of step with the records");
  f.generation = m.generation;
  f.slot_count = m.slots;
  f.live_count = m.live;
  f.roots = m.roots;
  f.pager->set_page_count(m.pages);
  for (uint32_t root : f.roots) {
    Page* p = nullptr;
    if (!(s = f.pager->Fetch(root, &p)).ok())
      return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: " + s.text());
    f.pager->Unpin(p);
  }
  if (opts.batch && !opts.read_only) {
    if (!(s = f.WriteMeta(kKeysUnclean)).ok()) return s;
    if (!(s = Sync(f.key_fd, P.keys)).ok()) return s;
  }
  if (opts.batch || opts.exclusive) {
    f.held = true;
    if (opts.read_only) LockFd(f.data_fd, LockMode::kShared);  // others may read beside us
  }
  f.state = FileState::kOpen;
  return Status::OK();
}

Status DataFile::Open(const OpenOptions& opts) {
  if (impl_) Close();
  auto f = std::make_unique<FileState>(decl_);
  f->final_paths = f->paths = FileNames(decl_, dir_);
  Status s = OpenState(*f, opts);
  if (s.ok() || s.code() == kRebuildKeys) impl_ = std::move(f);
  return Remember(s);
}

Status DataFile::Close() {
  if (!impl_) return Remember(Status::OK());
  FileState& f = *impl_;
  Status s;
  if (f.creating && f.state == FileState::kOpen && !f.broken) {
    s = f.pager->Flush();
    if (s.ok()) s = f.WriteMeta(kKeysClean);
    if (s.ok()) s = Sync(f.data_fd, f.paths.data);
    if (s.ok() && f.memo_fd >= 0) s = Sync(f.memo_fd, f.paths.memo);
    if (s.ok() && f.check_fd >= 0) s = Sync(f.check_fd, f.paths.tags);
    if (s.ok()) s = Sync(f.key_fd, f.paths.keys);
    if (s.ok()) {
      // The old file's journal must never be applied to the new one.
      Remove(f.final_paths.journal);
      s = Rename(f.paths.data, f.final_paths.data);
      if (s.ok()) {
        Remove(f.final_paths.keys);
        (void)Rename(f.paths.keys, f.final_paths.keys);
        if (decl_.memo) (void)Rename(f.paths.memo, f.final_paths.memo);
        if (f.crypt) (void)Rename(f.paths.tags, f.final_paths.tags);
        SyncDir(f.final_paths.data);
      }
    }
  } else if (f.creating) {
    Remove(f.paths.data);
    Remove(f.paths.keys);
    if (decl_.memo) Remove(f.paths.memo);
    if (f.crypt) Remove(f.paths.tags);
  } else if (f.opts.batch && !f.opts.read_only && f.state == FileState::kOpen && !f.broken) {
    ++f.generation;
    s = f.pager->Flush();
    if (s.ok()) s = Sync(f.key_fd, f.paths.keys);
    if (s.ok()) s = Sync(f.data_fd, f.paths.data);
    if (s.ok() && f.memo_fd >= 0) s = Sync(f.memo_fd, f.paths.memo);
    if (s.ok() && f.check_fd >= 0) s = Sync(f.check_fd, f.paths.tags);
    // The key file is marked clean only once everything it describes is on disk.
    if (s.ok()) s = f.WriteMeta(kKeysClean);
    if (s.ok()) s = Sync(f.key_fd, f.paths.keys);
  } else if (f.wrote_keys && !f.opts.read_only && f.state == FileState::kOpen && !f.broken) {
    FileState::Lock lock(&f, true);
    s = f.MarkKeysClean();
  }
  impl_.reset();
  return Remember(s);
}

void DataFile::Abandon() {
  if (impl_ && !impl_->creating) return;
  impl_.reset();  // closes the temporary files; nothing is put in place
  const Paths p = FileNames(decl_, dir_);
  Remove(WithSuffix(p.data, "~"));
  Remove(WithSuffix(p.keys, "~"));
  Remove(WithSuffix(p.memo, "~"));
  Remove(WithSuffix(p.tags, "~"));
}

}  // namespace kova
