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

// Longer buffers run as three lanes of one length at once, each from its
// own register: the instruction takes three cycles to give its result but
// starts one each cycle. The first lane's register, then the second's,
// are moved on past the lanes after them (the register is linear in what
// it started from: one that starts at r over `lane` zero bytes ends at
// Shift(r)) and folded in. A page's 4092 checked bytes are one round of
// long lanes; a record of a few hundred bytes, rounds of short ones.
constexpr size_t kLane = 1360, kShortLane = 96;

struct LaneShift {
  uint32_t t[4][256];
  explicit LaneShift(size_t lane) {
    // Where each single bit ends up, then every byte's value at each place.
    static const uint8_t zeros[kLane] = {};
    uint32_t bit[32];
    for (int i = 0; i < 32; ++i) bit[i] = CrcSoft(uint32_t{1} << i, zeros, lane);
    for (int k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (int j = 0; j < 8; ++j)
          if ((b >> j) & 1) v ^= bit[8 * k + j];
        t[k][b] = v;
      }
  }
  uint32_t operator()(uint32_t c) const { return t[0][c & 0xff] ^ t[1][(c >> 8) & 0xff] ^ t[2][(c >> 16) & 0xff] ^ t[3][c >> 24]; }
};

#if defined(__x86_64__)
// Rounds of three lanes of `lane` bytes while n holds one; p and n move on.
template <size_t lane>
__attribute__((target("sse4.2"))) inline uint32_t Rounds(uint32_t c, const uint8_t*& p, size_t& n,
                                                         const LaneShift& shift) {
  while (n >= 3 * lane) {
    uint64_t a = c, b = 0, d = 0;
    for (size_t i = 0; i < lane; i += 8) {
      uint64_t va, vb, vd;
      std::memcpy(&va, p + i, 8);
      std::memcpy(&vb, p + lane + i, 8);
      std::memcpy(&vd, p + 2 * lane + i, 8);
      a = __builtin_ia32_crc32di(a, va);
      b = __builtin_ia32_crc32di(b, vb);
      d = __builtin_ia32_crc32di(d, vd);
    }
    c = shift(shift(uint32_t(a)) ^ uint32_t(b)) ^ uint32_t(d);
    p += 3 * lane;
    n -= 3 * lane;
  }
  return c;
}

__attribute__((target("sse4.2"))) uint32_t CrcHard(uint32_t c, const uint8_t* p, size_t n) {
  if (n >= 3 * kLane) {
    static const LaneShift shift(kLane);
    c = Rounds<kLane>(c, p, n, shift);
  }
  if (n >= 3 * kShortLane) {
    static const LaneShift shift(kShortLane);
    c = Rounds<kShortLane>(c, p, n, shift);
  }
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = __builtin_ia32_crc32di(c64, v);
    p += 8;
    n -= 8;
  }
  c = uint32_t(c64);
  // The last bytes four, two and one at a time.
  if (n & 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    c = __builtin_ia32_crc32si(c, v);
    p += 4;
  }
  if (n & 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    c = __builtin_ia32_crc32hi(c, v);
    p += 2;
  }
  if (n & 1) c = __builtin_ia32_crc32qi(c, *p);
  return c;
}
// Crc32cAfter's, whole (the register inverted before and after).
__attribute__((target("sse4.2"), flatten)) uint32_t CrcAfterHard(uint32_t crc, uint32_t word, uint8_t byte,
                                                                 const uint8_t* p, size_t n) {
  return ~CrcHard(__builtin_ia32_crc32qi(__builtin_ia32_crc32si(~crc, word), byte), p, n);
}
// Found once at start (a plain flag, no guard to test on every call). A
// call from another file's start before it is set takes the tables, which
// give the same values.
const bool g_have_sse42 = __builtin_cpu_supports("sse4.2");
bool HaveSse42() { return g_have_sse42; }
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

uint32_t Crc32c(uint32_t crc, const void* a, size_t na, const void* b, size_t nb) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
#if defined(__x86_64__)
  if (HaveSse42()) return ~CrcHard(CrcHard(~crc, pa, na), pb, nb);
#endif
  return ~CrcSoft(CrcSoft(~crc, pa, na), pb, nb);
}

namespace {
__attribute__((noinline)) uint32_t CrcAfterSoft(uint32_t crc, uint32_t word, uint8_t byte, const uint8_t* p, size_t n) {
  const uint8_t pre[5] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24), byte};
  return ~CrcSoft(CrcSoft(~crc, pre, 5), p, n);
}
}  // namespace

uint32_t Crc32cAfter(uint32_t crc, uint32_t word, uint8_t byte, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (HaveSse42()) return CrcAfterHard(crc, word, byte, p, n);
#endif
  return CrcAfterSoft(crc, word, byte, p, n);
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
