#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halftone/kernel_choice.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

struct ChoiceCase {
  const char *name;
  int32_t method, methodVariant, colorType, resolution1, resolution2, subMode;
  Kernel expected;
  const char *expectedName;  // what the driver's messages call it
};

// Rows tried from the top: method 3 before 0, ratio 2 with subMode 1 before
// ratio 2 alone. Ratio 2 means twice as many rows per inch as columns.
const ChoiceCase kChoices[] = {
    {"Method3MonoIsThreshold", 3, 0, 0, 720, 1440, 1, ThresholdMono, "ThresholdMono"},
    {"Method3ColorVariant1IsMatrix", 3, 1, 2, 720, 720, 0, MatrixColor, "MatrixColor"},
    {"Method3ColorVariantMinus1IsMatrix", 3, -1, 1, 720, 1440, 1, MatrixColor, "MatrixColor"},
    {"Method3ColorVariant0Ratio2Sub1", 3, 0, 2, 720, 1440, 1, CombinedColorRatio2,
     "CombinedColorRatio2"},
    {"Method3ColorVariant2Ratio2Sub1", 3, 2, 4, 360, 720, 1, CombinedColorRatio2,
     "CombinedColorRatio2"},
    {"Method3ColorRatio2Sub0IsCombined", 3, 0, 2, 720, 1440, 0, CombinedColor, "CombinedColor"},
    {"Method3ColorOtherRatioIsCombined", 3, 2, 2, 1440, 720, 1, CombinedColor, "CombinedColor"},
    {"Method0Mono", 0, 5, 0, 720, 1440, 1, ThresholdMono, "ThresholdMono"},
    {"Method0Color", 0, 1, 2, 720, 1440, 1, ThresholdColor, "ThresholdColor"},
    {"Method1MonoRatio2Sub1", 1, 0, 0, 720, 1440, 1, DiffuseMonoRatio2Sub1,
     "DiffuseMonoRatio2Sub1"},
    {"Method1MonoRatio2", 1, 0, 0, 720, 1440, 2, DiffuseMonoRatio2, "DiffuseMonoRatio2"},
    {"Method1MonoEqual", 1, 0, 0, 720, 720, 1, DiffuseMono, "DiffuseMono"},
    {"Method1MonoRatioHalf", 1, 0, 0, 1440, 720, 1, DiffuseMono, "DiffuseMono"},
    {"Method2MonoDiffuses", 2, 0, 0, 720, 720, 0, DiffuseMono, "DiffuseMono"},
    {"Method7ColorRatio2Sub1", 7, 0, 2, 720, 1440, 1, DiffuseColorRatio2Sub1,
     "DiffuseColorRatio2Sub1"},
    {"Method1ColorRatio2", 1, 3, 1, 720, 1440, 0, DiffuseColorRatio2, "DiffuseColorRatio2"},
    {"MethodMinus1Color", -1, 0, 2, 720, 720, 1, DiffuseColor, "DiffuseColor"},
};

class KernelChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(KernelChoice, FollowsTheSettings) {
  const ChoiceCase &c = GetParam();
  HalftoneSettings s{};
  s.method = c.method;
  s.methodVariant = c.methodVariant;
  s.colorType = c.colorType;
  s.resolution1 = c.resolution1;
  s.resolution2 = c.resolution2;
  s.subMode = c.subMode;
  EXPECT_EQ(ChooseKernel(s), c.expected);
  EXPECT_STREQ(KernelName(SelectKernel(s)), c.expectedName);
}

// The six-ink context's ways by method: SixInk's own two, and the matrix
// kernel SixInk hands method 3 to.
TEST(KernelChoiceNames, SixInkWaysByMethod) {
  HalftoneSettings s{};
  s.colorType = 3;
  s.resolution1 = s.resolution2 = 720;
  const struct {
    int32_t method;
    Kernel kernel;
    const char *name;
  } ways[] = {{0, SixInk, "SixInk, two-point threshold"},
              {1, SixInk, "SixInk"},
              {2, SixInk, "SixInk"},
              {3, SixInkMatrix, "SixInkMatrix"}};
  for (const auto &way : ways) {
    s.method = way.method;
    EXPECT_EQ(ChooseKernel(s), way.kernel) << way.method;
    EXPECT_STREQ(KernelName(SelectKernel(s)), way.name) << way.method;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelChoice, ::testing::ValuesIn(kChoices),
                         [](const auto &info) { return std::string(info.param.name); });

// A ready monochrome method-0 context of 20 columns.
struct SelectFixture : ::testing::Test {
  HalftoneSettings Settings() {
    HalftoneSettings s{};
    s.method = 0;
    s.colorType = 0;
    s.resolution1 = s.resolution2 = 720;
    s.rowWidth = 20;
    return s;
  }
  testing::HalftoneFixture fixture{Settings()};
  std::vector<uint8_t> in = std::vector<uint8_t>(64, 200);
  std::vector<uint8_t> out = std::vector<uint8_t>(8, 0x5A);

  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 3) {
    return RowCall{in.data(), out.data(), 0, bitOffset, count, start, 0, 0, 0, nullptr};
  }
  bool OutputUntouched() const { return out == std::vector<uint8_t>(8, 0x5A); }
};

TEST_F(SelectFixture, RefusesMissingOrUnreadyContextsWithoutWriting) {
  EXPECT_EQ(HalftoneRow(nullptr, Call(0, 4)), VZ_BAD_SETTINGS);
  // Not attached: the fixture's context is not ready yet.
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(0, 4)), VZ_BAD_SETTINGS);
  EXPECT_TRUE(OutputUntouched());
}

TEST_F(SelectFixture, RefusesABitOffsetOutsideTheByte) {
  fixture.Attach();
  for (int16_t bitOffset : {8, -1, 200}) {
    EXPECT_EQ(HalftoneRow(&fixture.context, Call(0, 4, bitOffset)), VZ_UNSUPPORTED_ARGUMENT);
  }
  // Six-ink contexts too, before their own kernel is reached.
  fixture.context.settings.colorType = 3;
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(0, 4, 8)), VZ_UNSUPPORTED_ARGUMENT);
  EXPECT_TRUE(OutputUntouched());
}

TEST_F(SelectFixture, RefusesARunPastTheRowOrAFlagWithoutSubMode) {
  fixture.Attach();
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(17, 4)), VZ_RUN_PAST_ROW);
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(65535, 65535)), VZ_RUN_PAST_ROW);  // no wrap
  RowCall flagged = Call(0, 4);
  flagged.flag = 1;
  EXPECT_EQ(HalftoneRow(&fixture.context, flagged), VZ_FLAG_NOT_ALLOWED);
  // The run check comes first.
  flagged.start = 17;
  EXPECT_EQ(HalftoneRow(&fixture.context, flagged), VZ_RUN_PAST_ROW);
  EXPECT_TRUE(OutputUntouched());
}

}  // namespace
}  // namespace vz
