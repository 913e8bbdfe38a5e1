// What a job's halftone settings say beyond their values, asked alike by the
// set-up (which matrix, which tables), the screening tables (which spread
// limits) and the choice of kernel.
#pragma once

#include <cstdint>

#include "virudozi/virudozi.h"

namespace vz {

// In 64 bits, so that no resolution can overflow the doubling.
constexpr bool FirstResolutionDoubled(const HalftoneSettings &s) {
  return int64_t{s.resolution1} == 2 * int64_t{s.resolution2};
}

// Ratio 2: twice as many rows as columns per inch.
constexpr bool SecondResolutionDoubled(const HalftoneSettings &s) {
  return int64_t{s.resolution2} == 2 * int64_t{s.resolution1};
}

enum class ResolutionRatio { kEqual, kFirstDouble, kSecondDouble, kOther };

// Tested in this order, equal first.
constexpr ResolutionRatio RatioOf(const HalftoneSettings &s) {
  if (s.resolution1 == s.resolution2) return ResolutionRatio::kEqual;
  if (FirstResolutionDoubled(s)) return ResolutionRatio::kFirstDouble;
  if (SecondResolutionDoubled(s)) return ResolutionRatio::kSecondDouble;
  return ResolutionRatio::kOther;
}

// The methods that place dots by the threshold matrix (0, fixed threshold,
// and 3, matrix); every other method diffuses.
constexpr bool IsThresholdMethod(int32_t method) {
  return method == 0 || method == 3;
}

}  // namespace vz
