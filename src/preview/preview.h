// The preview context: the job's colour adjustments (tone curve from
// brightness and contrast, channel offsets, saturation) and an optional
// sharpening filter applied to rows of RGB pixels. Colour matching uses the
// same context, with sharpening off, to bake the adjustments into its table.
#pragma once

#include <cstdint>

#include "virudozi/virudozi.h"

// One block, not zero-filled: creation sets every field.
struct PreviewContext {
  int32_t adjustMode, brightness, contrast, saturation, redOffset, greenOffset, blueOffset;
  int32_t sharpness;  // 0 off; 1, 2, 3 the filter
  int32_t redCurve[256];
  int32_t greenCurve[256];
  int32_t blueCurve[256];
  int32_t pixelBytes, redPos, greenPos, bluePos;
  int32_t pixelLayout;  // 1 (R, G, B), 2 (B, G, R) or 3 (x, R, G, B)
  MemBlock selfBlock;
};

namespace vz {

// True when the six adjustments of `job` lie within -50..50. Preview and
// colour-matching creation refuse a job without it when adjustMode is 0.
bool AdjustmentsInRange(const JobSettings &job);

// Checks the settings (513 adjustments, 514 sharpness, 515 layout, in this
// order; nothing is allocated when one is refused), then allocates the
// context and builds its curves. 513 also for a null job or context pointer,
// 514 for null options.
int32_t PreviewNew(const JobSettings *job, const PreviewOptions *options, int16_t pixelLayout,
                   PreviewContext **context);

// Translates `count` pixels of `in` into `out` (both in the context's
// layout; they may be the same row). Only the three channel bytes of each
// pixel are read or written. 258 for a null context, 514 for a null row when
// `count` is not 0; with sharpening on, 257 / 258 when the scratch row cannot
// be had (nothing is written then) and 259 / 260 when it cannot be released
// (`out` is complete).
int32_t PreviewTranslateColors(PreviewContext *context, uint32_t count, const uint8_t *in,
                               uint8_t *out);

// Releases the context: 259 when unlocking fails, 260 when releasing does.
// The block is released in either case; the handle is dead afterwards. A
// null context yields 0.
int32_t PreviewDelete(PreviewContext *context);

// The tone curve of brightness and contrast (each -50..50), entries 0..255.
void BuildToneCurve(int32_t brightness, int32_t contrast, int32_t curve[256]);

}  // namespace vz
