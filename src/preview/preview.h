// The preview context: the job's colour adjustments (tone curve from
// brightness and contrast, channel offsets, saturation) and an optional
// sharpening filter applied to rows of RGB pixels.
#pragma once

#include <cstdint>

#include "virudozi/virudozi.h"

struct PreviewContext {
  int32_t adjustMode, brightness, contrast, saturation, redOffset, greenOffset, blueOffset;
  int32_t sharpness;
  int32_t redCurve[256];
  int32_t greenCurve[256];
  int32_t blueCurve[256];
  int32_t pixelBytes, redPos, greenPos, bluePos;
  int32_t pixelLayout;
  MemBlock selfBlock;
};

namespace vz {

int32_t PreviewNew(const JobSettings *job, const PreviewOptions *options, int16_t pixelLayout,
                   PreviewContext **context);
int32_t PreviewTranslateColors(PreviewContext *context, uint32_t count, const uint8_t *in,
                               uint8_t *out);
int32_t PreviewDelete(PreviewContext *context);

}  // namespace vz
