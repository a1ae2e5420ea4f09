// Batch mode and create: records appended through a writable mapping of the
// data file's end, a copy each instead of a call. The space is reserved
// ahead in steps (a full disk refuses the addition before anything of it
// is done), the few MiB just ahead of the end are mapped, and the mapping
// moves on as the end passes it, the part behind let go, so that what is
// resident stays bounded. Nothing else of the file is ever mapped writable.
//
// The file is longer than its slots while the window is open: the bytes
// past the last slot are zeros, cut off at close before the sync (and
// before the key file is marked clean). A batch that never closes leaves
// them; the rebuild that follows drops a tail of slots never written, and
// the one addition in flight whose state byte was not written yet (it is
// written last). The slot count is the handle's own, never the file's size.
#include <algorithm>

#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
// The window's span, and the reservation's step (a few of them at most
// are zeros at a crash).
constexpr uint64_t kWindowBytes = uint64_t{2} << 20;
constexpr uint64_t kReserveStep = uint64_t{8} << 20;
}  // namespace

void FileState::DropWindow() {
  if (window.base) io->UnmapWindow(window.base, window.start, window.length);
  window.base = nullptr;
  window.start = window.length = 0;
}

void FileState::ForgetWindow() {
  DropWindow();
  DropAhead();
  window.reserved = 0;
}

// While the additions fill the window, the block after it is mapped and its
// pages made ready on the window's worker, where the Io may be called from
// two threads and the block is reserved whole: the copies into it then
// take no faults.
void FileState::ReadyAhead() {
  const uint64_t next = window.start + window.length;
  if (!io->Concurrent() || next % kWindowBytes != 0 || next + kWindowBytes > window.reserved) return;
  window_worker.Start([this, next] {
    uint8_t* p = io->MapWindow(data_fd, next, kWindowBytes);
    if (p) io->ReadyWindow(p, kWindowBytes);
    ahead = {p, next, p ? kWindowBytes : 0};
  });
}

// The block made ready ahead when it is the one at `block`; any other is let go.
uint8_t* FileState::TakeAhead(uint64_t block) {
  window_worker.Wait();
  uint8_t* p = ahead.base;
  if (p && ahead.start != block) {
    io->UnmapWindow(p, ahead.start, ahead.length);
    p = nullptr;
  }
  ahead = {};
  return p;
}

void FileState::DropAhead() { (void)TakeAhead(~uint64_t{0}); }

// A window ends at a multiple of its span, so that a window begun there is
// one aligned block of the file, which the system may keep as one large
// page (fewer faults here, fewer misses for the reads that follow). A
// record across two blocks goes with calls into the reserved zeros, but
// only once the block it enters is mapped (and its first page made one
// large page with the rest): written first, that page would be a small
// one of its own, and the whole block would stay in small pages. The
// reservation keeps a block beyond the window's, to be made ready ahead;
// when that is refused, the window's own block is enough.
Status FileState::MoveWindow(uint64_t off, size_t n) {
  DropWindow();
  if (n > kWindowBytes / 2) return Status::OK();  // written with a call
  const uint64_t block = (off + n - 1) & ~(kWindowBytes - 1);  // where the record ends
  const uint64_t end = block + kWindowBytes;
  if (end + kWindowBytes > window.reserved) {
    const uint64_t to = (off + kReserveStep) & ~(kWindowBytes - 1);
    Status s = io->Reserve(data_fd, off, to - off, paths.data);
    if (s.code() == kNotSupported) {
      window.unavailable = true;
      return Status::OK();
    }
    if (s.ok()) {
      window.reserved = to;
    } else {
      // A failed reservation may have grown the file in part.
      window.reserved = std::max(window.reserved, io->Size(data_fd));
      if (end > window.reserved) {
        // No room for a step: room for this record alone, written with a call.
        if (off + n > window.reserved && !(s = io->Reserve(data_fd, off, n, paths.data)).ok()) return s;
        window.reserved = std::max<uint64_t>(window.reserved, off + n);
        return Status::OK();
      }
    }
  }
  const uint64_t from = std::max(off, block);  // past `off`: across two blocks, with calls
  if (window.reserved <= from) return Status::OK();
  if (uint8_t* ready = end <= window.reserved ? TakeAhead(block) : nullptr) {
    window.base = ready;
    window.start = block;
    window.length = kWindowBytes;
  } else {
    const uint64_t length = std::min(end, window.reserved) - from;
    window.base = io->MapWindow(data_fd, from, length);
    if (!window.base) {
      window.unavailable = true;  // no mapping now, none later: calls
      return Status::OK();
    }
    window.start = from;
    window.length = length;
  }
  ReadyAhead();
  return Status::OK();
}

Status FileState::AppendData(const uint8_t* p, size_t n, uint64_t off) {
  if (window.base && off >= window.start && off + n <= window.start + window.length) {
    if (io->CopyToWindow(window.base + (off - window.start), p, n)) return Status::OK();
    // The file changed under the window: calls from now on.
    DropWindow();
    window.unavailable = true;
  }
  if (n == 0 || off >= window.reserved) return io->WriteAt(data_fd, p, n, off, paths.data);
  // Into the reserved zeros: the state byte last, as the copy does, so an
  // addition cut short leaves a slot that reads as never written.
  Status s = io->WriteAt(data_fd, p + 1, n - 1, off + 1, paths.data);
  if (s.ok()) s = io->WriteAt(data_fd, p, 1, off, paths.data);
  return s;
}

Status FileState::CutToEnd() {
  ForgetWindow();
  const uint64_t end = slot_off(slot_count);
  if (io->Size(data_fd) <= end) return Status::OK();
  return io->Truncate(data_fd, end, "cannot cut", paths.data);
}

}  // namespace kova::files
