#include "halftone/grid_lookup.h"

#include <gtest/gtest.h>

#include "support/halftone_fixture.h"

namespace vz {
namespace {

using testing::HalftoneFixture;

struct LookupFixture : HalftoneFixture {
  static HalftoneSettings Settings() {
    HalftoneSettings s{};
    s.method = 1;
    s.inputFormat = 3;
    s.colorType = 2;
    s.rowWidth = 16;
    return s;
  }
  LookupFixture() : HalftoneFixture(Settings()) {
    // Node bytes name their coordinates: (g1, g2, g3, g1 + g2 + g3).
    grid.resize(32 * 32 * 32 * 4);
    for (int a = 0; a < 32; ++a) {
      for (int b = 0; b < 32; ++b) {
        for (int c = 0; c < 32; ++c) {
          uint8_t *node = &grid[((a * 32 + b) * 32 + c) * 4];
          node[0] = static_cast<uint8_t>(a), node[1] = static_cast<uint8_t>(b);
          node[2] = static_cast<uint8_t>(c), node[3] = static_cast<uint8_t>(a + b + c);
        }
      }
    }
    Attach();
  }
};

TEST(GridLookup, DitherPicksTheUpperPointWhenTheWeightIsAtMostTheDither) {
  LookupFixture f;
  // Level 4 lies half-way between points 0 and 8 (weight 127); 8 is point 1
  // (weight 255); 255 is point 31 (weight 255).
  const uint8_t pixel[4] = {0, 4, 8, 255};
  struct Case {
    int32_t dither;
    GridCoordinates expected;
  } cases[] = {{0, {0, 1, 31}}, {126, {0, 1, 31}}, {128, {1, 1, 31}}, {254, {1, 1, 31}}};
  for (const Case &c : cases) {
    GridCoordinates g = DitheredCoordinates(GridIndexTable(f.context), pixel, c.dither);
    EXPECT_EQ(g.g1, c.expected.g1) << c.dither;
    EXPECT_EQ(g.g2, c.expected.g2) << c.dither;
    EXPECT_EQ(g.g3, c.expected.g3) << c.dither;
  }
}

TEST(GridLookup, SmoothsOnlyNeighbouringColumnsAndNeverTheFirst) {
  LookupFixture f;
  GridLookup<4> lookup(f.context);
  bool close = true;
  const uint8_t first[4] = {0, 16, 16, 16};  // point 2 on every axis
  const uint8_t *node = lookup.Find(first, 0, &close);
  EXPECT_FALSE(close);
  EXPECT_EQ(node[0], 2);
  for (int k = 0; k < 4; ++k) lookup.Take(k, node[k], close, 1);
  EXPECT_EQ(lookup.amounts[3], 6);

  const uint8_t next[4] = {0, 24, 16, 8};  // (3, 2, 1): one step at most
  node = lookup.Find(next, 0, &close);
  EXPECT_TRUE(close);
  for (int k = 0; k < 4; ++k) lookup.Take(k, node[k], close, 1);
  EXPECT_EQ(lookup.amounts[0], (2 + 3 + 1) >> 1);
  EXPECT_EQ(lookup.amounts[2], (2 + 1 + 1) >> 1);
  EXPECT_EQ(lookup.amounts[3], (6 + 6 + 1) >> 1);

  const uint8_t jump[4] = {0, 40, 16, 8};  // g1 jumps from 3 to 5
  lookup.Find(jump, 0, &close);
  EXPECT_FALSE(close);
}

TEST(GridLookup, SmoothingRoundsByTheMatrixParity) {
  EXPECT_EQ(SmoothedAmount(10, 13, 1), 12);
  EXPECT_EQ(SmoothedAmount(10, 13, 0), 11);
  EXPECT_EQ(SmoothedAmount(7, 7, 1), 7);  // equal amounts stay as they are
}

}  // namespace
}  // namespace vz
