/*
 * Checks which kernel the settings lead to, which row calls HalftoneRow turns down, and that the
 * plan kept in a context gives the same result as the one a kernel makes for a single call. The
 * choice tests need only a HalftoneSettings: ChooseKernel gives the function to call, SelectKernel
 * the id whose KernelName is compared. The refusal tests go through HalftoneRow and then look at
 * the output bytes. The last suite runs one sequence of calls on two contexts, and the order of
 * its runs matters, since each starts from the error rows and last position the one before it
 * left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "halftone/halftone_context.h"
#include "halftone/kernel_choice.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"
#include "support/halftone_resources.h"
#include "support/mem_checked_test.h"

namespace vz {
namespace {

// One row of the table. The ratio is resolution2 over resolution1, so 720 and 1440 make ratio 2,
// while 1440 and 720 do not.
struct ChoiceCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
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
  // Value-initialised, so the fields the table does not list are zero and cannot vary between
  // rows.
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
  // Methods 0, 1 and 2 share the function SixInk, so the first check cannot tell method 0 from the
  // other two; only the name of the selected id does.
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
  // Built by calling Settings() before in and out exist, which works because Settings() reads no
  // member. A test must call fixture.Attach() before the context counts as ready.
  testing::HalftoneFixture fixture{Settings()};
  std::vector<uint8_t> in = std::vector<uint8_t>(64, 200);
  std::vector<uint8_t> out = std::vector<uint8_t>(8, 0x5A);

  // Takes start before count, but RowCall's initialiser is positional and holds count before
  // start; swapping them would compile and silently test another run.
  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 3) {
    return RowCall{in.data(), out.data(), 0, bitOffset, count, start, 0, 0, 0, nullptr};
  }
  // Compares with the same 0x5A fill that out starts with; the two must be changed together.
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
  // The offset counts bits within a byte, so 0 to 7 are accepted; 8 is the first value above the
  // range and -1 the first below it.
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
  // Columns 17 to 20 are asked for, but a row of 20 columns ends at column 19: 17 + 4 = 21 is one
  // too many.
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(17, 4)), VZ_RUN_PAST_ROW);
  EXPECT_EQ(HalftoneRow(&fixture.context, Call(65535, 65535)), VZ_RUN_PAST_ROW);  // no wrap
  // The run itself fits and subMode is 0 in Settings(), so the flag is the one thing left to
  // refuse.
  RowCall flagged = Call(0, 4);
  flagged.flag = 1;
  EXPECT_EQ(HalftoneRow(&fixture.context, flagged), VZ_FLAG_NOT_ALLOWED);
  // The run check comes first.
  flagged.start = 17;
  EXPECT_EQ(HalftoneRow(&fixture.context, flagged), VZ_RUN_PAST_ROW);
  EXPECT_TRUE(OutputUntouched());
}

// A ready context runs its row calls on the plan made when it became ready;
// a kernel called directly makes one for the call. Two contexts made from
// the same resources must then come out the same, call after call: the
// dots and what the calls leave in the error rows.
struct PlannedCase {
  const char *name;
  // The id these settings must lead to. The test asserts it first, so a row that came to select
  // another kernel fails instead of quietly comparing the wrong one.
  KernelId kernel;
  // resolution1 is left out because Settings() fixes it at 720; a resolution2 of 1440 therefore
  // gives ratio 2.
  int32_t method, methodVariant, colorType, resolution2, subMode, columnMode;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name rather than as
// raw bytes.
void PrintTo(const PlannedCase &c, std::ostream *os) {
  *os << c.name;
}

const PlannedCase kPlannedCases[] = {
    {"ThresholdMono", KernelId::kThresholdMono, 3, 0, 0, 720, 0, 0},
    {"ThresholdMonoPairs", KernelId::kThresholdMono, 3, 0, 0, 720, 0, 1},
    {"ThresholdMonoTwoPerColumn", KernelId::kThresholdMono, 0, 0, 0, 720, 0, -1},
    {"ThresholdColor", KernelId::kThresholdColor, 0, 0, 2, 720, 0, 0},
    {"DiffuseMono", KernelId::kDiffuseMono, 1, 0, 0, 720, 0, 0},
    {"DiffuseMonoRatio2", KernelId::kDiffuseMonoRatio2, 1, 0, 0, 1440, 0, -1},
    {"DiffuseMonoRatio2Sub1", KernelId::kDiffuseMonoRatio2Sub1, 1, 0, 0, 1440, 1, 0},
    {"DiffuseColor", KernelId::kDiffuseColor, 1, 0, 2, 720, 0, 0},
    {"DiffuseColorRatio2", KernelId::kDiffuseColorRatio2, 1, 0, 2, 1440, 0, 1},
    {"DiffuseColorRatio2Sub1", KernelId::kDiffuseColorRatio2Sub1, 1, 0, 2, 1440, 1, 0},
    {"CombinedColor", KernelId::kCombinedColor, 3, 0, 2, 720, 0, 0},
    {"CombinedColorRatio2", KernelId::kCombinedColorRatio2, 3, 0, 2, 1440, 1, 1},
    {"MatrixColor", KernelId::kMatrixColor, 3, 1, 2, 720, 0, 0},
    {"SixInkDiffusion", KernelId::kSixInkDiffusion, 1, 0, 3, 720, 0, 0},
    {"SixInkThreshold", KernelId::kSixInkThreshold, 0, 0, 3, 720, 0, 1},
    {"SixInkMatrix", KernelId::kSixInkMatrix, 3, 0, 3, 720, 0, 0},
};

// The parameter comes from WithParamInterface because the test base class is already
// MemCheckedTest; TestWithParam would bring in a second one.
class PlannedAndDirect : public MemCheckedTest, public ::testing::WithParamInterface<PlannedCase> {
 protected:
  // Odd and not a multiple of 8, so a full row ends in an unpaired column and a part-filled byte.
  // At bit offset 1 it takes 204 bits, or 26 bytes, which fits in kStride.
  static constexpr uint16_t kWidth = 203;
  static constexpr int32_t kStride = 32;  // bytes from one plane to the next

  HalftoneSettings Settings() const {
    const PlannedCase &c = GetParam();
    HalftoneSettings s{};
    s.method = c.method;
    s.methodVariant = c.methodVariant;
    s.colorType = c.colorType;
    s.inputFormat = c.colorType == 0 ? 0 : 1;
    s.resolution1 = 720;
    s.resolution2 = c.resolution2;
    s.subMode = c.subMode;
    s.columnMode = c.columnMode;
    s.rowWidth = kWidth;
    return s;
  }

  // Joins the full contents of the error row slots in slot order, so a difference outside the
  // run's own columns shows too. With no error rows the result is empty and the comparison holds
  // trivially.
  static std::vector<uint8_t> ErrorRows(const HalftoneContext &c) {
    std::vector<uint8_t> bytes;
    for (int e = 0; e < c.errorRowCount; ++e) {
      const BufferSlot &slot = c.buffers[kErrorRowSlot + e];
      bytes.insert(bytes.end(), slot.data, slot.data + slot.size);
    }
    return bytes;
  }
};

TEST_P(PlannedAndDirect, GiveTheSameDotsAndErrors) {
  const PlannedCase &c = GetParam();
  const HalftoneSettings settings = Settings();
  ASSERT_EQ(SelectKernel(settings), c.kernel);
  testing::OwnedLut lut(5, c.colorType == 3 ? 6 : 4);
  HalftoneContext *planned = nullptr;
  HalftoneContext *direct = nullptr;
  ASSERT_EQ(testing::MakeReadyContext(settings, lut.lut, &planned), VZ_OK);
  ASSERT_EQ(testing::MakeReadyContext(settings, lut.lut, &direct), VZ_OK);
  // Without a stored plan the comparison would not cover what this test is about.
  ASSERT_NE(planned->plan, nullptr);
  const Kernel kernel = ChooseKernel(settings);

  // Pixels of four bytes (one or two a column for monochrome), some white.
  std::mt19937 random(7);
  std::vector<uint8_t> in(8 * size_t{kWidth});
  for (uint8_t &byte : in) byte = static_cast<uint8_t>(random());
  // Whitens every fifth four-byte pixel, at byte offsets 0, 20, 40 and so on.
  for (size_t i = 0; i + 4 <= in.size(); i += 4 * 5) std::memset(&in[i], 255, 4);

  struct Run {
    uint16_t row, start, count;
    int16_t bitOffset;
  };
  // Covers a full row, row 1 in two runs that meet at column 100, a run inside a row, skipped
  // rows, a step back within row 5, and a run of no columns.
  const Run runs[] = {{0, 0, kWidth, 0}, {1, 0, 100, 3}, {1, 100, 103, 0}, {2, 7, 61, 5},
                      {5, 0, kWidth, 1}, {5, 31, 1, 7},  {6, 2, 0, 2},     {9, 0, 128, 0}};
  for (const Run &run : runs) {
    // Input bytes per column at most: two for monochrome with columnMode -1, one for other
    // monochrome cases, four for colour.
    const size_t pixelBytes = c.colorType == 0 ? (c.columnMode == -1 ? 2 : 1) : 4;
    // Refilled for each run so that earlier dots cannot hide a difference; six planes are enough
    // for the six-ink cases.
    std::vector<uint8_t> outPlanned(6 * kStride, 0xA5), outDirect(6 * kStride, 0xA5);
    const RowCall call{in.data(), nullptr, kStride, run.bitOffset, run.count, run.start,
                       0,         run.row, 0,       nullptr};
    RowCall onPlanned = call, onDirect = call;
    // Centres the run's input in the buffer, rounded down to a whole four-byte pixel. For 203
    // colour columns: 1624 / 2 - 812 / 2 = 406, rounded to 404, and the 812 bytes read end at
    // 1216, inside the buffer.
    onPlanned.in = onDirect.in = in.data() + (in.size() / 2 - run.count * pixelBytes / 2) / 4 * 4;
    onPlanned.out = outPlanned.data();
    onDirect.out = outDirect.data();
    ASSERT_EQ(HalftoneRow(planned, onPlanned), VZ_OK) << run.row << " " << run.start;
    ASSERT_EQ(kernel(*direct, onDirect), VZ_OK) << run.row << " " << run.start;
    EXPECT_EQ(outPlanned, outDirect) << "row " << run.row << " start " << run.start;
    // Checked after each run, so the first run where the contexts part is the first one reported,
    // before the difference spreads through later calls.
    EXPECT_EQ(ErrorRows(*planned), ErrorRows(*direct)) << "row " << run.row;
    EXPECT_EQ(planned->lastRow, direct->lastRow);
    EXPECT_EQ(planned->lastEnd, direct->lastEnd);
  }
  EXPECT_EQ(HalftoneDeleteThk(planned), VZ_OK);
  EXPECT_EQ(HalftoneDeleteThk(direct), VZ_OK);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlannedAndDirect, ::testing::ValuesIn(kPlannedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vz
