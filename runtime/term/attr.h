// PC text attribute bytes to ANSI SGR sequences. The attribute's low nibble is
// the foreground (8-15 bright), bits 4-6 the background, bit 7 blink. The PC
// numbers colours blue=1, green=2, cyan=3, red=4, magenta=5, brown=6, white=7;
// ANSI has red and blue the other way round, so 1<->4 and 3<->6 swap.
//
// Bright foregrounds are SGR 90-97 on terminals of 16 colours or more, and
// bold with 30-37 on 8-colour terminals (where bold brightens). Blink is
// SGR 5 everywhere: bright backgrounds would need 16 background colours that
// the Linux console does not have, and the DOS screens meant blink.
// Terminals of fewer than 8 colours get bold for bright, reverse video for a
// non-black background, and blink.
#pragma once

#include <cstdint>
#include <string>

namespace kova {

// The ANSI colour number (0-7) of PC colour `pc` (0-7).
int PcToAnsiColour(int pc);

// Appends to *out the shortest SGR sequence that takes the terminal from
// attribute `from` to `to`; `from` = -1 means not known (after a reset or at
// start), which writes every part. Nothing is appended when from == to.
// `colours` is terminfo's `colors` (-1 or 0: none known, treated as mono).
void AppendSgr(int from, uint8_t to, int colours, std::string* out);

}  // namespace kova
