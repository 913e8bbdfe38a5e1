/*
 * Checks the work done on a colour table between reading and use. Preparation re-evaluates the old
 * table at adjusted grid colours and puts a new table in its place; rescaling by dot value then
 * changes that table for certain halftone resources, and the grey ramp is taken from the result.
 * The order matters, as each step reads what the one before it left. The steps are tested alone on
 * a table that was only read, then together through the call that loads a resource. Expected
 * values come from fixed numbers or from a slower node-by-node reference.
 */
#include "colormatch/lut_prepare.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

#include "base/byte_view.h"
#include "base/mem_block.h"
#include "colormatch/cm_context.h"
#include "colormatch/color_lut.h"
#include "colormatch/translate.h"
#include "preview/preview.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"
#include "support/translate_oracle.h"

namespace vz {
namespace {

// ---------------------------------------------------------------- ink corrections

struct Inks {
  // Wider than a byte, because a correction may leave values above 255 for the next one to deal
  // with.
  int32_t c, m, y;
  bool operator==(const Inks &) const = default;
};

// Lets a failed comparison print the three inks as numbers.
std::ostream &operator<<(std::ostream &os, const Inks &i) {
  return os << "(" << i.c << ", " << i.m << ", " << i.y << ")";
}

using Correction = void (*)(int32_t &, int32_t &, int32_t &, int32_t, int32_t, int32_t);

struct CorrectionCase {
  const char *name;
  Correction correction;
  Inks in;
  // The parameters belong to cyan, magenta and yellow in this order. The ink that is largest, or
  // for the other two corrections smallest, decides which of them is used.
  int32_t a, b, d;
  Inks out;
};

void PrintTo(const CorrectionCase &c, std::ostream *os) {
  *os << c.name;
}

class InkCorrectionTest : public ::testing::TestWithParam<CorrectionCase> {};

// The corrections change the inks in place through references, so the case's input is copied
// first.
TEST_P(InkCorrectionTest, Applies) {
  const CorrectionCase &t = GetParam();
  Inks inks = t.in;
  t.correction(inks.c, inks.m, inks.y, t.a, t.b, t.d);
  EXPECT_EQ(inks, t.out);
}

// The largest ink loses a percentage of its lead over the middle one: 50 percent of 200 - 100
// takes cyan from 200 to 150. With a tie the lead is 0 and nothing changes. The result does not go
// below 0.
INSTANTIATE_TEST_SUITE_P(
    Dominant, InkCorrectionTest,
    ::testing::Values(
        CorrectionCase{"Cyan", ReduceDominantInk, {200, 100, 50}, 50, 0, 0, {150, 100, 50}},
        CorrectionCase{"Magenta", ReduceDominantInk, {10, 200, 100}, 0, 50, 0, {10, 150, 100}},
        CorrectionCase{
            "YellowNotBelowZero", ReduceDominantInk, {10, 20, 200}, 0, 0, 255, {10, 20, 0}},
        // 33 * 101 / 100 = 33.33, floored.
        CorrectionCase{"Floors", ReduceDominantInk, {101, 0, 0}, 33, 0, 0, {68, 0, 0}},
        // Only the parameter of the largest ink counts.
        CorrectionCase{"OtherParametersUnused",
                       ReduceDominantInk,
                       {200, 100, 50},
                       0,
                       255,
                       255,
                       {200, 100, 50}},
        CorrectionCase{
            "TieForLargest", ReduceDominantInk, {200, 200, 50}, 255, 255, 255, {200, 200, 50}},
        CorrectionCase{"Grey", ReduceDominantInk, {90, 90, 90}, 255, 255, 255, {90, 90, 90}}),
    [](const auto &info) { return info.param.name; });

// The two larger inks both change by a percentage of the distance from the smallest ink to the
// middle one. For (10, 100, 60) and 50 that is 50 * (60 - 10) / 100 = 25, giving 75 and 35. A
// negative parameter raises them instead.
INSTANTIATE_TEST_SUITE_P(
    Secondary, InkCorrectionTest,
    ::testing::Values(
        CorrectionCase{"CyanSmallest", ReduceSecondaryInks, {10, 100, 60}, 50, 0, 0, {10, 75, 35}},
        CorrectionCase{
            "NegativeRaises", ReduceSecondaryInks, {10, 100, 60}, -50, 0, 0, {10, 125, 85}},
        // -33 * 50 / 100 = -16.5 truncates toward zero: raised by 16.
        CorrectionCase{
            "TruncatesTowardZero", ReduceSecondaryInks, {10, 100, 60}, -33, 0, 0, {10, 116, 76}},
        CorrectionCase{
            "MagentaSmallest", ReduceSecondaryInks, {100, 10, 60}, 0, 50, 0, {75, 10, 35}},
        // 127 * 50 / 100 = 63; magenta would go to -3 and stops at 0.
        CorrectionCase{"YellowSmallestNotBelowZero",
                       ReduceSecondaryInks,
                       {100, 60, 10},
                       0,
                       0,
                       127,
                       {37, 0, 10}},
        // Nothing caps the raised inks here.
        CorrectionCase{
            "NoUpperBound", ReduceSecondaryInks, {0, 255, 255}, -128, 0, 0, {0, 581, 581}},
        CorrectionCase{
            "TieForSmallest", ReduceSecondaryInks, {10, 10, 60}, 50, 50, 50, {10, 10, 60}}),
    [](const auto &info) { return info.param.name; });

// Only one of the two larger inks is lowered, and the parameter's sign says which. With cyan
// smallest, a negative value lowers yellow and a positive one magenta, again by a share of the
// distance from smallest to middle ink. ClampsAbove has all parameters 0 and still comes down from
// 581 to 255, so the limits apply even without a shift.
INSTANTIATE_TEST_SUITE_P(
    Hue, InkCorrectionTest,
    ::testing::Values(
        CorrectionCase{"CyanSmallestNegative", ShiftHue, {10, 100, 60}, -50, 0, 0, {10, 100, 35}},
        CorrectionCase{"CyanSmallestPositive", ShiftHue, {10, 100, 60}, 50, 0, 0, {10, 75, 60}},
        CorrectionCase{"MagentaSmallestNegative", ShiftHue, {100, 10, 60}, 0, -50, 0, {75, 10, 60}},
        CorrectionCase{"MagentaSmallestPositive", ShiftHue, {100, 10, 60}, 0, 50, 0, {100, 10, 35}},
        CorrectionCase{"YellowSmallestNegative", ShiftHue, {100, 60, 10}, 0, 0, -50, {100, 35, 10}},
        CorrectionCase{"YellowSmallestPositive", ShiftHue, {100, 60, 10}, 0, 0, 50, {75, 60, 10}},
        // 1 * 50 / 100 = 0.5 rounds up; 1 * 49 / 100 = 0.49 rounds down.
        CorrectionCase{"RoundsHalfUp", ShiftHue, {0, 50, 60}, 1, 0, 0, {0, 49, 60}},
        CorrectionCase{"RoundsDown", ShiftHue, {0, 49, 60}, 1, 0, 0, {0, 49, 60}},
        // 128 * 100 / 100 = 128 takes yellow below 0.
        CorrectionCase{"ClampsBelow", ShiftHue, {0, 100, 100}, -128, 0, 0, {0, 100, 0}},
        CorrectionCase{"ClampsAbove", ShiftHue, {0, 581, 581}, 0, 0, 0, {0, 255, 255}},
        CorrectionCase{"TieForSmallest", ShiftHue, {10, 10, 60}, 50, 50, 50, {10, 10, 60}}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------- PrepareLut

using testing::LutResource;

using Job = testing::ColourJob;

// A colour-matching context holding a table as read, not yet prepared, with
// its translation plan and the layout the preparation runs in.
struct ReadTable {
  CmContext *context = nullptr;
  // A copy taken before any preparation, to compare the table with later.
  std::vector<uint8_t> asRead;
  // Calls ReadLutResource directly, because the full loading call would also prepare the table,
  // rescale it and build the ramp.
  ReadTable(const Job &j, const LutResource &recipe, int32_t halftoneId = 0) {
    context = testing::NewCmContextForLut(j.job, j.settings, 1, halftoneId);
    if (context == nullptr) {
      // A constructor cannot use the ASSERT macros, so the failure is recorded by hand and the
      // rest is skipped.
      ADD_FAILURE() << "no context";
      return;
    }
    const std::vector<uint8_t> bytes = testing::MakeLutResource(recipe);
    EXPECT_EQ(ReadLutResource(*context, ByteView{bytes.data(), bytes.size()}), VZ_OK);
    BuildTranslationPlan(*context);
    SetPixelLayout(*context, 3);
    asRead = Table();
  }
  ~ReadTable() { CmDeleteThk(context); }
  // The destructor deletes the context, so a copy would delete it twice.
  ReadTable(const ReadTable &) = delete;
  ReadTable &operator=(const ReadTable &) = delete;

  const ColorLut &lut() const { return *context->lut; }
  // Returns a copy, which stays valid when preparation replaces the table. Without a table the
  // result is empty.
  std::vector<uint8_t> Table() const {
    const ColorLut &l = lut();
    // The cast comes first so that the whole product is computed as size_t.
    const size_t bytes =
        static_cast<size_t>(l.gridCount1) * l.gridCount2 * l.gridCount3 * l.nodeSize;
    return l.table == nullptr ? std::vector<uint8_t>{}
                              : std::vector<uint8_t>(l.table, l.table + bytes);
  }
};

// The prepared table as the rules describe it, node by node: the grid
// colour through a preview context of the working settings (except at the
// two corners), the ink corrections, then the old table, evaluated with the
// literal translation rules.
std::vector<uint8_t> ReferencePrepared(const CmContext &context, const JobSettings &working,
                                       bool corrections) {
  const ColorLut &lut = *context.lut;
  // One count serves all three axes, because a table with differing counts is refused when it is
  // read.
  const int n = lut.gridCount1;
  PreviewOptions options{0, nullptr};
  PreviewContext *preview = nullptr;
  EXPECT_EQ(PreviewNew(&working, &options, 1, &preview), VZ_OK);
  std::vector<uint8_t> table(static_cast<size_t>(n) * n * n * lut.nodeSize);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) {
        uint8_t rgb[3] = {lut.gridPoints1[i], lut.gridPoints2[j], lut.gridPoints3[k]};
        // Black and white skip the preview, so brightness or an offset cannot change their inks.
        // The corrections below need no such exception: with three equal inks there is no distance
        // to take a share of.
        const bool corner =
            (i == 0 && j == 0 && k == 0) || (i == n - 1 && j == n - 1 && k == n - 1);
        if (!corner) PreviewTranslateColors(preview, 1, rgb, rgb);
        if (corrections) {
          int32_t c = 255 - rgb[0], m = 255 - rgb[1], y = 255 - rgb[2];
          // The order is part of the expected result, since each correction works on what the last
          // one left. The second may leave an ink above 255 and ShiftHue brings it back into 0 to
          // 255, so the casts below lose nothing.
          ReduceDominantInk(c, m, y, context.dominantParams[0], context.dominantParams[1],
                            context.dominantParams[2]);
          ReduceSecondaryInks(c, m, y, context.secondaryParams[0], context.secondaryParams[1],
                              context.secondaryParams[2]);
          ShiftHue(c, m, y, context.hueParams[0], context.hueParams[1], context.hueParams[2]);
          rgb[0] = static_cast<uint8_t>(255 - c);
          rgb[1] = static_cast<uint8_t>(255 - m);
          rgb[2] = static_cast<uint8_t>(255 - y);
        }
        // Reads the table still held by the context, so this function has to be called before
        // PrepareLut replaces that table.
        testing::OracleTranslatePixel(lut, rgb[0], rgb[1], rgb[2],
                                      &table[testing::NodeIndex(n, lut.nodeSize, i, j, k)]);
      }
    }
  }
  PreviewDelete(preview);
  return table;
}

using PrepareLutTest = MemCheckedTest;

struct IdentityCase {
  const char *name;
  int gridCount, nodeSize;
  std::vector<uint8_t> points;  // empty: even
  uint8_t tableKind;
  int32_t colorMode, modeOverride;
  bool correctionParams;  // non-zero ink-correction parameters in the table
};

void PrintTo(const IdentityCase &c, std::ostream *os) {
  *os << c.name;
}

class PrepareIdentityTest : public PrepareLutTest,
                            public ::testing::WithParamInterface<IdentityCase> {};

// With every adjustment 0 and no effective ink correction, re-evaluating the
// table at its own grid nodes gives the table back exactly.
TEST_P(PrepareIdentityTest, NoAdjustmentsGiveTheTableAsRead) {
  // Compares with exact equality, so a rounding error of 1 in a single ink fails the test.
  const IdentityCase &c = GetParam();
  Job j;
  j.job.colorMode = c.colorMode;
  j.job.modeOverride = c.modeOverride;
  LutResource recipe;
  recipe.gridCount = c.gridCount;
  recipe.nodeSize = c.nodeSize;
  recipe.tableKind = c.tableKind;
  for (auto &axis : recipe.points) axis = c.points;
  // The seed depends only on the grid and node size, such as 2 * 31 + 1 = 63 for the smallest
  // case, so a failure can be repeated.
  recipe.RandomNodes(static_cast<uint32_t>(c.gridCount * 31 + c.nodeSize));
  if (c.correctionParams) {
    recipe.dominantParams[0] = 90, recipe.dominantParams[1] = 255, recipe.dominantParams[2] = 7;
    recipe.secondaryParams[0] = -128, recipe.secondaryParams[1] = 127,
    recipe.secondaryParams[2] = 40;
    recipe.hueParams[0] = 60, recipe.hueParams[1] = -60, recipe.hueParams[2] = 127;
    recipe.saturationBoost = 30;
  }
  ReadTable t(j, recipe);
  // Kept only to compare addresses. After the call the old table is gone and this pointer must not
  // be read through.
  const uint8_t *before = t.lut().table;
  ASSERT_EQ(PrepareLut(*t.context), VZ_OK);
  EXPECT_NE(t.lut().table, before);  // a new table replaced the old one
  EXPECT_EQ(t.Table(), t.asRead);
}

// The crowded points have cells one level wide, such as 0 to 1 and 254 to 255, beside wide ones.
// The grids of 2 and 32 points are the smallest and largest that can be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareIdentityTest,
    ::testing::Values(
        IdentityCase{"Smallest", 2, 1, {}, 0, 1, 0, false},
        IdentityCase{"UnevenPoints", 3, 4, {0, 7, 255}, 1, 1, 0, false},
        IdentityCase{"CrowdedPoints", 9, 6, {0, 1, 2, 50, 128, 129, 200, 254, 255}, 3, 1, 0, false},
        IdentityCase{"Seventeen", 17, 4, {}, 0, 0, 0, false},
        IdentityCase{"ThirtyTwo", 32, 4, {}, 1, 1, 0, false},
        // The table's correction parameters count only in colour mode 2
        // without an override.
        IdentityCase{"ParametersButModeOne", 5, 3, {}, 0, 1, 0, true},
        IdentityCase{"ParametersButOverridden", 5, 3, {}, 0, 2, 1, true},
        // Corrections on with all parameters 0 change nothing either.
        IdentityCase{"CorrectionsOnParametersZero",
                     9,
                     6,
                     {0, 1, 2, 50, 128, 129, 200, 254, 255},
                     0,
                     2,
                     0,
                     false}),
    [](const auto &info) { return info.param.name; });

struct AdjustedCase {
  const char *name;
  int gridCount, nodeSize;
  int32_t brightness, contrast, saturation, redOffset, greenOffset, blueOffset;
  bool corrections;
};

void PrintTo(const AdjustedCase &c, std::ostream *os) {
  *os << c.name;
}

class PrepareAdjustedTest : public PrepareLutTest,
                            public ::testing::WithParamInterface<AdjustedCase> {};

// The expected table comes from the node-by-node reference, which adjusts each grid colour and
// looks it up in the old table.
TEST_P(PrepareAdjustedTest, NodesAreTheOldTableAtTheAdjustedColours) {
  const AdjustedCase &c = GetParam();
  Job j;
  j.job.brightness = c.brightness;
  j.job.contrast = c.contrast;
  j.job.saturation = c.saturation;
  j.job.redOffset = c.redOffset;
  j.job.greenOffset = c.greenOffset;
  j.job.blueOffset = c.blueOffset;
  if (c.corrections) j.job.colorMode = 2;
  LutResource recipe;
  recipe.gridCount = c.gridCount;
  recipe.nodeSize = c.nodeSize;
  recipe.points[0] = testing::EvenPoints(c.gridCount);
  recipe.points[1] = recipe.points[0];
  recipe.points[2] = recipe.points[0];
  // Index 1 and index count - 2 are inner points only on larger grids. With 2 points they would be
  // the last and the first, and the axis would no longer run from 0 to 255.
  if (c.gridCount >= 4) {  // uneven green and blue cells
    recipe.points[1][1] = 3;
    recipe.points[2][c.gridCount - 2] = 250;
  }
  recipe.RandomNodes(99);
  // Set in every case, also without corrections. There the job stays in colour mode 1, and the
  // parameters must have no effect.
  recipe.dominantParams[0] = 40, recipe.dominantParams[1] = 80, recipe.dominantParams[2] = 120;
  recipe.secondaryParams[0] = -30, recipe.secondaryParams[1] = 20, recipe.secondaryParams[2] = 127;
  recipe.hueParams[0] = -128, recipe.hueParams[1] = 50, recipe.hueParams[2] = 9;
  recipe.saturationBoost = 5;
  ReadTable t(j, recipe);
  JobSettings working = t.context->job;
  // The table's boost of 5 counts only together with the corrections and stops at 50: a saturation
  // of 47 gives 50, not 52.
  if (c.corrections) working.saturation = std::min(working.saturation + 5, 50);
  // Has to be computed before PrepareLut, because the reference reads the old table.
  const std::vector<uint8_t> expected = ReferencePrepared(*t.context, working, c.corrections);
  ASSERT_EQ(PrepareLut(*t.context), VZ_OK);
  EXPECT_EQ(t.Table(), expected);
  // Makes sure that the case changes something; otherwise a preparation that did nothing could
  // pass.
  EXPECT_NE(t.Table(), t.asRead);
}

// Extremes sets every adjustment to 50 or -50 on the smallest grid, where 6 of the 8 nodes are not
// corners and so are adjusted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareAdjustedTest,
    ::testing::Values(AdjustedCase{"Mixed", 9, 4, 30, -20, 25, 10, -5, 0, false},
                      AdjustedCase{"Extremes", 2, 1, -50, 50, -50, 50, -50, 50, false},
                      AdjustedCase{"SaturationOnly", 5, 6, 0, 0, 40, 0, 0, 0, false},
                      AdjustedCase{"CorrectionsOnly", 17, 4, 0, 0, 0, 0, 0, 0, true},
                      AdjustedCase{"CorrectionsAndAdjustments", 17, 6, -12, 33, 47, 0, 8, -30,
                                   true},
                      AdjustedCase{"ThirtyTwo", 32, 4, 20, 10, -10, 5, 5, 5, true}),
    [](const auto &info) { return info.param.name; });

TEST_F(PrepareLutTest, CornerNodesKeepTheirInks) {
  Job j;
  j.job.brightness = -50;  // would darken white
  j.job.redOffset = 50;    // would lighten black's red
  j.job.blueOffset = -50;
  const int n = 5;
  LutResource recipe;
  recipe.gridCount = n;
  recipe.RandomNodes(3);
  ReadTable t(j, recipe);
  ASSERT_EQ(PrepareLut(*t.context), VZ_OK);
  const std::vector<uint8_t> table = t.Table();
  auto node = [&](const std::vector<uint8_t> &from, int i, int jj, int k) {
    // The last index runs fastest, so node (0, 0, 1) starts at byte 4. The two corners are the
    // first and the last 4 bytes of the 500-byte table.
    const size_t at = testing::NodeIndex(n, 4, i, jj, k);
    return std::vector<uint8_t>(from.begin() + at, from.begin() + at + 4);
  };
  EXPECT_EQ(node(table, 0, 0, 0), node(t.asRead, 0, 0, 0));
  EXPECT_EQ(node(table, n - 1, n - 1, n - 1), node(t.asRead, n - 1, n - 1, n - 1));
  // Their neighbours in the same rows are adjusted.
  EXPECT_NE(node(table, 0, 0, 1), node(t.asRead, 0, 0, 1));
  EXPECT_NE(node(table, n - 1, n - 1, n - 2), node(t.asRead, n - 1, n - 1, n - 2));
}

struct BoostCase {
  const char *name;
  int32_t colorMode, modeOverride, saturation;
  // A signed byte like the field in the resource, so a boost lies between -128 and 127.
  int8_t boost;
  int32_t result;
  int32_t sameAsSaturation;  // the saturation that, without boost, gives the same table
};

void PrintTo(const BoostCase &c, std::ostream *os) {
  *os << c.name;
}

class SaturationBoostTest : public PrepareLutTest,
                            public ::testing::WithParamInterface<BoostCase> {};

// Prepares the same nodes twice, once with the boost and once with its sum already in the job.
// Equal tables show that the boost acts as added saturation.
TEST_P(SaturationBoostTest, AddsTheBoostCappedAt50) {
  const BoostCase &c = GetParam();
  Job j;
  j.job.colorMode = c.colorMode;
  j.job.modeOverride = c.modeOverride;
  j.job.saturation = c.saturation;
  LutResource recipe;
  recipe.gridCount = 9;
  recipe.RandomNodes(17);
  recipe.saturationBoost = c.boost;
  ReadTable t(j, recipe);
  ASSERT_EQ(PrepareLut(*t.context), c.result);
  // After a refusal the table must be as it was read, and there is no second table to compare
  // with.
  if (c.result != VZ_OK) {
    EXPECT_EQ(t.Table(), t.asRead);
    return;
  }
  // Changes nothing but the saturation, so the colour mode and the corrections that go with it are
  // the same in both runs.
  Job plain = j;
  plain.job.saturation = c.sameAsSaturation;
  recipe.saturationBoost = 0;
  ReadTable same(plain, recipe);
  ASSERT_EQ(PrepareLut(*same.context), VZ_OK);
  EXPECT_EQ(t.Table(), same.Table());
}

// The sums behind the first cases: 45 + 10 = 55 is held at 50, 20 - 15 = 5 is used as it is, -40 -
// 10 = -50 is just accepted, and -50 - 1 = -51 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaturationBoostTest,
    ::testing::Values(BoostCase{"Capped", 2, 0, 45, 10, VZ_OK, 50},
                      BoostCase{"Lowered", 2, 0, 20, -15, VZ_OK, 5},
                      BoostCase{"DownTo50Below", 2, 0, -40, -10, VZ_OK, -50},
                      // No lower bound: the preview refuses, the table stays.
                      BoostCase{"BelowMinus50Refused", 2, 0, -50, -1, VZ_BAD_SETTINGS, 0},
                      // The cap applies to the sum, whatever the job held;
                      // no sum wraps around.
                      BoostCase{"HugeJobValueCapped", 2, 0, INT32_MAX, 127, VZ_OK, 50},
                      BoostCase{"HugeNegativeRefused", 2, 0, INT32_MIN, -128, VZ_BAD_SETTINGS, 0},
                      BoostCase{"ModeOneNoBoost", 1, 0, 45, 10, VZ_OK, 45},
                      BoostCase{"OverrideNoBoost", 2, 1, 45, 10, VZ_OK, 45}),
    [](const auto &info) { return info.param.name; });

// Brightness is accepted from -50 to 50, so 51 and -51 lie just outside, and adjustMode 1 is
// refused with brightness 0. The address and the bytes of the table must both stay the same.
TEST_F(PrepareLutTest, RefusedSettingsLeaveTheTable) {
  struct {
    int32_t adjustMode, brightness;
  } const cases[] = {{1, 0}, {0, 51}, {0, -51}};
  for (const auto &c : cases) {
    Job j;
    j.job.adjustMode = c.adjustMode;
    j.job.brightness = c.brightness;
    LutResource recipe;
    recipe.gridCount = 3;
    ReadTable t(j, recipe);
    const uint8_t *before = t.lut().table;
    EXPECT_EQ(PrepareLut(*t.context), VZ_BAD_SETTINGS);
    EXPECT_EQ(t.lut().table, before);
    EXPECT_EQ(t.Table(), t.asRead);
  }
}

TEST_F(PrepareLutTest, MemoryFailuresLeaveTheTable) {
  // The new table is allocated first, then the preview context.
  struct {
    MemOp op;
    int n;
    int32_t result;
  } const cases[] = {{MemOp::kAlloc, 1, VZ_ALLOC_FAILED},
                     {MemOp::kLock, 1, VZ_LOCK_FAILED},
                     {MemOp::kAlloc, 2, VZ_ALLOC_FAILED},
                     {MemOp::kLock, 2, VZ_LOCK_FAILED}};
  for (const auto &c : cases) {
    Job j;
    // An adjustment that changes the table, so the second attempt below can be told from one that
    // did nothing.
    j.job.contrast = 30;
    LutResource recipe;
    recipe.gridCount = 4;
    recipe.RandomNodes(5);
    ReadTable t(j, recipe);
    // Counted after the table was read, so the number includes the context's own blocks. When the
    // second allocation or lock fails, the new table already exists and must be released to reach
    // this number again.
    const long before = MemLiveBlocks();
    const uint8_t *table = t.lut().table;
    MemFailNth(c.op, c.n);
    EXPECT_EQ(PrepareLut(*t.context), c.result);
    // Ends the fault before the second attempt, which needs the same allocations to succeed.
    MemResetFaults();
    EXPECT_EQ(MemLiveBlocks(), before);
    EXPECT_EQ(t.lut().table, table);
    EXPECT_EQ(t.Table(), t.asRead);
    // Once memory is there again the preparation goes through.
    EXPECT_EQ(PrepareLut(*t.context), VZ_OK);
    EXPECT_NE(t.Table(), t.asRead);
  }
}

// Without a table the three steps answer differently: preparation reports a failed translation,
// rescaling has nothing to do and succeeds, and the ramp reports nothing to select and stays 0.
TEST_F(PrepareLutTest, NoTableNothingToDo) {
  Job j;
  CmContext *context = testing::NewCmContextForLut(j.job, j.settings);
  ASSERT_NE(context, nullptr);
  const long before = MemLiveBlocks();
  EXPECT_EQ(PrepareLut(*context), kPrepareTranslationFailed);
  EXPECT_EQ(RescaleTableByDotValue(*context), VZ_OK);
  EXPECT_EQ(BuildGreyRamp(*context), VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(MemLiveBlocks(), before);
  EXPECT_EQ(context->lut->table, nullptr);
  for (uint8_t v : context->lut->greyRamp) EXPECT_EQ(v, 0);
  CmDeleteThk(context);
}

// ---------------------------------------------------------------- dot value

struct RescaleCase {
  const char *name;
  int32_t halftoneId, method, methodVariant;
  bool applies;
};

void PrintTo(const RescaleCase &c, std::ostream *os) {
  *os << c.name;
}

class RescaleTest : public PrepareLutTest, public ::testing::WithParamInterface<RescaleCase> {};

// Rescaling needs a halftone id from 300 to 399, method 3 and a variant below 2; -1, 0 and 1 all
// qualify. In the other cases the call still returns VZ_OK but leaves the table alone.
TEST_P(RescaleTest, RescalesEveryInkValueOnlyForItsHalftoneResources) {
  const RescaleCase &c = GetParam();
  Job j;
  j.settings.method = c.method;
  j.settings.methodVariant = c.methodVariant;
  LutResource recipe;
  recipe.gridCount = 7;
  recipe.nodeSize = 6;
  recipe.lightDotPercent = 250;
  recipe.darkDotPercent = 100;
  // For the first ink, i * 49 + jj * 7 + k runs from 0 to 342 on this grid, so after the remainder
  // every byte value from 0 to 255 occurs in the table.
  recipe.FillNodes([](int i, int jj, int k, int q) {
    return static_cast<uint8_t>((i * 49 + jj * 7 + k + q * 43) % 256);
  });
  ReadTable t(j, recipe, c.halftoneId);
  EXPECT_EQ(RescaleTableByDotValue(*t.context), VZ_OK);
  std::vector<uint8_t> expected = t.asRead;
  if (c.applies) {
    for (uint8_t &v : expected) v = RescaleByDotValue(v, 250, 100);
  }
  EXPECT_EQ(t.Table(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RescaleTest,
                         ::testing::Values(RescaleCase{"Applies", 300, 3, 1, true},
                                           RescaleCase{"UpperEnd", 399, 3, 0, true},
                                           RescaleCase{"NegativeVariant", 350, 3, -1, true},
                                           RescaleCase{"IdBelow", 299, 3, 0, false},
                                           RescaleCase{"IdAbove", 400, 3, 0, false},
                                           RescaleCase{"NoHalftoneResource", -1, 3, 0, false},
                                           RescaleCase{"Variant2", 300, 3, 2, false},
                                           RescaleCase{"OtherMethod", 300, 2, 0, false}),
                         [](const auto &info) { return info.param.name; });

// Fixes the helper with plain numbers, because the tests around it use the same helper to compute
// what they expect.
TEST(RescaleValuesTest, WorkedValues) {
  EXPECT_EQ(RescaleByDotValue(255, 250, 100), 255);
  EXPECT_EQ(RescaleByDotValue(128, 250, 100), 94);
  EXPECT_EQ(RescaleByDotValue(1, 250, 100), 0);
}

// ---------------------------------------------------------------- grey ramp

struct RampCase {
  const char *name;
  uint8_t tableKind;
  uint8_t blackInk, middleInk, whiteInk;      // last ink of grey nodes 0, 1, 2 (points 0, 128, 255)
  std::vector<std::pair<int, int>> expected;  // level, ramp value
};

void PrintTo(const RampCase &c, std::ostream *os) {
  *os << c.name;
}

class GreyRampTest : public PrepareLutTest, public ::testing::WithParamInterface<RampCase> {};

// The ramp holds one value for each grey level: the last ink of the translated grey pixel. Below
// white, a value that means no ink is moved by one so that some ink remains.
TEST_P(GreyRampTest, TakesTheLastInkAndKeepsNoInkForWhite) {
  const RampCase &c = GetParam();
  Job j;
  LutResource recipe;
  recipe.gridCount = 3;
  recipe.nodeSize = 4;
  recipe.tableKind = c.tableKind;
  recipe.points[0] = recipe.points[1] = recipe.points[2] = {0, 128, 255};
  const uint8_t grey[3] = {c.blackInk, c.middleInk, c.whiteInk};
  recipe.FillNodes([&](int i, int jj, int k, int q) -> uint8_t {
    if (q != 3) return 77;  // only the last ink counts
    // Nodes off the grey axis hold 200. Since the expected levels follow from the grey nodes
    // alone, any share of a neighbouring node in the result would show.
    return i == jj && jj == k ? grey[i] : 200;
  });
  ReadTable t(j, recipe);
  // With 0 here, a table of kind 1 or 3 would have its grey nodes rewritten on reading, and the
  // inks chosen above would be lost.
  ASSERT_EQ(t.lut().greyComposite, 1);  // the grey nodes stay as stored
  ASSERT_EQ(BuildGreyRamp(*t.context), VZ_OK);
  for (const auto &[level, value] : c.expected) {
    EXPECT_EQ(t.lut().greyRamp[level], value) << "level " << level;
  }
  // Every other level is the plain translation of the grey pixel.
  for (int level = 0; level < 256; ++level) {
    uint8_t inks[4];
    testing::OracleTranslatePixel(t.lut(), static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                                  static_cast<uint8_t>(level), inks);
    // No ink is 255 in kind 0 and 0 in kinds 1 and 3. Such levels below white are left out of this
    // comparison, as the ramp holds 254 or 1 there instead of the translated value.
    const bool noInk = (c.tableKind == 0 && inks[3] == 255) ||
                       ((c.tableKind == 1 || c.tableKind == 3) && inks[3] == 0);
    if (!noInk || level == 255) {
      EXPECT_EQ(t.lut().greyRamp[level], inks[3]) << level;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GreyRampTest,
    ::testing::Values(
        // Ink amounts: light greys give no ink; only white may keep 0.
        RampCase{"KindOne", 1, 255, 0, 0, {{0, 255}, {127, 1}, {128, 1}, {254, 1}, {255, 0}}},
        RampCase{"KindThree", 3, 255, 0, 0, {{64, 127}, {200, 1}, {255, 0}}},
        // Table kind 0 has 255 for no ink.
        RampCase{
            "KindZero", 0, 0, 255, 255, {{0, 0}, {127, 253}, {128, 254}, {254, 254}, {255, 255}}},
        // White that is not the no-ink value stays as it is; so does a dark
        // grey that happens to be the other kind's no-ink value.
        RampCase{"KindZeroWhiteInked", 0, 0, 100, 30, {{0, 0}, {128, 100}, {255, 30}}},
        RampCase{"KindOneBlackNoInk", 1, 0, 0, 9, {{0, 1}, {128, 1}, {255, 9}}},
        RampCase{"KindZeroZerosKept", 0, 0, 0, 0, {{0, 0}, {200, 0}, {255, 0}}}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------- the whole call

TEST_F(PrepareLutTest, SetResourcePreparesRescalesAndBuildsTheRamp) {
  Job j;
  // Method 3 together with the halftone id 301 used below is what switches on the rescaling.
  j.settings.method = 3;
  j.job.brightness = 25;
  j.job.saturation = -20;
  LutResource recipe;
  recipe.gridCount = 9;
  recipe.nodeSize = 4;
  recipe.tableKind = 1;
  recipe.lightDotPercent = 180;
  recipe.darkDotPercent = 120;
  recipe.RandomNodes(41);
  // The expected table: prepared, then rescaled; the ramp from that table.
  ReadTable reference(j, recipe, 301);
  const std::vector<uint8_t> prepared = ReferencePrepared(*reference.context, j.job, false);
  std::copy(prepared.begin(), prepared.end(), reference.context->lut->table);
  std::vector<uint8_t> expected = prepared;
  // Rescaling works on the prepared values. Done the other way round, the old table would be
  // interpolated from rescaled inks and the numbers would differ.
  for (uint8_t &v : expected) v = RescaleByDotValue(v, 180, 120);

  CmContext *context = testing::NewCmContextForLut(j.job, j.settings, 1, 301);
  ASSERT_NE(context, nullptr);
  int16_t nextId = 0;
  ASSERT_EQ(testing::SetLutResource(context, testing::MakeLutResource(recipe), &nextId), VZ_OK);
  EXPECT_EQ(nextId, -1);
  const ColorLut &lut = *context->lut;
  EXPECT_EQ(std::vector<uint8_t>(lut.table, lut.table + expected.size()), expected);
  // Puts the final table into the reference context, so the expected ramp is translated through
  // rescaled inks, as in the call under test.
  std::copy(expected.begin(), expected.end(), reference.context->lut->table);
  for (int level = 0; level < 256; ++level) {
    uint8_t inks[4];
    testing::OracleTranslatePixel(reference.lut(), static_cast<uint8_t>(level),
                                  static_cast<uint8_t>(level), static_cast<uint8_t>(level), inks);
    // This is kind 1, so an ink of 0 becomes 1 at every level but white.
    const uint8_t ramp = level != 255 && inks[3] == 0 ? 1 : inks[3];
    EXPECT_EQ(lut.greyRamp[level], ramp) << level;
  }
  // The job's own layout is back (inputFormat 3: layout 3).
  EXPECT_EQ(context->pixelBytes, 4);
  CmDeleteThk(context);
}

// Preparation refuses adjustMode 1, yet the load as a whole succeeds: the table stays as stored,
// brightness 40 has no effect, and the ramp is built from the stored nodes.
TEST_F(PrepareLutTest, UnadjustedJobStillGetsItsRamp) {
  Job j;
  j.job.adjustMode = 1;
  j.job.brightness = 40;
  j.settings.inputFormat = 1;
  LutResource recipe;
  recipe.gridCount = 2;
  recipe.nodeSize = 1;
  // The six nodes of 30 are off the grey axis and must not influence the ramp.
  recipe.nodes = {255, 30, 30, 30, 30, 30, 30, 0};  // kind 0: black 255 ... white 0
  CmContext *context = testing::NewCmContextForLut(j.job, j.settings);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(testing::SetLutResource(context, testing::MakeLutResource(recipe)), VZ_OK);
  const ColorLut &lut = *context->lut;
  EXPECT_EQ(std::vector<uint8_t>(lut.table, lut.table + 8), recipe.nodes);
  // Grey v: (255 * (255 - v) + 0 * v) / 255; level 0 is 255 and becomes 254.
  EXPECT_EQ(lut.greyRamp[0], 254);
  EXPECT_EQ(lut.greyRamp[1], 254);
  // 255 * (255 - 100) / 255 = 155, which is not the no-ink value and so stays.
  EXPECT_EQ(lut.greyRamp[100], 155);
  EXPECT_EQ(lut.greyRamp[255], 0);
  // Input format 1 has 3 bytes a pixel, while the preparation works with a 4-byte layout. The
  // job's layout must therefore be back even after a refused preparation.
  EXPECT_EQ(context->pixelBytes, 3);
  CmDeleteThk(context);
}

}  // namespace
}  // namespace vz
