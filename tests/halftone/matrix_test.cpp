/*
 * Checks how a matrix entry turns into its dither byte, its oddness and its fine and coarse steps,
 * with cases on both sides of each boundary.
 */
#include "halftone/matrix.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(MatrixEntry, PerturbationSteps) {
  struct Case {
    int16_t entry;
    int32_t fine;
    int32_t coarse;
  };
  // The dither byte is the entry's low byte without bit 0.
  const Case cases[] = {{0, 24, 40},       {7, 24, 40},     {8, 20, 40},         {129, 20, 40},
                        {130, -20, -40},   {247, -20, -40}, {248, -24, -40},     {255, -24, -40},
                        {256 + 7, 24, 40}, {-1, -24, -40},  {-256 + 128, 20, 40}};
  for (const Case &c : cases) {
    EXPECT_EQ(FineStep(c.entry), c.fine) << c.entry;
    EXPECT_EQ(CoarseStep(c.entry), c.coarse) << c.entry;
  }
  // In two's complement -1 has a low byte of 255, which becomes 254 without bit 0.
  EXPECT_EQ(DitherByte(-1), 254);
  EXPECT_TRUE(IsOdd(-1));
  EXPECT_FALSE(IsOdd(130));
}

}  // namespace
}  // namespace vz
