// Internal to the record files: the state of one open record file, shared by
// the engine's parts. Each part defines its own members:
//   file_state.cc   plan of the keys, the pager, closing, what may be done now
//   key_meta.cc     the key file's meta page and the state it records
//   counters.cc     the cipher's counters, reserved in the data file's header
//   journal.cc      the undo journal: building, applying, recovering
//   slots.cc        record slots: frames, checks, reading a record
//   recfile.cc      the operations and the commit protocol
//   open_close.cc   creating, opening, closing
//   rebuild.cc      rebuilding the keys from the records
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "runtime/files/io_posix.h"
#include "runtime/files/key_meta.h"
#include "runtime/files/recfile.h"

namespace kova::files {

// The files of one record file, as numbered in the journal.
enum FileId : uint8_t { kData = 0, kKeys = 1, kMemo = 2, kTags = 3 };

// The record check file of an enciphered file: a header, then per slot its
// cipher counter and its tag.
inline constexpr size_t kTagHeaderSize = 32, kTagSize = 12;

// One write an operation makes: bytes at an offset of one of the files.
struct Write {
  FileId file;
  uint64_t off;
  std::vector<uint8_t> bytes;
};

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
  uint64_t nonce_next = 0, nonce_limit = 0;  // counters reserved in the header, not used yet
  uint64_t tree_version = 0;  // changes whenever positions in the trees may have moved
  int64_t current = -1;  // slot of the current record
  // The current record's bytes and memo as this handle last read or wrote
  // them: Put and Delete refuse (kChanged) when the slot holds anything else.
  std::vector<uint8_t> current_image;
  // Reading in a key's order.
  struct Cursor {
    int key = -1;
    CursorMode mode = kNone;
    std::vector<uint8_t> entry;  // the entry last read, or the probe
    TreePos pos;                 // where it was, valid while tree_version is unchanged
    uint64_t tree_version = 0;
  } cursor;
  // Reused by Add, so that an addition allocates nothing.
  std::vector<std::vector<uint8_t>> scratch_entries;
  std::vector<char> scratch_in_key;

  explicit FileState(const FileDecl& d) : decl(d) {}
  ~FileState() { CloseAll(); }

  bool sync_mode() const { return !opts.batch && !creating; }
  size_t slot_size() const { return hdr.SlotSize(); }
  uint64_t slot_off(uint64_t slot) const { return hdr.SlotsStart() + slot * slot_size(); }
  size_t memo_size() const { return decl.memo ? decl.memo->size : 0; }
  uint64_t memo_off(uint64_t slot) const { return kMemoHeaderSize + slot * (kFrameSize + memo_size()); }
  uint64_t tag_off(uint64_t slot) const { return kTagHeaderSize + slot * kTagSize; }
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
  Status Readable() const;
  // After a failure in batch mode the cache no longer matches anything known.
  Status Break(Status s);

  // Whole-file advisory lock for one operation, unless held from open to close.
  struct Lock {
    FileState* f;
    bool taken = false;
    Lock(FileState* file, bool exclusive);
    void Upgrade();
    ~Lock();
  };

  // ---- key_meta.cc ----
  void EncodeMeta(uint8_t* page, uint8_t key_state) const;
  Status DecodeMeta(const uint8_t* m, uint64_t key_file_size, Meta& out) const;
  Status WriteMeta(uint8_t key_state);
  Status ReloadMeta();
  bool CanRepair(const Meta& m) const;
  Status RepairCutShort(const Meta& m);
  Status MarkKeysClean();

  // ---- counters.cc ----
  Status NextNonce(uint32_t* out);

  // ---- journal.cc ----
  Status Recover();
  Status ApplyJournal(const std::vector<uint8_t>& buf);
  Status OpenJournal();
  Status BuildJournal(const std::vector<Write>& writes, const std::vector<uint32_t>& pages,
                      std::vector<uint8_t>& j);
  Status ClearJournal(bool sync);

  // ---- slots.cc ----
  uint64_t DataSlots() const;
  static uint32_t FrameCrc(uint32_t slot, uint8_t state, const uint8_t* payload, size_t n);
  Status SealRecord(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                    std::vector<uint8_t>& frame, std::vector<uint8_t>& memo_frame, uint8_t tag[8]);
  void RecordTag(uint32_t slot, const std::vector<uint8_t>& frame, const std::vector<uint8_t>& memo_frame,
                 uint8_t tag[8]) const;
  static std::vector<uint8_t> TagEntry(const std::vector<uint8_t>& frame, const uint8_t tag[8]);
  std::vector<uint8_t> FreeFrame(uint32_t slot, size_t payload) const;
  SlotState Classify(uint32_t slot, const uint8_t* img, size_t payload) const;
  Status Damaged(uint64_t slot) const;
  Status ReadSlot(uint64_t slot, std::vector<uint8_t>& rec, std::vector<uint8_t>* memo);

  // ---- recfile.cc ----
  Status CommitChange(const std::vector<Write>& writes, uint64_t new_live, const std::function<Status()>& tree_work);
  Status CommitSync(const std::vector<Write>& writes, uint64_t new_slots, uint64_t new_live);
  Status CommitWrites(const std::vector<Write>& writes);
  Status ApplyWrites(const std::vector<Write>& writes);
  Status Refresh(Lock& lock, bool exclusive);
  void Entries(std::span<const uint8_t> rec, uint32_t slot, std::vector<std::vector<uint8_t>>& e,
               std::vector<char>& in) const;
  Status Taken(size_t k, const uint8_t* entry, int64_t self, bool* taken);
  Status Matches(size_t k, std::span<const uint8_t> rec, const uint8_t* entry) const;
  Status Duplicate(size_t k) const;
};

// Opens the data, memo, check and key files and checks them (open_close.cc).
// kRebuildKeys leaves the file half open (state kNeedRebuild).
Status OpenState(FileState& f, const OpenOptions& opts);

}  // namespace kova::files
