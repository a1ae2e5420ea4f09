// Reading the data file through a read-only mapping: a record read where
// its key points costs a copy, not a call to the system. The view covers
// the file as it was when last measured, with room to grow; a read past
// what is known measures the file again (another program adds records) and
// maps it anew when it has outgrown the view. Bytes the file does not hold
// are read with ReadAt, which tells how many there are, so a short file
// reads as it always did. Files in memory give no view and are read with
// calls. The view never spans more than OpenOptions::map_bytes.
#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
// Room to grow past the measured end: the larger of a quarter and 4 MiB.
uint64_t WithRoom(uint64_t size) { return size + std::max<uint64_t>(size / 4, uint64_t{4} << 20); }
}  // namespace

void FileState::DropView() {
  if (view.base) io->Unmap(view.base, view.length);
  view = View{};
}

Status FileState::CutUnderView() const {
  return Status(kDamaged, Name(paths.data) + " was cut short while it was being read");
}

Status FileState::ReadDataPast(uint64_t off, uint8_t* out, size_t n, size_t* got) {
  const uint64_t end = off + n;
  if (!view.unavailable && end <= opts.map_bytes && data_fd >= 0) {
    const uint64_t size = io->Size(data_fd);
    if (end <= size && end > view.length) {
      DropView();
      const uint64_t length = std::min<uint64_t>(WithRoom(size), opts.map_bytes);
      io->Map(data_fd, length, &view.base);
      if (view.base) view.length = length;
      else view.unavailable = true;
    }
    view.known = std::min(size, view.length);
  }
  if (end <= view.known) {
    if (!io->CopyFromView(view.base + off, out, n)) return CutUnderView();
    *got = n;
    return Status::OK();
  }
  return io->ReadAt(data_fd, out, n, off, got, paths.data);
}

}  // namespace kova::files
