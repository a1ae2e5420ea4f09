#include "runtime/files/fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kova::files {

namespace {
size_t WholePages(size_t bytes) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* MapFresh(size_t bytes, bool large) {
  if (bytes == 0) return nullptr;
  large = large && bytes >= kLargePageBytes;
  const size_t len = WholePages(bytes), extra = large ? kLargePageBytes : 0;
  void* p = ::mmap(nullptr, len + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* at = static_cast<uint8_t*>(p);
  if (!large) return at;
  // Started at a large page, and asked for them over the whole ones only
  // (a part of one at the end would be one, mostly unused).
  const size_t skip = (kLargePageBytes - reinterpret_cast<uintptr_t>(at) % kLargePageBytes) % kLargePageBytes;
  if (skip > 0) ::munmap(at, skip);
  ::munmap(at + skip + len, extra - skip);
  at += skip;
  ::madvise(at, len / kLargePageBytes * kLargePageBytes, MADV_HUGEPAGE);
  return at;
}

void UnmapFresh(void* at, size_t bytes) {
  if (at) ::munmap(at, WholePages(bytes));
}

}  // namespace kova::files
