// The screening tables: their stated values, the spread-limit choices and
// the ranges the kernels rely on.
#include "halftone/screening_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "colormatch/color_lut.h"
#include "support/halftone_resources.h"
#include "support/mem_checked_test.h"

namespace vz::testing {
namespace {

using Table256 = std::vector<int16_t>;

// Both arguments are percentages of 255. The light one sets entry 0 and the dark one entry 255, so
// 250 and 100 give 250 * 255 / 100 = 637 (truncated) and 255.
Table256 DotValues(int light, int dark) {
  Table256 dot(256);
  BuildDotValueTable(light, dark, std::span<int16_t, 256>(dot.data(), 256));
  return dot;
}

TEST(ScreeningTables, DotValuesFallAlongAParabola) {
  // The midpoint shows the curve is quadratic: 255 plus 150 percent of 255 scaled by (127 / 255)
  // squared is about 349.9, stored as 349. A straight line would give about 445.
  Table256 dot = DotValues(250, 100);
  EXPECT_EQ(dot[0], 637);
  EXPECT_EQ(dot[128], 349);
  EXPECT_EQ(dot[255], 255);
  // Equal percentages leave no slope, so the table is flat at 255.
  for (int16_t d : DotValues(100, 100)) EXPECT_EQ(d, 255);
  // The largest accepted dark percentage still fits the int16 entries.
  Table256 dark = DotValues(250, kMaxDarkDotPercent);
  // Here dark is far above light, so the curve climbs towards entry 255, and that end comes
  // closest to the int16 limit of 32767.
  for (int j = 0; j < 256; ++j) ASSERT_GE(dark[j], 255) << j;
  EXPECT_EQ(dark[255], 32764);
}

TEST(ScreeningTables, LevelTablesCountFiringCells) {
  Table256 level(256);
  std::span<int16_t, 256> out(level.data(), 256);
  // The six-ink levels take no dot values. Each is cells / 255 * j + 0.4 truncated, so level 1 of
  // 256 cells is 1.40, stored as 1, and level 255 is 256.4, stored as 256.
  BuildLevelTableSixInk(256, out);
  EXPECT_EQ(level[0], 0);
  EXPECT_EQ(level[1], 1);
  EXPECT_EQ(level[255], 256);

  // A flat 255 cancels the dot-value scaling and leaves 4096 / 256 = 16 cells per level. The last
  // entry does not follow that step: 16 * 255 would be 4080, but full input has to fire all 4096
  // cells.
  Table256 flat(256, 255);
  BuildLevelTable(4096, std::span<const int16_t, 256>(flat.data(), 256), out);
  for (int j = 0; j < 255; ++j) ASSERT_EQ(level[j], 16 * j) << j;
  EXPECT_EQ(level[255], 4096);

  Table256 dot = DotValues(250, 100);
  BuildLevelTable(256, std::span<const int16_t, 256>(dot.data(), 256), out);
  // A dot value above 255 lowers the level in proportion: 128 * 255 / 349 gives 93 cells instead
  // of 128. At the dark end the dot value is 255 again and the level reaches all 256 cells.
  EXPECT_EQ(level[128], 1 * 128 * 255 / 349);
  EXPECT_EQ(level[255], (256 * 255 - 255) / 255 + 1);
}

// Whatever the cell count (not only multiples of 256) and dot values, no
// level exceeds the number of cells.
TEST(ScreeningTables, LevelsStayWithinTheCells) {
  // The three shapes are flat, falling from 1275 to 255, and climbing to the largest accepted dark
  // value.
  const Table256 dots[] = {Table256(256, 255), DotValues(500, 100),
                           DotValues(250, kMaxDarkDotPercent)};
  // The counts run from fewer cells than there are levels up to 32640, which still fits the int16
  // entries.
  for (uint32_t cells : {1u, 3u, 255u, 256u, 300u, 4095u, 4096u, 32640u}) {
    Table256 level(256);
    std::span<int16_t, 256> out(level.data(), 256);
    BuildLevelTableSixInk(cells, out);
    for (int j = 0; j < 256; ++j) {
      // The 0.4 keeps entry 255 at exactly the cell count even if cells / 255 * 255 rounds just
      // below it, and is too small to push the truncated result above the count.
      ASSERT_EQ(level[j], static_cast<int>(static_cast<double>(cells) / 255 * j + 0.4));
      ASSERT_GE(level[j], 0);
      ASSERT_LE(level[j], static_cast<int>(cells));
    }
    for (const Table256 &dot : dots) {
      BuildLevelTable(cells, std::span<const int16_t, 256>(dot.data(), 256), out);
      for (int j = 0; j < 256; ++j) {
        ASSERT_GE(level[j], 0) << cells << " " << j;
        ASSERT_LE(level[j], static_cast<int>(cells)) << cells << " " << j;
      }
    }
  }
}

// Each level takes two bytes: the index of the grid point at or below it, then the weight of that
// point out of 255. The weight is 255 * (next - level) / (next - point), truncated, so it is full
// on a point and shrinks towards the next one.
TEST(ScreeningTables, GridIndexTablePairsLevelsWithTheirInterval) {
  std::vector<uint8_t> points = EvenGridPoints(8);
  std::vector<uint8_t> pairs(512);
  BuildGridIndexTable(std::span<const uint8_t, 32>(points.data(), 32),
                      std::span<uint8_t, 512>(pairs.data(), 512));
  struct Fact {
    int level, index, weight;
  };
  // Level 4 lies halfway between points 0 and 8, giving 255 * 4 / 8 = 127. The last interval is
  // 240 to 255, only 15 wide, so level 251 gets 255 * 4 / 15 = 68. Level 255 sits on the last
  // point and has no next one to blend with.
  for (Fact f : {Fact{0, 0, 255}, Fact{4, 0, 127}, Fact{8, 1, 255}, Fact{9, 1, 223},
                 Fact{248, 30, 119}, Fact{251, 30, 68}, Fact{254, 30, 17}, Fact{255, 31, 255}}) {
    EXPECT_EQ(pairs[2 * f.level], f.index) << f.level;
    EXPECT_EQ(pairs[2 * f.level + 1], f.weight) << f.level;
  }
  // The two-point grid: nothing after 255 is read.
  std::vector<uint8_t> two(32, 7);
  two[0] = 0;
  two[1] = 255;
  std::fill(pairs.begin(), pairs.end(), 0);
  BuildGridIndexTable(std::span<const uint8_t, 32>(two.data(), 32),
                      std::span<uint8_t, 512>(pairs.data(), 512));
  EXPECT_EQ(pairs[2 * 128 + 1], 127);
  EXPECT_EQ(pairs[2 * 254], 0);
  EXPECT_EQ(pairs[2 * 255], 1);
  // Points that do not start at 0 leave the levels below them at (0, 0).
  two[0] = 5;
  // Clearing matters here because the previous build left weight 251 at level 4, which would hide
  // whether that level ends up at zero.
  std::fill(pairs.begin(), pairs.end(), 0);
  BuildGridIndexTable(std::span<const uint8_t, 32>(two.data(), 32),
                      std::span<uint8_t, 512>(pairs.data(), 512));
  EXPECT_EQ(pairs[2 * 4 + 1], 0);
  EXPECT_EQ(pairs[2 * 5 + 1], 255);
}

// One row of settings and dot percentages with the expected return code. The limits are compared
// only when that code is success.
struct LimitCase {
  int resolution1, resolution2, subMode, colorType, light, dark;
  int32_t result;
  SpreadLimits limits;
};

TEST(ScreeningTables, SpreadLimitsByRatioSubModeAndLightPercent) {
  const LimitCase cases[] = {
      {720, 720, 0, 2, 250, 100, 0, {32, 9, 4, 2}},
      {720, 720, 1, 0, 350, 100, 0, {37, 20, 5, 2}},
      {720, 720, 0, 2, 500, 100, 0, {55, 22, 8, 3}},
      {1440, 720, 0, 2, 250, 100, 0, {56, 22, 11, 4}},
      {1440, 720, 1, 2, 350, 100, 0, {59, 27, 12, 5}},
      {1440, 720, 0, 0, 500, 100, 0, {60, 32, 14, 7}},
      {360, 720, 1, 2, 250, 100, 0, {42, 25, 8, 4}},
      {360, 720, 1, 2, 350, 100, 0, {53, 33, 11, 5}},
      {360, 720, 1, 0, 500, 100, 0, {68, 44, 15, 8}},
      {360, 720, 0, 2, 250, 100, 0, {40, 23, 6, 1}},
      {360, 720, 2, 2, 350, 100, 0, {47, 30, 13, 2}},
      {360, 720, 0, 2, 500, 100, 0, {63, 39, 14, 3}},
      {0, 0, 0, 2, 250, 100, 0, {32, 9, 4, 2}},
      // Six inks: by ratio only.
      {720, 720, 0, 3, 300, 100, 0, {16, 4, 2, 0}},
      {1440, 720, 1, 3, 250, 100, 0, {32, 8, 4, 0}},
      {360, 720, 1, 3, 250, 100, 0, {10, 3, 1, 0}},
      // Refusals; the ratio is tested first.
      {2160, 720, 0, 2, 250, 100, 513, {}},
      {2160, 720, 0, 2, 300, 100, 513, {}},
      {720, 2160, 0, 3, 250, 100, 513, {}},
      {720, 720, 0, 2, 300, 100, 768, {}},
      {720, 720, 0, 0, 100, 100, 768, {}},
      {720, 720, 0, 2, 250, kMaxDarkDotPercent + 1, 768, {}},
      {720, 720, 0, 2, 250, kMaxDarkDotPercent, 0, {32, 9, 4, 2}},
  };
  for (const LimitCase &c : cases) {
    HalftoneSettings settings{};
    settings.resolution1 = c.resolution1;
    settings.resolution2 = c.resolution2;
    settings.subMode = c.subMode;
    settings.colorType = c.colorType;
    // Starting from -1, which no row expects, makes a limit that was never written fail the
    // comparison.
    SpreadLimits limits{-1, -1, -1, -1};
    int32_t result = ChooseSpreadLimits(settings, c.light, c.dark, limits);
    EXPECT_EQ(result, c.result) << c.resolution1 << ":" << c.resolution2 << " " << c.light;
    if (result != VZ_OK) continue;
    EXPECT_EQ(limits.limit1, c.limits.limit1) << c.resolution1 << ":" << c.resolution2;
    EXPECT_EQ(limits.limit2, c.limits.limit2);
    EXPECT_EQ(limits.limit3, c.limits.limit3);
    EXPECT_EQ(limits.limit4, c.limits.limit4);
  }
}

// Returns a fresh table for each call, so results for different sub modes can be compared side by
// side.
Table256 Thresholds(const Table256 &dot, int subMode) {
  Table256 t(256);
  BuildThresholdTable(std::span<const int16_t, 256>(dot.data(), 256), subMode,
                      std::span<int16_t, 256>(t.data(), 256));
  return t;
}

TEST(ScreeningTables, ThresholdTableFourPasses) {
  const Table256 flat(256, 255);
  // With dot values of 255 the third pass only adds R / 128.
  for (int subMode : {0, 1, 2}) {
    Table256 t = Thresholds(flat, subMode);
    // The ramp R crosses zero at j = 128 and is twice as steep in sub mode 1. Subtracting it from
    // an entry leaves the part that does not depend on the sub mode. The division has to truncate
    // towards zero as the table does; a right shift would turn -2520 / 128 into -20 instead of
    // -19.
    auto r = [&](int j) {
      return (subMode == 1 ? 5080 - 40 * (j - 1) : 2540 - 20 * (j - 1)) / 128;
    };
    // The two ends mirror each other: low and high values at the same k add up to 255, as in 22 +
    // 233, and move inwards by 3 per step.
    const int low[9] = {22, 25, 28, 31, 34, 37, 40, 43, 46};
    const int high[9] = {233, 230, 227, 224, 221, 218, 215, 212, 209};
    for (int k = 1; k <= 9; ++k) {
      EXPECT_EQ(t[k] - r(k), low[k - 1]) << k;
      EXPECT_EQ(t[255 - k] - r(255 - k), high[k - 1]) << k;
    }
    EXPECT_EQ(t[10] - r(10), 49);  // (128 + 20) / 3
    EXPECT_EQ(t[0], 128);
    EXPECT_EQ(t[255], 128);
  }
  Table256 t = Thresholds(flat, 0);
  // 22 from the low end plus 2540 / 128 = 19 from the ramp.
  EXPECT_EQ(t[1], 41);
  EXPECT_EQ(t[128], 128);
  EXPECT_EQ(t[254], 214);  // R / 128 = -2520 / 128 truncates to -19
  // Sub mode 1 doubles the ramp: -5040 / 128 truncates to -39, and 233 - 39 = 194.
  EXPECT_EQ(Thresholds(flat, 1)[254], 194);
  // Dot values raise the threshold: dot[128] = 349 gives (31 + 255) * 128 / 255.
  EXPECT_EQ(Thresholds(DotValues(250, 100), 0)[128], 143);
}

TEST(ScreeningTables, SixInkThresholdTable) {
  std::vector<int16_t> t(512);
  BuildThresholdTableSixInk(std::span<int16_t, 512>(t.data(), 512));
  // These first entries do not lie on the line used from 17 onwards: at 16 the line would give 65,
  // while the table holds 57.
  const int start[17] = {64, 37, 41, 47, 48, 48, 49, 50, 51, 51, 52, 53, 54, 54, 55, 56, 57};
  for (int j = 0; j < 17; ++j) EXPECT_EQ(t[j], start[j]) << j;
  for (int j = 17; j < 256; ++j) {
    ASSERT_EQ(t[j], static_cast<int>(std::trunc(j * 0.5636363636363636 + 56.127272727272725))) << j;
  }
  EXPECT_EQ(t[17], 65);
  EXPECT_EQ(t[255], 199);
  // The upper half repeats the value of entry 255, so an index past 255 still reads the highest
  // threshold.
  for (int j = 256; j < 512; ++j) ASSERT_EQ(t[j], 199);
}

TEST(ScreeningTables, MonochromeCompositionMapsInputStraightToCells) {
  Table256 input(256), level(256);
  // The falling input and rising levels expose an overwrite made too early. Level 0 ends up as
  // 127, yet input 255 maps to the old level 0 and must become 0, so the levels have to be read
  // before they are replaced.
  for (int i = 0; i < 256; ++i) input[i] = static_cast<int16_t>(255 - i), level[i] = i / 2;
  ComposeMonoInput(std::span<int16_t, 256>(input.data(), 256),
                   std::span<int16_t, 256>(level.data(), 256));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(input[i], (255 - i) / 2);
    ASSERT_EQ(level[i], input[i]);
  }
}

using ScreeningContextTest = MemCheckedTest;

// Methods 0 and 3 compose the monochrome input table with the level table;
// method 2 is prepared like error diffusion and keeps levels 0..255.
TEST_F(ScreeningContextTest, OnlyThresholdMethodsComposeTheMonochromeInput) {
  for (int method : {0, 1, 2, 3}) {
    OwnedLut owned(5, 1);
    // An inverted ramp makes composed and plain tables differ clearly: at i = 127 the input is 128
    // when left alone and 93 when composed.
    for (int i = 0; i < 256; ++i) owned.lut.greyRamp[i] = static_cast<uint8_t>(255 - i);
    HalftoneSettings settings{};
    settings.method = method;
    settings.resolution1 = settings.resolution2 = 720;
    settings.rowWidth = 64;
    HalftoneContext *context = nullptr;
    ASSERT_EQ(MakeReadyContext(settings, owned.lut, &context), VZ_OK);
    ASSERT_EQ(context->ready, 1);
    Table256 dot = DotValues(250, 100);
    Table256 levels(256);
    BuildLevelTable(256, std::span<const int16_t, 256>(dot.data(), 256),
                    std::span<int16_t, 256>(levels.data(), 256));
    const bool composed = method == 0 || method == 3;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(InputTable(*context)[i], composed ? levels[255 - i] : 255 - i) << method;
      // After composition both tables hold the same values, so a lookup in either gives cells
      // directly from raw input. The other methods keep the level table indexed by ink level.
      ASSERT_EQ(LevelTable(*context)[i], composed ? levels[255 - i] : levels[i]) << method;
      ASSERT_EQ(DotValueTable(*context)[i], dot[i]);
    }
    // 32 is the first limit for equal resolutions at light percentage 250, in line with the dot
    // values checked above.
    EXPECT_EQ(context->spreadLimit1, 32);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

}  // namespace
}  // namespace vz::testing
