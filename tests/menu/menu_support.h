// Helpers of the menu tests: an expected screen built from a layout table
// and compared with the display cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/term/cell.h"

namespace kova::menu::testing {

// One line of a layout table: `text` from (row, col) of the screen, in `attr`.
struct Cells {
  int row, col;
  std::string text;
  int attr;
};

// The area of a screen on the display and its default attribute.
struct Area {
  int top, left, rows, cols;
  uint8_t attr;
};

// Every cell of `area` on `display` must be what `table` says, and blank in
// the default attribute where the table says nothing. Returns the number of
// wrong cells (each one is reported).
inline int CompareScreen(const Grid& display, const Area& area, const std::vector<Cells>& table) {
  std::vector<Cell> want(static_cast<size_t>(area.rows * area.cols), Cell{' ', area.attr});
  for (const Cells& c : table) {
    for (size_t i = 0; i < c.text.size(); ++i) {
      int col = c.col + static_cast<int>(i);
      want[static_cast<size_t>((c.row - 1) * area.cols + (col - 1))] =
          Cell{static_cast<uint8_t>(c.text[i]), static_cast<uint8_t>(c.attr)};
    }
  }
  int wrong = 0;
  for (int r = 1; r <= area.rows; ++r) {
    for (int c = 1; c <= area.cols; ++c) {
      const Cell& w = want[static_cast<size_t>((r - 1) * area.cols + (c - 1))];
      const Cell& got = At(display, area.top + r - 1, area.left + c - 1);
      if (got == w) continue;
      if (++wrong <= 20) {
        ADD_FAILURE() << "screen row " << r << " col " << c << ": want '" << static_cast<char>(w.ch)
                      << "' (" << std::hex << int{w.ch} << ") attr " << int{w.attr} << ", got '"
                      << static_cast<char>(got.ch) << "' (" << int{got.ch} << ") attr "
                      << int{got.attr} << std::dec;
      }
    }
  }
  return wrong;
}

inline std::string Rep(unsigned char c, int n) { return std::string(static_cast<size_t>(n), static_cast<char>(c)); }
inline std::string Ch(unsigned char c) { return std::string(1, static_cast<char>(c)); }

}  // namespace kova::menu::testing
