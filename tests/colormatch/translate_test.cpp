/*
 * Runs CmTranslateColorsThk on whole pixel buffers and compares the output with stored grid nodes,
 * a closed formula or a slow oracle. A LutResource describes the table, Translator loads it into a
 * context for one pixel layout, and its Translate splits the buffer into calls the entry point can
 * take. The same colours are run through the three layouts, which must agree. Separate tests cover
 * the reciprocal division, counts of zero or less, and a missing table or context.
 */
#include "colormatch/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "colormatch/cm_context.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"
#include "support/translate_oracle.h"

namespace vz {
namespace {

using testing::LutResource;
using testing::MakeLutResource;
using testing::NodeIndex;

// The number is passed as inputFormat, and the positions are byte offsets of the channels within
// one pixel.
struct Layout {
  int number, pixelBytes, redPos, greenPos, bluePos;
};
constexpr Layout kLayouts[] = {{1, 3, 0, 1, 2}, {2, 3, 2, 1, 0}, {3, 4, 1, 2, 3}};

// A context that read `recipe` (kind 0 and colour mode 1: the table as stored),
// in the pixel layout `layout`.
struct Translator {
  CmContext *context = nullptr;
  // The table must be loaded before lut() or Translate is used. The check is an EXPECT because the
  // ASSERT macros return from the function and cannot be used in a constructor.
  Translator(const LutResource &recipe, int layout) {
    JobSettings job{};
    job.colorMode = 1;
    HalftoneSettings settings{};
    settings.method = 1;
    settings.inputFormat = layout;
    settings.colorType = 2;
    context = testing::NewCmContextForLut(job, settings);
    EXPECT_EQ(testing::SetLutResource(context, MakeLutResource(recipe)), VZ_OK);
  }
  // The context belongs to this object, so a Translator must not be copied: both copies would
  // delete the same context.
  ~Translator() { CmDeleteThk(context); }
  const ColorLut &lut() const { return *context->lut; }

  // Pixels of `in` in chunks that fit the entry point's 16-bit count and
  // offsets.
  std::vector<uint8_t> Translate(const std::vector<uint8_t> &in) const {
    const int pixelBytes = context->pixelBytes, nodeSize = lut().nodeSize;
    const size_t count = in.size() / pixelBytes;
    std::vector<uint8_t> out(count * nodeSize);
    // The larger of the input and output pixel sizes sets the limit. With 4-byte pixels and 6-byte
    // nodes a chunk is 65535 / 6 = 10922 pixels, so neither buffer's offset passes 16 bits.
    const size_t chunk = std::min<size_t>(32767, 65535 / std::max(pixelBytes, nodeSize));
    for (size_t start = 0; start < count; start += chunk) {
      const auto n = static_cast<int16_t>(std::min(chunk, count - start));
      EXPECT_EQ(CmTranslateColorsThk(context, n, in.data() + start * pixelBytes,
                                     out.data() + start * nodeSize, 0, nullptr),
                VZ_OK);
    }
    return out;
  }
};

using TranslateTest = MemCheckedTest;

// A blend of byte values whose weights add up to span cannot exceed 255 * span, so the inner loop
// covers the full range. ASSERT stops at the first mismatch instead of reporting up to 8.3 million
// of them.
TEST(DivideBySpanTest, MatchesTruncatingDivisionForEveryReachableSum) {
  for (uint32_t span = 1; span <= 255; ++span) {
    const uint32_t reciprocal = SpanReciprocal(span);
    for (uint32_t sum = 0; sum <= 255 * span; ++sum) {
      ASSERT_EQ(DivideBySpan(sum, reciprocal), sum / span) << sum << " / " << span;
    }
  }
}

TEST_F(TranslateTest, GridNodesComeOutUnchangedInEveryLayout) {
  LutResource recipe;
  recipe.gridCount = 5;
  recipe.nodeSize = 3;
  // The axes mix cells one level wide, such as 0 to 1 and 90 to 91, with wide ones, such as 2 to
  // 200.
  recipe.points[0] = {0, 1, 2, 200, 255};
  recipe.points[1] = {0, 90, 91, 254, 255};
  recipe.points[2] = {0, 64, 128, 192, 255};
  recipe.RandomNodes(11);
  for (const Layout &layout : kLayouts) {
    Translator t(recipe, layout.number);
    std::vector<uint8_t> in;
    // Red is the outermost loop and blue the innermost, which is the order in which the nodes are
    // stored. The translated buffer can therefore be compared with recipe.nodes directly.
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        for (int k = 0; k < 5; ++k) {
          std::vector<uint8_t> pixel(layout.pixelBytes, 0xEE);
          pixel[layout.redPos] = recipe.points[0][i];
          pixel[layout.greenPos] = recipe.points[1][j];
          pixel[layout.bluePos] = recipe.points[2][k];
          in.insert(in.end(), pixel.begin(), pixel.end());
        }
      }
    }
    EXPECT_EQ(t.Translate(in), recipe.nodes) << "layout " << layout.number;
  }
}

TEST_F(TranslateTest, GreyOnTwoPointGridBlendsTheCornerNodes) {
  LutResource recipe;
  recipe.nodeSize = 1;
  // V(0,0,0) = 10 and V(1,1,1) = 240; the other nodes must not count on the
  // grey axis, where the three positions tie.
  recipe.nodes = {10, 99, 77, 3, 200, 55, 180, 240};
  Translator t(recipe, 1);
  std::vector<uint8_t> in;
  for (int v = 0; v < 256; ++v) in.insert(in.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  std::vector<uint8_t> out = t.Translate(in);
  // The division truncates: at v = 128 the sum is 10 * 127 + 240 * 128 = 31990, which gives 125.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(out[v], (10 * (255 - v) + 240 * v) / 255) << v;
}

TEST_F(TranslateTest, LayoutsReadTheirOwnBytes) {
  LutResource recipe;
  recipe.gridCount = 6;
  recipe.RandomNodes(3);
  const uint8_t colours[][3] = {{12, 200, 77}, {255, 0, 128}, {1, 254, 3}};
  std::vector<uint8_t> reference;
  for (const Layout &layout : kLayouts) {
    Translator t(recipe, layout.number);
    std::vector<uint8_t> in;
    for (const auto &rgb : colours) {
      // Layout 3's byte 0 is not a channel: garbage there must not count.
      std::vector<uint8_t> pixel(layout.pixelBytes, 0xA5);
      pixel[layout.redPos] = rgb[0], pixel[layout.greenPos] = rgb[1];
      pixel[layout.bluePos] = rgb[2];
      in.insert(in.end(), pixel.begin(), pixel.end());
    }
    std::vector<uint8_t> out = t.Translate(in);
    // The reference is computed once, on the first layout, so the later layouts are held to the
    // same bytes. The step of 4 relies on the recipe's default node size being 4.
    if (reference.empty()) {
      reference.resize(out.size());
      for (int p = 0; p < 3; ++p) {
        testing::OracleTranslatePixel(t.lut(), colours[p][0], colours[p][1], colours[p][2],
                                      reference.data() + p * 4);
      }
    }
    EXPECT_EQ(out, reference) << "layout " << layout.number;
  }
  // Layout 2 is B, G, R.
  Translator t(recipe, 2);
  // This is the first colour, 12, 200, 77, written out by hand so that the check does not depend
  // on the offsets in kLayouts.
  std::vector<uint8_t> bgr = {77, 200, 12};
  EXPECT_EQ(t.Translate(bgr), std::vector<uint8_t>(reference.begin(), reference.begin() + 4));
}

TEST_F(TranslateTest, NoCountTranslatesNothing) {
  Translator t(LutResource{}, 3);
  uint8_t in[8] = {0, 1, 2, 3, 0, 4, 5, 6};
  uint8_t out[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  // -32768 has no positive counterpart in 16 bits, so code that negates the count would go wrong
  // there.
  for (int16_t count : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
    EXPECT_EQ(CmTranslateColorsThk(t.context, count, in, out, 0, nullptr), VZ_OK);
    EXPECT_TRUE(std::all_of(out, out + 8, [](uint8_t b) { return b == 0x55; })) << count;
  }
}

TEST_F(TranslateTest, NoTableWritesNothingAndIsRefused) {
  JobSettings job{};
  HalftoneSettings settings{};
  settings.method = 1;
  // No table is loaded into this context, and without a Translator the test has to delete it
  // itself.
  CmContext *context = testing::NewCmContextForLut(job, settings);
  uint8_t in[4] = {0, 9, 9, 9}, out[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(CmTranslateColorsThk(context, 1, in, out, 0, nullptr), VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(CmTranslateColorsThk(nullptr, 1, in, out, 0, nullptr), VZ_NOTHING_TO_SELECT);
  CmDeleteThk(context);
}

// The fast form against the literal rules on every pixel of random images,
// over grids of several sizes and point spacings (each axis its own), and
// on every level combination next to the grid points where the cells meet.
enum class Spacing { kEven, kRandom, kCrowdedLow, kCrowdedHigh };

// The table holds gridCount cubed nodes of nodeSize bytes each.
struct GridCase {
  const char *name;
  int gridCount;
  int nodeSize;
  Spacing spacing;
};

// The count must be at least 2, for the end points 0 and 255.
std::vector<uint8_t> PointsOf(int count, Spacing spacing, std::mt19937 &random) {
  std::vector<uint8_t> points;
  switch (spacing) {
    case Spacing::kEven: return testing::EvenPoints(count);
    case Spacing::kRandom: {
      // Taking the first count - 2 entries of a shuffled 1 to 254 gives distinct levels, so after
      // sorting no cell has zero width.
      std::vector<int> levels(254);
      for (int i = 0; i < 254; ++i) levels[i] = i + 1;
      std::shuffle(levels.begin(), levels.end(), random);
      levels.resize(count - 2);
      std::sort(levels.begin(), levels.end());
      points.push_back(0);
      for (int level : levels) points.push_back(static_cast<uint8_t>(level));
      points.push_back(255);
      return points;
    }
    case Spacing::kCrowdedLow:  // 0, 1, 2, ..., then one wide cell to 255
      // For count 20 this gives 0 to 18 and then 255, a last cell 237 levels wide.
      for (int i = 0; i < count - 1; ++i) points.push_back(static_cast<uint8_t>(i));
      points.push_back(255);
      return points;
    case Spacing::kCrowdedHigh:  // one wide cell from 0, then ..., 253, 254, 255
      points.push_back(0);
      // For count 11 this gives 0 and then 246 to 255.
      for (int i = count - 2; i >= 0; --i) points.push_back(static_cast<uint8_t>(255 - i));
      return points;
  }
  return points;
}

class TranslateOracleTest : public MemCheckedTest,
                            public ::testing::WithParamInterface<GridCase> {};

TEST_P(TranslateOracleTest, FastFormMatchesTheRulesOnEveryPixel) {
  const GridCase &p = GetParam();
  // The seed depends only on the case, so a failing case can be run again with the same data.
  std::mt19937 random(static_cast<uint32_t>(p.gridCount * 131 + p.nodeSize));
  LutResource recipe;
  recipe.gridCount = p.gridCount;
  recipe.nodeSize = p.nodeSize;
  for (auto &axis : recipe.points) axis = PointsOf(p.gridCount, p.spacing, random);
  recipe.RandomNodes(random());

  for (const Layout &layout : kLayouts) {
    Translator t(recipe, layout.number);
    std::vector<uint8_t> in;
    // A random image...
    for (int i = 0; i < 20000 * layout.pixelBytes; ++i) in.push_back(uint8_t(random()));
    // ...and every level within one of a grid point, on all three axes.
    std::vector<uint8_t> nearPoints;
    // The levels come from the first axis and serve both red and green. A 32-point axis from 0 to
    // 255 gives 94 of them, hence 94 * 94 * 5 = 44180 pixels on top of the random 20000, enough to
    // make Translate use several chunks.
    for (uint8_t point : recipe.points[0]) {
      for (int d = -1; d <= 1; ++d) {
        // Without the range check, -1 and 256 would wrap to 255 and 0.
        if (point + d >= 0 && point + d <= 255) nearPoints.push_back(uint8_t(point + d));
      }
    }
    for (uint8_t r : nearPoints) {
      for (uint8_t g : nearPoints) {
        // Repeating r and g as blue produces ties between channels, and 0 and 255 reach the ends
        // of the axis.
        for (uint8_t b : {uint8_t(0), uint8_t(r), uint8_t(g), uint8_t(random()), uint8_t(255)}) {
          std::vector<uint8_t> pixel(layout.pixelBytes);
          pixel[layout.redPos] = r, pixel[layout.greenPos] = g, pixel[layout.bluePos] = b;
          in.insert(in.end(), pixel.begin(), pixel.end());
        }
      }
    }
    const int count = static_cast<int>(in.size() / layout.pixelBytes);
    std::vector<uint8_t> expected(static_cast<size_t>(count) * p.nodeSize);
    // The oracle reads the table as the context loaded it, so this test judges the translation and
    // not the loading. The grid node test compares against the recipe itself.
    testing::OracleTranslateRow(t.lut(), count, in.data(), layout.pixelBytes, layout.redPos,
                                layout.greenPos, layout.bluePos, expected.data());
    std::vector<uint8_t> out = t.Translate(in);
    // The comparison below trusts the expected size, so a short output has to stop the test here.
    ASSERT_EQ(out.size(), expected.size());
    for (int px = 0; px < count; ++px) {
      const uint8_t *pixel = in.data() + px * layout.pixelBytes;
      ASSERT_TRUE(std::equal(out.begin() + px * p.nodeSize, out.begin() + (px + 1) * p.nodeSize,
                             expected.begin() + px * p.nodeSize))
          << "layout " << layout.number << " pixel " << px << " rgb " << int(pixel[layout.redPos])
          << "," << int(pixel[layout.greenPos]) << "," << int(pixel[layout.bluePos]);
    }
  }
}

// The grids run from a single cell per axis to 31 cells, with node sizes from 1 to 7 bytes. The
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Grids, TranslateOracleTest,
    ::testing::Values(GridCase{"Two", 2, 4, Spacing::kEven},
                      GridCase{"Three_Random", 3, 1, Spacing::kRandom},
                      GridCase{"Nine_Random", 9, 4, Spacing::kRandom},
                      GridCase{"Seventeen", 17, 4, Spacing::kEven},
                      GridCase{"Seventeen_Random_Ink6", 17, 6, Spacing::kRandom},
                      GridCase{"Twenty_CrowdedLow_Ink3", 20, 3, Spacing::kCrowdedLow},
                      GridCase{"Eleven_CrowdedHigh_Ink7", 11, 7, Spacing::kCrowdedHigh},
                      GridCase{"ThirtyTwo", 32, 4, Spacing::kEven},
                      GridCase{"ThirtyTwo_Random_Ink2", 32, 2, Spacing::kRandom}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vz
