// Internal to the record files: the state of one open record file, shared by
// the engine's parts. Each part defines its own members:
//   file_state.cc   plan of the keys, the pager, closing, what may be done now
//   key_meta.cc     the key file's meta page and the state it records
//   counters.cc     the cipher's counters, reserved in the data file's header
//   journal.cc      the undo journal: building, applying, recovering
//   slots.cc        record slots: frames, checks, reading a record
//   data_view.cc    reading the data file through a mapping where there is one
//   append_window.cc  batch mode: records appended through a mapping of the data file's end
//   recfile.cc      the operations and the commit protocol
//   open_close.cc   creating, opening, closing
//   rebuild.cc      rebuilding the keys from the records
//   batch_keys.cc   batch mode: the entries of keys with duplicates, held back
//   zero_tail.cc    sync mode, held open: zeros written ahead of the records
#pragma once

#include <atomic>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/btree.h"
#include "runtime/files/crc32c.h"
#include "runtime/files/errors.h"
#include "runtime/files/format.h"
#include "runtime/files/io.h"
#include "runtime/files/key_meta.h"
#include "runtime/files/recfile.h"
#include "runtime/files/worker.h"

namespace kova::files {

class RunsInMemory;

// The files of one record file, as numbered in the journal.
enum FileId : uint8_t { kData = 0, kKeys = 1, kMemo = 2, kTags = 3 };

// The record check file of an enciphered file: a header, then per slot its
// cipher counter and its tag.
inline constexpr size_t kTagSize = 12;

// One write an operation makes: bytes at an offset of one of the files.
struct Write {
  FileId file;
  uint64_t off;
  std::vector<uint8_t> bytes;
};

// A record's entries in its keys: value[k] is its entry in key k (the key
// value, then the slot), in[k] whether key k holds the record at all.
struct KeyEntries {
  std::vector<std::vector<uint8_t>> value;
  std::vector<char> in;
};

// Memory for the tables that batch mode reads at random (the held unique
// values, the filters): a whole large page wherever the allocation spans
// one, so that a look-up costs a miss of the processor's cache and not of
// its address cache as well (batch_keys.cc).
void* AllocateLargePages(size_t bytes);
void FreeLargePages(void* p, size_t bytes);
template <typename T>
struct LargePages {
  using value_type = T;
  LargePages() = default;
  template <typename U>
  LargePages(const LargePages<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateLargePages(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { FreeLargePages(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargePages<U>&) const { return true; }
};
template <typename T>
using LargeVector = std::vector<T, LargePages<T>>;

struct FileState {
  enum Phase { kClosed, kNeedRebuild, kOpen };
  enum CursorMode {
    kNone,     // no key's order set
    kEnds,     // at the key's ends: Next reads the first, Previous the last
    kAtProbe,  // at a key value not read yet
    kAfter,    // at the entry last read
  };
  enum SlotState { kLive, kFree, kBad };

  const FileDecl& decl;
  DataFile::Paths paths;  // the names the files have now (temporary ones while creating)
  DataFile::Paths final_paths;
  OpenOptions opts;
  Phase state = kClosed;
  bool creating = false;
  bool broken = false;  // an error left the key file unknown: only Close and RebuildKeys work
  bool tags_lost = false;  // the record check file is missing or not this file's: rebuilt with the keys
  Io* io = &DefaultIo();  // the way to the files (OpenOptions::io)
  int data_fd = -1, key_fd = -1, memo_fd = -1, journal_fd = -1;
  int check_fd = -1;  // the record checks of an enciphered file
  bool held = false;  // the lock is held from open to close (batch, create)
  bool wrote_keys = false;  // sync mode: this open marked the key file in use
  Header hdr;
  bool crypt = false;
  Secrets secrets;  // the owner password's keys
  std::vector<KeyPlan> plans;
  int tree_count = 0;  // one tree per key, then the free slots
  int free_tree = 0;
  std::vector<uint16_t> entry_sizes;  // per tree
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Trees> trees;
  std::vector<uint32_t> roots;
  uint64_t generation = 0, slot_count = 0, live_count = 0;
  uint64_t meta_slots = 0;  // the slots the key file counted when read at open (0: unknown)
  // The key file's state when read at open (kKeysUnclean where it could not be read).
  uint8_t meta_state = kKeysUnclean;
  uint64_t nonce_next = 0, nonce_limit = 0;  // counters reserved in the header, not used yet
  // Counters are taken by the caller's records and by the key pages that
  // batch mode's workers write back, at once: one taker at a time.
  std::mutex nonce_mu;
  uint64_t tree_version = 0;  // changes whenever positions in the trees may have moved
  int64_t current = -1;  // slot of the current record
  // The current record's bytes and memo as this handle last read or wrote
  // them, from offset `current_from`: Put and Delete refuse (kChanged) when
  // the slot holds anything else.
  std::vector<uint8_t> current_image;
  size_t current_from = 0;
  // Reading in a key's order.
  struct Cursor {
    int key = -1;
    CursorMode mode = kNone;
    std::vector<uint8_t> entry;  // the entry last read, or the probe
    TreePos pos;                 // where it was, valid while tree_version is unchanged
    uint64_t tree_version = 0;
  } cursor;
  // Reused by Add, so that an addition allocates nothing.
  KeyEntries scratch_entries;
  std::vector<Write> scratch_writes;
  // The tree_version at which the free-slot tree was last found empty: no
  // lookup is needed while nothing but this handle's additions changed it.
  uint64_t no_free_slot_at = ~uint64_t{0};
  uint64_t written_back = 0;  // batch mode: the data file's bytes asked to start on their way to disk
  // Batch mode and create: per tree, the entries of additions held back
  // from the keys that allow duplicates (not yet in the tree), unsorted.
  std::vector<std::vector<uint8_t>> pending;
  size_t pending_bytes = 0;  // the entries' bytes and their tables'
  uint64_t held_entered = 0;  // the entries held back in this open, all trees
  size_t held_records = 0;   // the entries a tree may hold back before they go in
  // Per unique key: a table of the values held back, each slot 0 (empty)
  // or 1 + the entry's index in pending.
  std::vector<LargeVector<uint32_t>> held_values;
  std::vector<uint8_t> add_probe;  // reused by the duplicate check of an addition
  std::vector<uint64_t> add_hash;  // per unique key, the hash of the addition's value
  std::vector<uint8_t> merge_piece;  // held entries in order, on their way into a tree
  size_t held_limit = 0;  // the bytes held back (entries and tables) at which they go in
  // Where the worker takes the held entries (key_threads): per tree, the
  // entries on their way in there (the other half of the held entries'
  // share), its threads' pieces, and its failure.
  bool key_threads = false;
  std::vector<std::vector<uint8_t>> flight;
  std::vector<std::vector<uint8_t>> flight_pieces;
  Status flight_status;
  std::atomic<bool> flight_failed{false};
  std::atomic<bool> uniques_in_flight{false};  // unique keys' entries in flight, not in their trees yet
  Worker key_worker;
  // Per unique key whose tree was empty when this batch began to hold
  // entries back: one bit-set word per hash of the values entered into the
  // tree since (empty: no filter, the tree is searched). A change in batch
  // mode enters values past it, and drops the filters.
  std::vector<LargeVector<uint64_t>> entered_filter;
  // The key state on disk as this handle last read or wrote it (what an
  // operation needs to know to mark it: a clean file is synced once marked).
  uint8_t disk_state = kKeysUnclean;
  // The meta page as it stands before an operation changes the trees in the
  // cache: marked as being written, and put back when the operation fails.
  std::vector<uint8_t> meta_before;
  std::vector<uint8_t> meta_page;  // reused by WriteMeta
  // Sync mode, held open: the data file holds zeros up to here, written and
  // synced past the last record (0: none known).
  uint64_t zeroed_to = 0;
  // The data file as mapped for reading (data_view.cc): `length` bytes
  // from `base`, of which the first `known` are known to be in the file.
  struct View {
    const uint8_t* base = nullptr;
    uint64_t length = 0, known = 0;
    bool unavailable = false;  // the Io gives none, or mapping failed
  } view;
  // Batch mode and create: the data file's end, reserved ahead and mapped
  // writable (append_window.cc): `length` bytes from offset `start` at
  // `base`. `reserved` is the size the reservations made the file (0: none
  // in this open); the bytes past the last slot are zeros.
  struct Window {
    uint8_t* base = nullptr;
    uint64_t start = 0, length = 0, reserved = 0;
    bool unavailable = false;  // the Io reserves or maps nothing: records go by calls
  } window;
  // The block after the window's, mapped and made ready by window_worker
  // (its fields written there; read after Wait). base null: none.
  struct Ahead {
    uint8_t* base = nullptr;
    uint64_t start = 0, length = 0;
  } ahead;
  Worker window_worker;
  // Reused by the reads, so that a read allocates nothing.
  std::vector<uint8_t> read_img, read_memo_img, read_probe, read_entry, read_match;

  explicit FileState(const FileDecl& d) : decl(d) {}
  ~FileState() { CloseAll(); }

  bool sync_mode() const { return !opts.batch && !creating; }
  size_t slot_size() const { return hdr.SlotSize(); }
  uint64_t slot_off(uint64_t slot) const { return hdr.SlotsStart() + slot * slot_size(); }
  size_t memo_size() const { return decl.memo ? decl.memo->size : 0; }
  uint64_t memo_off(uint64_t slot) const { return kMemoHeaderSize + slot * (kFrameSize + memo_size()); }
  uint64_t tag_off(uint64_t slot) const { return CheckHeader::kEncodedLength + slot * kTagSize; }
  uint64_t end_of(int file) const {
    return file == kMemo ? memo_off(slot_count) : file == kTags ? tag_off(slot_count) : slot_off(slot_count);
  }
  int FdOf(FileId f) const;
  const std::filesystem::path& PathOf(FileId f) const;

  // ---- file_state.cc ----
  void CloseAll();
  // The key plans and tree sizes from the declaration. kBadArgument.
  Status Plan();
  void MakePager(bool write_back);
  // Whether writing / reading may be done now: kNotOpen or kRebuildKeys.
  Status Writable() const;
  Status Readable() const { return state == kOpen && !broken ? Status::OK() : NotReadable(); }
  Status NotReadable() const;
  // After a failure in batch mode the cache no longer matches anything known.
  Status Break(Status s);

  // Whole-file advisory lock for one operation, unless held from open to close.
  struct Lock {
    FileState* f;
    bool taken = false;
    Lock(FileState* file, bool exclusive) : f(file) {
      if (!f->held && f->data_fd >= 0) Take(exclusive);
    }
    void Upgrade();
    ~Lock() {
      if (taken) Release();
    }
    void Take(bool exclusive);
    void Release();
  };

  // ---- key_meta.cc ----
  // The meta page of this file as it stands, in `key_state`.
  void EncodeMeta(uint8_t* page, uint8_t key_state) const;
  // Decodes a meta page and checks it against this file. kRebuildKeys.
  Status DecodeMeta(const uint8_t* page, uint64_t key_file_size, MetaPage& out) const;
  // Writes the meta page through the pager; through its view of the file
  // when `in_view` (only while the lock is held from open to close).
  Status WriteMeta(uint8_t key_state, bool in_view = false);
  // Takes the counts, generation and roots from the meta page on disk.
  Status ReloadMeta();
  // ... from a decoded one.
  void TakeMeta(const MetaPage& m);
  // Whether the keys describe the records in this run of the system.
  bool KeysUsable(const MetaPage& m) const { return files::KeysUsable(m.state, m.boot, io->BootId()); }
  // Whether an operation cut short while writing its records can be undone
  // here without a rebuild.
  bool CanRepair(const MetaPage& m) const;
  Status RepairCutShort(const MetaPage& m);
  Status MarkKeysClean();

  // ---- counters.cc ----
  Status NextNonce(uint32_t* out);

  // ---- journal.cc ----
  // Rolls back a journal left by an operation that did not finish: ok when
  // there was none, it was applied, or it is not whole (torn before anything
  // was written in place) or not this file's; the journal is then cleared.
  // kDamaged when its entries do not fit it (JournalDamaged, naming the
  // journal and what to do); any other failure leaves the
  // journal as it was and is the pending recovery (RecoveryPending: kIo,
  // kNoAccess, kNoSpace).
  Status Recover();
  // The journal open at `j`, whole (empty when it is too large to be one
  // of ours). kIo.
  Status ReadJournal(int j, std::vector<uint8_t>& buf);
  // Applies a journal if it is whole and this file's. Codes as ApplyJournal.
  Status RollBack(const std::vector<uint8_t>& buf);
  // Writes a journal's originals back, cuts each file to its size before
  // the operation and syncs them. kDamaged when its entries do not fit it
  // (nothing written); kIo, kNoAccess, kNoSpace when a file cannot be
  // opened, written, cut or synced.
  Status ApplyJournal(const std::vector<uint8_t>& buf);
  Status OpenJournal();
  // The journal of the originals of everything `writes` overwrite. kIo.
  Status BuildJournal(const std::vector<Write>& writes, std::vector<uint8_t>& j);
  Status ClearJournal(bool sync);

  // ---- slots.cc ----
  // The check of a frame: over its slot (four bytes, the lowest first), its
  // state, then its payload.
  static uint32_t FrameCrc(uint32_t slot, uint8_t state, const uint8_t* payload, size_t n) {
    return Crc32cAfter(0, slot, state, payload, n);
  }
  // A live slot's frames: the record's and the memo's (enciphered with one
  // fresh counter in an enciphered file, whose `tag` is then its check).
  // kNotSupported, kDamaged or kIo when no counter can be reserved.
  Status SealRecord(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                    std::vector<uint8_t>& frame, std::vector<uint8_t>& memo_frame, uint8_t tag[8]);
  // The writes that store record `rec` (and `memo`) in `slot`: the memo
  // first, the check, the record last. Codes as SealRecord.
  Status SealWrites(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                    std::vector<Write>& writes);
  // The tag of an enciphered record: over its slot, its counter, and the
  // enciphered record and memo. `frame` is the record's frame and record.
  void RecordTag(uint32_t slot, const uint8_t* frame, std::span<const uint8_t> memo_frame, uint8_t tag[8]) const;
  std::vector<uint8_t> FreeFrame(uint32_t slot, size_t payload) const;
  SlotState Classify(uint32_t slot, const uint8_t* img, size_t payload) const;
  Status Damaged(uint64_t slot) const;
  // Reads the memo frame of `slot` into memo_img; *ok tells whether it is a
  // live frame that belongs with the record's frame `img`.
  Status ReadMemoFrame(uint32_t slot, const uint8_t* img, std::vector<uint8_t>& memo_img, bool* ok);
  // Whether an enciphered slot's frames match their entry in the check file.
  Status CheckTag(uint32_t slot, const uint8_t* img, std::span<const uint8_t> memo_img, bool* ok);
  // Reads a live record (and its memo) into rec / memo after checking them.
  // kNoRecord when the slot is free, kDamaged when a check fails, kIo.
  Status ReadSlot(uint64_t slot, std::vector<uint8_t>& rec, std::vector<uint8_t>* memo);
  // As ReadSlot, with *rec and *memo (empty without a memo) viewing the
  // handle's read buffers, valid until its next read. The common case is
  // inline: a record without a memo in a file not enciphered, where the
  // view holds it, is copied out and checked as copied (the copy, never
  // the view after it: another program may write there meanwhile); a copy
  // that is not a live record passing its check is classified as
  // ReadSlotViewNow would.
  [[gnu::always_inline]] Status ReadSlotView(uint64_t slot, std::span<const uint8_t>* rec,
                                             std::span<const uint8_t>* memo) {
    const size_t n = kFrameSize + decl.record_size;
    const uint64_t off = slot_off(slot);
    if (slot >= slot_count || crypt || decl.memo || read_img.size() != n || off + n > view.known)
      return ReadSlotViewNow(slot, rec, memo);
    uint8_t* img = read_img.data();
    if (!io->CopyFromView(view.base + off, img, n)) return CutUnderView();
    if (img[0] != kSlotLive || Get32(img + 1) != FrameCrc(uint32_t(slot), kSlotLive, img + kFrameSize, n - kFrameSize))
        [[unlikely]]
      return NotLive(slot, rec, memo);
    *rec = std::span<const uint8_t>(img + kFrameSize, decl.record_size);
    *memo = std::span<const uint8_t>();
    return Status::OK();
  }
  Status ReadSlotViewNow(uint64_t slot, std::span<const uint8_t>* rec, std::span<const uint8_t>* memo);
  // What the copy in read_img is when it is not a live record that passes
  // its check: kNoRecord when free, kDamaged when bad.
  Status NotLive(uint64_t slot, std::span<const uint8_t>* rec, std::span<const uint8_t>* memo) const;

  // ---- batch_keys.cc ----
  // Holds back an addition's entry in tree t; at the budget every held
  // entry goes into its tree. kRebuildKeys, kIo (the file is then broken).
  Status HoldBack(int t, const uint8_t* entry);
  // Whether an addition's entry in unique key k finds its value taken, in
  // the tree or held back. kRebuildKeys, kIo.
  Status TakenByAdd(size_t k, const uint8_t* entry, bool* taken);
  void ReserveHeldBack();
  // The page cache's share of the budget while entries are held back.
  size_t HoldingCacheBytes() const;
  bool NeverEntered(size_t k, uint64_t h) const;
  void ForgetFilters();
  // Before an addition's TakenByAdd and HoldBack (which use its hashes).
  void PrepareHeld(const KeyEntries& mine);
  uint32_t* HeldSlot(size_t k, const uint8_t* value, uint64_t h);
  // Puts the held entries into their trees, in order; for reading by key
  // t only when it has some (-1: all). Codes as HoldBack.
  Status EnterHeldBack(int t = -1) {
    if (!key_threads && pending_bytes == 0) return Status::OK();  // nothing held, no worker: inline
    return EnterHeldBackNow(t);
  }
  Status EnterHeldBackNow(int t);
  void ClearHeldBack();
  Status EnterTree(size_t k, std::vector<uint8_t>& entries, std::vector<uint8_t>& piece, Trees& view);
  Status MergeHeld(size_t k, std::vector<uint8_t>& entries, RunsInMemory& runs, std::vector<uint8_t>& piece,
                   Trees& view);
  Status TreeEmpty(size_t k, bool* empty);
  Status BuildHeldBack(size_t k, RunsInMemory& runs);
  Status InsertHeldBack(size_t k, std::vector<uint8_t>& entries, RunsInMemory& runs, std::vector<uint8_t>& piece,
                        Trees& view);
  // The worker's part (key_threads): the held entries handed over, put in
  // there, and waited for (Settle: its failure, which breaks the file).
  bool KeysOnWorker() const;
  Status PassHeldBack();
  void EnterFlight();
  void UniquesEntered();
  Status Settle();
  // Tree t's held entries in one sorted stream (null when it has none).
  std::unique_ptr<RunsInMemory> HeldInOrder(size_t t);
  // Forgets them (the keys are made anew from the records).
  void DropHeldBack();

  // ---- rebuild.cc ----
  // At a batch close: the held entries put in. Where the trees' leaves,
  // with them, would take well over the pages a build packs them into
  // (several flushes merged into the trees leave most leaves split), the
  // key file is written anew, unclean, from the trees' leaves walked in
  // order and the held entries, and put in place of the old one (which
  // this open marked unclean, or a temporary one; the close syncs the
  // folder once the new one is clean); otherwise they go into the trees.
  // Codes as HoldBack, and of Io::Rename.
  Status EnterHeldBackAtClose();
  bool keys_renamed = false;  // the close put a key file written anew at the key file's name

  // ---- data_view.cc ----
  // Reads n bytes at `off` of the data file into `out`, *got as ReadAt's:
  // from the view where it holds them, the file mapped anew when it has
  // grown past it. kIo; kDamaged when the file was cut short under the view.
  Status ReadData(uint64_t off, uint8_t* out, size_t n, size_t* got) {
    if (off + n > view.known) return ReadDataPast(off, out, n, got);  // the file measured again, or calls
    if (!io->CopyFromView(view.base + off, out, n)) return CutUnderView();
    *got = n;
    return Status::OK();
  }
  Status ReadDataPast(uint64_t off, uint8_t* out, size_t n, size_t* got);
  Status CutUnderView() const;
  void DropView();

  // ---- append_window.cc ----
  // Makes room for a record appended at `off` (n bytes) before anything of
  // the addition is done: the space reserved, the window moved over it. A
  // full disk is the addition's failure here, nothing of it done yet.
  // kNoSpace, kNoAccess, kIo.
  Status MakeRoom(uint64_t off, size_t n) {
    if (window.unavailable || (off >= window.start && off + n <= window.start + window.length)) return Status::OK();
    return MoveWindow(off, n);
  }
  Status MoveWindow(uint64_t off, size_t n);
  void ReadyAhead();
  uint8_t* TakeAhead(uint64_t block);
  void DropAhead();
  // Writes a slot appended at the end: a copy into the window where it is,
  // else with calls. Codes as Io::WriteAt.
  Status AppendData(const uint8_t* p, size_t n, uint64_t off);
  // Lets the window's mapping go; ForgetWindow also forgets the reserved
  // size (the file was cut).
  void DropWindow();
  void ForgetWindow();
  // The reserved tail cut off: the data file ends at its last slot. Codes
  // as Io::Truncate.
  Status CutToEnd();

  // ---- zero_tail.cc ----
  // Zeros written and synced past the last record far enough for `need`
  // bytes of the file and a step more. kNoSpace, kIo (some zeros may have
  // been written: CutToEnd takes them off).
  Status ZeroAhead(uint64_t need);
  // At open, under the lock: nothing but zeros past the `counted` slots
  // (the key file's count) are cut off, with the memo frames and checks
  // past them, unless reading only. *data_end is where the slots end for
  // the check of the file against its keys (the file's size when the bytes
  // past the slots are not all zeros). kIo, kNoAccess.
  Status DropZeroTail(uint64_t counted, uint64_t* data_end);

  // ---- open_close.cc ----
  // The key file at its name opened anew, and the check file of an
  // enciphered file (another program's rebuild put them there). Under the
  // exclusive lock. kRebuildKeys, kDamaged (the checks lost), kIo, kNoAccess.
  Status OpenKeysAgain();
  // The refusal of an enciphered file whose record checks are lost, when
  // the operator has not accepted its records as they stand. kDamaged.
  Status ChecksLost() const;

  // ---- recfile.cc ----
  Status CommitChange(const std::vector<Write>& writes, uint64_t new_live, const std::function<Status()>& tree_work);
  // Keeps the meta page of the trees as they are now (before an operation's tree work).
  void KeepMeta();
  Status CommitSync(const std::vector<Write>& writes, uint64_t new_slots, uint64_t new_live);
  Status CommitWrites(const std::vector<Write>& writes);
  Status ApplyWrites(const std::vector<Write>& writes);
  void StartWriteback();
  Status Refresh(Lock& lock, bool exclusive) { return held ? Status::OK() : RefreshNow(lock, exclusive); }
  Status RefreshNow(Lock& lock, bool exclusive);
  Status Changeable(const char* what) const;
  Status ReadCurrent(Lock& lock, std::vector<uint8_t>& old);
  void HoldImage(std::span<const uint8_t> rec, std::span<const uint8_t> memo);
  // HoldImage of what ReadSlotView just gave: a record without a memo
  // takes the read buffer whole instead of a copy (the spans stay valid,
  // their bytes now held as the current image, until the next read).
  void HoldRead(std::span<const uint8_t> rec, std::span<const uint8_t> memo) {
    if (!memo.empty() || read_img.size() != kFrameSize + rec.size() || rec.data() != read_img.data() + kFrameSize)
      return HoldImage(rec, memo);
    current_image.swap(read_img);
    current_from = kFrameSize;
  }
  Status PickSlot(uint64_t* slot, bool* reuse);
  Status EnterKeys(const KeyEntries& mine, uint32_t slot, bool reuse, int* dup_key);
  Status HoldBackKeys(const KeyEntries& mine, uint32_t slot, bool reuse, int* dup_key);
  // The key entries of record `rec` in `slot`.
  void Entries(std::span<const uint8_t> rec, uint32_t slot, KeyEntries& out) const;
  // The record's entry in key k (the key value, then the slot) at `out`
  // (EntrySize bytes); false when key k leaves the record out.
  bool EntryOf(size_t k, std::span<const uint8_t> rec, uint32_t slot, uint8_t* out) const {
    if (!EncodeKey(plans[k], rec, out)) return false;
    PutBE32(out + plans[k].length, slot);
    return true;
  }
  // Whether record `rec` holds key k's fields byte for byte as `from` does:
  // then both encode the same entry, and a record read by an entry encoded
  // from `from` carries it without being encoded again.
  bool SameKeyFields(size_t k, const uint8_t* rec, const uint8_t* from) const {
    for (const KeyPlan::Part& p : plans[k].parts)
      if (!SameBytes(rec + p.offset, from + p.offset, p.width)) return false;
    return true;
  }
  static bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n < 4 || n > 8) return std::memcmp(a, b, n) == 0;
    uint32_t a0, a1, b0, b1;  // the first four and the last four, overlapping
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  Status Taken(size_t k, const uint8_t* entry, int64_t self, bool* taken);
  Status Matches(size_t k, std::span<const uint8_t> rec, const uint8_t* entry);
  Status Duplicate(size_t k) const;
};

// Opens the data, memo, check and key files and checks them (open_close.cc).
// kRebuildKeys leaves the file half open (state kNeedRebuild).
Status OpenState(FileState& f, const OpenOptions& opts);

}  // namespace kova::files
