/*
 * Checks the fixed-width text helpers on literal inputs: centring, trimming trailing blanks,
 * fitting to a width and cutting out a piece.
 */
#include "runtime/core/text.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// Half the spare columns, rounded down, go left: 21 characters in 50 leave 29, so 14 left and 15
// right.
TEST(Text, Centre) {
  struct {
    const char* in;
    size_t width;
    const char* out;
  } cases[] = {
      {"AB", 6, "  AB  "},
      {"ABC", 6, " ABC  "},  // the odd spare column goes right
      {"  AB  ", 6, "  AB  "},
      {"", 3, "   "},
      {"ABCDEFG", 4, "ABCD"},
      {"Your Church Name Here", 50, "              Your Church Name Here               "},
  };
  for (const auto& c : cases) EXPECT_EQ(Centre(c.in, c.width), c.out) << c.in;
  EXPECT_EQ(Centre("LAST CHANCE!!! ESC to cancel - Any other key to proceed", 60).size(), 60u);
}

TEST(Text, ClipFitSub) {
  EXPECT_EQ(Clip("CTL_KOVA.DAT    "), "CTL_KOVA.DAT");
  EXPECT_EQ(Clip("  "), "");
  EXPECT_EQ(Fit("AB", 4), "AB  ");
  EXPECT_EQ(Fit("ABCDEF", 4), "ABCD");
  EXPECT_EQ(Sub("COPY KOVA.DOC PRN", 1, 4), "COPY");
  EXPECT_EQ(Sub("CO", 1, 4), "CO");
  // Positions count from 1; a start outside the text gives an empty string.
  EXPECT_EQ(Sub("CO", 3, 4), "");
  EXPECT_EQ(Sub("CO", 0, 4), "");
}

}  // namespace
}  // namespace kova
