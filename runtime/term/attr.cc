#include "runtime/term/attr.h"

namespace kova {
namespace {

enum class Depth { kMono, k8, k16 };

Depth DepthOf(int colours) {
  if (colours >= 16) return Depth::k16;
  if (colours >= 8) return Depth::k8;
  return Depth::kMono;
}

// One attribute as the terminal sees it: the parts SGR sets separately.
struct Parts {
  int fg = -1;       // SGR foreground code (30-37, 90-97), -1 none (mono)
  int bg = -1;       // SGR background code (40-47), -1 none (mono)
  bool bold = false;
  bool reverse = false;
  bool blink = false;
};

Parts PartsOf(uint8_t attr, Depth depth) {
  Parts p;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  p.blink = (attr & 0x80) != 0;
  switch (depth) {
    case Depth::k16:
      p.fg = (fg & 8 ? 90 : 30) + PcToAnsiColour(fg & 7);
      p.bg = 40 + PcToAnsiColour(bg);
      break;
    case Depth::k8:
      p.fg = 30 + PcToAnsiColour(fg & 7);
      p.bg = 40 + PcToAnsiColour(bg);
      p.bold = (fg & 8) != 0;
      break;
    case Depth::kMono:
      p.bold = (fg & 8) != 0;
      p.reverse = bg != 0;
      break;
  }
  return p;
}

void Add(int code, std::string* params) {
  if (!params->empty()) params->push_back(';');
  *params += std::to_string(code);
}

}  // namespace

int PcToAnsiColour(int pc) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[pc & 7];
}

void AppendSgr(int from, uint8_t to, int colours, std::string* out) {
  if (from == to) return;
  const Depth depth = DepthOf(colours);
  const Parts t = PartsOf(to, depth);
  std::string params;
  bool full = from < 0;
  Parts f;
  if (!full) {
    f = PartsOf(static_cast<uint8_t>(from), depth);
    // SGR has no portable way to take back one of these alone: start over.
    full = (f.bold && !t.bold) || (f.blink && !t.blink) || (f.reverse && !t.reverse);
  }
  if (full) {
    params = "0";
    f = Parts{};
  }
  if (t.fg >= 0 && t.fg != f.fg) Add(t.fg, &params);
  if (t.bg >= 0 && t.bg != f.bg) Add(t.bg, &params);
  if (t.bold && !f.bold) Add(1, &params);
  if (t.blink && !f.blink) Add(5, &params);
  if (t.reverse && !f.reverse) Add(7, &params);
  if (params.empty()) return;  // differs only in what this depth cannot show
  *out += "\x1b[";
  *out += params;
  *out += 'm';
}

}  // namespace kova
