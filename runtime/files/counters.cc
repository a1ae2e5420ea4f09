// The cipher's counters. Each enciphered record takes a fresh counter; the
// counters are reserved in blocks in the data file's header, on disk before
// any of them is used, so none is ever used twice.
#include <algorithm>
#include <limits>
#include <mutex>

#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
constexpr uint64_t kNonceBlock = 1024;
}  // namespace


Status FileState::NextNonce(uint32_t* out) {
  std::lock_guard<std::mutex> held(nonce_mu);
  if (nonce_next >= nonce_limit) {
    uint8_t raw[kHeaderSize];
    size_t got = 0;
    Status s = io->ReadAt(data_fd, raw, kHeaderSize, 0, &got, paths.data);
    if (!s.ok()) return s;
    Header disk;
    if (got != kHeaderSize || !(s = DecodeHeader(raw, disk)).ok())
      return files::Damaged(Name(paths.data), "its header is damaged");
    uint64_t base = std::max({disk.nonce_high, nonce_limit, uint64_t{1}});
    if (base + kNonceBlock > std::numeric_limits<uint32_t>::max())
      return Status(kNotSupported, Name(paths.data) + " has used all its cipher counters; create it anew");
    disk.nonce_high = base + kNonceBlock;
    EncodeHeader(disk, raw);
    if (!(s = io->WriteAt(data_fd, raw, kHeaderSize, 0, paths.data)).ok()) return s;
    if (sync_mode() && !(s = io->Sync(data_fd, paths.data)).ok()) return s;
    hdr.nonce_high = disk.nonce_high;
    nonce_next = base;
    nonce_limit = disk.nonce_high;
  }
  *out = uint32_t(nonce_next++);
  return Status::OK();
}
}  // namespace kova::files
