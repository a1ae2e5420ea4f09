/*
 * Checks the mapping from code page bytes to Unicode code points and back, and the text a screen
 * cell becomes in UTF-8 or plain ASCII. Two tests sweep all 256 byte values for properties that
 * must hold throughout; the other two pin exact values for chosen glyphs and encoding lengths,
 * since a sweep alone would not notice two swapped entries.
 */
#include "runtime/term/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kova {
namespace {

TEST(Cp437, EveryByteHasItsOwnCodePointAndComesBack) {
  std::set<uint32_t> seen;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    const uint32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "byte " << b << " shares U+" << std::hex << cp;
    EXPECT_EQ(UnicodeToCp437(cp), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(0x20AC), -1);  // the euro sign is not in the code page
}

TEST(Cp437, KnownGlyphsAndTheirUtf8) {
  static const struct {
    uint8_t ch;
    uint32_t cp;
    const char* utf8;
    char ascii;
  } kCases[] = {
      {0x00, 0x0000, " ", ' '},
      {0x01, 0x263A, "\xe2\x98\xba", 'o'},
      {0x10, 0x25BA, "\xe2\x96\xba", '>'},
      {'A', 'A', "A", 'A'},
      {0x7F, 0x2302, "\xe2\x8c\x82", '^'},
      {0x82, 0x00E9, "\xc3\xa9", 'e'},
      {0x9C, 0x00A3, "\xc2\xa3", 'L'},
      {0xB0, 0x2591, "\xe2\x96\x91", '#'},
      {0xB3, 0x2502, "\xe2\x94\x82", '|'},
      {0xBA, 0x2551, "\xe2\x95\x91", '|'},
      {0xC4, 0x2500, "\xe2\x94\x80", '-'},
      {0xC9, 0x2554, "\xe2\x95\x94", '+'},
      {0xCD, 0x2550, "\xe2\x95\x90", '-'},
      {0xDB, 0x2588, "\xe2\x96\x88", '#'},
      {0xE1, 0x00DF, "\xc3\x9f", 'B'},
      {0xFF, 0x00A0, "\xc2\xa0", ' '},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437ToUnicode(c.ch), c.cp) << int{c.ch};
    std::string s;
    AppendCellText(c.ch, /*utf8=*/true, &s);
    // Byte 0 maps to U+0000 but its cell text is a space, so the text needs its own check.
    EXPECT_EQ(s, c.utf8) << int{c.ch};
    EXPECT_EQ(Cp437ToAscii(c.ch), c.ascii) << int{c.ch};
  }
}

TEST(Cp437, AsciiFallbackIsPrintableAsciiEverywhere) {
  for (int b = 0; b < 256; ++b) {
    const char a = Cp437ToAscii(static_cast<uint8_t>(b));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << b;
    std::string s;
    AppendCellText(static_cast<uint8_t>(b), /*utf8=*/false, &s);
    EXPECT_EQ(s, std::string(1, a));
  }
}

TEST(Cp437, Utf8EncodingAtTheLengthBoundaries) {
  static const struct {
    uint32_t cp;
    const char* utf8;
  } kCases[] = {
      {0x7F, "\x7f"}, {0x80, "\xc2\x80"}, {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"},
  };
  // 0x7FF is the last value that fits the 11 bits of a two-byte form, so 0x800 must switch to
  // three.
  for (const auto& c : kCases) {
    std::string s;
    AppendUtf8(c.cp, &s);
    EXPECT_EQ(s, c.utf8) << std::hex << c.cp;
  }
}

}  // namespace
}  // namespace kova
