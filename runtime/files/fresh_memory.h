// Internal to the record files: memory mapped from the system for the
// engine's own large buffers (the key page cache's blocks, the rebuild's
// scratch), given back whole when let go rather than kept by the
// allocator, and in large pages where asked and the system has them.
#pragma once

#include <cstddef>

namespace kova::files {

inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// At least `bytes` of zeros (a whole number of the system's pages); with
// `large` and `bytes` at least a large page, starting at a large page and
// advised to be kept in large pages over the whole ones (a hint: small
// pages otherwise). Null when the system has no memory to give.
void* MapFresh(size_t bytes, bool large);
// Gives back what MapFresh gave for the same `bytes`.
void UnmapFresh(void* at, size_t bytes);

}  // namespace kova::files
