// The choice of kernel from a context's settings, and each kernel's name:
// one table that the row calls follow and the driver's messages name, so
// that the two cannot disagree. A pure function of the public settings
// record, header-only so that the driver layer asks it instead of keeping
// a copy.
#pragma once

#include <cstdint>

#include "halftone/settings_rules.h"
#include "virudozi/virudozi.h"

namespace vz {

enum class KernelId : uint8_t {
  kThresholdMono,
  kThresholdColor,
  kDiffuseMono,
  kDiffuseMonoRatio2,
  kDiffuseMonoRatio2Sub1,
  kDiffuseColor,
  kDiffuseColorRatio2,
  kDiffuseColorRatio2Sub1,
  kCombinedColor,
  kCombinedColorRatio2,
  kMatrixColor,
  kSixInkDiffusion,
  kSixInkThreshold,
  kSixInkMatrix,
};

inline constexpr int kKernelCount = 14;

// By KernelId. The six-ink context's three ways are all SixInk to a caller;
// the names tell them apart.
inline constexpr const char *kKernelNames[kKernelCount] = {
    "ThresholdMono",
    "ThresholdColor",
    "DiffuseMono",
    "DiffuseMonoRatio2",
    "DiffuseMonoRatio2Sub1",
    "DiffuseColor",
    "DiffuseColorRatio2",
    "DiffuseColorRatio2Sub1",
    "CombinedColor",
    "CombinedColorRatio2",
    "MatrixColor",
    "SixInk",
    "SixInk, two-point threshold",
    "SixInkMatrix",
};

constexpr const char *KernelName(KernelId id) {
  return kKernelNames[static_cast<int>(id)];
}

// The six-ink context chooses its own way by the method.
constexpr KernelId SixInkKernelOf(int32_t method) {
  switch (method) {
    case 3: return KernelId::kSixInkMatrix;
    case 0: return KernelId::kSixInkThreshold;
    default: return KernelId::kSixInkDiffusion;
  }
}

// The one choice of kernel, from the settings alone; the rows are tried in
// this order.
constexpr KernelId SelectKernel(const HalftoneSettings &s) {
  if (s.colorType == 3) return SixInkKernelOf(s.method);
  const bool mono = s.colorType == 0;
  const bool ratio2Sub1 = SecondResolutionDoubled(s) && s.subMode == 1;
  if (s.method == 3) {
    if (mono) return KernelId::kThresholdMono;
    if (s.methodVariant != 0 && s.methodVariant != 2) return KernelId::kMatrixColor;
    return ratio2Sub1 ? KernelId::kCombinedColorRatio2 : KernelId::kCombinedColor;
  }
  if (s.method == 0) return mono ? KernelId::kThresholdMono : KernelId::kThresholdColor;
  // Every other method diffuses.
  if (mono) {
    if (ratio2Sub1) return KernelId::kDiffuseMonoRatio2Sub1;
    return SecondResolutionDoubled(s) ? KernelId::kDiffuseMonoRatio2 : KernelId::kDiffuseMono;
  }
  if (ratio2Sub1) return KernelId::kDiffuseColorRatio2Sub1;
  return SecondResolutionDoubled(s) ? KernelId::kDiffuseColorRatio2 : KernelId::kDiffuseColor;
}

}  // namespace vz
