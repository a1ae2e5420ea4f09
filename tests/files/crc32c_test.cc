// CRC-32C on both of its paths: known answers (the iSCSI test vectors) and
// the two paths agreeing on every length and alignment of a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/files/crc32c.h"

namespace kova::files {
namespace {

struct Known {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t crc;
};

std::vector<Known> KnownAnswers() {
  std::vector<uint8_t> zeros(32, 0), ones(32, 0xff), up(32), down(32);
  for (int i = 0; i < 32; ++i) up[i] = uint8_t(i), down[i] = uint8_t(31 - i);
  const std::string digits = "123456789";
  return {{"nothing", {}, 0},
          {"123456789", std::vector<uint8_t>(digits.begin(), digits.end()), 0xE3069283u},
          {"32 zeros", zeros, 0x8A9136AAu},
          {"32 x ff", ones, 0x62A8AB43u},
          {"0 to 31", up, 0x46DD794Eu},
          {"31 to 0", down, 0x113FDB5Cu}};
}

TEST(Crc32c, SoftwarePathGivesTheKnownAnswers) {
  for (const Known& k : KnownAnswers()) {
    EXPECT_EQ(Crc32cSoftware(0, k.bytes.data(), k.bytes.size()), k.crc) << k.what;
    // In two pieces, continuing from the first.
    const size_t half = k.bytes.size() / 2;
    EXPECT_EQ(Crc32cSoftware(Crc32cSoftware(0, k.bytes.data(), half), k.bytes.data() + half, k.bytes.size() - half),
              k.crc)
        << k.what;
  }
}

TEST(Crc32c, HardwarePathGivesTheKnownAnswersAndAgreesEverywhere) {
  uint32_t got = 0;
  if (!Crc32cHardware(0, "", 0, &got)) GTEST_SKIP() << "no CRC-32C instruction on this processor";
  for (const Known& k : KnownAnswers()) {
    ASSERT_TRUE(Crc32cHardware(0, k.bytes.data(), k.bytes.size(), &got));
    EXPECT_EQ(got, k.crc) << k.what;
  }
  // Every length up to 64 from every start up to 8: the eight-byte steps and
  // the tails of both paths.
  std::vector<uint8_t> buf(80);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; n <= 64; ++n) {
      ASSERT_TRUE(Crc32cHardware(7, buf.data() + start, n, &got));
      ASSERT_EQ(got, Crc32cSoftware(7, buf.data() + start, n)) << "start " << start << ", length " << n;
    }
  EXPECT_EQ(Crc32c(0, buf.data(), buf.size()), Crc32cSoftware(0, buf.data(), buf.size()));
  // Long buffers, run in lanes: every length around one and two rounds of
  // them (a page's 4092 and 4096 among them), and far longer.
  // Three bytes to spare, so that the longest also runs from the third byte.
  std::vector<uint8_t> big(100003 + 3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 13);
  std::vector<size_t> lengths = {100000, 100003};
  for (size_t n = 4000; n <= 4200; ++n) lengths.push_back(n);
  for (size_t n = 8100; n <= 8300; ++n) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t start : {size_t{0}, size_t{3}}) {
      ASSERT_TRUE(Crc32cHardware(0x1234, big.data() + start, n, &got));
      ASSERT_EQ(got, Crc32cSoftware(0x1234, big.data() + start, n)) << "start " << start << ", length " << n;
    }
}

}  // namespace
}  // namespace kova::files

namespace kova::files {
namespace {

// A plain CRC-32C, a bit at a time, carried along one byte each step: the
// reference for every prefix of a buffer.
uint32_t PlainStep(uint32_t reg, uint8_t byte) {
  reg ^= byte;
  for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0x82F63B78u : reg >> 1;
  return reg;
}

TEST(Crc32c, EveryPathEqualsAPlainCrcForEveryLengthAndStart) {
  std::vector<uint8_t> buf(5000 + 8);
  uint64_t x = 88172645463325252u;
  for (auto& b : buf) x ^= x << 13, x ^= x >> 7, x ^= x << 17, b = uint8_t(x);
  uint32_t hard = 0;
  const bool have_hard = Crc32cHardware(0, "", 0, &hard);
  for (size_t start = 0; start < 8; ++start) {
    const uint32_t seed = start % 2 ? 0x9E3779B9u : 0;  // from zero, and continuing another
    uint32_t reg = ~seed;
    for (size_t n = 0; n <= 5000; ++n) {
      if (n > 0) reg = PlainStep(reg, buf[start + n - 1]);
      const uint8_t* p = buf.data() + start;
      ASSERT_EQ(Crc32c(seed, p, n), ~reg) << "start " << start << ", length " << n;
      ASSERT_EQ(Crc32cSoftware(seed, p, n), ~reg) << "start " << start << ", length " << n;
      const size_t cut = std::min(n, n % 9 + (n > 100 ? n - 90 : 0));  // a prefix, then the rest
      ASSERT_EQ(Crc32c(seed, p, cut, p + cut, n - cut), ~reg) << "start " << start << ", length " << n;
      if (n >= 5) {  // five bytes as a word and a byte, then the rest
        const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        ASSERT_EQ(Crc32cAfter(seed, word, p[4], p + 5, n - 5), ~reg) << "start " << start << ", length " << n;
      }
      if (have_hard) {
        ASSERT_TRUE(Crc32cHardware(seed, p, n, &hard));
        ASSERT_EQ(hard, ~reg) << "start " << start << ", length " << n;
      }
    }
  }
}

}  // namespace
}  // namespace kova::files
