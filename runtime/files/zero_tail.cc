// Sync mode, the file held open from open to close: the data file's bytes
// past its last record are zeros written and synced ahead, a step at a
// time, so that an addition's sync writes its record alone. A sync of a
// file that grows writes the file's new size as well, a second write the
// disk must finish before the sync returns.
//
// The zeros are never slots: reads stop at the slot count (the handle's
// own, never the file's size), Close cuts them off before it marks the
// keys clean, and an open that finds nothing but zeros past the slots the
// key file counted cuts them off (a program killed between additions) or,
// reading only, leaves them be. A record begun there is not all zeros: the
// open then finds the file out of step with its keys, as before.
#include <algorithm>

#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
// At least a step of zeros at a time, to the next multiple of the file's
// 2 MiB blocks: the system may hold a block in one large page, and a page
// that holds the file's end has the part past the end cleared at every
// sync that writes it (up to 2 MiB for one record). The zeros are written
// a system page at a time, so that the pages they make are small ones: a
// write and a sync each walk a large page's every block. The block the
// first zeros begin in (the end of a batch, perhaps held in one large
// page) is let go from memory first, for the same reason.
constexpr uint64_t kZeroStep = uint64_t{1} << 20, kZeroAlign = uint64_t{2} << 20, kZeroPiece = 4096;
// The most an open takes for a tail of zeros (the longest the steps make).
constexpr uint64_t kLongestZeroTail = kZeroStep + kZeroAlign;
}  // namespace

Status FileState::ZeroAhead(uint64_t need) {
  if (need <= zeroed_to) return Status::OK();
  const uint64_t from = std::max(zeroed_to, slot_off(slot_count));
  const uint64_t to = (need + kZeroStep + kZeroAlign - 1) & ~(kZeroAlign - 1);
  static const std::vector<uint8_t> zeros(kZeroPiece, 0);
  if (zeroed_to == 0) io->DropCached(data_fd, from & ~(kZeroAlign - 1), kZeroAlign);
  Status s;
  for (uint64_t at = from; s.ok() && at < to;) {
    const uint64_t n = std::min(to - at, kZeroPiece - at % kZeroPiece);
    s = io->WriteAt(data_fd, zeros.data(), size_t(n), at, paths.data);
    at += n;
  }
  if (s.ok()) s = io->Sync(data_fd, paths.data);
  zeroed_to = s.ok() ? to : 0;
  return s;
}

Status FileState::DropZeroTail(uint64_t counted, uint64_t* data_end) {
  const uint64_t size = io->Size(data_fd), end = slot_off(counted);
  *data_end = size;
  if (size <= end || size - end > kLongestZeroTail) return Status::OK();
  std::vector<uint8_t> tail(size_t(size - end));
  size_t got = 0;
  Status s = io->ReadAt(data_fd, tail.data(), tail.size(), end, &got, paths.data);
  if (!s.ok() || got != tail.size()) return s;
  if (std::any_of(tail.begin(), tail.end(), [](uint8_t b) { return b != 0; })) return Status::OK();
  *data_end = end;
  if (opts.read_only) return Status::OK();
  // Memo frames and checks of the addition the kill cut short, before its record.
  const uint64_t ends[4] = {end, 0, memo_off(counted), tag_off(counted)};
  for (FileId id : {kData, kMemo, kTags}) {
    const int fd = FdOf(id);
    if (fd >= 0 && io->Size(fd) > ends[id] && !(s = io->Truncate(fd, ends[id], "cannot cut", PathOf(id))).ok())
      return s;
  }
  return s;
}

}  // namespace kova::files
