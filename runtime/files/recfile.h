// Record files with keys and memos: the store every program of the suite
// reads and writes through. One DataFile per declared file in a program; it
// holds the declaration, the record buffer and (where declared) the memo
// buffer. The physical form is described in docs/file-format.md.
//
// Every operation returns a Status and also remembers it: ErrorCode(),
// ErrorText() and FileName() report the last operation, as the programs'
// procedures expect. Nothing throws. Any operation that reads or writes the
// disk may also return kIo, kNoSpace or kNoAccess (the system's refusal);
// the codes each comment lists are the others.
//
// Safety: every write reaches the operating system before the call returns,
// and (unless OpenOptions::batch) the disk too. A process killed at any
// instant leaves files that either open with every completed operation, or
// report kRebuildKeys (46) and have every completed operation after
// RebuildKeys().
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/record.h"
#include "runtime/core/status.h"

namespace kova {

namespace files {
struct FileState;  // the open file's state (runtime/files/file_state.h)
class Io;          // the way to the files (runtime/files/io.h)
}  // namespace files

struct OpenOptions {
  // The way to the files: the operating system's (files::DefaultIo()) when
  // null; tests give one that keeps them in memory or loses power.
  files::Io* io = nullptr;
  // Needed where the declaration has kFileOwner or kFileEncrypted; normally
  // Settings::OwnerPassword(). Never stored.
  std::string owner_password;
  // Bulk loads: no sync per operation, keys kept in the page cache and
  // written at Close(), which syncs. A crash while open in batch mode makes
  // the next Open() report kRebuildKeys. The file is locked for the whole
  // time it is open.
  bool batch = false;
  // Reading only; Add/Put/Delete then fail with kNotOpen.
  bool read_only = false;
  // Holds the file locked from Open to Close, so no operation needs to look
  // for another program's changes (faster). Another program's Open meanwhile
  // waits up to 10 seconds, then fails with kNoAccess. Batch implies it.
  // Without it, each operation takes a shared or exclusive lock for its own
  // duration and picks up what other programs have written.
  bool exclusive = false;
  // Page cache budget for the key file (memory is bounded by it, not by the
  // file size). At least 64 pages are kept. RebuildKeys sorts within the
  // same budget (at least 256 KiB), spilling sorted runs to a work file.
  size_t cache_bytes = size_t{8} << 20;
  // The most of the data file read through a read-only mapping, so that a
  // record is read without a call to the system. Its pages are the system's
  // file cache, shared with every program and taken back when memory is
  // short; the process counts as resident only what it has read, never
  // more than this. Slots past it are read with a call each. 0: none.
  size_t map_bytes = size_t{1} << 30;
  // An enciphered file whose record check file is missing or not its own
  // cannot have its records verified: Open and RebuildKeys then refuse it
  // with kDamaged. Only an operator who accepts the records as they stand
  // sets this (kovafile rebuild --trust); RebuildKeys then makes the checks
  // anew from the records.
  bool trust_unchecked = false;
  // Create(): the ending of the temporary names the new files are built
  // under. A Replacement (replace.h) gives each of its runs its own.
  std::string temp_suffix = "~";
};

class DataFile {
 public:
  // The files live in `dir`: the data file under the declared name, the key
  // file and memo file beside it (see FileNames()). Precondition: `decl`
  // outlives the DataFile (declarations are constant data).
  explicit DataFile(const FileDecl& decl, std::filesystem::path dir = ".");
  ~DataFile();  // closes if open (errors are then ignored: call Close())
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const FileDecl& decl() const { return decl_; }

  // The record buffer, record_size bytes, fresh at construction (numbers 0,
  // strings blank). Get/Next/Previous fill it; Add/Put write it. record()
  // reads and assigns its fields by name; bytes() is the same buffer raw.
  Record& record() { return record_; }
  const Record& record() const { return record_; }
  std::span<uint8_t> bytes() { return record_.bytes(); }
  std::span<const uint8_t> bytes() const { return record_.bytes(); }
  // The memo buffer, memo size bytes (empty span when no memo is declared);
  // read and written together with the record.
  std::span<uint8_t> memo() { return memo_; }
  // Resets the record buffer (and the memo) to fresh values.
  void ClearBuffer();

  // Makes a new empty file with empty keys and leaves it open. It is built
  // under temporary names and replaces the old data, key and memo files when
  // closed (sync, then rename); until then the old files are untouched.
  // kNotSupported when the declaration lacks kFileCreate; kBadArgument when
  // the declaration cannot be stored (no fields, too many keys, a key that
  // names no field).
  Status Create(const OpenOptions& opts = {});
  // Opens an existing file. kNoFile, kBadLayout (stored layout differs from
  // the declaration), kBadPassword, kDamaged, kNoAccess (also: another
  // program holds it for more than 10 seconds), kBadArgument (as Create), or
  // kRebuildKeys: the key file is missing, damaged or out of step; the file
  // is then half open and RebuildKeys() makes it fully open.
  Status Open(const OpenOptions& opts = {});
  // Writes what is pending, syncs, and (after Create) puts the new files in
  // place. Closing a closed file is fine (ok).
  Status Close();
  bool is_open() const;
  // Finishes a Create() without putting the new files in place: writes what
  // is pending, syncs and closes them under their temporary names. `out`
  // gets the renames that put them in place (temporary, final; the data file
  // first) and the old file's journal, to be removed before them. For
  // Replacement (replace.h). kNotOpen when the file was not created; on
  // failure (the codes of Close) the temporary files are removed.
  struct Staged {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames;
    std::filesystem::path journal;
  };
  Status CloseStaged(Staged* out);
  // Gives up a Create: whatever it left under temporary names is removed and
  // the old data, key and memo files stay as they were. For a create whose
  // Add or Close failed, or whose Create itself failed part way. Does nothing
  // to a file opened by Open().
  void Abandon();

  // Rebuilds every key from the records in bulk. Works on an open file or
  // after Open() reported kRebuildKeys (opening the file when it is closed,
  // with Open's codes but kRebuildKeys); on success the file is open as if
  // Open() had succeeded. Damaged records and second holders of a unique
  // key's value are left out of the keys and not reused, and reported as
  // kDamaged (the file is still open then). kNotOpen when it was opened for
  // reading only. Any other failure leaves the file needing a rebuild.
  Status RebuildKeys(const OpenOptions& opts = {});

  // Add, Put and Delete need the file open for writing: kNotOpen when it is
  // closed or open for reading only, kRebuildKeys when its keys must be
  // rebuilt first (or another program's batch work left them so).

  // Writes the buffer (and memo) as a new record; it becomes the current
  // record. kDuplicate (nothing written) when a unique key would hold its
  // value twice; kNoSpace also when the file holds as many records as it
  // can; kNotSupported when an enciphered file has used all its cipher
  // counters; kDamaged when its header is.
  Status Add();
  // Rewrites the current record (the last one read or added) from the
  // buffer. kNoRecord without a current record; kDuplicate leaves it as it
  // was; kDamaged when the stored record fails its check; as Add for an
  // enciphered file. kChanged (nothing written) when another program (or
  // another handle) changed or deleted the record since this handle read
  // or wrote it: read it again to see it as it now is.
  Status Put();
  // Deletes the current record; its slot is reused when the file reclaims.
  // kNoRecord without a current record; kDamaged and kChanged as for Put.
  Status Delete();

  // Key index by full name ("CTL:CHCKEY1"), or -1.
  int KeyIndex(std::string_view key_name) const;

  // The reading operations need the file open: kNotOpen when it is closed,
  // kRebuildKeys when its keys must be rebuilt first or turn out not to
  // describe the records (a key names a deleted record, or a record that
  // does not hold the key's value). A key is named by its index or its full
  // name: kBadArgument when there is no such key.

  // Reads the first record (in the key's order) whose key value equals the
  // key fields in the buffer. kNoRecord (the buffer as it was) when there is
  // none or the key fields are blank; kDamaged when the record fails its check.
  Status Get(int key);
  Status Get(std::string_view key_name);
  // Positions a key's reading at its ends: Next() then reads the first
  // record, Previous() the last.
  Status Set(int key);
  Status Set(std::string_view key_name);
  // Positions at the key value in the buffer: Next() reads the first record
  // whose key is >= that value, Previous() the last one below it.
  Status SetFromBuffer(int key);
  Status SetFromBuffer(std::string_view key_name);
  // Positions at the current record itself in a key's order (the buffer
  // holding it, as GetSlot leaves it): Next() then reads the record after it,
  // Previous() the one before, however many records share its key value.
  // kNoRecord without a current record or when it is not in the key (blank).
  Status SetFromCurrent(int key);
  // Reads the next / previous record in the positioned key's order.
  // kNoRecord at the end (the buffer is then unchanged) or when no key's
  // order is set; kDamaged when the record fails its check.
  Status Next();
  Status Previous();

  // Reads the record in slot `slot` (0-based, the order on disk), for tools.
  // kNoRecord when the slot is free or beyond the end; kDamaged when it fails
  // its check. kNotOpen and kRebuildKeys as the reading operations.
  Status GetSlot(uint64_t slot);

  // Live records in the file.
  uint64_t Records() const;
  // Record slots in the file, live and free.
  uint64_t Slots() const;
  // Slot number of the current record, or -1.
  int64_t Current() const;

  // Of the last operation.
  int ErrorCode() const { return last_.code(); }
  const std::string& ErrorText() const { return last_.text(); }
  std::string FileName() const { return std::string(decl_.file_name); }
  const Status& last() const { return last_; }

  // The paths of the data, key, memo and journal files for `decl` in `dir`,
  // and of the record check file that enciphered files have.
  struct Paths {
    std::filesystem::path data, keys, memo, journal, tags;
  };
  static Paths FileNames(const FileDecl& decl, const std::filesystem::path& dir);


 private:
  // The checker reads the open file's keys and slots (runtime/files/inspect.h).
  friend Status CheckFile(const FileDecl&, const std::filesystem::path&, const OpenOptions&, std::string*);
  Status Remember(Status s) {
    last_ = s;  // a success over a success touches nothing
    return s;
  }
  // A record read (and its memo) into the buffers.
  void TakeRecord(std::span<const uint8_t> rec, std::span<const uint8_t> memo) {
    std::memcpy(record_.bytes().data(), rec.data(), rec.size());
    if (decl_.memo) std::memcpy(memo_.data(), memo.data(), memo.size());
  }

  const FileDecl& decl_;
  std::filesystem::path dir_;
  Record record_;
  std::vector<uint8_t> memo_;
  Status last_;
  std::unique_ptr<files::FileState> impl_;
};

}  // namespace kova
