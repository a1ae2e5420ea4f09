// The display: 25 rows of 80 cells, each a code page 437 byte and a PC text
// attribute byte (high nibble background, low nibble foreground; bit 7 blink).
#pragma once

#include <array>
#include <cstdint>

namespace kova {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Row-major; row and column count from 1 in every public interface, so
// At(grid, r, c) is grid[(r - 1) * kCols + (c - 1)].
using Grid = std::array<Cell, kRows * kCols>;

inline Cell& At(Grid& g, int row, int col) { return g[(row - 1) * kCols + (col - 1)]; }
inline const Cell& At(const Grid& g, int row, int col) { return g[(row - 1) * kCols + (col - 1)]; }

// Where the cursor is, or hidden.
struct Cursor {
  bool visible = false;
  int row = 1, col = 1;
  // A block rather than a line: entry fields show overtype with a block and
  // insert with a line.
  bool block = false;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

}  // namespace kova
