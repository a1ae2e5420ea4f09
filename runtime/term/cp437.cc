#include "runtime/term/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kova {
namespace {

// The PC's glyphs, by byte. 0x20-0x7E are ASCII and filled in below.
constexpr uint16_t kLow[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Indexed by byte minus 0x80: 0xB3 is entry 0x33, U+2502. Entries are 16 bits wide, so a glyph
// takes at most three bytes in UTF-8.
constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Plain-ASCII stand-ins for the bytes that are not ASCII themselves.
constexpr char kAsciiLow[33] = " oo*****#o#mf***><|!PS-|^v><L-^v";
// One character per byte, in the order of kHigh, so 0xB3 gives '|'. The extra element holds the
// literal's terminating NUL.
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--//!<>"   // A0
    "###|+++++||+++++"   // B0
    "++++-++++++++-++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsutFTOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0

// Other spellings of characters the code page has, for typed input.
constexpr std::pair<uint32_t, uint8_t> kAliases[] = {
    {0x03B2, 0xE1},  // beta, drawn as sharp s
    {0x03BC, 0xE6},  // micro as mu
    {0x2126, 0xEA},  // ohm sign
    {0x2211, 0xE4},  // n-ary sum
    {0x2205, 0xED},  // empty set, drawn as phi
    {0x2208, 0xEE},  // element of, drawn as epsilon
};

// Sorted by code point for binary search. Aliases are added only here, so they work one way:
// U+03BC is found as 0xE6, but 0xE6 is shown as U+00B5.
struct Reverse {
  std::array<std::pair<uint32_t, uint8_t>, 256 + std::size(kAliases)> by_cp{};
  Reverse() {
    size_t n = 0;
    for (int b = 0; b < 256; ++b) by_cp[n++] = {Cp437ToUnicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
    for (const auto& a : kAliases) by_cp[n++] = a;
    std::sort(by_cp.begin(), by_cp.end());
  }
};

}  // namespace

uint32_t Cp437ToUnicode(uint8_t ch) {
  if (ch < 0x20) return kLow[ch];
  if (ch < 0x7F) return ch;
  if (ch == 0x7F) return 0x2302;
  return kHigh[ch - 0x80];
}

int UnicodeToCp437(uint32_t cp) {
  static const Reverse reverse;
  // Zero is the lowest possible byte, so the search cannot skip a pair that has this code point.
  auto it = std::lower_bound(reverse.by_cp.begin(), reverse.by_cp.end(),
                             std::pair<uint32_t, uint8_t>{cp, 0});
  // When cp is absent, lower_bound stops at the next larger code point or the end, hence both
  // tests. U+0000 returns 0, so a caller must compare with -1, not with zero.
  if (it == reverse.by_cp.end() || it->first != cp) return -1;
  return it->second;
}

char Cp437ToAscii(uint8_t ch) {
  if (ch < 0x20) return kAsciiLow[ch];
  if (ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0x7F) return '^';
  return kAsciiHigh[ch - 0x80];
}

// The lead byte gives the sequence length and the following bytes carry six bits each: U+2502
// becomes E2 94 82.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Zero is handled first because its code point is U+0000, which AppendUtf8 would write as a NUL
// byte instead of a blank.
void AppendCellText(uint8_t ch, bool utf8, std::string* out) {
  if (ch == 0) {
    out->push_back(' ');
  } else if (!utf8) {
    out->push_back(Cp437ToAscii(ch));
  } else {
    AppendUtf8(Cp437ToUnicode(ch), out);
  }
}

}  // namespace kova
