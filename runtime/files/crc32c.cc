// CRC-32C (Castagnoli): the processor's instruction (with its carry-less
// multiplication to join lanes) where it has them,
// otherwise eight tables of 256 entries (slicing by eight).
#include "runtime/files/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// are moved on past the lanes after them and folded in: a register r
// moved on past m bytes of zeros is r times x^(8m) modulo the polynomial,
// one carry-less multiplication by x^(8m - 33) (the product comes out one
// place up, and the instruction's own reduction of the 64 bits multiplies
// by x^32). A page's 4092 checked bytes are one round of long lanes; a
// record of a few hundred bytes, rounds of short ones.
constexpr size_t kLane = 1360, kShortLane = 96;

// x^m modulo the polynomial, its bits reflected as the register holds them.
constexpr uint32_t XPow(unsigned m) {
  uint32_t v = 0x80000000u;  // x^0
  for (unsigned i = 0; i < m; ++i) v = (v & 1) ? (v >> 1) ^ 0x82F63B78u : v >> 1;
  return v;
}

#if defined(__x86_64__)
#define KOVA_CRC_TARGET __attribute__((target("sse4.2,pclmul")))
// Rounds of three lanes of `lane` bytes while n holds one; p and n move on.
template <size_t lane>
KOVA_CRC_TARGET inline uint32_t Rounds(uint32_t c, const uint8_t*& p, size_t& n) {
  constexpr uint32_t past_two = XPow(16 * lane - 33), past_one = XPow(8 * lane - 33);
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
    const __m128i fa = _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(uint32_t(a))), _mm_cvtsi32_si128(int(past_two)), 0);
    const __m128i fb = _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(uint32_t(b))), _mm_cvtsi32_si128(int(past_one)), 0);
    c = uint32_t(__builtin_ia32_crc32di(0, uint64_t(_mm_cvtsi128_si64(_mm_xor_si128(fa, fb))))) ^ uint32_t(d);
    p += 3 * lane;
    n -= 3 * lane;
  }
  return c;
}

KOVA_CRC_TARGET uint32_t CrcHard(uint32_t c, const uint8_t* p, size_t n) {
  if (n >= 3 * kLane) c = Rounds<kLane>(c, p, n);
  if (n >= 3 * kShortLane) c = Rounds<kShortLane>(c, p, n);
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
KOVA_CRC_TARGET __attribute__((flatten)) uint32_t CrcAfterHard(uint32_t crc, uint32_t word, uint8_t byte,
                                                                 const uint8_t* p, size_t n) {
  return ~CrcHard(__builtin_ia32_crc32qi(__builtin_ia32_crc32si(~crc, word), byte), p, n);
}
// The instruction and the carry-less multiplication, found once at start
// (a plain flag, no guard to test on every call). A call from another
// file's start before it is set takes the tables, which give the same
// values.
const bool g_have_hardware = [] {
  __builtin_cpu_init();  // where this runs before the library's own start
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
}();
bool HaveHardware() { return g_have_hardware; }
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (HaveHardware()) return ~CrcHard(c, p, n);
#endif
  return ~CrcSoft(c, p, n);
}

uint32_t Crc32c(uint32_t crc, const void* a, size_t na, const void* b, size_t nb) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
#if defined(__x86_64__)
  if (HaveHardware()) return ~CrcHard(CrcHard(~crc, pa, na), pb, nb);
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
  if (HaveHardware()) return CrcAfterHard(crc, word, byte, p, n);
#endif
  return CrcAfterSoft(crc, word, byte, p, n);
}

uint32_t Crc32cSoftware(uint32_t crc, const void* data, size_t n) {
  return ~CrcSoft(~crc, static_cast<const uint8_t*>(data), n);
}

bool Crc32cHardware(uint32_t crc, const void* data, size_t n, uint32_t* out) {
#if defined(__x86_64__)
  if (!HaveHardware()) return false;
  *out = ~CrcHard(~crc, static_cast<const uint8_t*>(data), n);
  return true;
#else
  (void)crc, (void)data, (void)n, (void)out;
  return false;
#endif
}

}  // namespace kova::files
