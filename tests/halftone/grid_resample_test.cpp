// Resampling of the look-up table grid into the halftoning grid.
#include "halftone/grid_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "support/halftone_resources.h"
#include "support/mem_checked_test.h"

namespace vz::testing {
namespace {

std::vector<uint8_t> Positions(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// A fraction is ((level - lower point) * 128 + half the interval) / interval, cut to an integer.
// Level 3 between 0 and 8 gives (3 * 128 + 4) / 8 = 48.
TEST(BuildGridIndex, LevelsGetTheLowerPointAndTheirPositionIn128ths) {
  std::vector<uint8_t> points = EvenGridPoints(8);
  GridIndex g{};
  BuildGridIndex(points.data(), 32, g);
  struct Fact {
    int level, index, fraction;
  };
  // The last interval runs from 240 to 255, so it is 15 wide: level 248 gives (8 * 128 + 7) / 15 =
  // 68. Level 255 stays in interval 30 with fraction 128, so that index + 1 is still a point of
  // the grid.
  for (Fact f : {Fact{0, 0, 0}, Fact{4, 0, 64}, Fact{3, 0, 48}, Fact{8, 1, 0}, Fact{247, 30, 60},
                 Fact{248, 30, 68}, Fact{251, 30, 94}, Fact{254, 30, 119}, Fact{255, 30, 128}}) {
    EXPECT_EQ(g.index[f.level], f.index) << f.level;
    EXPECT_EQ(g.fraction[f.level], f.fraction) << f.level;
  }
  // Two points: one interval, level 255 at its top.
  std::vector<uint8_t> two = Positions({0, 255});
  BuildGridIndex(two.data(), 2, g);
  EXPECT_EQ(g.index[255], 0);
  EXPECT_EQ(g.fraction[255], 128);
  EXPECT_EQ(g.fraction[128], 64);  // (128 * 128 + 127) / 255
}

// The resampling written the other way round: the four weights follow the
// axes sorted by fraction, largest first (ties keep axis order).
void OracleResample(const ColorLut &source, const ColorLut &destination,
                    std::vector<uint8_t> &out) {
  // Axis 1 supplies the count and the points for all three axes, so the oracle holds only for
  // sources whose axes agree.
  const int n = source.gridCount1;
  const uint8_t *p = source.gridPoints1;
  auto locate = [&](int level, int &index, int &fraction) {
    // The search stops at n - 2, which keeps p[k + 1] inside the points and puts level 255 at the
    // top of the last interval instead of starting one past it.
    int k = 0;
    while (k < n - 2 && level >= p[k + 1]) ++k;
    int d = p[k + 1] - p[k];
    index = k;
    fraction = ((level - p[k]) * 128 + d / 2) / d;
  };
  out.clear();
  for (int a = 0; a < destination.gridCount1; ++a) {
    for (int b = 0; b < destination.gridCount2; ++b) {
      for (int c = 0; c < destination.gridCount3; ++c) {
        int levels[3] = {destination.gridPoints1[a], destination.gridPoints2[b],
                         destination.gridPoints3[c]};
        int index[3], fraction[3];
        for (int axis = 0; axis < 3; ++axis) locate(levels[axis], index[axis], fraction[axis]);
        std::array<int, 3> order = {0, 1, 2};
        std::stable_sort(order.begin(), order.end(),
                         [&](int l, int r) { return fraction[l] > fraction[r]; });
        for (int ink = 0; ink < source.nodeSize; ++ink) {
          int at[3] = {index[0], index[1], index[2]};
          // Reads the node that at[] names at the moment of the call, so each ++at below moves the
          // next read one edge further along the path from the base to the far corner.
          auto value = [&] {
            return source.table[((at[0] * n + at[1]) * n + at[2]) * source.nodeSize + ink];
          };
          // The four weights add up to 128. Fractions 100, 40 and 10 give 28, 60, 30 and 10, so
          // adding 64 and shifting by 7 rounds to the nearest value.
          int sum = (128 - fraction[order[0]]) * value();
          for (int step = 0; step < 3; ++step) {
            ++at[order[step]];
            int next = step < 2 ? fraction[order[step + 1]] : 0;
            sum += (fraction[order[step]] - next) * value();
          }
          out.push_back(static_cast<uint8_t>((sum + 64) >> 7));
        }
      }
    }
  }
}

// Random strictly rising points from 0 to 255.
std::vector<uint8_t> RandomPoints(std::mt19937 &random, int count) {
  // Shuffling 1 to 254 and taking the first count - 2 gives distinct values, so the sorted points
  // rise strictly. The count must be from 2 to 256; with 2 the result is just 0 and 255.
  std::vector<int> inner(254);
  for (int i = 0; i < 254; ++i) inner[i] = i + 1;
  std::shuffle(inner.begin(), inner.end(), random);
  std::vector<uint8_t> points(count);
  std::copy(inner.begin(), inner.begin() + (count - 2), points.begin() + 1);
  points.front() = 0;
  points.back() = 255;
  std::sort(points.begin() + 1, points.end() - 1);
  return points;
}

class ResampleGridTest : public MemCheckedTest {};

TEST_F(ResampleGridTest, MatchesTheSortedAxesFormOnRandomGrids) {
  std::mt19937 random(7);
  for (int n : {2, 3, 17, 32}) {
    for (int nodeSize : {1, 4, 6}) {
      OwnedLut owned(n, nodeSize);
      std::vector<uint8_t> sourcePoints = RandomPoints(random, n);
      owned.SetPoints(sourcePoints.data());
      ColorLut destination = owned.lut;
      std::vector<uint8_t> points = RandomPoints(random, 32);
      destination.gridCount1 = destination.gridCount2 = destination.gridCount3 = 32;
      std::copy(points.begin(), points.end(), destination.gridPoints1);
      std::reverse(points.begin() + 1, points.end() - 1);  // no longer rising: any levels do
      std::copy(points.begin(), points.end(), destination.gridPoints2);
      std::copy(points.begin(), points.end(), destination.gridPoints3);
      destination.gridPoints3[5] = destination.gridPoints1[5];  // equal fractions on two axes
      std::vector<uint8_t> grid(32768 * nodeSize);
      // The copied description still points at the source's table; without this assignment the
      // resampling would write over its own input.
      destination.table = grid.data();
      ResampleGrid(owned.lut, destination);
      std::vector<uint8_t> expected;
      OracleResample(owned.lut, destination, expected);
      ASSERT_EQ(grid, expected) << n << " " << nodeSize;
    }
  }
}

// With equal points, levels below 255 have fraction 0 and take their own node. Level 255 has
// fraction 128 in the last interval and so takes the upper node whole, which makes the copy exact.
TEST_F(ResampleGridTest, SamePointsReproduceTheSourceAndTwoPointsTakeTheCorners) {
  OwnedLut owned(32, 4);
  std::vector<uint8_t> points = EvenGridPoints(8);
  owned.SetPoints(points.data());
  ColorLut destination = owned.lut;
  std::vector<uint8_t> grid(32768 * 4);
  destination.table = grid.data();
  ResampleGrid(owned.lut, destination);
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), owned.lut.table));

  destination.gridCount1 = destination.gridCount2 = destination.gridCount3 = 2;
  destination.gridPoints1[1] = destination.gridPoints2[1] = destination.gridPoints3[1] = 255;
  ResampleGrid(owned.lut, destination);
  for (int corner = 0; corner < 8; ++corner) {
    // The corner's three bits choose the first or last point on each axis: corner 5 is binary 101
    // and gives a = 31, b = 0, c = 31.
    int a = (corner >> 2) * 31, b = (corner >> 1 & 1) * 31, c = (corner & 1) * 31;
    EXPECT_TRUE(std::equal(grid.begin() + corner * 4, grid.begin() + corner * 4 + 4,
                           owned.lut.table + ((a * 32 + b) * 32 + c) * 4))
        << corner;
  }
}

// Equal fractions take the first tetrahedron: the base and the far corner only.
TEST_F(ResampleGridTest, EqualFractionsBlendBaseAndFarCorner) {
  OwnedLut owned(2, 1);
  // Node 7 holds 201 instead of 70, so the result shows whether the other nodes between base and
  // far corner got any weight.
  for (int i = 0; i < 8; ++i) owned.lut.table[i] = static_cast<uint8_t>(i == 7 ? 201 : i * 10);
  GridIndex g{};
  BuildGridIndex(owned.lut.gridPoints1, 2, g);
  uint8_t value = 0;
  InterpolatePoint(64, 64, 64, owned.lut, g, &value);
  // (64 * 128 + 127) / 255 is 32, and the expected value is (32 * 201 + 64) >> 7 = 50.
  int f = g.fraction[64];  // 32
  EXPECT_EQ(value, ((128 - f) * 0 + f * 201 + 64) >> 7);
  InterpolatePoint(255, 0, 64, owned.lut, g, &value);  // +x 128, +x+z 32: nodes 4 and 5
  EXPECT_EQ(value, ((128 - 32) * 40 + 32 * 50 + 64) >> 7);
}

}  // namespace
}  // namespace vz::testing
