// Creating, opening and closing a record file: the files are checked on
// open (header, definitions, password, memo and check files, the key
// file's state), and a new file is put in place of the old at close.
#include "runtime/files/recfile.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "runtime/files/file_state.h"
#include "runtime/files/replace.h"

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

namespace {

// The new file's header: its layout, a fresh file id, and for a file with
// an owner password the salt, the cost and the verifier. `defs` receives
// the stored definitions.
Status MakeHeader(FileState& f, const std::string& password, std::vector<uint8_t>& defs) {
  const FileDecl& d = f.decl;
  if (d.fields.empty() || d.fields.size() > kMaxFields)
    return Status(kBadArgument, "the declaration of " + std::string(d.file_name) + " has no fields");
  Header& h = f.hdr;
  h.record_size = d.record_size;
  h.field_count = uint16_t(d.fields.size());
  h.key_count = uint16_t(d.keys.size());
  h.attrs = d.attrs;
  if (d.memo) {
    h.memo_lines = d.memo->lines;
    h.memo_width = d.memo->width;
    h.memo_size = d.memo->size;
  }
  uint8_t idb[8];
  Status s = RandomBytes(idb, 8);
  if (!s.ok()) return s;
  h.file_id = Get64(idb);
  if (d.attrs & (kFileOwner | kFileEncrypted)) {
    h.kdf_log2n = kKdfLog2N;
    h.kdf_r = kKdfR;
    h.kdf_p = kKdfP;
    if (!(s = RandomBytes(h.salt.data(), h.salt.size())).ok()) return s;
    if (!(s = DeriveSecrets(password, h, f.secrets)).ok()) return s;
    h.verifier = f.secrets.verifier;
  }
  defs = EncodeDefs(d);
  h.defs_crc = Crc32c(0, defs.data(), defs.size());
  h.nonce_high = 1;
  return s;
}

// The data file (locked from now to the close), the memo and check files,
// each with its header.
Status WriteNewFiles(FileState& f, const std::vector<uint8_t>& defs) {
  Status s = f.io->Open(f.paths.data, OpenMode::kCreate, &f.data_fd);
  if (!s.ok()) return s;
  f.io->Lock(f.data_fd, LockMode::kExclusive);
  f.held = true;
  std::vector<uint8_t> head(kHeaderSize);
  EncodeHeader(f.hdr, head.data());
  head.insert(head.end(), defs.begin(), defs.end());
  if (!(s = f.io->WriteAt(f.data_fd, head.data(), head.size(), 0, f.paths.data)).ok()) return s;
  if (f.decl.memo) {
    if (!(s = f.io->Open(f.paths.memo, OpenMode::kCreate, &f.memo_fd)).ok()) return s;
    MemoHeader memo;
    memo.memo_size = f.decl.memo->size;
    memo.lines = f.decl.memo->lines;
    memo.width = f.decl.memo->width;
    memo.file_id = f.hdr.file_id;
    memo.name = std::string(f.decl.memo->name);
    uint8_t mh[MemoHeader::kEncodedLength];
    memo.EncodeTo(mh);
    if (!(s = f.io->WriteAt(f.memo_fd, mh, sizeof mh, 0, f.paths.memo)).ok()) return s;
  }
  if (f.crypt) {
    if (!(s = f.io->Open(f.paths.tags, OpenMode::kCreate, &f.check_fd)).ok()) return s;
    uint8_t th[CheckHeader::kEncodedLength];
    CheckHeader{f.hdr.file_id}.EncodeTo(th);
    if (!(s = f.io->WriteAt(f.check_fd, th, sizeof th, 0, f.paths.tags)).ok()) return s;
  }
  return s;
}

// The key file: the meta page and one empty leaf per tree.
Status MakeEmptyKeys(FileState& f) {
  Status s = f.io->Open(f.paths.keys, OpenMode::kCreate, &f.key_fd);
  if (!s.ok()) return s;
  f.MakePager(true);
  f.pager->set_page_count(1);
  f.roots.assign(f.tree_count, 0);
  for (int t = 0; t < f.tree_count; ++t) {
    Page* p;
    if (!(s = f.pager->Allocate(&p)).ok()) return s;
    p->data[8] = coded::kPageType;  // an empty leaf: its counts are zero
    p->data[9] = uint8_t(t);
    f.roots[t] = p->pno;
    f.pager->Unpin(p);
  }
  return f.WriteMeta(kKeysUnclean);
}

// The file id a temporary key, memo or check file holds at `off` (0 when
// there is no such file or it is too short to hold one). kIo, kNoAccess.
Status IdAt(Io& io, const std::filesystem::path& path, uint64_t off, uint64_t* id) {
  *id = 0;
  // Nothing to open (the usual case): no failure to open it can be taken
  // for a creation cut short.
  if (io.PathSize(path) < off + 8) return Status::OK();
  int fd = -1;
  Status s = io.Open(path, OpenMode::kRead, &fd);
  if (s.code() == kNoFile) return Status::OK();
  if (!s.ok()) return s;
  uint8_t b[8] = {};
  size_t got = 0;
  s = io.ReadAt(fd, b, 8, off, &got, path);
  io.Close(fd);
  if (s.ok() && got == 8) *id = Get64(b);
  return s;
}

// Completes a replacement cut short after the data file was renamed: a
// temporary key, memo or check file of the same file id is put in place.
// A rename or the folder's sync that fails is the open's failure (the next
// open tries again). Codes of Io::Rename and Io::SyncDir.
Status RollForward(Io& io, const DataFile::Paths& p, uint64_t file_id) {
  const struct {
    std::filesystem::path to;
    uint64_t id_at;
  } parts[] = {{p.keys, MetaPage::kFileIdAt}, {p.memo, MemoHeader::kFileIdAt}, {p.tags, CheckHeader::kFileIdAt}};
  bool moved = false;
  Status s;
  for (const auto& part : parts) {
    const auto from = WithSuffix(part.to, "~");
    uint64_t id = 0;
    if (s.ok()) s = IdAt(io, from, part.id_at, &id);
    if (s.ok() && id == file_id) s = io.Rename(from, part.to);
    if (s.ok() && id == file_id) moved = true;
  }
  if (s.ok() && moved) s = io.SyncDir(p.data);
  if (s.ok()) return s;
  return Status(s.code(), Name(p.data) + ": the new files of its creation are not all in place yet (" + s.text() +
                              "). Correct the cause and open the file again: the next open puts them in place.");
}

// The journal is read and written through its name from the first change
// on: a link, a FIFO or a folder there is refused now, not at that change,
// and so is a journal with another name too (cleared whatever it holds, it
// would cut the file that other name leads to).
Status CheckJournalName(const FileState& f) {
  if (f.io != &PosixIo()) return Status::OK();
  const NameKind kind = KindAt(f.paths.journal);
  if (Refused(kind)) return NotAPlainFile(f.paths.journal, kind);
  if (HasOtherNames(f.paths.journal)) return Status(kNoAccess, OtherNamesText(Name(f.paths.journal)));
  return Status::OK();
}

// Opens the data file. On the system's own files it is held shared while it
// is open (replace.h): a replacement cut short in its directory is finished
// first, one at work is waited for, and the file it put in place is opened
// instead of the old one.
Status OpenDataFile(FileState& f, OpenMode mode) {
  const std::string name = Name(f.paths.data);
  const bool on_disk = f.io == &PosixIo();
  Status s = FinishReplacement(f.paths.data.parent_path(), mode == OpenMode::kRead, *f.io);
  for (int tries = 0; s.ok(); ++tries) {
    if (tries == 3) return Status(kNoAccess, name + " is being replaced again and again");
    if (f.data_fd >= 0) f.io->Close(f.data_fd);
    if (!(s = f.io->Open(f.paths.data, mode, &f.data_fd)).ok())
      return s.code() == kNoFile ? Status(kNoFile, "File not found: " + name) : s;
    bool replaced = false;
    if (!on_disk) return s;
    if ((s = HoldOpen(f.data_fd, f.paths.data, &replaced)).ok() && !replaced) return s;
  }
  return s;
}

// A program holding the file for its whole open (batch, exclusive) is
// waited for, but not for ever.
Status LockForOpen(FileState& f) {
  for (int waited = 0;; ++waited) {
    int error = 0;
    if (f.io->TryLockExclusive(f.data_fd, &error)) return Status::OK();
    if (error) return SysError("cannot lock", f.paths.data, error);
    if (waited >= 10000) return InUse(Name(f.paths.data));
    f.io->Pause(1);
  }
}

// The data file's header and stored layout, checked against the
// declaration and the owner password; a replacement or an operation cut
// short is completed or rolled back first.
Status ReadHeaderAndLayout(FileState& f) {
  const std::string name = Name(f.paths.data);
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  Status s = f.io->ReadAt(f.data_fd, raw, kHeaderSize, 0, &got, f.paths.data);
  if (!s.ok()) return s;
  if (got != kHeaderSize) return Damaged(name, "it is cut short (no header)");
  s = DecodeHeader(raw, f.hdr);
  if (!s.ok()) return s.code() == kDamaged ? Damaged(name, s.text()) : Status(s.code(), name + ": " + s.text());
  // A read-only open writes nothing: a replacement cut short stays as it is.
  if (!f.opts.read_only && !(s = RollForward(*f.io, f.paths, f.hdr.file_id)).ok()) return s;
  if (!(s = CheckJournalName(f)).ok()) return s;
  if (!(s = f.Recover()).ok()) return s;
  std::vector<uint8_t> defs(f.hdr.DefsSize());
  if (!(s = f.io->ReadAt(f.data_fd, defs.data(), defs.size(), kHeaderSize, &got, f.paths.data)).ok()) return s;
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != f.hdr.defs_crc)
    return Damaged(name, "the stored definitions are damaged");
  if (!(s = CompareLayout(f.hdr, defs, f.decl)).ok()) return Status(s.code(), name + ": " + s.text());
  if (!(s = f.Plan()).ok()) return s;
  if (f.hdr.attrs & (kFileOwner | kFileEncrypted)) {
    if (!(s = DeriveSecrets(f.opts.owner_password, f.hdr, f.secrets)).ok()) return s;
    if (CRYPTO_memcmp(f.secrets.verifier.data(), f.hdr.verifier.data(), 16) != 0)
      return Status(kBadPassword, "Wrong owner password for " + name);
  }
  if (f.io->Size(f.data_fd) < f.hdr.SlotsStart()) return Damaged(name, "it is cut short (it ends before its records)");
  return s;
}

Status OpenMemoFile(FileState& f, OpenMode mode) {
  const auto& path = f.paths.memo;
  Status s = f.io->Open(path, mode, &f.memo_fd);
  if (!s.ok()) return s.code() == kNoFile ? Status(kNoFile, "Memo file not found: " + Name(path)) : s;
  uint8_t mh[MemoHeader::kEncodedLength];
  MemoHeader memo;
  size_t got = 0;
  if (!(s = f.io->ReadAt(f.memo_fd, mh, sizeof mh, 0, &got, path)).ok()) return s;
  if (got != sizeof mh || !memo.DecodeFrom(mh) || memo.file_id != f.hdr.file_id ||
      memo.memo_size != f.decl.memo->size)
    return Damaged(Name(path), "it is not the memo file of " + Name(f.paths.data));
  return s;
}

// The record checks. Without them nothing tells a damaged record from a
// good one, so the file is refused unless the operator accepts its records
// as they stand; the rebuild then makes the checks anew.
Status OpenCheckFile(FileState& f, OpenMode mode) {
  const auto& path = f.paths.tags;
  Status s = f.io->Open(path, mode, &f.check_fd);
  if (!s.ok() && s.code() != kNoFile) return s;
  uint8_t th[CheckHeader::kEncodedLength];
  CheckHeader checks;
  size_t got = 0;
  if (f.check_fd >= 0 && !(s = f.io->ReadAt(f.check_fd, th, sizeof th, 0, &got, path)).ok()) return s;
  f.tags_lost = got != sizeof th || !checks.DecodeFrom(th) || checks.file_id != f.hdr.file_id;
  // Checks made anew would vouch for whatever the slots hold now.
  if (f.tags_lost && !f.opts.trust_unchecked) return f.ChecksLost();
  return Status::OK();
}

// The key file: usable when its meta page is sound, its state says it is
// in step (an operation cut short while writing its records is undone
// here) and it counts the slots the data file has.
Status OpenKeyFile(FileState& f, OpenMode mode) {
  const std::string name = Name(f.paths.data);
  Status s = f.io->Open(f.paths.keys, mode, &f.key_fd);
  if (!s.ok()) return s.code() == kNoFile ? MustRebuild(name, "no key file") : s;
  f.MakePager(f.opts.batch);
  std::vector<uint8_t> page(kPageSize);
  MetaPage m;
  s = f.pager->ReadPage(0, page.data());
  if (s.ok()) s = f.DecodeMeta(page.data(), f.io->Size(f.key_fd), m);
  if (!s.ok()) return MustRebuild(name, s.text());
  f.meta_slots = m.slots;
  f.meta_state = m.state;
  if (f.CanRepair(m)) {
    if (!(s = f.RepairCutShort(m)).ok()) return s;
    m.state = kKeysInUse;
  }
  if (!f.KeysUsable(m)) return MustRebuild(name, KeysUnusableWhy(m.state));
  if (f.tags_lost) return MustRebuild(name, "its record checks are missing");
  uint64_t size = 0;
  if (!(s = f.DropZeroTail(m.slots, &size)).ok()) return s;
  if (size < f.hdr.SlotsStart() || (size - f.hdr.SlotsStart()) % f.hdr.SlotSize() != 0 ||
      (size - f.hdr.SlotsStart()) / f.hdr.SlotSize() != m.slots)
    return MustRebuild(name, "out of step with the records");
  f.TakeMeta(m);
  for (uint32_t root : f.roots) {
    Page* p = nullptr;
    if (!(s = f.pager->Fetch(root, &p)).ok()) return MustRebuild(name, s.text());
    f.pager->Unpin(p);
  }
  return s;
}

}  // namespace

Status FileState::ChecksLost() const {
  return Status(kDamaged, "the record checks of " + Name(paths.data) + " (" + Name(paths.tags) +
                              ") are missing or damaged: its records cannot be verified");
}

// Another program's rebuild put a new key file in place of the one this
// handle holds, and with an enciphered file whose checks were lost a new
// check file too: the ones at the names are opened, the keys with a cache
// and view of their own. Under the exclusive lock. Codes of OpenCheckFile
// and OpenKeyFile.
Status FileState::OpenKeysAgain() {
  trees.reset();
  pager.reset();
  io->Close(key_fd);
  key_fd = -1;
  ++tree_version;
  const OpenMode mode = opts.read_only ? OpenMode::kRead : OpenMode::kReadWrite;
  if (crypt) {
    io->Close(check_fd);
    check_fd = -1;
    if (Status s = OpenCheckFile(*this, mode); !s.ok()) return s;
  }
  return OpenKeyFile(*this, mode);
}

Status DataFile::Create(const OpenOptions& opts) {
  if (impl_) Close();
  if (!decl_.has(kFileCreate))
    return Remember(Status(kNotSupported, "this program may not create " + std::string(decl_.file_name)));
  auto f = std::make_unique<FileState>(decl_);
  f->opts = opts;
  f->io = opts.io ? opts.io : &DefaultIo();
  f->final_paths = FileNames(decl_, dir_);
  const auto& P = f->final_paths;
  const char* tmp = opts.temp_suffix.c_str();
  f->paths = {WithSuffix(P.data, tmp), WithSuffix(P.keys, tmp), WithSuffix(P.memo, tmp), P.journal,
              WithSuffix(P.tags, tmp)};
  f->creating = true;
  f->crypt = decl_.has(kFileEncrypted);
  std::vector<uint8_t> defs;
  Status s = f->Plan();
  if (s.ok()) s = MakeHeader(*f, opts.owner_password, defs);
  if (s.ok()) s = WriteNewFiles(*f, defs);
  if (s.ok()) s = MakeEmptyKeys(*f);
  if (!s.ok()) return Remember(s);
  f->state = FileState::kOpen;
  impl_ = std::move(f);
  return Remember(Status::OK());
}

Status files::OpenState(FileState& f, const OpenOptions& opts) {
  f.opts = opts;
  f.io = opts.io ? opts.io : &DefaultIo();
  f.crypt = f.decl.has(kFileEncrypted);
  const OpenMode mode = opts.read_only ? OpenMode::kRead : OpenMode::kReadWrite;
  Status s = OpenDataFile(f, mode);
  if (!s.ok()) return s;
  if (!(s = LockForOpen(f)).ok()) return s;
  struct Unlock {
    FileState& f;
    ~Unlock() {
      if (!f.held && f.data_fd >= 0) f.io->Unlock(f.data_fd);
    }
  } unlock{f};
  if (!(s = ReadHeaderAndLayout(f)).ok()) return s;
  if (f.decl.memo && !(s = OpenMemoFile(f, mode)).ok()) return s;
  if (f.crypt && !(s = OpenCheckFile(f, mode)).ok()) return s;
  f.state = FileState::kNeedRebuild;
  if (!(s = OpenKeyFile(f, mode)).ok()) return s;
  if (opts.batch && !opts.read_only) {
    if (!(s = f.WriteMeta(kKeysUnclean)).ok()) return s;
    if (!(s = f.io->Sync(f.key_fd, f.paths.keys)).ok()) return s;
  }
  if (opts.batch || opts.exclusive) {
    f.held = true;
    if (opts.read_only) f.io->Lock(f.data_fd, LockMode::kShared);  // others may read beside us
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

namespace {

// The data file's sync at a batch close, on the window's worker beside the
// keys' work where the Io may be called from two threads: Start, then
// Done (which waits for it) before anything that needs it on disk.
class DataSync {
 public:
  explicit DataSync(FileState& f) : f_(f), beside_(f.io->Concurrent()) {}
  ~DataSync() { f_.window_worker.Wait(); }
  void Start() {
    if (beside_) f_.window_worker.Start([this] { synced_ = f_.io->Sync(f_.data_fd, f_.paths.data); });
  }
  Status Done() {
    if (!beside_) return f_.io->Sync(f_.data_fd, f_.paths.data);
    f_.window_worker.Wait();
    return synced_;
  }

 private:
  FileState& f_;
  bool beside_;
  Status synced_;
};

// A created file's pages, key state and files on disk under their temporary
// names, the data file cut back to its last slot first (and synced while
// the keys go in).
Status SyncCreated(FileState& f) {
  DataSync data(f);
  Status s = f.CutToEnd();
  if (s.ok()) data.Start();
  if (s.ok()) s = f.EnterHeldBackAtClose();
  if (s.ok()) s = f.pager->Flush();
  if (s.ok()) s = f.WriteMeta(kKeysClean);
  if (s.ok()) s = data.Done();
  if (s.ok() && f.memo_fd >= 0) s = f.io->Sync(f.memo_fd, f.paths.memo);
  if (s.ok() && f.check_fd >= 0) s = f.io->Sync(f.check_fd, f.paths.tags);
  if (s.ok()) s = f.io->Sync(f.key_fd, f.paths.keys);
  return s;
}

// Puts a created file, synced, in place of the old: the data file first
// (until then the old files are as they were, and the new ones are
// removed), then the key, memo and check files, then the folder's sync.
// A failure after the data file's rename leaves the rest to the next open
// (RollForward), and is reported naming the file and the cause.
Status InstallCreated(FileState& f) {
  const DataFile::Paths& from = f.paths;
  const DataFile::Paths& to = f.final_paths;
  Status s = f.io->Rename(from.data, to.data);
  if (!s.ok()) {
    for (const auto* p : {&from.data, &from.keys, &from.memo, &from.tags}) f.io->Remove(*p);
    return Status(s.code(), Name(to.data) + " was not replaced (" + s.text() + "); the old file is as it was.");
  }
  // The old file's journal is another file's now (its id tells), never to
  // be applied to the new one.
  f.io->Remove(to.journal);
  f.io->Remove(to.keys);
  s = f.io->Rename(from.keys, to.keys);
  if (s.ok() && f.decl.memo) s = f.io->Rename(from.memo, to.memo);
  if (s.ok() && f.crypt) s = f.io->Rename(from.tags, to.tags);
  if (s.ok()) s = f.io->SyncDir(to.data);
  if (s.ok()) return s;
  return Status(s.code(), Name(to.data) + ": the new file is in place but not yet all of it (" + s.text() +
                              "). Correct the cause and open the file again: the next open finishes it.");
}

}  // namespace

Status DataFile::CloseStaged(Staged* out) {
  if (!impl_ || !impl_->creating || impl_->state != FileState::kOpen)
    return Remember(Status(kNotOpen, std::string(decl_.file_name) + " was not created"));
  FileState& f = *impl_;
  Status s = f.broken ? Status(kIo, std::string(decl_.file_name) + " was left unfinished by an error")
                      : SyncCreated(f);
  if (!s.ok()) {
    Abandon();
    return Remember(s);
  }
  out->renames = {{f.paths.data, f.final_paths.data}, {f.paths.keys, f.final_paths.keys}};
  if (decl_.memo) out->renames.push_back({f.paths.memo, f.final_paths.memo});
  if (f.crypt) out->renames.push_back({f.paths.tags, f.final_paths.tags});
  out->journal = f.final_paths.journal;
  impl_.reset();
  return Remember(Status::OK());
}

Status DataFile::Close() {
  if (!impl_) return Remember(Status::OK());
  FileState& f = *impl_;
  Status s;
  if (f.creating && f.state == FileState::kOpen && !f.broken) {
    s = SyncCreated(f);
    if (s.ok()) s = InstallCreated(f);
  } else if (f.creating) {
    f.io->Remove(f.paths.data);
    f.io->Remove(f.paths.keys);
    if (decl_.memo) f.io->Remove(f.paths.memo);
    if (f.crypt) f.io->Remove(f.paths.tags);
  } else if (f.opts.batch && !f.opts.read_only && f.state == FileState::kOpen && !f.broken) {
    ++f.generation;
    // The space reserved ahead of the records is cut off before the sync,
    // which runs while the keys go in.
    DataSync data(f);
    s = f.CutToEnd();
    if (s.ok()) data.Start();
    if (s.ok()) s = f.EnterHeldBackAtClose();
    if (s.ok()) s = f.pager->Flush();
    if (s.ok()) s = f.io->Sync(f.key_fd, f.paths.keys);
    if (s.ok()) s = data.Done();
    if (s.ok() && f.memo_fd >= 0) s = f.io->Sync(f.memo_fd, f.paths.memo);
    if (s.ok() && f.check_fd >= 0) s = f.io->Sync(f.check_fd, f.paths.tags);
    // The journal was cleared after each overwrite but not synced: a power
    // loss could bring back a journal of an overwrite long done, and the
    // next open would roll the records back under clean keys.
    if (s.ok() && f.journal_fd >= 0) s = f.io->Sync(f.journal_fd, f.paths.journal);
    // The key file is marked clean only once everything it describes is on disk.
    if (s.ok()) s = f.WriteMeta(kKeysClean);
    if (s.ok()) s = f.io->Sync(f.key_fd, f.paths.keys);
    // A key file written anew is at its name for good only once the folder is synced.
    if (s.ok() && f.keys_renamed) s = f.io->SyncDir(f.paths.keys);
  } else if (f.opts.batch && !f.opts.read_only && f.state == FileState::kOpen) {
    // Broken: the keys stay unclean for a rebuild, but nothing past the
    // last slot (an addition that failed half way, the space reserved) is
    // left for it to find.
    s = f.CutToEnd();
  } else if (f.wrote_keys && !f.opts.read_only && f.state == FileState::kOpen && !f.broken) {
    FileState::Lock lock(&f, true);
    // The zeros written ahead of the records are cut off, for good, first.
    if (f.zeroed_to > 0 && (s = f.CutToEnd()).ok()) s = f.io->Sync(f.data_fd, f.paths.data);
    if (s.ok()) s = f.MarkKeysClean();
  }
  impl_.reset();
  return Remember(s);
}

void DataFile::Abandon() {
  if (impl_ && !impl_->creating) return;
  Io& io = impl_ ? *impl_->io : DefaultIo();
  const std::string tmp = impl_ ? impl_->opts.temp_suffix : "~";
  impl_.reset();  // closes the temporary files; nothing is put in place
  const Paths p = FileNames(decl_, dir_);
  io.Remove(WithSuffix(p.data, tmp.c_str()));
  io.Remove(WithSuffix(p.keys, tmp.c_str()));
  io.Remove(WithSuffix(p.memo, tmp.c_str()));
  io.Remove(WithSuffix(p.tags, tmp.c_str()));
}

}  // namespace kova
