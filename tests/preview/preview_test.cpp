/*
 * Checks the preview translation from end to end: a context is created from job settings,
 * sharpness and pixel layout, then rows of pixels are passed through it. A pixel goes through
 * saturation first, then its channel's curve (tone curve plus channel offset), and then, if
 * sharpness is set, a luminance filter over the row. Worked values pin each stage alone, and a
 * slow second implementation of the same rules is compared with whole random rows. Other tests
 * inject memory faults and compare block counts. Faults are armed just before the call they are
 * meant for, because the next matching memory operation uses them up.
 */
#include "preview/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <vector>

#include "base/mem_block.h"
#include "support/mem_checked_test.h"

namespace vz {
namespace {

using PreviewTest = MemCheckedTest;

// All zeros means no adjustment. The member order matters, because the random row test fills this
// struct by position.
struct Adjustments {
  int32_t brightness = 0, contrast = 0, saturation = 0;
  int32_t redOffset = 0, greenOffset = 0, blueOffset = 0;
};

// Fields not copied here, the adjust mode among them, stay zero; a nonzero adjust mode would be
// refused at creation.
JobSettings MakeJob(const Adjustments &a) {
  JobSettings job{};
  job.brightness = a.brightness;
  job.contrast = a.contrast;
  job.saturation = a.saturation;
  job.redOffset = a.redOffset;
  job.greenOffset = a.greenOffset;
  job.blueOffset = a.blueOffset;
  return job;
}

// A context that is deleted with the test (and checked to delete cleanly).
struct Preview {
  PreviewContext *context = nullptr;
  // The defaults give an unsharpened context for three-byte pixels in red, green, blue order.
  explicit Preview(const Adjustments &a, int32_t sharpness = 0, int16_t layout = 1) {
    JobSettings job = MakeJob(a);
    PreviewOptions options{sharpness, nullptr};
    // Failure is recorded with EXPECT because the ASSERT macros return from the function, which a
    // constructor or destructor cannot do. A test goes on after a failed creation, with context
    // null.
    EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, layout, &context),
              VZ_OK);
  }
  // Also passes after a failed creation, since deleting a null context gives VZ_OK.
  ~Preview() { EXPECT_EQ(PreviewDeleteThk(context), VZ_OK); }
  // The object owns its context, so a copy would delete the same context twice.
  Preview(const Preview &) = delete;
  Preview &operator=(const Preview &) = delete;
};

// Channels are int so that expected values can be written as plain numbers, but they must lie in
// 0..255 because Translate narrows them to bytes.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &) const = default;
};

// Lets a failed comparison print the colours; without it the test library would show raw bytes.
std::ostream &operator<<(std::ostream &os, const Rgb &p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// Translates pixels given as RGB through a layout-1 context.
std::vector<Rgb> Translate(PreviewContext *context, const std::vector<Rgb> &pixels) {
  // One buffer serves as source and destination, so each test that uses this helper also exercises
  // translation in place. The pixel count is narrowed to 16 bits, which limits a row to 65535
  // pixels.
  std::vector<uint8_t> row;
  for (const Rgb &p : pixels) {
    row.push_back(static_cast<uint8_t>(p.r));
    row.push_back(static_cast<uint8_t>(p.g));
    row.push_back(static_cast<uint8_t>(p.b));
  }
  EXPECT_EQ(PreviewTranslateColorsThk(context, static_cast<uint16_t>(pixels.size()), row.data(),
                                      row.data(), 0, nullptr),
            VZ_OK);
  std::vector<Rgb> result;
  for (size_t p = 0; p < pixels.size(); ++p) {
    result.push_back({row[3 * p], row[3 * p + 1], row[3 * p + 2]});
  }
  return result;
}

// ---------------------------------------------------------------- creation

struct CreationCase {
  // The name becomes part of the test's name, so it must be unique within the suite and hold only
  // letters and digits.
  const char *name;
  JobSettings job;
  int32_t sharpness;
  int16_t layout;
  int32_t expected;
};

// Found by the test library through the argument's namespace, so it must stay in the same
// namespace as the struct.
void PrintTo(const CreationCase &c, std::ostream *os) {
  *os << c.name;
}

// Field 0 is the adjust mode. All other fields stay zero, which the AllZero case shows to be
// accepted, so a settings refusal can only come from the one value set here.
JobSettings JobWith(int field, int32_t value) {
  JobSettings job{};
  (&job.adjustMode)[field] = value;
  return job;
}

class PreviewCreationTest : public PreviewTest,
                            public ::testing::WithParamInterface<CreationCase> {};

// Cases with more than one bad argument fix the order of checks: settings, then sharpness, then
// layout. SettingsBeforeSharpness has saturation 60, sharpness 4 and layout 0, all refused on
// their own, and must report the settings.
TEST_P(PreviewCreationTest, ChecksInOrderAndAllocatesOnlyWhenAccepted) {
  const CreationCase &c = GetParam();
  PreviewOptions options{c.sharpness, nullptr};
  PreviewContext *context = reinterpret_cast<PreviewContext *>(&options);  // must be overwritten
  // Taken before the call, so the comparison does not depend on blocks that were already live.
  const long before = MemLiveBlocks();
  EXPECT_EQ(PreviewNewThk(&c.job, nullptr, nullptr, nullptr, &options, nullptr, c.layout, &context),
            c.expected);
  if (c.expected == VZ_OK) {
    ASSERT_NE(context, nullptr);
    // A context is a single block; a second allocation at creation would fail here.
    EXPECT_EQ(MemLiveBlocks(), before + 1);
    EXPECT_EQ(context->sharpness, c.sharpness);
    EXPECT_EQ(context->pixelLayout, c.layout);
    EXPECT_EQ(PreviewDeleteThk(context), VZ_OK);
  } else {
    // The pointer started out non-null, so null here proves that the refused call cleared it.
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(MemLiveBlocks(), before);
  }
}

// Fields 1..6 are brightness, contrast, saturation and the three offsets.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewCreationTest,
    ::testing::Values(
        CreationCase{"AllZero", JobSettings{}, 0, 1, VZ_OK},
        CreationCase{"LimitsAccepted", JobWith(1, 50), 3, 3, VZ_OK},
        CreationCase{"LowLimitAccepted", JobWith(6, -50), 1, 2, VZ_OK},
        CreationCase{"AdjustModeRefused", JobWith(0, 1), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"AdjustModeBeforeLayout", JobWith(0, -1), 9, 0, VZ_BAD_SETTINGS},
        CreationCase{"BrightnessHigh", JobWith(1, 51), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"ContrastLow", JobWith(2, -51), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"SaturationHigh", JobWith(3, 51), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"RedOffsetLow", JobWith(4, -51), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"GreenOffsetHigh", JobWith(5, 1000), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"BlueOffsetLow", JobWith(6, INT32_MIN), 0, 1, VZ_BAD_SETTINGS},
        CreationCase{"SettingsBeforeSharpness", JobWith(3, 60), 4, 0, VZ_BAD_SETTINGS},
        CreationCase{"SharpnessHigh", JobSettings{}, 4, 1, VZ_BAD_SECOND_INPUT},
        CreationCase{"SharpnessNegative", JobSettings{}, -1, 1, VZ_BAD_SECOND_INPUT},
        CreationCase{"SharpnessBeforeLayout", JobSettings{}, 4, 0, VZ_BAD_SECOND_INPUT},
        CreationCase{"LayoutZero", JobSettings{}, 0, 0, VZ_UNSUPPORTED_ARGUMENT},
        CreationCase{"LayoutFour", JobSettings{}, 0, 4, VZ_UNSUPPORTED_ARGUMENT},
        CreationCase{"LayoutNegative", JobSettings{}, 0, -1, VZ_UNSUPPORTED_ARGUMENT}),
    [](const auto &info) { return info.param.name; });

// Each missing record gives the same code as bad contents in that record. A missing place for the
// result counts as bad settings.
TEST_F(PreviewTest, MissingRecordsAreRefused) {
  JobSettings job{};
  PreviewOptions options{};
  PreviewContext *context = nullptr;
  EXPECT_EQ(PreviewNewThk(nullptr, nullptr, nullptr, nullptr, &options, nullptr, 1, &context),
            VZ_BAD_SETTINGS);
  EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &context),
            VZ_BAD_SECOND_INPUT);
  EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, nullptr),
            VZ_BAD_SETTINGS);
}

// The second expected code shows that the first fault was used up: the allocation now succeeds and
// the lock fails. The caller gets a null pointer either way, so it has nothing to delete.
TEST_F(PreviewTest, MemoryFailuresAtCreationLeaveNothing) {
  JobSettings job{};
  PreviewOptions options{};
  PreviewContext *context = nullptr;
  MemFailNth(MemOp::kAlloc, 1);
  EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, &context),
            VZ_ALLOC_FAILED);
  EXPECT_EQ(context, nullptr);
  MemFailNth(MemOp::kLock, 1);
  EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, &context),
            VZ_LOCK_FAILED);
  EXPECT_EQ(context, nullptr);
}

TEST_F(PreviewTest, LayoutsSetChannelPositions) {
  struct {
    int16_t layout;
    // Byte offsets within one pixel. Layout 2 is layout 1 with red and blue swapped; layout 3 has
    // four bytes, and its byte 0 carries no colour.
    int32_t bytes, red, green, blue;
  } const cases[] = {{1, 3, 0, 1, 2}, {2, 3, 2, 1, 0}, {3, 4, 1, 2, 3}};
  for (const auto &c : cases) {
    Preview p({}, 0, c.layout);
    EXPECT_EQ(p.context->pixelBytes, c.bytes);
    EXPECT_EQ(p.context->redPos, c.red);
    EXPECT_EQ(p.context->greenPos, c.green);
    EXPECT_EQ(p.context->bluePos, c.blue);
  }
}

// ---------------------------------------------------------------- curves

struct CurvePoint {
  int index, value;
};

// Only the listed points are checked, so a case may cover a straight segment in full and the
// curved parts by a few samples.
struct CurveCase {
  const char *name;
  int32_t brightness, contrast;
  std::vector<CurvePoint> points;
};

void PrintTo(const CurveCase &c, std::ostream *os) {
  *os << c.name;
}

class ToneCurveTest : public PreviewTest, public ::testing::WithParamInterface<CurveCase> {};

// With all offsets zero the three channel curves equal the tone curve, so one expected value
// serves for all of them.
TEST_P(ToneCurveTest, MatchesWorkedValues) {
  const CurveCase &c = GetParam();
  Adjustments a;
  a.brightness = c.brightness;
  a.contrast = c.contrast;
  Preview p(a);
  for (const CurvePoint &point : c.points) {
    EXPECT_EQ(p.context->redCurve[point.index], point.value) << "index " << point.index;
    EXPECT_EQ(p.context->greenCurve[point.index], point.value) << "index " << point.index;
    EXPECT_EQ(p.context->blueCurve[point.index], point.value) << "index " << point.index;
  }
}

// Both ends are included. The value is a plain function pointer, so only lambdas without captures
// can be passed.
std::vector<CurvePoint> Range(int from, int to, int (*value)(int)) {
  std::vector<CurvePoint> points;
  for (int i = from; i <= to; ++i) points.push_back({i, value(i)});
  return points;
}

// Takes the first list by value, so it can append to it and leave the caller's list alone.
std::vector<CurvePoint> Join(std::vector<CurvePoint> a, const std::vector<CurvePoint> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Expected values follow integer division. LessContrast50 sends 0 to (-128 * 50 + 12800) / 100 =
// 64 and 255 to (127 * 50 + 12800) / 100 = 191, the half being dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneCurveTest,
    ::testing::Values(
        CurveCase{"Identity", 0, 0, Range(0, 255, [](int i) { return i; })},
        // k 200, split 64: twice the index below, then the cubic shoulder.
        CurveCase{"Brighten50", 50, 0,
                  Join(Range(0, 63, [](int i) { return 2 * i; }),
                       {{64, 129}, {128, 219}, {254, 255}, {255, 255}})},
        // k 200, split 192, s 118: cubic toe, then 2i - 256.
        CurveCase{"Darken50", -50, 0,
                  Join(Range(192, 255, [](int i) { return 2 * i - 256; }),
                       {{0, 0}, {64, 4}, {191, 125}})},
        CurveCase{"LessContrast50", 0, -50,
                  Range(0, 255, [](int i) { return ((i - 128) * 50 + 12800) / 100; })},
        // k 200, toe below 96 (s1 474), line 2i - 128 to 159, shoulder from
        // 160 (s2 474).
        CurveCase{"MoreContrast50", 0, 50,
                  Join(Range(96, 159, [](int i) { return 2 * i - 128; }),
                       {{0, 0}, {95, 62}, {160, 193}, {255, 255}})},
        // The shoulder of the contrast curve starts at index 179 while the
        // darkened values there are still low, so it drops to 0: segments go
        // by index, not by value.
        CurveCase{"Darken50MoreContrast40", -50, 40,
                  Join(Range(179, 186, [](int) { return 0; }), {{178, 83}, {187, 6}})}),
    [](const auto &info) { return info.param.name; });

// Goes through all 101 x 101 accepted pairs of brightness and contrast. ASSERT stops at the first
// bad entry instead of reporting up to 256 for each pair.
TEST_F(PreviewTest, ToneCurvesStayInRangeForEverySetting) {
  int32_t curve[256];
  for (int32_t b = -50; b <= 50; ++b) {
    for (int32_t c = -50; c <= 50; ++c) {
      BuildToneCurve(b, c, curve);
      for (int i = 0; i < 256; ++i) {
        ASSERT_GE(curve[i], 0) << b << " " << c << " " << i;
        ASSERT_LE(curve[i], 255) << b << " " << c << " " << i;
      }
    }
  }
}

// At index 0 the tone is 0, so red becomes 50, green is held at 0 and blue becomes 7; at 255 they
// become 255, 205 and 255. One bound per channel is enough because the tone itself stays in
// 0..255.
TEST_F(PreviewTest, OffsetsShiftEachChannelCurveAndClamp) {
  Adjustments a;
  a.brightness = 50;
  a.redOffset = 50;
  a.greenOffset = -50;
  a.blueOffset = 7;
  Preview p(a);
  int32_t tone[256];
  BuildToneCurve(50, 0, tone);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p.context->redCurve[i], std::min(tone[i] + 50, 255));
    EXPECT_EQ(p.context->greenCurve[i], std::max(tone[i] - 50, 0));
    EXPECT_EQ(p.context->blueCurve[i], std::min(tone[i] + 7, 255));
  }
}

// ---------------------------------------------------------------- saturation

struct SaturationCase {
  int32_t saturation;
  Rgb in, out;
};

void PrintTo(const SaturationCase &c, std::ostream *os) {
  *os << c.saturation << " on " << c.in;
}

class SaturationTest : public PreviewTest, public ::testing::WithParamInterface<SaturationCase> {};

// The smallest channel stays put and each other channel becomes smallest + (channel - smallest) *
// factor / 100. With factor 150, (100, 150, 200) gives 100 + 50 * 150 / 100 = 175 and 100 + 100 *
// 150 / 100 = 250.
TEST_P(SaturationTest, MovesTheLargerChannelsFromTheSmallest) {
  const SaturationCase &c = GetParam();
  Adjustments a;
  a.saturation = c.saturation;
  Preview p(a);
  EXPECT_EQ(Translate(p.context, {c.in})[0], c.out);
}

// Division drops the fraction, which shows at small settings: saturation -1 has factor 99, so a
// difference of 1 becomes 99 / 100 = 0 and 255 becomes 252.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaturationTest,
    ::testing::Values(
        // Red smallest: factor 150.
        SaturationCase{50, {100, 150, 200}, {100, 175, 250}},
        // Blue smallest: the weaker factor 140.
        SaturationCase{50, {200, 150, 100}, {240, 170, 100}},
        SaturationCase{50, {200, 200, 100}, {240, 240, 100}},
        // Green smallest: factor 150.
        SaturationCase{50, {150, 100, 200}, {175, 100, 250}},
        // Ties: green and blue equal and below red is the green case (not
        // the weaker blue one); red and green equal below blue is the red case.
        SaturationCase{50, {200, 100, 100}, {250, 100, 100}},
        SaturationCase{50, {100, 100, 200}, {100, 100, 250}},
        // Above 255 is cut.
        SaturationCase{50, {0, 100, 255}, {0, 150, 255}},
        // Negative: factors 50 and 60.
        SaturationCase{-50, {100, 150, 200}, {100, 125, 150}},
        SaturationCase{-50, {200, 150, 100}, {160, 130, 100}},
        SaturationCase{-1, {0, 1, 255}, {0, 0, 252}},
        // Grey is never changed.
        SaturationCase{50, {0, 0, 0}, {0, 0, 0}}, SaturationCase{50, {77, 77, 77}, {77, 77, 77}},
        SaturationCase{-50, {255, 255, 255}, {255, 255, 255}}));

// Only blue tells the two orders apart. Curves first would give (114, 139, 154), and saturation
// would then make that (114, 151, 174) instead of ending at 179.
TEST_F(PreviewTest, CurvesApplyAfterSaturation) {
  Adjustments a;
  a.saturation = 50;
  a.contrast = -50;
  a.blueOffset = -10;
  Preview p(a);
  // Saturation gives (100, 175, 250); then ((v - 128) * 50 + 12800) / 100.
  EXPECT_EQ(Translate(p.context, {{100, 150, 200}})[0], (Rgb{114, 151, 179}));
}

// ---------------------------------------------------------------- rows

TEST_F(PreviewTest, NoAdjustmentsCopyChannelsAndLeaveOtherBytes) {
  std::vector<uint8_t> in(4 * 300);
  // The pattern changes from byte to byte, so a channel copied from a neighbouring position shows
  // up.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + i / 7);
  for (int16_t layout : {1, 2, 3}) {
    Preview p({}, 0, layout);
    std::vector<uint8_t> out(in.size(), 0xEE);
    // Both counts cover the 1200 bytes exactly: 400 pixels of three bytes or 300 of four.
    const uint16_t count = layout == 3 ? 300 : 400;
    ASSERT_EQ(PreviewTranslateColorsThk(p.context, count, in.data(), out.data(), 0, nullptr),
              VZ_OK);
    for (size_t i = 0; i < in.size(); ++i) {
      // Byte 0 of a layout-3 pixel is not a channel and must keep what the output row held before.
      if (layout == 3 && i % 4 == 0) {
        EXPECT_EQ(out[i], 0xEE) << i;
      } else {
        EXPECT_EQ(out[i], in[i]) << i;
      }
    }
  }
}

// The same colours are stored in three byte orders and must come out equal. Sharpness 1 is on, so
// the filter too has to find its channels through the layout.
TEST_F(PreviewTest, LayoutsGiveTheSameColours) {
  Adjustments a;
  a.brightness = 20;
  a.saturation = 35;
  a.redOffset = -12;
  Preview one(a, 1, 1), two(a, 1, 2), three(a, 1, 3);
  // The fixed seed gives the same row on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const int count = 64;
  std::vector<uint8_t> row1(3 * count), row2(3 * count), row3(4 * count);
  for (int p = 0; p < count; ++p) {
    uint8_t r = static_cast<uint8_t>(random()), g = static_cast<uint8_t>(random()),
            b = static_cast<uint8_t>(random());
    row1[3 * p] = r, row1[3 * p + 1] = g, row1[3 * p + 2] = b;
    row2[3 * p + 2] = r, row2[3 * p + 1] = g, row2[3 * p] = b;
    row3[4 * p + 1] = r, row3[4 * p + 2] = g, row3[4 * p + 3] = b;
  }
  ASSERT_EQ(PreviewTranslateColorsThk(one.context, count, row1.data(), row1.data(), 0, nullptr), 0);
  ASSERT_EQ(PreviewTranslateColorsThk(two.context, count, row2.data(), row2.data(), 0, nullptr), 0);
  ASSERT_EQ(PreviewTranslateColorsThk(three.context, count, row3.data(), row3.data(), 0, nullptr),
            0);
  for (int p = 0; p < count; ++p) {
    EXPECT_EQ(row2[3 * p + 2], row1[3 * p]);
    EXPECT_EQ(row2[3 * p + 1], row1[3 * p + 1]);
    EXPECT_EQ(row2[3 * p], row1[3 * p + 2]);
    EXPECT_EQ(row3[4 * p + 1], row1[3 * p]);
    EXPECT_EQ(row3[4 * p + 2], row1[3 * p + 1]);
    EXPECT_EQ(row3[4 * p + 3], row1[3 * p + 2]);
  }
}

// For grey the luminance equals the level, (30v + 59v + 11v) / 100 = v, so the filter's results
// can be worked out directly from these numbers.
std::vector<Rgb> GreyRow(std::initializer_list<int> levels) {
  std::vector<Rgb> row;
  for (int v : levels) row.push_back({v, v, v});
  return row;
}

struct SharpenCase {
  const char *name;
  int32_t sharpness;
  std::vector<Rgb> in, out;
};

void PrintTo(const SharpenCase &c, std::ostream *os) {
  *os << c.name;
}

class SharpenTest : public PreviewTest, public ::testing::WithParamInterface<SharpenCase> {};

// No adjustments are set, so the curves are the identity and any change comes from the filter.
TEST_P(SharpenTest, FiltersRowsWithoutAdjustments) {
  const SharpenCase &c = GetParam();
  Preview p({}, c.sharpness);
  EXPECT_EQ(Translate(p.context, c.in), c.out);
}

// In Neighbours, pixel 3 gets e = 2 * 140 - 100 - 100 = 80 and becomes 220, while pixel 2 gets 2 *
// 100 - 100 - 140 = -40 and becomes 60. In StepOf21, pixel 4 stays at 50 although it borders the
// step, because a row of six has only pixels 2 and 3 open to filtering.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharpenTest,
    ::testing::Values(
        SharpenCase{"Neighbours", 1, GreyRow({100, 100, 100, 140, 100, 100, 100}),
                    GreyRow({100, 100, 60, 220, 60, 100, 100})},
        // Filter 2 looks two pixels away, which are as bright as the pixel.
        SharpenCase{"TwoAway", 2, GreyRow({100, 100, 100, 140, 100, 100, 100}),
                    GreyRow({100, 100, 100, 220, 100, 100, 100})},
        SharpenCase{"FourNeighbours", 3, GreyRow({100, 100, 100, 140, 100, 100, 100}),
                    GreyRow({100, 100, 60, 255, 60, 100, 100})},
        // A step of 20 is left alone, 21 is sharpened.
        SharpenCase{"StepOf20", 1, GreyRow({50, 50, 50, 70, 50, 50}),
                    GreyRow({50, 50, 50, 70, 50, 50})},
        SharpenCase{"StepOf21", 1, GreyRow({50, 50, 50, 71, 50, 50}),
                    GreyRow({50, 50, 29, 113, 50, 50})},
        // The two pixels at each end are never filtered.
        SharpenCase{"EndsKept", 3, GreyRow({0, 255, 0, 255, 0, 255}),
                    GreyRow({0, 255, 0, 255, 0, 255})},
        SharpenCase{"FourPixels", 1, GreyRow({0, 255, 0, 255}), GreyRow({0, 255, 0, 255})},
        // The same e is added to each channel of a coloured pixel:
        // L = (30 * 200 + 59 * 40 + 11 * 10) / 100 = 84, e = 2 * 84 - 0 = 168.
        SharpenCase{"ColouredPixel",
                    1,
                    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {200, 40, 10}, {0, 0, 0}, {0, 0, 0}},
                    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 208, 178}, {0, 0, 0}, {0, 0, 0}}}),
    [](const auto &info) { return info.param.name; });

// The rules as written, one step after the other, with the source row chosen
// as the text says: `out` after adjustments, else `in`.
std::vector<uint8_t> Reference(const Adjustments &a, int32_t sharpness, int layout,
                               const std::vector<uint8_t> &in, std::vector<uint8_t> out) {
  // Indexed directly by layout number; entry 0 is a filler because layouts start at 1.
  static const int kBytes[4] = {0, 3, 3, 4}, kRed[4] = {0, 0, 2, 1}, kGreen[4] = {0, 1, 1, 2},
                   kBlue[4] = {0, 2, 0, 3};
  const int bytes = kBytes[layout], rp = kRed[layout], gp = kGreen[layout], bp = kBlue[layout];
  const int count = static_cast<int>(in.size()) / bytes;
  int32_t tone[256];
  BuildToneCurve(a.brightness, a.contrast, tone);
  auto curve = [&](int v, int offset) { return std::clamp(tone[v] + offset, 0, 255); };
  // The second factor applies where blue is smallest and moves by only 80 percent of the setting:
  // 50 gives 150 and 140, -50 gives 50 and 60.
  const int f1 = a.saturation + 100, f2 = 80 * a.saturation / 100 + 100;
  for (int p = 0; p < count; ++p) {
    int r = in[p * bytes + rp], g = in[p * bytes + gp], b = in[p * bytes + bp];
    if (a.saturation != 0 && !(r == g && g == b)) {
      bool blue = false, green = false;
      // Strict comparisons decide the ties: (200, 100, 100) goes to green, and (100, 100, 200)
      // falls through to red.
      if (g < r) {
        if (b < g)
          blue = true;
        else
          green = true;
      } else if (b < r) {
        blue = true;
      }
      if (blue) {
        r = b + (r - b) * f2 / 100, g = b + (g - b) * f2 / 100;
      } else if (green) {
        r = g + (r - g) * f1 / 100, b = g + (b - g) * f1 / 100;
      } else {
        g = r + (g - r) * f1 / 100, b = r + (b - r) * f1 / 100;
      }
      // No lower bound is needed: both factors are at least 50 and the differences are not
      // negative, so no channel falls below the smallest one.
      r = std::min(r, 255), g = std::min(g, 255), b = std::min(b, 255);
    }
    // Only the three channel bytes are written, so byte 0 of a layout-3 pixel keeps the value
    // passed in with the output row.
    out[p * bytes + rp] = static_cast<uint8_t>(curve(r, a.redOffset));
    out[p * bytes + gp] = static_cast<uint8_t>(curve(g, a.greenOffset));
    out[p * bytes + bp] = static_cast<uint8_t>(curve(b, a.blueOffset));
  }
  if (sharpness == 0) return out;
  const bool adjusted = a.brightness != 0 || a.contrast != 0 || a.saturation != 0 ||
                        a.redOffset != 0 || a.greenOffset != 0 || a.blueOffset != 0;
  // A copy is needed because the loop below overwrites the output row while later pixels still
  // read their unfiltered neighbours.
  const std::vector<uint8_t> source = adjusted ? out : in;
  std::vector<int> lum(count);
  for (int u = 0; u < count; ++u) {
    lum[u] =
        (30 * source[u * bytes + rp] + 59 * source[u * bytes + gp] + 11 * source[u * bytes + bp]) /
        100;
  }
  for (int u = 0; u < count; ++u) {
    int r = source[u * bytes + rp], g = source[u * bytes + gp], b = source[u * bytes + bp];
    // Pixels 0, 1 and the last two are left out because the filters reach two pixels to each side,
    // so a row shorter than five is never filtered. Otherwise one direct neighbour more than 20
    // away in luminance is enough.
    if (u >= 2 && u <= count - 3 &&
        !(std::abs(lum[u] - lum[u - 1]) <= 20 && std::abs(lum[u] - lum[u + 1]) <= 20)) {
      // Filter 2 takes its values from two pixels away, although the test above looked at the
      // direct neighbours for every filter.
      int e = sharpness == 1   ? 2 * lum[u] - lum[u - 1] - lum[u + 1]
              : sharpness == 2 ? 2 * lum[u] - lum[u - 2] - lum[u + 2]
                               : 4 * lum[u] - lum[u - 2] - lum[u - 1] - lum[u + 1] - lum[u + 2];
      // Adding one e to all three channels keeps their differences, except where a channel is cut
      // at 0 or 255.
      r = std::clamp(r + e, 0, 255), g = std::clamp(g + e, 0, 255), b = std::clamp(b + e, 0, 255);
    }
    out[u * bytes + rp] = static_cast<uint8_t>(r);
    out[u * bytes + gp] = static_cast<uint8_t>(g);
    out[u * bytes + bp] = static_cast<uint8_t>(b);
  }
  return out;
}

// Random rows through every layout and filter, with and without
// adjustments, into a separate row and in place: both must equal the rules
// as written.
TEST_F(PreviewTest, RowsMatchTheRulesInPlaceAndApart) {
  std::mt19937 random(1234);
  // The values are brightness, contrast, saturation, then the red, green and blue offsets. The
  // empty entry covers rows that are sharpened without any adjustment.
  const Adjustments settings[] = {
      {}, {50, 0, 0, 0, 0, 0}, {-37, 22, -15, 3, -8, 50}, {12, -50, 50, -50, 0, 9}};
  for (const Adjustments &a : settings) {
    for (int32_t sharpness = 0; sharpness <= 3; ++sharpness) {
      for (int16_t layout = 1; layout <= 3; ++layout) {
        Preview p(a, sharpness, layout);
        const int bytes = layout == 3 ? 4 : 3;
        const int count = 257;
        std::vector<uint8_t> in(count * bytes);
        // Smooth runs with jumps, so that both sides of the luminance test occur.
        int level = 128;
        for (int i = 0; i < count * bytes; ++i) {
          if (random() % 5 == 0) level = static_cast<int>(random() % 256);
          // The cast to int before subtracting 4 matters: in unsigned arithmetic, a remainder
          // below 4 would wrap to a huge number.
          in[i] =
              static_cast<uint8_t>(std::clamp(level + static_cast<int>(random() % 9) - 4, 0, 255));
        }
        std::vector<uint8_t> apart(in.size(), 0x5A);
        // The reference starts from the same filled row as the call, so bytes that must not be
        // written are compared too.
        const std::vector<uint8_t> expected = Reference(a, sharpness, layout, in, apart);
        ASSERT_EQ(PreviewTranslateColorsThk(p.context, count, in.data(), apart.data(), 0, nullptr),
                  VZ_OK);
        EXPECT_EQ(apart, expected) << "apart, sharpness " << sharpness << " layout " << layout;
        std::vector<uint8_t> inPlace = in;
        ASSERT_EQ(
            PreviewTranslateColorsThk(p.context, count, inPlace.data(), inPlace.data(), 0, nullptr),
            VZ_OK);
        // In place, the bytes that are not channels keep their input values, so the reference
        // starts from the input row instead of the filler.
        std::vector<uint8_t> expectedInPlace = Reference(a, sharpness, layout, in, in);
        EXPECT_EQ(inPlace, expectedInPlace)
            << "in place, sharpness " << sharpness << " layout " << layout;
      }
    }
  }
}

// A null context is reported as a failed lock. A count of zero succeeds even with null rows, so
// callers may pass an empty row without a buffer.
TEST_F(PreviewTest, NullContextOrRowsTouchNothing) {
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(PreviewTranslateColorsThk(nullptr, 2, row, row, 0, nullptr), VZ_LOCK_FAILED);
  EXPECT_EQ(row[0], 1);
  Preview p({}, 1);
  EXPECT_EQ(PreviewTranslateColorsThk(p.context, 2, nullptr, row, 0, nullptr), VZ_BAD_SECOND_INPUT);
  EXPECT_EQ(PreviewTranslateColorsThk(p.context, 2, row, nullptr, 0, nullptr), VZ_BAD_SECOND_INPUT);
  EXPECT_EQ(PreviewTranslateColorsThk(p.context, 0, nullptr, nullptr, 0, nullptr), VZ_OK);
}

TEST_F(PreviewTest, OnlySharpeningAllocatesAScratchRow) {
  uint8_t row[3 * 8] = {};
  {
    Preview plain({});
    // The armed fault goes unused, and VZ_OK proves that nothing was allocated. It must be reset,
    // or it would strike when the next context is created below.
    MemFailNth(MemOp::kAlloc, 1);
    EXPECT_EQ(PreviewTranslateColorsThk(plain.context, 8, row, row, 0, nullptr), VZ_OK);
    MemResetFaults();
  }
  Preview sharp({}, 2);
  // Armed after the context exists, so it hits the scratch row and not the context.
  MemFailNth(MemOp::kAlloc, 1);
  EXPECT_EQ(PreviewTranslateColorsThk(sharp.context, 8, row, row, 0, nullptr), VZ_ALLOC_FAILED);
}

TEST_F(PreviewTest, ScratchRowFailuresAreReportedWithoutLeaks) {
  struct {
    MemOp op;
    int32_t expected;
    bool filtered;  // whether the row was translated and filtered before the failure
  } const cases[] = {{MemOp::kAlloc, VZ_ALLOC_FAILED, false},
                     {MemOp::kLock, VZ_LOCK_FAILED, false},
                     {MemOp::kUnlock, VZ_UNLOCK_FAILED, true},
                     {MemOp::kFree, VZ_RELEASE_FAILED, true}};
  Adjustments a;
  // Makes translation visible apart from filtering: pixel 0 is never filtered, so its red value of
  // 110 can only come from this offset.
  a.redOffset = 10;
  Preview p(a, 1);
  for (const auto &c : cases) {
    // The shared context is already counted here, so an equal count afterwards means that the
    // scratch row is gone, even when the unlock or the release reported a failure.
    const long before = MemLiveBlocks();
    std::vector<Rgb> pixels = GreyRow({100, 100, 100, 140, 100, 100, 100});
    std::vector<uint8_t> row;
    for (const Rgb &px : pixels)
      row.insert(row.end(), {uint8_t(px.r), uint8_t(px.g), uint8_t(px.b)});
    MemFailNth(c.op, 1);
    EXPECT_EQ(PreviewTranslateColorsThk(p.context, 7, row.data(), row.data(), 0, nullptr),
              c.expected);
    MemResetFaults();
    EXPECT_EQ(MemLiveBlocks(), before);
    // Without its scratch row the call writes nothing; a failure to release
    // it comes after the row is complete.
    EXPECT_EQ(row[0], c.filtered ? 110 : 100);
    // The offset makes pixel 3 (150, 140, 140), with luminance 143 against 103 for its neighbours,
    // so e = 2 * 143 - 103 - 103 = 80. Red ends at 230 and green at 220.
    EXPECT_EQ(row[3 * 3], c.filtered ? 230 : 140);  // red of pixel 3: 140 + 10 + 80
    EXPECT_EQ(row[3 * 3 + 1], c.filtered ? 220 : 140);
  }
}

// Each case needs a new context because deletion uses it up even when it reports a failure; the
// pointer must not be deleted again.
TEST_F(PreviewTest, DeleteReportsFailuresAndStillReleases) {
  JobSettings job{};
  PreviewOptions options{};
  const struct {
    MemOp op;
    int32_t expected;
  } cases[] = {{MemOp::kUnlock, VZ_UNLOCK_FAILED}, {MemOp::kFree, VZ_RELEASE_FAILED}};
  for (const auto &c : cases) {
    PreviewContext *context = nullptr;
    ASSERT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 3, &context), 0);
    // Armed only after creation has succeeded, so the fault meets the deletion.
    MemFailNth(c.op, 1);
    EXPECT_EQ(PreviewDeleteThk(context), c.expected);
    MemResetFaults();
  }
  EXPECT_EQ(PreviewDeleteThk(nullptr), VZ_OK);
}

}  // namespace
}  // namespace vz
