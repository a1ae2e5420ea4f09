// Code page 437, the PC's character set, as the terminal shows it. Cells keep
// their code page byte; conversion happens only on output (and on input, for
// typed characters).
#pragma once

#include <cstdint>
#include <string>

namespace kova {

// The Unicode code point of every byte, 0x01-0x1F and 0x7F as the PC's
// graphic glyphs (0x01 is U+263A, 0x7F is U+2302). 0x00 maps to U+0000 and is
// shown as a blank. Every byte has its own code point.
uint32_t Cp437ToUnicode(uint8_t ch);

// The byte whose glyph is `cp`, or -1 when the code page has no such
// character.
int UnicodeToCp437(uint32_t cp);

// A plain-ASCII stand-in for every byte (box drawing -> + - |, shades -> #,
// accented letters -> their base letter), for terminals without UTF-8.
char Cp437ToAscii(uint8_t ch);

// Appends the UTF-8 bytes of code point `cp` to *out.
void AppendUtf8(uint32_t cp, std::string* out);

// Appends what the terminal must receive to show byte `ch`: its UTF-8 glyph
// (a blank for 0x00) or, when utf8 is false, its ASCII stand-in.
void AppendCellText(uint8_t ch, bool utf8, std::string* out);

}  // namespace kova
