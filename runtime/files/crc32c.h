// Internal to the record files: CRC-32C (Castagnoli), the checksum of every
// header, frame and journal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::files {

// Continues from `crc` (0 to start) over n bytes.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);
// Continues from `crc` over the `na` bytes at `a`, then the `nb` at `b`
// (a prefix and what follows it, in one call).
uint32_t Crc32c(uint32_t crc, const void* a, size_t na, const void* b, size_t nb);
// Continues from `crc` over the four bytes of `word` (the lowest first),
// the byte `byte`, then the n bytes at `data`: a record's frame (its slot
// and state, then the record) without the prefix laid out in memory.
uint32_t Crc32cAfter(uint32_t crc, uint32_t word, uint8_t byte, const void* data, size_t n);
// The two ways Crc32c computes, for tests: the tables always; the
// processor's instruction only where it has one (false otherwise).
uint32_t Crc32cSoftware(uint32_t crc, const void* data, size_t n);
bool Crc32cHardware(uint32_t crc, const void* data, size_t n, uint32_t* out);

}  // namespace kova::files
