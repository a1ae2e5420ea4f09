// CRC-32C (Castagnoli): the processor's instruction where it has one,
// otherwise eight tables of 256 entries (slicing by eight).
#include "runtime/files/crc32c.h"

#include <cstring>

namespace kova::files {

namespace {

struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
};
const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

uint32_t CrcSoft(uint32_t c, const uint8_t* p, size_t n) {
  const auto& t = Tables().t;
  while (n >= 8) {
    uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t CrcHard(uint32_t c, const uint8_t* p, size_t n) {
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = __builtin_ia32_crc32di(c64, v);
    p += 8;
    n -= 8;
  }
  c = uint32_t(c64);
  while (n--) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}
bool HaveSse42() {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (HaveSse42()) return ~CrcHard(c, p, n);
#endif
  return ~CrcSoft(c, p, n);
}

uint32_t Crc32cSoftware(uint32_t crc, const void* data, size_t n) {
  return ~CrcSoft(~crc, static_cast<const uint8_t*>(data), n);
}

bool Crc32cHardware(uint32_t crc, const void* data, size_t n, uint32_t* out) {
#if defined(__x86_64__)
  if (!HaveSse42()) return false;
  *out = ~CrcHard(~crc, static_cast<const uint8_t*>(data), n);
  return true;
#else
  (void)crc, (void)data, (void)n, (void)out;
  return false;
#endif
}

}  // namespace kova::files
