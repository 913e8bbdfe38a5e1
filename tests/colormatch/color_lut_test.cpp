/*
 * Checks how a colour table resource is loaded into a context and what happens when it cannot be.
 * A recipe is turned into resource bytes, handed to the context, and the result is read from the
 * table record, from the context's own parameters and from translated pixels. A load either
 * replaces the table and answers -1, or leaves the old table, record and id as they were. The job
 * and settings must be filled in before the context is created, because they decide how the grey
 * nodes are treated.
 */
#include "colormatch/color_lut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_block.h"
#include "colormatch/cm_context.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"

namespace vz {
namespace {

using testing::LutResource;
using testing::MakeLutResource;
using testing::NodeIndex;

using Job = testing::ColourJob;

// A context owned by the test, deleted at the end of its scope.
struct Context {
  CmContext *context;
  // The two ids stand for the mode table's choice; a successful load carries them over into the
  // table record.
  explicit Context(const Job &j, int32_t lutId = 0, int32_t halftoneId = 0)
      : context(testing::NewCmContextForLut(j.job, j.settings, lutId, halftoneId)) {}
  // One object owns one context. Pass it by reference, since a copy would delete the same context
  // a second time.
  ~Context() { CmDeleteThk(context); }
  ColorLut &lut() const { return *context->lut; }
};

using ColorLutTest = MemCheckedTest;

TEST(DotValueTest, MatchesWorkedExamples) {
  EXPECT_EQ(DotValue(255, 250, 100), 255);
  EXPECT_EQ(DotValue(128, 250, 100), 349);
  EXPECT_EQ(DotValue(1, 250, 100), 634);
  EXPECT_EQ(RescaleByDotValue(255, 250, 100), 255);
  EXPECT_EQ(RescaleByDotValue(128, 250, 100), 94);
  EXPECT_EQ(RescaleByDotValue(1, 250, 100), 0);
}

TEST(DotValueTest, EqualPercentagesOf100LeaveEveryValue) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(RescaleByDotValue(v, 100, 100), v) << v;
}

TEST_F(ColorLutTest, ReadsEveryFieldOfTheResource) {
  Job j;
  j.settings.inputFormat = 2;
  Context c(j, 41, 302);
  LutResource recipe;
  recipe.gridCount = 3;
  recipe.nodeSize = 2;
  recipe.points[0] = {0, 100, 255};
  recipe.points[1] = {0, 7, 255};
  recipe.points[2] = {0, 254, 255};
  recipe.tableKind = 1;
  recipe.greyCode = 7;  // composite grey (inputFormat 2, job greyCode not 50): no rewrite
  recipe.lightDotPercent = 260;
  recipe.darkDotPercent = 110;
  recipe.dominantParams[0] = 200, recipe.dominantParams[1] = 1, recipe.dominantParams[2] = 255;
  recipe.hueParams[0] = -5, recipe.hueParams[1] = 127, recipe.hueParams[2] = -128;
  recipe.secondaryParams[0] = -1, recipe.secondaryParams[1] = 0, recipe.secondaryParams[2] = 9;
  recipe.saturationBoost = -10;
  std::vector<uint8_t> bytes = MakeLutResource(recipe);
  int16_t nextId = 0x55;
  ASSERT_EQ(testing::SetLutResource(c.context, bytes, &nextId), VZ_OK);
  EXPECT_EQ(nextId, -1);

  const ColorLut &lut = c.lut();
  EXPECT_EQ(lut.lutId, 41);
  EXPECT_EQ(lut.halftoneId, 302);
  EXPECT_EQ(lut.tableKind, 1);
  EXPECT_EQ(lut.nodeSize, 2);
  EXPECT_EQ(lut.greyComposite, 1);
  EXPECT_EQ(lut.lightDotPercent, 260);
  EXPECT_EQ(lut.darkDotPercent, 110);
  EXPECT_EQ(lut.gridCount1, 3);
  EXPECT_EQ(lut.gridCount2, 3);
  EXPECT_EQ(lut.gridCount3, 3);
  EXPECT_EQ(std::vector<uint8_t>(lut.gridPoints1, lut.gridPoints1 + 3), recipe.points[0]);
  EXPECT_EQ(std::vector<uint8_t>(lut.gridPoints2, lut.gridPoints2 + 3), recipe.points[1]);
  EXPECT_EQ(std::vector<uint8_t>(lut.gridPoints3, lut.gridPoints3 + 3), recipe.points[2]);
  // The entry after the last point is 0, so a shorter axis leaves no stray point behind it.
  EXPECT_EQ(lut.gridPoints1[3], 0);
  // 3 * 3 * 3 nodes of 2 ink bytes make 54.
  EXPECT_EQ(MemSize(lut.tableBlock), 54u);
  ASSERT_NE(lut.table, nullptr);
  const size_t nodes = testing::LutNodesOffset(3);
  // Equality with the resource holds only while nothing alters the table: no grey rewrite, no
  // colour adjustment and no rescaling by dot value. Keep that in mind when changing the job or
  // the recipe.
  EXPECT_EQ(std::memcmp(lut.table, bytes.data() + nodes, 54), 0);

  const CmContext &context = *c.context;
  EXPECT_EQ(context.tableGreyCode, 7);
  // The dominant parameters keep 200 and 255 as positive numbers, while the hue and secondary ones
  // come back as -5, -128 and -1. The two kinds of byte must be widened differently.
  EXPECT_EQ(context.dominantParams[0], 200);
  EXPECT_EQ(context.dominantParams[2], 255);
  EXPECT_EQ(context.hueParams[0], -5);
  EXPECT_EQ(context.hueParams[1], 127);
  EXPECT_EQ(context.hueParams[2], -128);
  EXPECT_EQ(context.secondaryParams[0], -1);
  EXPECT_EQ(context.secondaryParams[2], 9);
  EXPECT_EQ(context.saturationBoost, -10);
  // Layout 2 (B, G, R) from inputFormat 2.
  EXPECT_EQ(context.pixelBytes, 3);
  EXPECT_EQ(context.redPos, 2);
  EXPECT_EQ(context.bluePos, 0);
}

TEST_F(ColorLutTest, UnsizedCallReadsTheResource) {
  Job j;
  Context c(j);
  std::vector<uint8_t> bytes = MakeLutResource(LutResource{});
  int16_t nextId = 0;
  ASSERT_EQ(CmSetResourceThk(c.context, bytes.data(), &nextId), VZ_OK);
  EXPECT_EQ(nextId, -1);
  EXPECT_EQ(c.lut().table[0], testing::DefaultNodeValue(0, 0, 0, 0));
}

struct CompositeCase {
  const char *name;
  int32_t inputFormat, greyCode, modeOverride;
  int32_t greyComposite;
};

class GreyCompositeTest : public MemCheckedTest,
                          public ::testing::WithParamInterface<CompositeCase> {};

// The cases give this order of decision: override 1 yields 1 whatever else is set; otherwise
// monochrome input yields 0; otherwise greyCode 50 yields 0 and another code 1.
TEST_P(GreyCompositeTest, FollowsInputFormatGreyCodeAndOverride) {
  const CompositeCase &p = GetParam();
  Job j;
  j.settings.inputFormat = p.inputFormat;
  j.job.greyCode = p.greyCode;
  j.job.modeOverride = p.modeOverride;
  Context c(j);
  ASSERT_EQ(testing::SetLutResource(c.context, MakeLutResource(LutResource{})), VZ_OK);
  EXPECT_EQ(c.lut().greyComposite, p.greyComposite);
}

INSTANTIATE_TEST_SUITE_P(Cases, GreyCompositeTest,
                         ::testing::Values(CompositeCase{"MonochromeInput", 0, 7, 0, 0},
                                           CompositeCase{"RgbWithOtherGreyCode", 3, 7, 0, 1},
                                           CompositeCase{"RgbWithGreyCode50", 3, 50, 0, 0},
                                           CompositeCase{"MonochromeWithOverride1", 0, 50, 1, 1},
                                           CompositeCase{"GreyCode50WithOverride1", 1, 50, 1, 1},
                                           CompositeCase{"Override4DoesNotCount", 3, 50, 4, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the nodes on the grey axis hold after loading: the stored inks, values built from the
// resource's grey values, or its separate composite grey nodes.
enum class Grey { kAsStored, kRewritten, kComposite };

struct GreyCase {
  const char *name;
  // The kind as written in the resource. The record holds 1 for a stored 2 and keeps 0, 1 and 3.
  uint8_t kindByte;
  int32_t method, colorType, colorMode, jobGreyCode;
  uint8_t tableGreyCode;
  Grey treatment;
  bool rescaled;  // the last ink value of a rewritten grey node by dot value
};

class GreyAxisTest : public MemCheckedTest, public ::testing::WithParamInterface<GreyCase> {};

// Walks all 27 nodes of a 3-point grid. Nodes with three equal indices must show the expected
// treatment, and the others must still hold their stored inks, so a rewrite that hits a wrong node
// is noticed.
TEST_P(GreyAxisTest, TreatsOnlyTheGreyNodes) {
  const GreyCase &p = GetParam();
  Job j;
  j.settings.method = p.method;
  j.settings.colorType = p.colorType;
  j.job.colorMode = p.colorMode;
  j.job.greyCode = p.jobGreyCode;
  Context c(j);
  LutResource recipe;
  recipe.gridCount = 3;
  recipe.nodeSize = 3;
  recipe.tableKind = p.kindByte;
  recipe.greyCode = p.tableGreyCode;
  recipe.lightDotPercent = 250;
  recipe.darkDotPercent = 100;
  // The same inputs as in the worked dot values, so with 250 and 100 percent the rescaled results
  // are known to be 0, 94 and 255.
  recipe.greyValues = {1, 128, 255};
  // One row of three inks for each grey node: the middle node takes 21, 22, 23.
  recipe.compositeGrey = {11, 12, 13, 21, 22, 23, 31, 32, 33};
  std::vector<uint8_t> bytes = MakeLutResource(recipe);
  ASSERT_EQ(testing::SetLutResource(c.context, bytes), VZ_OK);
  EXPECT_EQ(c.lut().tableKind, p.kindByte == 2 ? 1 : p.kindByte);

  const uint8_t rescaledGrey[] = {0, 94, 255};  // 1, 128, 255 by dot value 250 / 100
  for (int i = 0; i < 3; ++i) {
    for (int jj = 0; jj < 3; ++jj) {
      for (int k = 0; k < 3; ++k) {
        for (int q = 0; q < 3; ++q) {
          const size_t index = NodeIndex(3, 3, i, jj, k, q);
          uint8_t expected = testing::DefaultNodeValue(i, jj, k, q);
          if (i == jj && jj == k) {
            const uint8_t grey = recipe.greyValues[i];
            // A rewrite puts the grey value into the last ink. The inks before it get the same
            // value with method 2 and 0 with the other method tested.
            if (p.treatment == Grey::kRewritten && q < 2) expected = p.method == 2 ? grey : 0;
            if (p.treatment == Grey::kRewritten && q == 2) {
              // Only the last ink is rescaled, and that needs kind 3 together with a colorType
              // other than 0.
              expected = p.rescaled ? rescaledGrey[i] : grey;
            }
            if (p.treatment == Grey::kComposite) expected = recipe.compositeGrey[i * 3 + q];
          }
          EXPECT_EQ(c.lut().table[index], expected) << i << jj << k << " ink " << q;
        }
      }
    }
  }
}

// The job's greyCode 50 with RGB input gives greyComposite 0 (the rewrite);
// another greyCode gives 1 (the composite nodes, when the table asks for them).
INSTANTIATE_TEST_SUITE_P(
    Cases, GreyAxisTest,
    ::testing::Values(
        GreyCase{"Kind1OtherInksCleared", 1, 1, 2, 1, 50, 0, Grey::kRewritten, false},
        GreyCase{"Kind2ReadsAsKind1", 2, 1, 2, 1, 50, 0, Grey::kRewritten, false},
        GreyCase{"Method2SetsEveryInk", 1, 2, 2, 1, 50, 0, Grey::kRewritten, false},
        GreyCase{"Kind3RescalesLastInk", 3, 1, 2, 1, 50, 0, Grey::kRewritten, true},
        GreyCase{"Kind3MonochromeNotRescaled", 3, 1, 0, 1, 50, 0, Grey::kRewritten, false},
        GreyCase{"Kind0NeverRewritten", 0, 1, 2, 1, 50, 0, Grey::kAsStored, false},
        GreyCase{"Composite1WithoutTableCodeKeepsNodes", 1, 1, 2, 2, 7, 49, Grey::kAsStored, false},
        GreyCase{"CompositeGreyNodes", 1, 1, 2, 2, 7, 50, Grey::kComposite, false},
        GreyCase{"CompositeGreyNodesOfKind0", 0, 1, 2, 2, 7, 50, Grey::kComposite, false},
        GreyCase{"CompositeNeedsColourMode2", 1, 1, 2, 1, 7, 50, Grey::kAsStored, false},
        // greyComposite 0: the rewrite, never the composite nodes.
        GreyCase{"RewriteExcludesComposite", 1, 1, 2, 2, 50, 50, Grey::kRewritten, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A resource that breaks what translation relies on is refused, and the
// context keeps the table, record and parameters it had.
struct RefusalCase {
  const char *name;
  // May change the job as well as the recipe, because some parts of a resource are read only for
  // certain jobs.
  void (*edit)(LutResource &recipe, Job &job);
  // Bytes of the resource to hand in, from its full size; 0 keeps it whole.
  size_t (*size)(const LutResource &recipe);
};

class LutRefusalTest : public MemCheckedTest, public ::testing::WithParamInterface<RefusalCase> {};

// Loads a good table first and then the bad one. The record, the table bytes, the parameters and a
// translated pixel must all still be those of the good table.
TEST_P(LutRefusalTest, KeepsThePreviousTable) {
  Job j;
  LutResource bad;
  bad.gridCount = 3;
  bad.tableKind = 1;
  bad.greyCode = 9;
  bad.hueParams[0] = 5;
  // Has to run before the context is created, or changes to the job would come too late.
  GetParam().edit(bad, j);
  Context c(j, 5, 6);
  LutResource good;
  good.gridCount = 4;
  good.nodeSize = 3;
  good.RandomNodes(7);
  ASSERT_EQ(testing::SetLutResource(c.context, MakeLutResource(good)), VZ_OK);
  ColorLut before;
  // A copy of the raw bytes includes the table pointer, so the later comparison also notices a
  // table that was moved or replaced.
  std::memcpy(&before, &c.lut(), sizeof before);
  std::vector<uint8_t> tableBefore(c.lut().table, c.lut().table + 64 * 3);
  const int16_t greyCodeBefore = c.context->tableGreyCode;
  const int16_t hueBefore = c.context->hueParams[0];
  // A load copies the selected id into the record. With 77 here, a refused load that got that far
  // would change lutId and fail the comparison.
  c.context->selectedLutId = 77;

  std::vector<uint8_t> bytes = MakeLutResource(bad);
  size_t size = GetParam().size != nullptr ? GetParam().size(bad) : bytes.size();
  int16_t nextId = 0x55;
  EXPECT_EQ(CmSetResourceSized(c.context, bytes.data(), size, &nextId), VZ_NOTHING_TO_SELECT);
  // Unlike a malformed mode table, which answers 0, a refused colour table does not touch the id.
  EXPECT_EQ(nextId, 0x55);
  EXPECT_EQ(std::memcmp(&before, &c.lut(), sizeof before), 0);
  EXPECT_EQ(std::vector<uint8_t>(c.lut().table, c.lut().table + 64 * 3), tableBefore);
  EXPECT_EQ(c.context->tableGreyCode, greyCodeBefore);
  EXPECT_EQ(c.context->hueParams[0], hueBefore);
  // The first of the four pixel bytes is no colour; the rest are white. White lies on the last
  // node, so its third ink is the last of the table's 64 * 3 bytes.
  uint8_t pixel[4] = {0, 255, 255, 255}, ink[3];
  EXPECT_EQ(CmTranslateColorsThk(c.context, 1, pixel, ink, 0, nullptr), VZ_OK);
  EXPECT_EQ(ink[2], tableBefore.back());
}

// Sizes that end just short of a part that is read.
size_t ShortOfHeader(const LutResource &) {
  return 75;
}
// The nodes follow the grid points directly, so one byte less cuts off the last point.
size_t ShortOfPoints(const LutResource &s) {
  return testing::LutNodesOffset(s.gridCount) - 1;
}
size_t ShortOfNodes(const LutResource &s) {
  return testing::LutGreyValuesOffset(s.gridCount, s.nodeSize) - 1;
}
size_t ShortOfGreyValues(const LutResource &s) {
  return testing::LutCompositeOffset(s.gridCount, s.nodeSize) - 1;
}
// The composite part has one node for each grid point. With 3 points and 4 inks that is 12 bytes,
// of which 11 remain.
size_t ShortOfCompositeNodes(const LutResource &s) {
  return testing::LutCompositeOffset(s.gridCount, s.nodeSize) + s.gridCount * s.nodeSize - 1;
}
// Code 50 with the RGB input of the default job makes greyComposite 0. Since the recipe has kind
// 1, the grey values are then needed.
void RewriteGreyAxis(LutResource &, Job &j) {
  j.job.greyCode = 50;
}
// Both settings are needed, as the composite nodes are read only in colour mode 2 and when the
// table's code is 50.
void UseCompositeGrey(LutResource &s, Job &j) {
  j.job.colorMode = 2;
  s.greyCode = 50;
}
// Leaves recipe and job valid, so the short size is the only reason for a refusal.
void Keep(LutResource &, Job &) {}

// Together the cases draw the limits of a usable table: equal counts on the three axes, from 2 to
// 32 points, a first point of 0, a last of 255, a strict rise between them, at least one ink, and
// both percentages 100 or more.
INSTANTIATE_TEST_SUITE_P(
    Cases, LutRefusalTest,
    ::testing::Values(
        RefusalCase{"CountsDiffer", [](LutResource &s, Job &) { s.gridCounts[2] = 2; }, nullptr},
        RefusalCase{"OnePoint", [](LutResource &s, Job &) { s.gridCount = 1; }, nullptr},
        RefusalCase{"ZeroPoints",
                    [](LutResource &s, Job &) {
                      s.gridCounts[0] = s.gridCounts[1] = s.gridCounts[2] = 0;
                      s.gridCount = 0;
                    },
                    nullptr},
        RefusalCase{"ThirtyThreePoints", [](LutResource &s, Job &) { s.gridCount = 33; }, nullptr},
        RefusalCase{"RedStartsAbove0",
                    [](LutResource &s, Job &) {
                      s.points[0] = {1, 9, 255};
                    },
                    nullptr},
        RefusalCase{"GreenEndsBelow255",
                    [](LutResource &s, Job &) {
                      s.points[1] = {0, 9, 254};
                    },
                    nullptr},
        RefusalCase{"BlueRepeatsAPoint",
                    [](LutResource &s, Job &) {
                      // Two equal neighbours would make a grid cell of width 0, which leaves
                      // nothing to interpolate over.
                      s.points[2] = {0, 0, 255};
                    },
                    nullptr},
        RefusalCase{"BlueFalls",
                    [](LutResource &s, Job &) {
                      s.points[2] = {0, 200, 100};
                    },
                    nullptr},
        RefusalCase{"NodeSize0", [](LutResource &s, Job &) { s.nodeSize = 0; }, nullptr},
        RefusalCase{"LightBelow100", [](LutResource &s, Job &) { s.lightDotPercent = 99; },
                    nullptr},
        RefusalCase{"DarkBelow100", [](LutResource &s, Job &) { s.darkDotPercent = 99; }, nullptr},
        RefusalCase{"NegativePercent", [](LutResource &s, Job &) { s.lightDotPercent = -300; },
                    nullptr},
        RefusalCase{"ShortOfHeader", Keep, ShortOfHeader},
        RefusalCase{"ShortOfPoints", Keep, ShortOfPoints},
        RefusalCase{"ShortOfNodes", Keep, ShortOfNodes},
        RefusalCase{"ShortOfGreyValuesForRewrite", RewriteGreyAxis, ShortOfGreyValues},
        RefusalCase{"ShortOfCompositeNodes", UseCompositeGrey, ShortOfCompositeNodes}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ColorLutTest, NullResourceIsRefused) {
  Job j;
  Context c(j);
  int16_t nextId = 0;
  // The null pointer is refused even though the size claims 1000 bytes.
  EXPECT_EQ(CmSetResourceSized(c.context, nullptr, 1000, &nextId), VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(CmSetResourceThk(c.context, nullptr, &nextId), VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(c.lut().table, nullptr);
}

TEST_F(ColorLutTest, OnlyThePartsThatAreReadMustBePresent) {
  Job j;  // greyComposite 1 and colour mode 1: neither grey part is read
  Context c(j);
  LutResource recipe;
  recipe.tableKind = 1;
  std::vector<uint8_t> bytes = MakeLutResource(recipe);
  int16_t nextId = 0;
  // The size ends right after the nodes of a 2-point, 4-ink table, so both grey parts are cut off
  // and the load must still succeed.
  EXPECT_EQ(
      CmSetResourceSized(c.context, bytes.data(), testing::LutGreyValuesOffset(2, 4), &nextId),
      VZ_OK);
}

TEST_F(ColorLutTest, SecondResourceReplacesTheTable) {
  Job j;
  Context c(j);
  LutResource first;
  first.gridCount = 5;
  ASSERT_EQ(testing::SetLutResource(c.context, MakeLutResource(first)), VZ_OK);
  LutResource second;
  second.gridCount = 2;
  second.nodeSize = 1;
  // The value of each node is its index plus 1. Node (1, 0, 1) has index 1 * 4 + 0 * 2 + 1 = 5 and
  // so holds 6.
  second.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(testing::SetLutResource(c.context, MakeLutResource(second)), VZ_OK);
  EXPECT_EQ(c.lut().gridCount1, 2);
  // 2 * 2 * 2 nodes of one ink: the block has the size of the new table, not that of the 5-point
  // one before it.
  EXPECT_EQ(MemSize(c.lut().tableBlock), 8u);
  EXPECT_EQ(c.lut().table[7], 8);
  uint8_t pixel[4] = {0, 255, 0, 255}, ink = 0;
  EXPECT_EQ(CmTranslateColorsThk(c.context, 1, pixel, &ink, 0, nullptr), VZ_OK);
  EXPECT_EQ(ink, 6);  // node (1, 0, 1)
}

// A failed allocation of the new table leaves the record exactly as it was,
// with the table it had (or none), and the context keeps translating with it.
class LutAllocationTest : public MemCheckedTest,
                          public ::testing::WithParamInterface<std::tuple<MemOp, bool>> {};

// Runs with and without an earlier table. White must then give the old table's last node, or, if
// there was none, the translation is refused and the ink byte keeps its 0x55.
TEST_P(LutAllocationTest, FailureLeavesTheRecordAsItWas) {
  const auto [op, hadTable] = GetParam();
  Job j;
  Context c(j);
  LutResource old;
  old.gridCount = 3;
  old.nodeSize = 1;
  if (hadTable) {
    ASSERT_EQ(testing::SetLutResource(c.context, MakeLutResource(old)), VZ_OK);
  }
  ColorLut before;
  std::memcpy(&before, &c.lut(), sizeof before);

  LutResource next;
  next.gridCount = 9;
  next.tableKind = 1;
  std::vector<uint8_t> bytes = MakeLutResource(next);
  // Set after the old table is loaded, so the failure falls on the new one.
  MemFailNth(op, 1);
  EXPECT_EQ(testing::SetLutResource(c.context, bytes),
            op == MemOp::kAlloc ? VZ_ALLOC_FAILED : VZ_LOCK_FAILED);
  MemResetFaults();
  EXPECT_EQ(std::memcmp(&before, &c.lut(), sizeof before), 0);

  uint8_t pixel[4] = {0, 255, 255, 255}, ink = 0x55;
  EXPECT_EQ(CmTranslateColorsThk(c.context, 1, pixel, &ink, 0, nullptr),
            hadTable ? VZ_OK : VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(ink, hadTable ? testing::DefaultNodeValue(2, 2, 2, 0) : 0x55);
}

INSTANTIATE_TEST_SUITE_P(AllocAndLock, LutAllocationTest,
                         ::testing::Combine(::testing::Values(MemOp::kAlloc, MemOp::kLock),
                                            ::testing::Bool()));

}  // namespace
}  // namespace vz
