// The frame of a module program's main menu: the band of the church's name
// on the first line, the box, "K O V A", the program's title and its
// version, the rule under them, the way back to the main menu and help.
#pragma once

#include <array>
#include <string_view>

#include "runtime/screen/screen.h"

namespace kova::suite {

// `title` (spaced letters, "M E M B E R S H I P") is centred on row 3.
constexpr std::array<Element, 11> MenuFrame(std::string_view title) {
  return {
      Paint(1, 1, 1, 15, 0x0F),
      Paint(1, 66, 1, 15, 0x0F),
      Box(2, 1, 23, 80, kDoubleTopSingleSide),
      Text(3, 3, "K O V A", 0x0F),
      Text(3, (kCols - static_cast<int>(title.size())) / 2, title, 0x0F),
      Text(3, 68, "Version 3.2", 0x0F),
      Fill(4, 1, 1, 1, 0xC6), Fill(4, 2, 1, 78, 0xCD), Fill(4, 80, 1, 1, 0xB5),
      Text(23, 2, " Esc - Back to the Main Menu", 0x0E),
      Text(25, 3, "F1 - Help"),
  };
}

}  // namespace kova::suite
