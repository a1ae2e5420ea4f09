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
constexpr uint64_t kZeroStep = uint64_t{1} << 20;
}  // namespace

Status FileState::ZeroAhead(uint64_t need) {
  if (need <= zeroed_to) return Status::OK();
  const uint64_t from = std::max(zeroed_to, slot_off(slot_count));
  const uint64_t to = (need + kZeroStep + 4095) & ~uint64_t{4095};
  const std::vector<uint8_t> zeros(size_t(to - from), 0);
  Status s = io->WriteAt(data_fd, zeros.data(), zeros.size(), from, paths.data);
  if (s.ok()) s = io->Sync(data_fd, paths.data);
  zeroed_to = s.ok() ? to : 0;
  return s;
}

Status FileState::DropZeroTail(uint64_t counted, uint64_t* data_end) {
  const uint64_t size = io->Size(data_fd), end = slot_off(counted);
  *data_end = size;
  if (size <= end || size - end > 2 * kZeroStep) return Status::OK();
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
