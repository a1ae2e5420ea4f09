#include "runtime/term/attr.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

std::string Sgr(int from, int to, int colours) {
  std::string s;
  AppendSgr(from, static_cast<uint8_t>(to), colours, &s);
  return s;
}

TEST(Attr, PcColoursSwapRedAndBlue) {
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(PcToAnsiColour(pc), ansi[pc]) << pc;
}

TEST(Attr, SgrTable) {
  static const struct {
    int from, to, colours;
    const char* sgr;
  } kCases[] = {
      // Unknown state: everything, after a reset.
      {-1, 0x07, 256, "\x1b[0;37;40m"},
      {-1, 0x1F, 256, "\x1b[0;97;44m"},     // bright white on blue
      {-1, 0x4E, 256, "\x1b[0;93;41m"},     // yellow on red
      {-1, 0x30, 16, "\x1b[0;30;46m"},      // black on cyan
      {-1, 0x8C, 256, "\x1b[0;91;40;5m"},   // blinking bright red
      {-1, 0x1F, 8, "\x1b[0;37;44;1m"},     // 8 colours: bright is bold
      {-1, 0x70, 2, "\x1b[0;7m"},           // mono: a background is reverse
      {-1, 0x0F, -1, "\x1b[0;1m"},          // no colours known: mono
      // Known state: only what changed.
      {0x07, 0x07, 256, ""},
      {0x07, 0x0E, 256, "\x1b[93m"},
      {0x07, 0x17, 256, "\x1b[44m"},
      {0x1F, 0x4F, 256, "\x1b[41m"},
      {0x07, 0x87, 256, "\x1b[5m"},
      {0x0E, 0x06, 256, "\x1b[33m"},        // 16 colours: dimming is a colour
      {0x07, 0x0F, 8, "\x1b[1m"},
      {0x0B, 0x0E, 8, "\x1b[33m"},          // bold stays
      // Taking back bold, blink or reverse starts over.
      {0x0F, 0x07, 8, "\x1b[0;37;40m"},
      {0x87, 0x07, 256, "\x1b[0;37;40m"},
      {0x70, 0x07, 2, "\x1b[0m"},
      {0x01, 0x07, 2, ""},                  // mono cannot tell these apart
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Sgr(c.from, c.to, c.colours), c.sgr)
        << std::hex << c.from << " -> " << c.to << " at " << std::dec << c.colours;
  }
}

}  // namespace
}  // namespace kova
