#include "colormatch/lut_prepare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace vz {
namespace {

// ---------------------------------------------------------------- ink corrections

struct Inks {
  int32_t c, m, y;
  bool operator==(const Inks &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Inks &i) {
  return os << "(" << i.c << ", " << i.m << ", " << i.y << ")";
}

using Correction = void (*)(int32_t &, int32_t &, int32_t &, int32_t, int32_t, int32_t);

struct CorrectionCase {
  const char *name;
  Correction correction;
  Inks in;
  int32_t a, b, d;
  Inks out;
};

class InkCorrectionTest : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(InkCorrectionTest, Applies) {
  const CorrectionCase &t = GetParam();
  Inks inks = t.in;
  t.correction(inks.c, inks.m, inks.y, t.a, t.b, t.d);
  EXPECT_EQ(inks, t.out);
}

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

}  // namespace
}  // namespace vz
