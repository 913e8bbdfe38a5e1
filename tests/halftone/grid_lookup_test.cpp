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

TEST(GridLookup, NeighboursAreWithinOneStepOnEveryAxis) {
  struct Case {
    GridCoordinates a, b;
    uint32_t close;
  } cases[] = {{{2, 2, 2}, {2, 2, 2}, 1},   {{3, 2, 1}, {2, 2, 2}, 1}, {{1, 3, 2}, {2, 2, 2}, 1},
               {{5, 2, 1}, {3, 2, 1}, 0},   {{3, 2, 1}, {3, 0, 1}, 0}, {{0, 0, 31}, {0, 0, 29}, 0},
               {{0, 0, 0}, {-2, -2, -2}, 0}};  // -2: no column looked up yet
  for (const Case &c : cases) {
    EXPECT_EQ(WithinOneStep(c.a, c.b), c.close) << c.a.g1 << c.a.g2 << c.a.g3;
    EXPECT_EQ(WithinOneStep(c.b, c.a), c.close);
  }
}

TEST(GridLookup, SmoothingRoundsByTheMatrixParityInEveryByte) {
  // Each byte is averaged on its own, rounded up or down as asked; equal
  // amounts stay as they are and nothing carries between bytes.
  auto word = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    return LoadBytes(bytes);
  };
  const uint32_t a = word(10, 7, 255, 0), b = word(13, 7, 254, 1);
  EXPECT_EQ(AverageBytes(a, b, true), word(12, 7, 255, 1));
  EXPECT_EQ(AverageBytes(a, b, false), word(11, 7, 254, 0));
  for (int x = 0; x < 256; x += 5) {
    for (int y = 0; y < 256; y += 3) {
      const uint32_t up = AverageBytes(word(x, y, 0, 255), word(y, x, 255, 255), true);
      const uint32_t down = AverageBytes(word(x, y, 0, 255), word(y, x, 255, 255), false);
      EXPECT_EQ(up, word((x + y + 1) >> 1, (x + y + 1) >> 1, 128, 255));
      EXPECT_EQ(down, word((x + y) >> 1, (x + y) >> 1, 127, 255));
    }
  }
}

}  // namespace
}  // namespace vz
