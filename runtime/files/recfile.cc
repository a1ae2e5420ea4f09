// The record-file engine: data file slots, the undo journal, keys in the key
// file's B+trees, memos, the owner password and the cipher.
#include "runtime/files/recfile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"

namespace kova {

using namespace files;

namespace {

constexpr size_t kMetaTreesAt = 80;
constexpr uint64_t kNonceBlock = 1024;
constexpr uint64_t kMaxJournal = uint64_t{256} << 20;
constexpr size_t kJournalHeader = 64;
constexpr size_t kTagHeaderSize = 32, kTagSize = 12;
enum FileId : uint8_t { kData = 0, kKeys = 1, kMemo = 2, kTags = 3 };

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }

Status SysError(const std::string& what, const std::filesystem::path& p, int e) {
  int code = e == ENOSPC ? kNoSpace : (e == EACCES || e == EPERM || e == EROFS) ? kNoAccess : kIo;
  return Status(code, what + " " + Name(p) + ": " + std::strerror(e));
}

Status WriteAll(int fd, const uint8_t* p, size_t n, uint64_t off, const std::filesystem::path& path) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return SysError("cannot write", path, errno);
    }
    if (w == 0) return Status(kNoSpace, "cannot write " + Name(path) + ": disk full");
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return Status::OK();
}

// Reads up to n bytes; *got tells how many (short at end of file).
Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t off, size_t* got, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError("cannot read", path, errno);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return Status::OK();
}

Status Sync(int fd, const std::filesystem::path& path) {
  if (fd >= 0 && ::fdatasync(fd) != 0) return SysError("cannot sync", path, errno);
  return Status::OK();
}

void SyncDir(const std::filesystem::path& file) {
  auto dir = file.parent_path();
  int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

uint64_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::filesystem::path Temp(const std::filesystem::path& p, const char* suffix) {
  return std::filesystem::path(p.string() + suffix);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The key file's state (meta page byte 52).
enum KeyState : uint8_t {
  kKeysUnclean = 0,  // batch work or a create under way, or cut short: rebuild
  kKeysClean = 1,    // on disk and in step with the records
  kKeysInUse = 2,    // changed in sync mode since the last clean close: in step
                     // in the operating system, on disk only if it kept running
  kKeysBusy = 3,     // an operation is writing its records; the keys are as before it
  kKeysWriting = 4,  // an operation is writing its key pages
};
// Found under the lock, states 3 and 4 mean the operation was cut short.
constexpr size_t kMetaBootAt = 12;  // the running system's boot (states 2, 3 and 4)

// A number for the running system's boot, 0 when it cannot be told. Key
// pages written since a boot are in the operating system's cache; after
// another boot they may never have reached the disk.
uint64_t BootId() {
  static const uint64_t id = [] {
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return uint64_t{0};
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 16) return uint64_t{0};
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (ssize_t i = 0; i < n; ++i) h = (h ^ uint8_t(buf[i])) * 1099511628211ull;
    return h ? h : 1;
  }();
  return id;
}

// Whether a key file in `state`, marked with `boot`, describes the records.
bool KeysUsable(uint8_t state, uint64_t boot) {
  return state == kKeysClean || (state == kKeysInUse && boot != 0 && boot == BootId());
}

std::string KeysUnusableWhy(uint8_t state) {
  if (state == kKeysBusy || state == kKeysWriting) return "an operation was cut short";
  if (state == kKeysInUse) return "the system stopped while it was in use";
  return "not closed after batch work";
}

}  // namespace

// ---- the open file -------------------------------------------------------------

struct DataFile::Impl {
  enum State { kClosed, kNeedRebuild, kOpen };
  enum CursorMode { kNone, kEnds, kAtProbe, kAfter };

  const FileDecl& decl;
  Paths paths;  // the names the files have now (temporary ones while creating)
  Paths final_paths;
  OpenOptions opts;
  State state = kClosed;
  bool creating = false;
  bool broken = false;  // an error left the key file unknown: only Close and RebuildKeys work
  bool tags_lost = false;  // the record check file is missing or not this file's: rebuilt with the keys
  int dfd = -1, kfd = -1, mfd = -1, jfd = -1, tfd = -1;  // tfd: record checks of enciphered files
  bool held = false;  // the lock is held from open to close (batch, create)
  bool wrote_keys = false;  // sync mode: this open marked the key file in use
  Header hdr;
  bool crypt = false;
  Secrets sec;
  std::vector<KeyPlan> plans;
  int ntrees = 0, free_tree = 0;
  std::vector<uint16_t> esizes;
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Trees> trees;
  std::vector<uint32_t> roots;
  uint64_t generation = 0, slot_count = 0, live_count = 0;
  uint64_t nonce_next = 0, nonce_limit = 0;
  uint64_t mod = 0;  // changes whenever positions in the trees may have moved
  int64_t current = -1;
  // Reading in a key's order.
  int ckey = -1;
  std::vector<std::vector<uint8_t>> scratch_e;
  std::vector<char> scratch_in;
  CursorMode cmode = kNone;
  std::vector<uint8_t> centry;
  TreePos cpos;
  uint64_t cmod = 0;

  explicit Impl(const FileDecl& d) : decl(d) {}
  ~Impl() { CloseAll(); }

  bool sync_mode() const { return !opts.batch && !creating; }
  size_t slot_size() const { return hdr.SlotSize(); }
  uint64_t slot_off(uint64_t slot) const { return hdr.SlotsStart() + slot * slot_size(); }
  size_t memo_size() const { return decl.memo ? decl.memo->size : 0; }
  uint64_t memo_off(uint64_t slot) const { return kMemoHeaderSize + slot * (kFrameSize + memo_size()); }
  uint64_t tag_off(uint64_t slot) const { return kTagHeaderSize + slot * kTagSize; }
  uint64_t end_of(int file) const {
    return file == kMemo ? memo_off(slot_count) : file == kTags ? tag_off(slot_count) : slot_off(slot_count);
  }

  void CloseAll() {
    pager.reset();
    trees.reset();
    CloseFd(dfd);
    CloseFd(kfd);
    CloseFd(mfd);
    CloseFd(jfd);
    CloseFd(tfd);
    state = kClosed;
    held = false;
    broken = false;
    current = -1;
    cmode = kNone;
  }

  // ---- locking: whole-file advisory locks, per operation unless held ----
  struct Lock {
    Impl* f;
    bool taken = false;
    Lock(Impl* file, bool exclusive) : f(file) {
      if (f->held || f->dfd < 0) return;
      while (::flock(f->dfd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
      taken = true;
    }
    void Upgrade() {
      if (taken) while (::flock(f->dfd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~Lock() {
      if (taken) ::flock(f->dfd, LOCK_UN);
    }
  };

  // ---- key plans and trees ----
  Status Plan() {
    plans.clear();
    esizes.clear();
    if (decl.keys.size() > kMaxKeys) return Status(kBadArgument, "too many keys declared");
    if (decl.record_size == 0) return Status(kBadArgument, "the declaration has an empty record");
    for (const auto& k : decl.keys) {
      KeyPlan p;
      Status s = PlanKey(decl, k, p);
      if (!s.ok()) return s;
      plans.push_back(p);
      esizes.push_back(uint16_t(p.EntrySize()));
    }
    free_tree = int(plans.size());
    esizes.push_back(4);
    ntrees = int(esizes.size());
    return Status::OK();
  }

  // ---- the meta page ----
  void EncodeMeta(uint8_t* page, uint8_t key_state) const {
    std::memset(page, 0, kPageSize);
    page[8] = kPageMeta;
    uint8_t* m = page;
    std::memcpy(m + 24, kKeyMagic, 8);
    Put16(m + 32, kFormatVersion);
    Put16(m + 34, uint16_t(kPageSize));
    Put64(m + 36, hdr.file_id);
    Put64(m + 44, generation);
    m[52] = key_state;
    if (key_state >= kKeysInUse) Put64(m + kMetaBootAt, BootId());
    m[53] = uint8_t(ntrees);
    Put64(m + 56, slot_count);
    Put64(m + 64, live_count);
    Put32(m + 72, pager ? pager->page_count() : 0);
    for (int t = 0; t < ntrees; ++t) {
      Put32(m + kMetaTreesAt + 8 * t, roots[t]);
      Put16(m + kMetaTreesAt + 8 * t + 4, esizes[t]);
    }
  }

  struct Meta {
    uint64_t file_id, generation, slots, live, boot;
    uint8_t state;
    uint32_t pages;
    std::vector<uint32_t> roots;
  };
  // Checks a meta page image against this file; the text says what is wrong.
  Status DecodeMeta(const uint8_t* m, uint64_t key_file_size, Meta& out) const {
    auto bad = [](const std::string& why) { return Status(kRebuildKeys, why); };
    if (m[8] != kPageMeta || std::memcmp(m + 24, kKeyMagic, 8) != 0) return bad("the key file is not one");
    if (Get16(m + 32) != kFormatVersion || Get16(m + 34) != kPageSize) return bad("the key file format differs");
    out.file_id = Get64(m + 36);
    out.generation = Get64(m + 44);
    out.state = m[52];
    out.boot = Get64(m + kMetaBootAt);
    out.slots = Get64(m + 56);
    out.live = Get64(m + 64);
    out.pages = Get32(m + 72);
    if (out.file_id != hdr.file_id) return bad("the key file belongs to another data file");
    if (m[53] != ntrees) return bad("the key file holds other keys");
    if (out.pages < uint32_t(ntrees) + 1 || uint64_t(out.pages) * kPageSize > key_file_size)
      return bad("the key file is cut short");
    out.roots.resize(ntrees);
    for (int t = 0; t < ntrees; ++t) {
      out.roots[t] = Get32(m + kMetaTreesAt + 8 * t);
      if (Get16(m + kMetaTreesAt + 8 * t + 4) != esizes[t]) return bad("the key file holds other keys");
      if (out.roots[t] == 0 || out.roots[t] >= out.pages) return bad("the key file is damaged");
    }
    if (out.live > out.slots) return bad("the key file is damaged");
    return Status::OK();
  }

  Status WriteMeta(uint8_t key_state) {
    std::vector<uint8_t> page(kPageSize);
    EncodeMeta(page.data(), key_state);
    return pager->WritePage(0, page.data());
  }

  // ---- counters for the cipher: recorded in the header before use ----
  Status NextNonce(uint32_t* out) {
    if (nonce_next >= nonce_limit) {
      uint8_t raw[kHeaderSize];
      size_t got = 0;
      Status s = ReadAt(dfd, raw, kHeaderSize, 0, &got, paths.data);
      if (!s.ok()) return s;
      Header disk;
      if (got != kHeaderSize || !(s = DecodeHeader(raw, disk)).ok())
        return Status(kDamaged, "the header of " + Name(paths.data) + " is damaged");
      uint64_t base = std::max({disk.nonce_high, nonce_limit, uint64_t{1}});
      if (base + kNonceBlock > std::numeric_limits<uint32_t>::max())
        return Status(kNotSupported, Name(paths.data) + " has used all its cipher counters; create it anew");
      disk.nonce_high = base + kNonceBlock;
      EncodeHeader(disk, raw);
      if (!(s = WriteAll(dfd, raw, kHeaderSize, 0, paths.data)).ok()) return s;
      if (sync_mode() && !(s = Sync(dfd, paths.data)).ok()) return s;
      hdr.nonce_high = disk.nonce_high;
      nonce_next = base;
      nonce_limit = disk.nonce_high;
    }
    *out = uint32_t(nonce_next++);
    return Status::OK();
  }

  void MakePager(bool write_back) {
    NonceSource ns = [this](uint32_t* c) { return NextNonce(c); };
    pager = std::make_unique<Pager>(kfd, opts.cache_bytes, crypt ? &sec : nullptr, ns, write_back);
    trees = std::make_unique<Trees>(*pager, roots, esizes);
  }

  // ---- the undo journal ----
  // Rolls back a journal left by an operation that did not finish. Returns
  // ok when there was none or it was applied.
  Status Recover() {
    int j = ::open(paths.journal.c_str(), O_RDWR | O_CLOEXEC);
    if (j < 0) return Status::OK();
    uint64_t size = FileSize(j);
    Status s;
    if (size >= kJournalHeader && size <= kMaxJournal) {
      std::vector<uint8_t> buf(size);
      size_t got = 0;
      s = ReadAt(j, buf.data(), size, 0, &got, paths.journal);
      if (!s.ok()) { ::close(j); return s; }
      const uint8_t* b = buf.data();
      bool valid = got == size && std::memcmp(b, kJournalMagic, 8) == 0 && Get64(b + 12) == size &&
                   Get32(b + 8) == Crc32c(0, b + 12, size - 12) && Get64(b + 20) == hdr.file_id;
      if (valid) {
        s = ApplyJournal(buf);
        if (!s.ok()) { ::close(j); return s; }
      }
    }
    // Applied, torn before anything was written in place, or foreign: done with it.
    if (::ftruncate(j, 0) != 0) s = SysError("cannot clear", paths.journal, errno);
    ::fdatasync(j);
    ::close(j);
    return s;
  }

  Status ApplyJournal(const std::vector<uint8_t>& buf) {
    const uint8_t* b = buf.data();
    uint32_t n = Get32(b + 28);
    uint64_t sizes[4] = {Get64(b + 32), Get64(b + 40), Get64(b + 48), Get64(b + 56)};
    int fds[4] = {-1, -1, -1, -1};
    const std::filesystem::path* names[4] = {&paths.data, &paths.keys, &paths.memo, &paths.tags};
    Status s;
    for (int i = 0; i < 4; ++i) {
      if (i == kMemo && !decl.memo) continue;
      if (i == kTags && !crypt) continue;
      fds[i] = ::open(names[i]->c_str(), O_RDWR | O_CLOEXEC);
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
      if (FileSize(fds[i]) > sizes[i] && ::ftruncate(fds[i], off_t(sizes[i])) != 0)
        s = SysError("cannot restore", *names[i], errno);
      if (s.ok()) s = Sync(fds[i], *names[i]);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    return s;
  }

  struct Write {
    FileId file;
    uint64_t off;
    std::vector<uint8_t> bytes;
  };

  int FdOf(FileId f) const { return f == kData ? dfd : f == kKeys ? kfd : f == kMemo ? mfd : tfd; }
  const std::filesystem::path& PathOf(FileId f) const {
    return f == kData ? paths.data : f == kKeys ? paths.keys : f == kMemo ? paths.memo : paths.tags;
  }

  Status OpenJournal() {
    if (jfd >= 0) return Status::OK();
    jfd = ::open(paths.journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (jfd < 0) return SysError("cannot open", paths.journal, errno);
    return Status::OK();
  }

  // Builds the journal of the originals of everything about to be
  // overwritten; `pages` are key pages (already holding new images in the cache).
  Status BuildJournal(const std::vector<Write>& writes, const std::vector<uint32_t>& pages,
                      std::vector<uint8_t>& j) {
    uint64_t sizes[4] = {FileSize(dfd), kfd >= 0 ? FileSize(kfd) : 0, mfd >= 0 ? FileSize(mfd) : 0,
                         tfd >= 0 ? FileSize(tfd) : 0};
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

  Status ApplyWrites(const std::vector<Write>& writes) {
    for (const auto& w : writes) {
      Status s = WriteAll(FdOf(w.file), w.bytes.data(), w.bytes.size(), w.off, PathOf(w.file));
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

  Status ClearJournal(bool sync) {
    if (::ftruncate(jfd, 0) != 0) return SysError("cannot clear", paths.journal, errno);
    return sync ? Sync(jfd, paths.journal) : Status::OK();
  }

  // The changes of one operation in sync mode; the trees were changed in the
  // cache only. The key file can always be rebuilt from the records, so it
  // is never journaled or synced per operation: it is marked in use (synced
  // once, when it was clean) and busy while an operation writes it, and
  // marked clean again at Close. The records are the commit: an addition at
  // the end costs one sync of each file it writes; an overwrite keeps the
  // originals in the journal (synced) until the new bytes are on disk.
  // A change or delete of an existing record: its data-side writes and its
  // key work (`tree_work`), committed as the mode asks. In sync mode the keys
  // change in the cache first and a failure forgets the cache; otherwise the
  // records are written first and a failing key change marks the file broken.
  Status CommitChange(const std::vector<Write>& writes, uint64_t new_live,
                      const std::function<Status()>& tree_work) {
    ++mod;
    Status s;
    if (sync_mode()) {
      if (!(s = tree_work()).ok()) {
        pager->DropAll();
        (void)ReloadMeta();
        return s;
      }
      return CommitSync(writes, slot_count, new_live);
    }
    if (!(s = CommitWrites(writes)).ok()) return s;
    live_count = new_live;
    if (!(s = tree_work()).ok()) return Break(s);
    return s;
  }

  Status CommitSync(const std::vector<Write>& writes, uint64_t new_slots, uint64_t new_live) {
    bool overwrite = false;
    for (const auto& w : writes)
      if (w.off < end_of(w.file)) overwrite = true;
    // Held in memory in any case: it cuts an addition's files back on failure.
    std::vector<uint8_t> j;
    Status s = BuildJournal(writes, {}, j);
    if (s.ok() && overwrite) {
      s = OpenJournal();
      if (s.ok()) s = WriteAll(jfd, j.data(), j.size(), 0, paths.journal);
      if (s.ok()) s = Sync(jfd, paths.journal);
    }
    std::vector<uint8_t> meta(kPageSize);
    if (s.ok()) s = pager->ReadPage(0, meta.data());
    bool busy = false, keys_touched = false;
    if (s.ok()) {
      const bool was_clean = meta[52] == kKeysClean;
      meta[52] = kKeysBusy;
      Put64(&meta[kMetaBootAt], BootId());
      busy = true;  // a failed write may have left any of it
      s = pager->WritePage(0, meta.data());
      if (s.ok() && was_clean) s = Sync(kfd, paths.keys);
      if (s.ok()) wrote_keys = true;
    }
    if (s.ok()) {
      s = ApplyWrites(writes);
      // The record last: its slot makes the addition.
      if (s.ok() && mfd >= 0) s = Sync(mfd, paths.memo);
      if (s.ok() && tfd >= 0) s = Sync(tfd, paths.tags);
      if (s.ok()) s = Sync(dfd, paths.data);
      if (s.ok()) {
        meta[52] = kKeysWriting;
        s = pager->WritePage(0, meta.data());
      }
      if (s.ok() && overwrite) s = ClearJournal(true);
    }
    const uint64_t old_slots = slot_count, old_live = live_count;
    if (s.ok()) {
      slot_count = new_slots;
      live_count = new_live;
      ++generation;
      keys_touched = true;
      s = pager->Flush();
      if (s.ok()) s = WriteMeta(kKeysInUse);
      if (s.ok()) return s;
    }
    // Undo: the originals back (from memory), the cache forgotten. Once key
    // pages may have been written the key file stays marked as being written:
    // the next open rebuilds it (from the records as they were).
    if (keys_touched) {
      slot_count = old_slots;
      live_count = old_live;
      --generation;
    }
    pager->DropAll();
    ++mod;
    if (busy) {
      Status r = ApplyJournal(j);
      if (r.ok() && overwrite) r = ClearJournal(true);
      if (r.ok() && !keys_touched) {
        meta[52] = kKeysInUse;
        r = pager->WritePage(0, meta.data());
      }
      if (!r.ok() || keys_touched) broken = true;  // a journal left is rolled back by the next open
    } else if (overwrite && jfd >= 0) {
      (void)ClearJournal(false);
    }
    if (!broken) {
      Status r = ReloadMeta();
      if (!r.ok()) broken = true;
    }
    return s;
  }

  bool CanRepair(const Meta& m) const {
    return m.state == kKeysBusy && !opts.read_only && m.boot != 0 && m.boot == BootId();
  }

  // An operation killed while writing its records (state 3 under the lock,
  // in this run of the system) left the keys as they were before it: its
  // journal was rolled back already; an addition at the end is cut off. The
  // keys are in use again. Under the exclusive lock.
  Status RepairCutShort(const Meta& m) {
    const uint64_t ends[4] = {hdr.SlotsStart() + m.slots * slot_size(), 0,
                              kMemoHeaderSize + m.slots * (kFrameSize + memo_size()), tag_off(m.slots)};
    for (FileId f : {kData, kMemo, kTags}) {
      int fd = FdOf(f);
      if (fd >= 0 && FileSize(fd) > ends[f] && ::ftruncate(fd, off_t(ends[f])) != 0)
        return SysError("cannot restore", PathOf(f), errno);
    }
    std::vector<uint8_t> meta(kPageSize);
    Status s = pager->ReadPage(0, meta.data());
    if (!s.ok()) return s;
    meta[52] = kKeysInUse;
    return pager->WritePage(0, meta.data());
  }

  // Sync mode, at Close: the key file in use is marked clean once its pages
  // are on disk. Other programs may still have the file open: their pages
  // are in the same file, synced with it; their next change marks it in use
  // again. Under the exclusive lock.
  Status MarkKeysClean() {
    std::vector<uint8_t> meta(kPageSize);
    Status s = pager->ReadPage(0, meta.data());
    Meta m;
    if (!s.ok() || !DecodeMeta(meta.data(), FileSize(kfd), m).ok() || m.state != kKeysInUse) return Status::OK();
    s = Sync(kfd, paths.keys);
    if (!s.ok()) return s;
    meta[52] = kKeysClean;
    Put64(&meta[kMetaBootAt], 0);
    s = pager->WritePage(0, meta.data());
    if (s.ok()) s = Sync(kfd, paths.keys);
    return s;
  }

  // Batch and create: overwrites are journaled (without syncing) so a kill
  // never destroys the previous version; appends need no journal.
  Status CommitWrites(const std::vector<Write>& writes) {
    // Slots below the count exist on disk: writing there overwrites.
    bool overwrite = false;
    for (const auto& w : writes)
      if (w.off < end_of(w.file)) overwrite = true;
    if (!overwrite || creating) return ApplyWrites(writes);
    std::vector<uint8_t> j;
    Status s = OpenJournal();
    if (s.ok()) s = BuildJournal(writes, {}, j);
    if (s.ok()) s = WriteAll(jfd, j.data(), j.size(), 0, paths.journal);
    if (!s.ok()) return s;
    s = ApplyWrites(writes);
    if (!s.ok()) {
      Status r = ApplyJournal(j);
      if (r.ok()) (void)ClearJournal(false);
      return s;
    }
    return ClearJournal(false);
  }

  Status ReloadMeta() {
    std::vector<uint8_t> page(kPageSize);
    Status s = pager->ReadPage(0, page.data());
    if (!s.ok()) return s;
    Meta m;
    s = DecodeMeta(page.data(), FileSize(kfd), m);
    if (!s.ok()) return s;
    generation = m.generation;
    slot_count = m.slots;
    live_count = m.live;
    roots = m.roots;
    pager->set_page_count(m.pages);
    return Status::OK();
  }

  // Before an operation (unless the lock is held for the whole open): roll
  // back what a dead writer left, and forget the cache if another process
  // has changed the file.
  Status Refresh(Lock& lock, bool exclusive) {
    if (held) return Status::OK();
    struct stat st;
    if (::stat(paths.journal.c_str(), &st) == 0 && st.st_size > 0) {
      if (!exclusive) lock.Upgrade();
      Status s = Recover();
      if (!s.ok()) return s;
    }
    // The generation and the key file's state first: unchanged means nothing
    // to do. (Under our lock no writer is half way; a dead one left its mark.)
    uint8_t head[64];
    size_t got = 0;
    if (ReadAt(kfd, head, sizeof head, 0, &got, paths.keys).ok() && got == sizeof head &&
        Get64(head + 44) == generation && KeysUsable(head[52], Get64(head + kMetaBootAt)) &&
        Get64(head + 36) == hdr.file_id)
      return Status::OK();
    std::vector<uint8_t> page(kPageSize);
    Status s = pager->ReadPage(0, page.data());
    Meta m;
    if (s.ok()) s = DecodeMeta(page.data(), FileSize(kfd), m);
    if (s.ok() && CanRepair(m)) {
      // Under the exclusive lock, and as things are then (the lock may have
      // been let go while it was taken).
      if (!exclusive) lock.Upgrade();
      s = Recover();
      if (s.ok()) s = pager->ReadPage(0, page.data());
      if (s.ok()) s = DecodeMeta(page.data(), FileSize(kfd), m);
      if (s.ok() && CanRepair(m) && (s = RepairCutShort(m)).ok()) m.state = kKeysInUse;
    }
    if (!s.ok() || !KeysUsable(m.state, m.boot)) {
      state = kNeedRebuild;
      return Status(kRebuildKeys, "the keys of " + Name(paths.data) + " must be rebuilt: " +
                                      (!s.ok()                    ? s.text()
                                       : m.state == kKeysUnclean ? std::string("changed in batch mode by another program")
                                                                 : KeysUnusableWhy(m.state)));
    }
    if (m.generation != generation) {
      pager->DropAll();
      ++mod;
      generation = m.generation;
      slot_count = m.slots;
      live_count = m.live;
      roots = m.roots;
      pager->set_page_count(m.pages);
    }
    return Status::OK();
  }

  // ---- record slots ----
  uint64_t DataSlots() const {
    uint64_t size = FileSize(dfd);
    return size <= hdr.SlotsStart() ? 0 : (size - hdr.SlotsStart()) / slot_size();
  }

  static uint32_t FrameCrc(uint32_t slot, uint8_t state, const uint8_t* payload, size_t n) {
    uint8_t pre[5];
    Put32(pre, slot);
    pre[4] = state;
    return Crc32c(Crc32c(0, pre, 5), payload, n);
  }

  // A live slot's frame and record; for enciphered files `memo_ct` is the
  // enciphered memo (same counter) and `tag` the check kept in the tag tree.
  Status SealRecord(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                    std::vector<uint8_t>& frame, std::vector<uint8_t>& memo_frame, uint8_t tag[8]) {
    frame.assign(kFrameSize + rec.size(), 0);
    frame[0] = kSlotLive;
    std::memcpy(frame.data() + kFrameSize, rec.data(), rec.size());
    if (decl.memo) {
      memo_frame.assign(kFrameSize + memo.size(), 0);
      memo_frame[0] = kSlotLive;
      std::memcpy(memo_frame.data() + kFrameSize, memo.data(), memo.size());
    }
    if (!crypt) {
      Put32(frame.data() + 1, FrameCrc(slot, kSlotLive, rec.data(), rec.size()));
      if (decl.memo) Put32(memo_frame.data() + 1, FrameCrc(slot, kSlotLive, memo.data(), memo.size()));
      return Status::OK();
    }
    uint32_t counter;
    Status s = NextNonce(&counter);
    if (!s.ok()) return s;
    Put32(frame.data() + 1, counter);
    s = Cipher(sec, Domain::kRecord, slot, counter, frame.data() + kFrameSize, rec.size());
    if (s.ok() && decl.memo) {
      Put32(memo_frame.data() + 1, counter);
      s = Cipher(sec, Domain::kMemo, slot, counter, memo_frame.data() + kFrameSize, memo.size());
    }
    if (!s.ok()) return s;
    RecordTag(slot, frame, memo_frame, tag);
    return Status::OK();
  }

  void RecordTag(uint32_t slot, const std::vector<uint8_t>& frame, const std::vector<uint8_t>& memo_frame,
                 uint8_t tag[8]) const {
    uint8_t pre[8];
    Put32(pre, slot);
    std::memcpy(pre + 4, frame.data() + 1, 4);
    std::span<const uint8_t> mct;
    if (decl.memo) mct = std::span<const uint8_t>(memo_frame).subspan(kFrameSize);
    Tag8(sec, {std::span<const uint8_t>(pre, 8), std::span<const uint8_t>(frame).subspan(kFrameSize), mct}, tag);
  }

  // A record's entry in the check file: its counter and its tag.
  static std::vector<uint8_t> TagEntry(const std::vector<uint8_t>& frame, const uint8_t tag[8]) {
    std::vector<uint8_t> t(kTagSize);
    std::memcpy(t.data(), frame.data() + 1, 4);
    std::memcpy(t.data() + 4, tag, 8);
    return t;
  }

  std::vector<uint8_t> FreeFrame(uint32_t slot, size_t payload) const {
    std::vector<uint8_t> f(kFrameSize + payload, 0);
    f[0] = kSlotFree;
    if (!crypt) Put32(f.data() + 1, FrameCrc(slot, kSlotFree, f.data() + kFrameSize, payload));
    return f;
  }

  enum SlotState { kLive, kFree, kBad };
  // Checks a slot image (frame + record) read from disk, without the tag.
  SlotState Classify(uint32_t slot, const uint8_t* img, size_t payload) const {
    const uint8_t* p = img + kFrameSize;
    if (img[0] == kSlotLive) {
      if (crypt) return kLive;
      return Get32(img + 1) == FrameCrc(slot, kSlotLive, p, payload) ? kLive : kBad;
    }
    if (img[0] == kSlotFree) {
      if (crypt) {
        for (size_t i = 1; i < kFrameSize + payload; ++i)
          if (img[i]) return kBad;
        return kFree;
      }
      return Get32(img + 1) == FrameCrc(slot, kSlotFree, p, payload) ? kFree : kBad;
    }
    return kBad;
  }

  Status Damaged(uint64_t slot) const {
    return Status(kDamaged, "record " + std::to_string(slot) + " of " + Name(paths.data) + " is damaged");
  }

  // Reads a live record (and its memo) into rec / memo after checking them.
  // kNoRecord when the slot is free.
  Status ReadSlot(uint64_t slot, std::vector<uint8_t>& rec, std::vector<uint8_t>* memo) {
    if (slot >= slot_count) return Status(kNoRecord, "no record " + std::to_string(slot));
    const size_t rs = decl.record_size;
    std::vector<uint8_t> img(kFrameSize + rs);
    size_t got = 0;
    Status s = ReadAt(dfd, img.data(), img.size(), slot_off(slot), &got, paths.data);
    if (!s.ok()) return s;
    if (got != img.size()) return Damaged(slot);
    SlotState st = Classify(uint32_t(slot), img.data(), rs);
    if (st == kFree) return Status(kNoRecord, "record " + std::to_string(slot) + " was deleted");
    if (st == kBad) return Damaged(slot);
    std::vector<uint8_t> mimg;
    if (decl.memo) {
      mimg.resize(kFrameSize + memo_size());
      s = ReadAt(mfd, mimg.data(), mimg.size(), memo_off(slot), &got, paths.memo);
      if (!s.ok()) return s;
      if (got != mimg.size() || mimg[0] != kSlotLive) return Damaged(slot);
      if (!crypt && Get32(mimg.data() + 1) != FrameCrc(uint32_t(slot), kSlotLive, mimg.data() + kFrameSize, memo_size()))
        return Damaged(slot);
      if (crypt && std::memcmp(mimg.data() + 1, img.data() + 1, 4) != 0) return Damaged(slot);
    }
    if (crypt) {
      uint8_t tag[8];
      RecordTag(uint32_t(slot), img, mimg, tag);
      uint8_t entry[kTagSize];
      s = ReadAt(tfd, entry, kTagSize, tag_off(slot), &got, paths.tags);
      if (!s.ok()) return s;
      if (got != kTagSize || std::memcmp(entry, img.data() + 1, 4) != 0 || CRYPTO_memcmp(entry + 4, tag, 8) != 0)
        return Damaged(slot);
      uint32_t counter = Get32(img.data() + 1);
      s = Cipher(sec, Domain::kRecord, uint32_t(slot), counter, img.data() + kFrameSize, rs);
      if (s.ok() && decl.memo) s = Cipher(sec, Domain::kMemo, uint32_t(slot), counter, mimg.data() + kFrameSize, memo_size());
      if (!s.ok()) return s;
    }
    rec.assign(img.begin() + kFrameSize, img.end());
    if (memo && decl.memo) memo->assign(mimg.begin() + kFrameSize, mimg.end());
    return Status::OK();
  }

  // Key entries of a record: entries[k] (entry size) and whether it is in key k.
  void Entries(std::span<const uint8_t> rec, uint32_t slot, std::vector<std::vector<uint8_t>>& e,
               std::vector<char>& in) const {
    e.resize(plans.size());
    in.resize(plans.size());
    for (size_t k = 0; k < plans.size(); ++k) {
      e[k].resize(plans[k].EntrySize());
      in[k] = EncodeKey(plans[k], rec, e[k].data());
      PutBE32(e[k].data() + plans[k].length, slot);
    }
  }

  // Is there an entry in key k with this key value whose record is not `self`?
  Status Taken(size_t k, const uint8_t* entry, int64_t self, bool* taken) {
    *taken = false;
    const size_t len = plans[k].length, es = plans[k].EntrySize();
    std::vector<uint8_t> probe(entry, entry + es), got(es);
    std::memset(probe.data() + len, 0, 4);
    TreePos pos;
    Status s = trees->Seek(int(k), probe.data(), &pos);
    for (int i = 0; s.ok() && pos.valid && i < 2; ++i) {
      if (!(s = trees->Read(int(k), pos, got.data())).ok()) break;
      if (std::memcmp(got.data(), entry, len) != 0) break;
      if (int64_t(GetBE32(got.data() + len)) != self) {
        *taken = true;
        break;
      }
      s = trees->Step(int(k), &pos, 1);
    }
    return s;
  }

  // A record read through key k must carry the value its entry holds;
  // anything else means the key file no longer describes the records.
  Status Matches(size_t k, std::span<const uint8_t> rec, const uint8_t* entry) const {
    std::vector<uint8_t> mine(plans[k].EntrySize());
    bool in = EncodeKey(plans[k], rec, mine.data());
    if (in && std::memcmp(mine.data(), entry, plans[k].length) == 0) return Status::OK();
    return Status(kRebuildKeys, "the keys of " + Name(final_paths.data) + " must be rebuilt: " +
                                    std::string(decl.keys[k].name) + " disagrees with a record");
  }

  Status Duplicate(size_t k) const {
    return Status(kDuplicate, "Duplicate key: " + std::string(decl.keys[k].name) + " already holds this value");
  }

  Status Writable() const {
    if (state == kClosed) return Status(kNotOpen, Name(final_paths.data) + " is not open");
    if (state == kNeedRebuild || broken)
      return Status(kRebuildKeys, "the keys of " + Name(final_paths.data) + " must be rebuilt");
    if (opts.read_only) return Status(kNotOpen, Name(final_paths.data) + " is open for reading only");
    return Status::OK();
  }
  Status Readable() const {
    if (state == kClosed) return Status(kNotOpen, Name(final_paths.data) + " is not open");
    if (state == kNeedRebuild || broken)
      return Status(kRebuildKeys, "the keys of " + Name(final_paths.data) + " must be rebuilt");
    return Status::OK();
  }

  // After a failure in batch mode the cache no longer matches anything known.
  Status Break(Status s) {
    broken = true;
    return s;
  }
};

// ---- DataFile ------------------------------------------------------------------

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

Status DataFile::Remember(Status s) {
  last_ = s;
  return s;
}

bool DataFile::is_open() const { return impl_ && impl_->state == Impl::kOpen; }
uint64_t DataFile::Records() const { return impl_ && impl_->state != Impl::kClosed ? impl_->live_count : 0; }
int64_t DataFile::Current() const { return impl_ ? impl_->current : -1; }
uint64_t DataFile::Slots() const { return impl_ && impl_->state != Impl::kClosed ? impl_->slot_count : 0; }

int DataFile::KeyIndex(std::string_view key_name) const {
  for (size_t i = 0; i < decl_.keys.size(); ++i)
    if (decl_.keys[i].name == key_name) return int(i);
  return -1;
}

Status DataFile::Create(const OpenOptions& opts) {
  if (impl_) Close();
  if (!decl_.has(kFileCreate))
    return Remember(Status(kNotSupported, "this program may not create " + std::string(decl_.file_name)));
  auto f = std::make_unique<Impl>(decl_);
  f->opts = opts;
  f->final_paths = FileNames(decl_, dir_);
  f->paths = {Temp(f->final_paths.data, "~"), Temp(f->final_paths.keys, "~"), Temp(f->final_paths.memo, "~"),
              f->final_paths.journal, Temp(f->final_paths.tags, "~")};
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
    if (!(s = DeriveSecrets(opts.owner_password, h, f->sec)).ok()) return Remember(s);
    h.verifier = f->sec.verifier;
  }
  std::vector<uint8_t> defs = EncodeDefs(decl_);
  h.defs_crc = Crc32c(0, defs.data(), defs.size());
  h.nonce_high = 1;

  auto make = [&](const std::filesystem::path& p, int* fd) -> Status {
    *fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return *fd < 0 ? SysError("cannot create", p, errno) : Status::OK();
  };
  if (!(s = make(f->paths.data, &f->dfd)).ok()) return Remember(s);
  ::flock(f->dfd, LOCK_EX);
  f->held = true;
  std::vector<uint8_t> head(kHeaderSize);
  EncodeHeader(h, head.data());
  head.insert(head.end(), defs.begin(), defs.end());
  if (!(s = WriteAll(f->dfd, head.data(), head.size(), 0, f->paths.data)).ok()) return Remember(s);
  if (decl_.memo) {
    if (!(s = make(f->paths.memo, &f->mfd)).ok()) return Remember(s);
    uint8_t mh[kMemoHeaderSize] = {};
    std::memcpy(mh, kMemoMagic, 8);
    Put16(mh + 8, kFormatVersion);
    Put16(mh + 10, decl_.memo->size);
    mh[12] = decl_.memo->lines;
    mh[13] = decl_.memo->width;
    Put64(mh + 16, h.file_id);
    std::memcpy(mh + 24, decl_.memo->name.data(), std::min<size_t>(decl_.memo->name.size(), 16));
    Put32(mh + 44, Crc32c(0, mh, 44));
    if (!(s = WriteAll(f->mfd, mh, sizeof mh, 0, f->paths.memo)).ok()) return Remember(s);
  }
  if (f->crypt) {
    if (!(s = make(f->paths.tags, &f->tfd)).ok()) return Remember(s);
    uint8_t th[kTagHeaderSize] = {};
    std::memcpy(th, kTagMagic, 8);
    Put16(th + 8, kFormatVersion);
    Put64(th + 16, h.file_id);
    Put32(th + 28, Crc32c(0, th, 28));
    if (!(s = WriteAll(f->tfd, th, sizeof th, 0, f->paths.tags)).ok()) return Remember(s);
  }
  if (!(s = make(f->paths.keys, &f->kfd)).ok()) return Remember(s);
  f->MakePager(true);
  f->pager->set_page_count(1);
  f->roots.assign(f->ntrees, 0);
  for (int t = 0; t < f->ntrees; ++t) {
    Page* p;
    if (!(s = f->pager->Allocate(&p)).ok()) return Remember(s);
    p->data[8] = kPageLeaf;
    p->data[9] = uint8_t(t);
    f->roots[t] = p->pno;
    f->pager->Unpin(p);
  }
  if (!(s = f->WriteMeta(kKeysUnclean)).ok()) return Remember(s);
  f->state = Impl::kOpen;
  impl_ = std::move(f);
  return Remember(Status::OK());
}

namespace {

// Completes a replacement cut short after the data file was renamed: a
// temporary key or memo file of the same file id is put in place.
void RollForward(const DataFile::Paths& p, uint64_t file_id) {
  auto id_at = [](const std::filesystem::path& path, uint64_t off) -> uint64_t {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint8_t b[8] = {};
    bool ok = ::pread(fd, b, 8, off_t(off)) == 8;
    ::close(fd);
    return ok ? Get64(b) : 0;
  };
  bool moved = false;
  auto k = Temp(p.keys, "~"), m = Temp(p.memo, "~"), t = Temp(p.tags, "~");
  if (id_at(k, 36) == file_id && ::rename(k.c_str(), p.keys.c_str()) == 0) moved = true;
  if (id_at(m, 16) == file_id && ::rename(m.c_str(), p.memo.c_str()) == 0) moved = true;
  if (id_at(t, 16) == file_id && ::rename(t.c_str(), p.tags.c_str()) == 0) moved = true;
  if (moved) SyncDir(p.data);
}

}  // namespace

// Opens the data and memo files and checks them; then the key file unless
// `keys` is false. kRebuildKeys leaves the file half open.
static Status OpenImpl(DataFile::Impl& f, const OpenOptions& opts) {
  f.opts = opts;
  f.crypt = f.decl.has(kFileEncrypted);
  Status s;
  const auto& P = f.paths;
  const std::string name = Name(P.data);
  int mode = opts.read_only ? O_RDONLY : O_RDWR;
  f.dfd = ::open(P.data.c_str(), mode | O_CLOEXEC);
  if (f.dfd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Status(kNoFile, "File not found: " + name);
    return SysError("cannot open", P.data, e);
  }
  // A program holding the file for its whole open (batch, exclusive) is
  // waited for, but not for ever.
  for (int waited = 0;; ++waited) {
    if (::flock(f.dfd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return SysError("cannot lock", P.data, errno);
    if (waited >= 10000) return Status(kNoAccess, name + " is in use by another program");
    ::usleep(1000);
  }
  struct Unlock {
    DataFile::Impl& f;
    ~Unlock() {
      if (!f.held && f.dfd >= 0) ::flock(f.dfd, LOCK_UN);
    }
  } unlock{f};
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  if (!(s = ReadAt(f.dfd, raw, kHeaderSize, 0, &got, P.data)).ok()) return s;
  if (got != kHeaderSize) return Status(kDamaged, name + " is cut short (no header)");
  s = DecodeHeader(raw, f.hdr);
  if (!s.ok()) return Status(s.code(), name + ": " + s.text());
  RollForward(P, f.hdr.file_id);
  if (!(s = f.Recover()).ok()) return s;
  std::vector<uint8_t> defs(f.hdr.DefsSize());
  if (!(s = ReadAt(f.dfd, defs.data(), defs.size(), kHeaderSize, &got, P.data)).ok()) return s;
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != f.hdr.defs_crc)
    return Status(kDamaged, name + ": the stored definitions are damaged");
  if (!(s = CompareLayout(f.hdr, defs, f.decl)).ok()) return Status(s.code(), name + ": " + s.text());
  if (!(s = f.Plan()).ok()) return s;
  if (f.hdr.attrs & (kFileOwner | kFileEncrypted)) {
    if (!(s = DeriveSecrets(opts.owner_password, f.hdr, f.sec)).ok()) return s;
    if (CRYPTO_memcmp(f.sec.verifier.data(), f.hdr.verifier.data(), 16) != 0)
      return Status(kBadPassword, "Wrong owner password for " + name);
  }
  if (FileSize(f.dfd) < f.hdr.SlotsStart()) return Status(kDamaged, name + " is cut short");
  if (f.decl.memo) {
    f.mfd = ::open(P.memo.c_str(), mode | O_CLOEXEC);
    if (f.mfd < 0) {
      if (errno == ENOENT) return Status(kNoFile, "Memo file not found: " + Name(P.memo));
      return SysError("cannot open", P.memo, errno);
    }
    uint8_t mh[kMemoHeaderSize];
    if (!(s = ReadAt(f.mfd, mh, sizeof mh, 0, &got, P.memo)).ok()) return s;
    if (got != sizeof mh || std::memcmp(mh, kMemoMagic, 8) != 0 || Get32(mh + 44) != Crc32c(0, mh, 44) ||
        Get64(mh + 16) != f.hdr.file_id || Get16(mh + 10) != f.decl.memo->size)
      return Status(kDamaged, Name(P.memo) + " is not the memo file of " + name);
  }
  if (f.crypt) {
    // The record checks. Without them nothing tells a damaged record from a
    // good one, so the file is refused unless the operator accepts its
    // records as they stand; the rebuild then makes the checks anew.
    f.tfd = ::open(P.tags.c_str(), mode | O_CLOEXEC);
    if (f.tfd < 0 && errno != ENOENT) return SysError("cannot open", P.tags, errno);
    uint8_t th[kTagHeaderSize];
    got = 0;
    if (f.tfd >= 0 && !(s = ReadAt(f.tfd, th, sizeof th, 0, &got, P.tags)).ok()) return s;
    f.tags_lost = got != sizeof th || std::memcmp(th, kTagMagic, 8) != 0 || Get32(th + 28) != Crc32c(0, th, 28) ||
                  Get64(th + 16) != f.hdr.file_id;
    // Checks made anew would vouch for whatever the slots hold now.
    if (f.tags_lost && !opts.trust_unchecked)
      return Status(kDamaged, "the record checks of " + name + " (" + Name(P.tags) +
                                  ") are missing or damaged: its records cannot be verified");
  }
  f.state = DataFile::Impl::kNeedRebuild;
  f.kfd = ::open(P.keys.c_str(), mode | O_CLOEXEC);
  if (f.kfd < 0) {
    if (errno == ENOENT) return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: no key file");
    return SysError("cannot open", P.keys, errno);
  }
  f.MakePager(opts.batch);
  std::vector<uint8_t> page(kPageSize);
  DataFile::Impl::Meta m;
  s = f.pager->ReadPage(0, page.data());
  if (s.ok()) s = f.DecodeMeta(page.data(), FileSize(f.kfd), m);
  if (!s.ok()) return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: " + s.text());
  if (f.CanRepair(m)) {
    if (!(s = f.RepairCutShort(m)).ok()) return s;
    m.state = kKeysInUse;
  }
  if (!KeysUsable(m.state, m.boot))
    return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: " + KeysUnusableWhy(m.state));
  if (f.tags_lost) return Status(kRebuildKeys, "the keys of " + name + " must be rebuilt: its record checks are missing");
  uint64_t size = FileSize(f.dfd);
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
    if (!(s = Sync(f.kfd, P.keys)).ok()) return s;
  }
  if (opts.batch || opts.exclusive) {
    f.held = true;
    if (opts.read_only) ::flock(f.dfd, LOCK_SH);  // others may read beside us
  }
  f.state = DataFile::Impl::kOpen;
  return Status::OK();
}

Status DataFile::Open(const OpenOptions& opts) {
  if (impl_) Close();
  auto f = std::make_unique<Impl>(decl_);
  f->final_paths = f->paths = FileNames(decl_, dir_);
  Status s = OpenImpl(*f, opts);
  if (s.ok() || s.code() == kRebuildKeys) impl_ = std::move(f);
  return Remember(s);
}

Status DataFile::Close() {
  if (!impl_) return Remember(Status::OK());
  Impl& f = *impl_;
  Status s;
  if (f.creating && f.state == Impl::kOpen && !f.broken) {
    s = f.pager->Flush();
    if (s.ok()) s = f.WriteMeta(kKeysClean);
    if (s.ok()) s = Sync(f.dfd, f.paths.data);
    if (s.ok() && f.mfd >= 0) s = Sync(f.mfd, f.paths.memo);
    if (s.ok() && f.tfd >= 0) s = Sync(f.tfd, f.paths.tags);
    if (s.ok()) s = Sync(f.kfd, f.paths.keys);
    if (s.ok()) {
      // The old file's journal must never be applied to the new one.
      ::unlink(f.final_paths.journal.c_str());
      if (::rename(f.paths.data.c_str(), f.final_paths.data.c_str()) != 0)
        s = SysError("cannot replace", f.final_paths.data, errno);
      else {
        ::unlink(f.final_paths.keys.c_str());
        ::rename(f.paths.keys.c_str(), f.final_paths.keys.c_str());
        if (decl_.memo) ::rename(f.paths.memo.c_str(), f.final_paths.memo.c_str());
        if (f.crypt) ::rename(f.paths.tags.c_str(), f.final_paths.tags.c_str());
        SyncDir(f.final_paths.data);
      }
    }
  } else if (f.creating) {
    ::unlink(f.paths.data.c_str());
    ::unlink(f.paths.keys.c_str());
    if (decl_.memo) ::unlink(f.paths.memo.c_str());
    if (f.crypt) ::unlink(f.paths.tags.c_str());
  } else if (f.opts.batch && !f.opts.read_only && f.state == Impl::kOpen && !f.broken) {
    ++f.generation;
    s = f.pager->Flush();
    if (s.ok()) s = Sync(f.kfd, f.paths.keys);
    if (s.ok()) s = Sync(f.dfd, f.paths.data);
    if (s.ok() && f.mfd >= 0) s = Sync(f.mfd, f.paths.memo);
    if (s.ok() && f.tfd >= 0) s = Sync(f.tfd, f.paths.tags);
    // The key file is marked clean only once everything it describes is on disk.
    if (s.ok()) s = f.WriteMeta(kKeysClean);
    if (s.ok()) s = Sync(f.kfd, f.paths.keys);
  } else if (f.wrote_keys && !f.opts.read_only && f.state == Impl::kOpen && !f.broken) {
    Impl::Lock lock(&f, true);
    s = f.MarkKeysClean();
  }
  impl_.reset();
  return Remember(s);
}

// ---- writing -------------------------------------------------------------------

Status DataFile::Add() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  Impl::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  uint64_t slot = f.slot_count;
  bool reuse = false;
  if (decl_.has(kFileReclaim)) {
    TreePos pos;
    uint8_t fe[4];
    if (!(s = f.trees->First(f.free_tree, &pos)).ok()) return Remember(s);
    if (pos.valid) {
      if (!(s = f.trees->Read(f.free_tree, pos, fe)).ok()) return Remember(s);
      slot = GetBE32(fe);
      reuse = true;
    }
  }
  if (slot >= std::numeric_limits<uint32_t>::max())
    return Remember(Status(kNoSpace, std::string(decl_.file_name) + " holds as many records as it can"));
  std::vector<std::vector<uint8_t>>& e = f.scratch_e;
  std::vector<char>& in = f.scratch_in;
  f.Entries(record_.bytes(), uint32_t(slot), e, in);

  // The keys first: each unique key is searched and entered in one descent;
  // a duplicate takes back what this addition entered and writes nothing.
  int dup_key = -1;
  auto tree_work = [&]() -> Status {
    Status t;
    size_t entered = 0;
    for (size_t k = 0; k < e.size(); ++k) {
      if (!f.plans[k].unique || !in[k]) continue;
      bool dup = false;
      if (!(t = f.trees->InsertUnique(int(k), e[k].data(), f.plans[k].length, &dup)).ok()) return t;
      if (dup) {
        dup_key = int(k);
        bool found;
        for (size_t j = 0; j < k && t.ok(); ++j)
          if (f.plans[j].unique && in[j] && entered-- > 0) t = f.trees->Erase(int(j), e[j].data(), &found);
        return t;
      }
      ++entered;
    }
    uint8_t fe[4];
    PutBE32(fe, uint32_t(slot));
    bool found;
    if (reuse && !(t = f.trees->Erase(f.free_tree, fe, &found)).ok()) return t;
    for (size_t k = 0; k < e.size(); ++k)
      if (!f.plans[k].unique && in[k] && !(t = f.trees->Insert(int(k), e[k].data())).ok()) return t;
    return t;
  };
  auto seal_and_tag = [&](std::vector<Impl::Write>& writes) -> Status {
    std::vector<uint8_t> frame, mframe;
    uint8_t tag[8];
    Status t = f.SealRecord(uint32_t(slot), record_.bytes(), memo_, frame, mframe, tag);
    if (!t.ok()) return t;
    if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), std::move(mframe)});
    if (f.crypt) writes.push_back({kTags, f.tag_off(slot), f.TagEntry(frame, tag)});
    writes.push_back({kData, f.slot_off(slot), std::move(frame)});
    return t;
  };
  const uint64_t slots = reuse ? f.slot_count : f.slot_count + 1;
  ++f.mod;
  std::vector<Impl::Write> writes;
  if (f.sync_mode()) {
    // Nothing reaches the disk before the commit: a failure forgets the cache.
    s = tree_work();
    if (s.ok() && dup_key < 0) s = seal_and_tag(writes);
    if (!s.ok() || dup_key >= 0) {
      f.pager->DropAll();
      (void)f.ReloadMeta();
      return Remember(s.ok() ? f.Duplicate(size_t(dup_key)) : s);
    }
    if (!(s = f.CommitSync(writes, slots, f.live_count + 1)).ok()) return Remember(s);
  } else {
    if (!(s = tree_work()).ok()) return Remember(f.Break(s));
    if (dup_key >= 0) return Remember(f.Duplicate(size_t(dup_key)));
    if (!(s = seal_and_tag(writes)).ok()) return Remember(f.Break(s));
    // The keys already name the record: if it cannot be written they must be rebuilt.
    if (!(s = f.CommitWrites(writes)).ok()) return Remember(f.Break(s));
    f.slot_count = slots;
    f.live_count++;
  }
  f.current = int64_t(slot);
  return Remember(Status::OK());
}

Status DataFile::Put() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  if (f.current < 0) return Remember(Status(kNoRecord, "no current record to change"));
  Impl::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  std::vector<uint8_t> old;
  if (!(s = f.ReadSlot(slot, old, nullptr)).ok()) return Remember(s);
  std::vector<std::vector<uint8_t>> oe, ne;
  std::vector<char> oin, nin;
  f.Entries(old, slot, oe, oin);
  f.Entries(record_.bytes(), slot, ne, nin);
  for (size_t k = 0; k < f.plans.size(); ++k) {
    if (!f.plans[k].unique || !nin[k]) continue;
    if (oin[k] && oe[k] == ne[k]) continue;
    bool taken;
    if (!(s = f.Taken(k, ne[k].data(), slot, &taken)).ok()) return Remember(s);
    if (taken) return Remember(f.Duplicate(k));
  }
  std::vector<uint8_t> frame, mframe;
  uint8_t tag[8];
  if (!(s = f.SealRecord(slot, record_.bytes(), memo_, frame, mframe, tag)).ok()) return Remember(s);
  std::vector<Impl::Write> writes;
  if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), std::move(mframe)});
  if (f.crypt) writes.push_back({kTags, f.tag_off(slot), f.TagEntry(frame, tag)});
  writes.push_back({kData, f.slot_off(slot), std::move(frame)});
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k) {
      if (oin[k] == nin[k] && oe[k] == ne[k]) continue;
      if (oin[k] && !(t = f.trees->Erase(int(k), oe[k].data(), &found)).ok()) return t;
      if (nin[k] && !(t = f.trees->Insert(int(k), ne[k].data())).ok()) return t;
    }
    return t;
  };
  return Remember(f.CommitChange(writes, f.live_count, tree_work));
}

Status DataFile::Delete() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Writable();
  if (!s.ok()) return Remember(s);
  if (f.current < 0) return Remember(Status(kNoRecord, "no current record to delete"));
  Impl::Lock lock(&f, true);
  if (!(s = f.Refresh(lock, true)).ok()) return Remember(s);
  const uint32_t slot = uint32_t(f.current);
  std::vector<uint8_t> old;
  if (!(s = f.ReadSlot(slot, old, nullptr)).ok()) return Remember(s);
  std::vector<std::vector<uint8_t>> oe;
  std::vector<char> oin;
  f.Entries(old, slot, oe, oin);
  std::vector<Impl::Write> writes;
  if (decl_.memo) writes.push_back({kMemo, f.memo_off(slot), f.FreeFrame(slot, f.memo_size())});
  if (f.crypt) writes.push_back({kTags, f.tag_off(slot), std::vector<uint8_t>(kTagSize, 0)});
  writes.push_back({kData, f.slot_off(slot), f.FreeFrame(slot, decl_.record_size)});
  auto tree_work = [&]() -> Status {
    Status t;
    bool found;
    for (size_t k = 0; k < f.plans.size(); ++k)
      if (oin[k] && !(t = f.trees->Erase(int(k), oe[k].data(), &found)).ok()) return t;
    if (decl_.has(kFileReclaim)) {
      uint8_t fe[4];
      PutBE32(fe, slot);
      if (!(t = f.trees->Insert(f.free_tree, fe)).ok()) return t;
    }
    return t;
  };
  if (!(s = f.CommitChange(writes, f.live_count - 1, tree_work)).ok()) return Remember(s);
  f.current = -1;
  return Remember(Status::OK());
}

// ---- reading -------------------------------------------------------------------

namespace {
Status NoKey(const FileDecl& d, std::string_view name) {
  return Status(kBadArgument, "no key " + std::string(name) + " in " + std::string(d.file_name));
}
}  // namespace

Status DataFile::Get(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : Get(k);
}
Status DataFile::Set(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : Set(k);
}
Status DataFile::SetFromBuffer(std::string_view key_name) {
  int k = KeyIndex(key_name);
  return k < 0 ? Remember(NoKey(decl_, key_name)) : SetFromBuffer(k);
}

Status DataFile::Get(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  const KeyPlan& plan = f.plans[key];
  std::vector<uint8_t> probe(plan.EntrySize(), 0), got(plan.EntrySize());
  std::string kname(decl_.keys[key].name);
  if (!EncodeKey(plan, record_.bytes(), probe.data()))
    return Remember(Status(kNoRecord, "No record found by " + kname + " (the key is blank)"));
  Impl::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return Remember(s);
  TreePos pos;
  if (!(s = f.trees->Seek(key, probe.data(), &pos)).ok()) return Remember(s);
  if (pos.valid) s = f.trees->Read(key, pos, got.data());
  if (!s.ok()) return Remember(s);
  if (!pos.valid || std::memcmp(got.data(), probe.data(), plan.length) != 0)
    return Remember(Status(kNoRecord, "No record found by " + kname));
  uint32_t slot = GetBE32(got.data() + plan.length);
  std::vector<uint8_t> rec, memo;
  if (!(s = f.ReadSlot(slot, rec, &memo)).ok()) return Remember(s.code() == kNoRecord ? Status(kRebuildKeys, "the keys of " + std::string(decl_.file_name) + " must be rebuilt: a key names a deleted record") : s);
  if (!(s = f.Matches(size_t(key), rec, got.data())).ok()) return Remember(s);
  std::copy(rec.begin(), rec.end(), record_.bytes().begin());
  if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  f.current = slot;
  f.ckey = key;
  f.cmode = Impl::kAfter;
  f.centry = got;
  f.cpos = pos;
  f.cmod = f.mod;
  return Remember(Status::OK());
}

Status DataFile::GetSlot(uint64_t slot) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  Impl::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return Remember(s);
  std::vector<uint8_t> rec, memo;
  if (!(s = f.ReadSlot(slot, rec, &memo)).ok()) return Remember(s);
  std::copy(rec.begin(), rec.end(), record_.bytes().begin());
  if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  f.current = int64_t(slot);
  return Remember(Status::OK());
}

Status DataFile::Set(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  f.ckey = key;
  f.cmode = Impl::kEnds;
  return Remember(Status::OK());
}

Status DataFile::SetFromBuffer(int key) {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  Impl& f = *impl_;
  Status s = f.Readable();
  if (!s.ok()) return Remember(s);
  if (key < 0 || size_t(key) >= f.plans.size()) return Remember(Status(kBadArgument, "no such key"));
  const KeyPlan& plan = f.plans[key];
  f.centry.assign(plan.EntrySize(), 0);
  EncodeKey(plan, record_.bytes(), f.centry.data());
  f.ckey = key;
  f.cmode = Impl::kAtProbe;
  return Remember(Status::OK());
}

static Status StepImpl(DataFile::Impl& f, int dir, std::vector<uint8_t>& rec, std::vector<uint8_t>& memo) {
  Status s = f.Readable();
  if (!s.ok()) return s;
  if (f.cmode == DataFile::Impl::kNone || f.ckey < 0)
    return Status(kNoRecord, "no key's order is set for reading");
  const int k = f.ckey;
  DataFile::Impl::Lock lock(&f, false);
  if (!(s = f.Refresh(lock, false)).ok()) return s;
  const size_t es = f.plans[k].EntrySize();
  std::vector<uint8_t> got(es);
  TreePos pos;
  for (;;) {
    if (f.cmode == DataFile::Impl::kEnds) {
      s = dir > 0 ? f.trees->First(k, &pos) : f.trees->Last(k, &pos);
    } else if (f.cmode == DataFile::Impl::kAfter && f.cmod == f.mod && f.cpos.valid) {
      pos = f.cpos;
      s = f.trees->Step(k, &pos, dir);
    } else {
      s = f.trees->Seek(k, f.centry.data(), &pos);
      if (s.ok()) {
        bool at_it = false;
        if (pos.valid && f.cmode == DataFile::Impl::kAfter) {
          if (!(s = f.trees->Read(k, pos, got.data())).ok()) return s;
          at_it = got == f.centry;
        }
        if (dir > 0) {
          if (at_it) s = f.trees->Step(k, &pos, 1);
        } else if (!pos.valid) {
          s = f.trees->Last(k, &pos);
        } else {
          s = f.trees->Step(k, &pos, -1);
        }
      }
    }
    if (!s.ok()) return s;
    if (!pos.valid) return Status(kNoRecord, "the end of " + std::string(f.decl.keys[k].name) + " order");
    if (!(s = f.trees->Read(k, pos, got.data())).ok()) return s;
    uint32_t slot = GetBE32(got.data() + f.plans[k].length);
    s = f.ReadSlot(slot, rec, &memo);
    f.cmode = DataFile::Impl::kAfter;
    f.centry = got;
    f.cpos = pos;
    f.cmod = f.mod;
    if (s.code() == kNoRecord)
      return Status(kRebuildKeys, "the keys of " + std::string(f.decl.file_name) + " must be rebuilt: a key names a deleted record");
    if (!s.ok()) return s;
    if (!(s = f.Matches(size_t(k), rec, got.data())).ok()) return s;
    f.current = slot;
    return Status::OK();
  }
}

Status DataFile::Next() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  std::vector<uint8_t> rec, memo;
  Status s = StepImpl(*impl_, 1, rec, memo);
  if (s.ok()) {
    std::copy(rec.begin(), rec.end(), record_.bytes().begin());
    if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  }
  return Remember(s);
}

Status DataFile::Previous() {
  if (!impl_) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is not open"));
  std::vector<uint8_t> rec, memo;
  Status s = StepImpl(*impl_, -1, rec, memo);
  if (s.ok()) {
    std::copy(rec.begin(), rec.end(), record_.bytes().begin());
    if (decl_.memo) std::copy(memo.begin(), memo.end(), memo_.begin());
  }
  return Remember(s);
}

}  // namespace kova

// ---- rebuilding the keys -------------------------------------------------------

namespace kova {

namespace {

// The order of fixed-size entries by memcmp, as entry indexes; empty when
// they are in order already. The leading 16 bytes are compared as two
// numbers first (they settle nearly every comparison), then the rest.
std::vector<uint32_t> SortOrder(const std::vector<uint8_t>& buf, size_t es) {
  const size_t n = buf.size() / es;
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i)
    if (std::memcmp(&buf[(i - 1) * es], &buf[i * es], es) > 0) sorted = false;
  if (sorted) return {};
  struct Item { uint64_t hi, lo; uint32_t idx; };
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &buf[i * es];
    uint64_t w[2] = {0, 0};
    if (es >= 16) {
      std::memcpy(w, e, 16);
      if constexpr (std::endian::native == std::endian::little) {
        w[0] = __builtin_bswap64(w[0]);
        w[1] = __builtin_bswap64(w[1]);
      }
    } else {
      for (size_t b = 0; b < 16; ++b) w[b / 8] = (w[b / 8] << 8) | (b < es ? e[b] : 0);
    }
    items[i] = {w[0], w[1], uint32_t(i)};
  }
  const uint8_t* base = buf.data();
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (es <= 16) return false;
    return std::memcmp(base + size_t(a.idx) * es + 16, base + size_t(b.idx) * es + 16, es - 16) < 0;
  });
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = items[i].idx;
  return order;
}

// Sorts the entries in place.
void SortEntries(std::vector<uint8_t>& buf, size_t es) {
  std::vector<uint32_t> order = SortOrder(buf, es);
  if (order.empty()) return;
  std::vector<uint8_t> out(buf.size());
  for (size_t i = 0; i < order.size(); ++i) std::memcpy(&out[i * es], &buf[size_t(order[i]) * es], es);
  buf.swap(out);
}

}  // namespace

Status DataFile::RebuildKeys(const OpenOptions& opts) {
  if (!impl_) {
    auto nf = std::make_unique<Impl>(decl_);
    nf->final_paths = nf->paths = FileNames(decl_, dir_);
    Status s = OpenImpl(*nf, opts);
    if (!s.ok() && s.code() != kRebuildKeys) return Remember(s);
    impl_ = std::move(nf);
  }
  Impl& f = *impl_;
  if (f.opts.read_only) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is open for reading only"));
  Impl::Lock lock(&f, true);
  Status s;
  if (!f.held && !(s = f.Recover()).ok()) return Remember(s);
  f.trees.reset();
  f.pager.reset();
  const std::string name = Name(f.paths.data);
  const size_t rs = decl_.record_size, ss = f.slot_size(), ms = f.memo_size();
  const uint64_t start = f.hdr.SlotsStart();
  uint64_t size = FileSize(f.dfd);
  const uint64_t n = size > start ? (size - start) / ss : 0;
  // A partial slot at the end is an addition that never completed.
  if (size != start + n * ss && ::ftruncate(f.dfd, off_t(start + n * ss)) != 0)
    return Remember(SysError("cannot cut", f.paths.data, errno));
  if (n >= std::numeric_limits<uint32_t>::max()) return Remember(Status(kDamaged, name + " is too large"));
  if (decl_.memo && FileSize(f.mfd) > f.memo_off(n) && ::ftruncate(f.mfd, off_t(f.memo_off(n))) != 0)
    return Remember(SysError("cannot cut", f.paths.memo, errno));
  if (f.crypt && FileSize(f.tfd) > f.tag_off(n) && ::ftruncate(f.tfd, off_t(f.tag_off(n))) != 0)
    return Remember(SysError("cannot cut", f.paths.tags, errno));

  // Entries go to memory when all of them fit the budget; otherwise each
  // tree is collected in its own pass, in sorted runs spilled to a work
  // file, then merged.
  const size_t budget = std::max<size_t>(f.opts.cache_bytes, size_t{256} << 10);
  size_t per_record = 0;
  for (uint16_t es : f.esizes) per_record += es;
  const bool in_memory = n * per_record <= budget;
  std::vector<std::vector<uint8_t>> bufs(f.ntrees);
  std::vector<uint8_t> fresh_tags;
  if (f.crypt && f.tags_lost) fresh_tags.assign(f.tag_off(n), 0);
  uint64_t live = 0, damaged = 0, dups = 0;
  const size_t chunk_slots = std::max<size_t>(1, (size_t{4} << 20) / ss);
  std::vector<uint8_t> chunk(chunk_slots * ss), rec(rs), mimg(kFrameSize + ms), frame, mframe;
  std::vector<std::vector<uint8_t>> e;
  std::vector<char> in;
  // Work file of sorted runs (external passes only).
  const auto work = Temp(f.paths.keys, ".sort");
  int wfd = -1;
  struct Run { uint64_t off, count; };
  std::vector<Run> runs;
  uint64_t work_end = 0;
  struct WorkCloser {
    int& fd;
    const std::filesystem::path& p;
    ~WorkCloser() {
      if (fd >= 0) { ::close(fd); ::unlink(p.c_str()); }
    }
  } work_closer{wfd, work};
  auto spill = [&](int t) -> Status {
    const size_t es = f.esizes[t];
    if (bufs[t].empty()) return Status::OK();
    SortEntries(bufs[t], es);
    if (wfd < 0) {
      wfd = ::open(work.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (wfd < 0) return SysError("cannot create", work, errno);
    }
    Status w = WriteAll(wfd, bufs[t].data(), bufs[t].size(), work_end, work);
    runs.push_back({work_end, bufs[t].size() / es});
    work_end += bufs[t].size();
    bufs[t].clear();
    return w;
  };
  auto add = [&](int t, const uint8_t* entry) -> Status {
    bufs[t].insert(bufs[t].end(), entry, entry + f.esizes[t]);
    if (!in_memory && bufs[t].size() >= budget) return spill(t);
    return Status::OK();
  };
  // One pass over every slot; `only` is the tree collected, -1 for all.
  auto pass = [&](int only) -> Status {
    Status p;
    live = damaged = 0;
    size_t got = 0;
    for (uint64_t first = 0; first < n; first += chunk_slots) {
      const size_t count = size_t(std::min<uint64_t>(chunk_slots, n - first));
      if (!(p = ReadAt(f.dfd, chunk.data(), count * ss, f.slot_off(first), &got, f.paths.data)).ok()) return p;
      if (got != count * ss) return Status(kIo, "cannot read " + name);
      for (size_t i = 0; i < count; ++i) {
        const uint32_t slot = uint32_t(first + i);
        const uint8_t* img = &chunk[i * ss];
        auto st = f.Classify(slot, img, rs);
        if (st == Impl::kFree) {
          if (decl_.has(kFileReclaim) && (only < 0 || only == f.free_tree)) {
            uint8_t fe[4];
            PutBE32(fe, slot);
            if (!(p = add(f.free_tree, fe)).ok()) return p;
          }
          continue;
        }
        bool ok = st == Impl::kLive;
        if (ok && decl_.memo) {
          if (!(p = ReadAt(f.mfd, mimg.data(), mimg.size(), f.memo_off(slot), &got, f.paths.memo)).ok()) return p;
          ok = got == mimg.size() && mimg[0] == kSlotLive &&
               (f.crypt ? std::memcmp(mimg.data() + 1, img + 1, 4) == 0
                        : Get32(mimg.data() + 1) == Impl::FrameCrc(slot, kSlotLive, mimg.data() + kFrameSize, ms));
        }
        if (ok && f.crypt) {
          // Enciphered: the record and memo must match their check.
          frame.assign(img, img + ss);
          if (decl_.memo) mframe = mimg;
          uint8_t tag[8], entry[kTagSize];
          f.RecordTag(slot, frame, mframe, tag);
          if (f.tags_lost) {
            // Nothing to check against: the checks are made anew.
            uint8_t* t = &fresh_tags[f.tag_off(slot)];
            std::memcpy(t, img + 1, 4);
            std::memcpy(t + 4, tag, 8);
          } else {
            if (!(p = ReadAt(f.tfd, entry, kTagSize, f.tag_off(slot), &got, f.paths.tags)).ok()) return p;
            ok = got == kTagSize && std::memcmp(entry, img + 1, 4) == 0 && CRYPTO_memcmp(entry + 4, tag, 8) == 0;
          }
        }
        if (!ok) {
          ++damaged;
          continue;
        }
        ++live;
        std::memcpy(rec.data(), img + kFrameSize, rs);
        if (f.crypt && !(p = Cipher(f.sec, Domain::kRecord, slot, Get32(img + 1), rec.data(), rs)).ok()) return p;
        if (only >= int(f.plans.size())) continue;
        f.Entries(rec, slot, e, in);
        for (size_t k = 0; k < f.plans.size(); ++k)
          if (in[k] && (only < 0 || only == int(k)) && !(p = add(int(k), e[k].data())).ok()) return p;
      }
    }
    return p;
  };
  if (in_memory) {
    for (int t = 0; t < f.ntrees; ++t) bufs[t].reserve(size_t(n) * f.esizes[t]);
    if (!(s = pass(-1)).ok()) return Remember(s);
  }
  uint64_t counted_live = 0, counted_damaged = 0;
  // Build every tree into a new key file, then put it in place.
  const auto tmp = Temp(f.paths.keys, ".new");
  int tfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (tfd < 0) return Remember(SysError("cannot create", tmp, errno));
  CloseFd(f.kfd);
  f.kfd = tfd;
  f.MakePager(true);
  std::vector<uint8_t> out;
  uint32_t out_first = 1;
  auto flush_out = [&]() -> Status {
    Status w = WriteAll(tfd, out.data(), out.size(), uint64_t(out_first) * kPageSize, tmp);
    out_first += uint32_t(out.size() / kPageSize);
    out.clear();
    return w;
  };
  auto emit = [&](uint32_t pno, const uint8_t* plain) -> Status {
    if (pno != out_first + out.size() / kPageSize) return Status(kIo, "pages out of order");
    size_t at = out.size();
    out.resize(at + kPageSize);
    Status w = f.pager->Seal(pno, plain, &out[at]);
    if (w.ok() && out.size() >= 256 * kPageSize) w = flush_out();
    return w;
  };
  uint32_t next_page = 1;
  f.roots.assign(f.ntrees, 0);
  for (int t = 0; t < f.ntrees && s.ok(); ++t) {
    const size_t es = f.esizes[t];
    runs.clear();
    work_end = 0;
    if (!in_memory) {
      if (!(s = pass(t)).ok()) break;
      if (!runs.empty() && !(s = spill(t)).ok()) break;
    }
    if (t == 0 || in_memory) {
      counted_live = live;
      counted_damaged = damaged;
    }
    // The sorted stream: the buffer alone, or the merge of the runs.
    Trees::EntrySource source;
    size_t at = 0;
    struct Reader { uint64_t off, left; std::vector<uint8_t> buf; size_t pos = 0, have = 0; };
    std::vector<Reader> readers;
    if (runs.empty()) {
      // In memory. (Sorting into a copy costs one tree's entries more memory
      // but reads them in order afterwards, which is faster than following
      // the order through the unsorted entries.)
      SortEntries(bufs[t], es);
      source = [&](const uint8_t** entry) -> Status {
        *entry = at < bufs[t].size() ? &bufs[t][at] : nullptr;
        at += es;
        return Status::OK();
      };
    } else {
      std::vector<uint8_t>().swap(bufs[t]);
      const size_t per = std::max<size_t>(es * 64, (budget / (runs.size() + 1)) / es * es);
      for (const Run& r : runs) readers.push_back({r.off, r.count, std::vector<uint8_t>(per), 0, 0});
      source = [&](const uint8_t** entry) -> Status {
        *entry = nullptr;
        int best = -1;
        for (size_t i = 0; i < readers.size(); ++i) {
          Reader& rd = readers[i];
          if (rd.pos == rd.have && rd.left > 0) {
            size_t want = size_t(std::min<uint64_t>(rd.buf.size() / es, rd.left)) * es, got = 0;
            Status r = ReadAt(wfd, rd.buf.data(), want, rd.off, &got, work);
            if (!r.ok()) return r;
            if (got != want) return Status(kIo, "cannot read " + Name(work));
            rd.off += want;
            rd.left -= want / es;
            rd.pos = 0;
            rd.have = want;
          }
          if (rd.pos == rd.have) continue;
          if (best < 0 || std::memcmp(&rd.buf[rd.pos], &readers[best].buf[readers[best].pos], es) < 0)
            best = int(i);
        }
        if (best >= 0) {
          *entry = &readers[best].buf[readers[best].pos];
          readers[best].pos += es;
        }
        return Status::OK();
      };
    }
    // Two records with one value in a unique key: the later one is left out.
    std::vector<uint8_t> last;
    const bool unique = t < int(f.plans.size()) && f.plans[t].unique;
    const size_t len = unique ? f.plans[t].length : 0;
    Trees::EntrySource deduped = [&](const uint8_t** entry) -> Status {
      for (;;) {
        Status r = source(entry);
        if (!r.ok() || !*entry || !unique) return r;
        if (!last.empty() && std::memcmp(last.data(), *entry, len) == 0) {
          ++dups;
          continue;
        }
        last.assign(*entry, *entry + es);
        return r;
      }
    };
    s = Trees::Build(es, deduped, &next_page, &f.roots[t], emit);
    std::vector<uint8_t>().swap(bufs[t]);
  }
  live = counted_live;
  damaged = counted_damaged;
  if (s.ok() && f.crypt && f.tags_lost) {
    // The new check file goes in place before the keys that rely on it.
    std::memcpy(fresh_tags.data(), kTagMagic, 8);
    Put16(&fresh_tags[8], kFormatVersion);
    Put64(&fresh_tags[16], f.hdr.file_id);
    Put32(&fresh_tags[28], Crc32c(0, fresh_tags.data(), 28));
    const auto ttmp = Temp(f.paths.tags, ".new");
    int nfd = ::open(ttmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nfd < 0) s = SysError("cannot create", ttmp, errno);
    if (s.ok()) s = WriteAll(nfd, fresh_tags.data(), fresh_tags.size(), 0, ttmp);
    if (s.ok()) s = Sync(nfd, ttmp);
    if (s.ok() && ::rename(ttmp.c_str(), f.paths.tags.c_str()) != 0) s = SysError("cannot replace", f.paths.tags, errno);
    if (s.ok()) {
      CloseFd(f.tfd);
      f.tfd = nfd;
      f.tags_lost = false;
    } else if (nfd >= 0) {
      ::close(nfd);
      ::unlink(ttmp.c_str());
    }
  }
  if (s.ok()) s = flush_out();
  if (s.ok()) {
    f.pager->set_page_count(next_page);
    f.slot_count = n;
    f.live_count = live;
    ++f.generation;
    s = f.WriteMeta(f.opts.batch || f.creating ? kKeysUnclean : kKeysClean);
  }
  if (s.ok()) s = Sync(tfd, tmp);
  if (s.ok() && ::rename(tmp.c_str(), f.paths.keys.c_str()) != 0) s = SysError("cannot replace", f.paths.keys, errno);
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    f.state = Impl::kNeedRebuild;
    return Remember(s);
  }
  SyncDir(f.paths.keys);
  f.MakePager(f.opts.batch || f.creating);
  f.pager->set_page_count(next_page);
  f.state = Impl::kOpen;
  f.broken = false;
  ++f.mod;
  f.current = -1;
  if (f.opts.batch || f.opts.exclusive) f.held = true;
  if (damaged || dups)
    return Remember(Status(kDamaged, name + ": keys rebuilt; " + std::to_string(damaged) +
                                         " damaged record(s) and " + std::to_string(dups) +
                                         " duplicate(s) of unique keys left out"));
  return Remember(Status::OK());
}

// ---- checking ------------------------------------------------------------------

Status CheckFile(const FileDecl& decl, const std::filesystem::path& dir, const OpenOptions& opts,
                 std::string* report) {
  DataFile df(decl, dir);
  OpenOptions o = opts;
  o.read_only = true;
  o.batch = false;
  Status s = df.Open(o);
  if (!s.ok()) return s;
  DataFile::Impl& f = *df.impl_;
  DataFile::Impl::Lock lock(&f, false);
  std::string rep;
  uint64_t problems = 0;
  auto note = [&](const std::string& line) {
    ++problems;
    if (problems <= 50) rep += line + "\n";
  };
  const uint64_t n = f.slot_count;
  std::vector<uint8_t> state(n, 0);  // 1 live, 2 free, 3 damaged
  std::vector<uint8_t> rec;
  uint64_t live = 0, freed = 0;
  for (uint64_t slot = 0; slot < n; ++slot) {
    s = f.ReadSlot(slot, rec, nullptr);
    if (s.ok()) { state[slot] = 1; ++live; }
    else if (s.code() == kNoRecord) { state[slot] = 2; ++freed; }
    else if (s.code() == kDamaged) { state[slot] = 3; note(s.text()); }
    else return s;
  }
  if (live != f.live_count)
    note("the key file counts " + std::to_string(f.live_count) + " records, the data file holds " + std::to_string(live));
  std::vector<std::vector<uint8_t>> e;
  std::vector<char> in;
  for (int t = 0; t < f.ntrees; ++t) {
    const bool is_key = t < int(f.plans.size());
    const std::string tname = is_key ? std::string(decl.keys[t].name) : t == f.free_tree ? "free slots" : "record checks";
    const size_t es = f.esizes[t];
    std::vector<uint8_t> cur(es), prev;
    uint64_t entries = 0, expected = 0;
    if (is_key) {
      for (uint64_t slot = 0; slot < n; ++slot) {
        if (state[slot] != 1) continue;
        if (!(s = f.ReadSlot(slot, rec, nullptr)).ok()) return s;
        f.Entries(rec, uint32_t(slot), e, in);
        if (in[t]) ++expected;
      }
    } else if (t == f.free_tree) {
      expected = decl.has(kFileReclaim) ? freed : 0;
    } else {
      expected = live;
    }
    TreePos pos;
    s = f.trees->First(t, &pos);
    while (s.ok() && pos.valid) {
      if (!(s = f.trees->Read(t, pos, cur.data())).ok()) break;
      ++entries;
      if (!prev.empty() && std::memcmp(prev.data(), cur.data(), es) >= 0) note(tname + ": entries out of order");
      uint32_t slot = is_key ? GetBE32(cur.data() + f.plans[t].length) : GetBE32(cur.data());
      if (slot >= n) {
        note(tname + ": an entry names record " + std::to_string(slot) + " beyond the file");
      } else if (t == f.free_tree) {
        if (state[slot] != 2) note("free slots: record " + std::to_string(slot) + " is not free");
      } else if (state[slot] != 1) {
        note(tname + ": an entry names record " + std::to_string(slot) + ", which is not live");
      } else if (is_key) {
        if (!(s = f.ReadSlot(slot, rec, nullptr)).ok()) break;
        f.Entries(rec, slot, e, in);
        if (!in[t] || e[t] != cur) note(tname + ": the entry for record " + std::to_string(slot) + " disagrees with it");
        if (f.plans[t].unique && !prev.empty() && std::memcmp(prev.data(), cur.data(), f.plans[t].length) == 0)
          note(tname + ": a unique key holds a value twice");
      }
      prev = cur;
      s = f.trees->Step(t, &pos, 1);
    }
    if (!s.ok()) {
      note(tname + ": " + s.text());
      continue;
    }
    if (entries != expected)
      note(tname + ": " + std::to_string(entries) + " entries, " + std::to_string(expected) + " expected");
  }
  if (problems > 50) rep += "... " + std::to_string(problems - 50) + " more\n";
  if (report) *report = rep;
  if (problems) return Status(kDamaged, std::string(decl.file_name) + ": " + std::to_string(problems) + " disagreement(s)");
  return Status::OK();
}

// ---- the stored layout -----------------------------------------------------------

Status ReadStoredLayout(const std::filesystem::path& path, StoredLayout& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status(kNoFile, "File not found: " + Name(path)) : SysError("cannot open", path, errno);
  struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  Status s = ReadAt(fd, raw, kHeaderSize, 0, &got, path);
  if (!s.ok()) return s;
  if (got != kHeaderSize) return Status(kDamaged, Name(path) + " is cut short");
  Header h;
  if (!(s = DecodeHeader(raw, h)).ok()) return Status(s.code(), Name(path) + ": " + s.text());
  std::vector<uint8_t> defs(h.DefsSize());
  if (!(s = ReadAt(fd, defs.data(), defs.size(), kHeaderSize, &got, path)).ok()) return s;
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != h.defs_crc)
    return Status(kDamaged, Name(path) + ": the stored definitions are damaged");
  out.file_name = Name(path);
  out.names.clear();
  out.fields.clear();
  out.keys.clear();
  out.names.reserve(h.field_count + h.key_count);
  auto stored = [](const uint8_t* p) {
    size_t k = 0;
    while (k < 16 && p[k]) ++k;
    return std::string(reinterpret_cast<const char*>(p), k);
  };
  for (size_t i = 0; i < h.field_count; ++i) {
    const uint8_t* d = &defs[i * kFieldDefSize];
    out.names.push_back(stored(d));
    FieldDecl fd2{};
    fd2.type = static_cast<FieldType>(d[16]);
    fd2.width = Get16(d + 17);
    fd2.offset = Get16(d + 19);
    fd2.digits = d[21];
    fd2.places = d[22];
    fd2.dim = Get16(d + 23);
    fd2.group = static_cast<int8_t>(d[25]);
    if (d[26] == 1) fd2.pattern = "(###) ###-####";
    if (d[16] < 1 || d[16] > 8 || size_t(fd2.offset) + fd2.width > h.record_size ||
        (fd2.group >= 0 && size_t(fd2.group) >= h.field_count))
      return Status(kDamaged, Name(path) + ": field definition " + std::to_string(i + 1) + " is impossible");
    out.fields.push_back(fd2);
  }
  for (size_t i = 0; i < h.key_count; ++i) {
    const uint8_t* d = &defs[h.field_count * kFieldDefSize + i * kKeyDefSize];
    out.names.push_back(stored(d));
    KeyDecl k{};
    k.attrs = d[16];
    k.length = Get16(d + 17);
    for (int c = 0; c < 4; ++c) {
      if (d[19 + c] == 0xff) continue;
      if (d[19 + c] >= h.field_count) return Status(kDamaged, Name(path) + ": key definition " + std::to_string(i + 1) + " is impossible");
      k.components[c] = out.names[d[19 + c]];
    }
    out.keys.push_back(k);
  }
  for (size_t i = 0; i < out.fields.size(); ++i) out.fields[i].name = out.names[i];
  for (size_t i = 0; i < out.keys.size(); ++i) out.keys[i].name = out.names[h.field_count + i];
  std::string first = out.fields.empty() ? std::string() : out.names[0];
  out.prefix = first.substr(0, first.find(':'));
  out.decl = FileDecl{};
  out.decl.file_name = out.file_name;
  out.decl.prefix = out.prefix;
  out.decl.attrs = h.attrs;
  out.decl.fields = out.fields;
  out.decl.keys = out.keys;
  out.decl.record_size = h.record_size;
  out.decl.memo = nullptr;
  if (h.memo_size) {
    out.memo_name = out.prefix + ":MEMO";
    auto mp = DataFile::FileNames(out.decl, path.parent_path()).memo;
    int mfd = ::open(mp.c_str(), O_RDONLY | O_CLOEXEC);
    if (mfd >= 0) {
      uint8_t mh[kMemoHeaderSize];
      if (::pread(mfd, mh, sizeof mh, 0) == ssize_t(sizeof mh) && std::memcmp(mh, kMemoMagic, 8) == 0)
        out.memo_name = stored(mh + 24);
      ::close(mfd);
    }
    out.memo = MemoDecl{out.memo_name, h.memo_size, h.memo_lines, h.memo_width};
    out.decl.memo = &out.memo;
  }
  return Status::OK();
}

void DataFile::Abandon() {
  if (impl_ && !impl_->creating) return;
  impl_.reset();  // closes the temporary files; nothing is put in place
  const Paths p = FileNames(decl_, dir_);
  ::unlink(Temp(p.data, "~").c_str());
  ::unlink(Temp(p.keys, "~").c_str());
  ::unlink(Temp(p.memo, "~").c_str());
  ::unlink(Temp(p.tags, "~").c_str());
}

}  // namespace kova
