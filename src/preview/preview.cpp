#include "preview/preview.h"

#include <algorithm>
#include <cstdlib>

#include "base/mem_block.h"
#include "base/pixel_layout.h"

namespace vz {
namespace {

// All arithmetic below is on integers: C++ `/` truncates toward zero, which
// is the rounding the curves are defined with. Products are formed in 64
// bits, left to right, because the cubic terms exceed 32 bits.

int64_t Clamp255(int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

constexpr const PixelLayout (&kLayouts)[4] = kPixelLayouts;

// Brightening: linear with slope k / 100 below the split, then a cubic
// shoulder that reaches 256 at the top. Darkening: a cubic toe below the
// split, then linear with slope k / 100 towards 256. The segment is chosen by
// the index, not by the value.
void ApplyBrightness(int32_t brightness, int64_t tone[256]) {
  if (brightness > 0) {
    const int64_t k = 10000 / (100 - brightness);
    const int64_t split = 256 * (300 - k) / (2 * k);
    const int64_t shoulder = split - 256;
    const int64_t s = 65536 * k / (3 * shoulder * shoulder);
    for (int64_t i = 0; i < 256; ++i) {
      if (i < split) {
        tone[i] = tone[i] * k / 100;
      } else {
        const int64_t d = tone[i] - 256;
        tone[i] = d * d * s * d / 6553600 + 256;
      }
    }
  } else if (brightness < 0) {
    const int64_t k = 10000 / (100 + brightness);
    const int64_t split = 768 * (k - 100) / (2 * k);
    const int64_t s = 65536 * k / (3 * split * split);
    for (int64_t i = 0; i < 256; ++i) {
      if (i < split) {
        tone[i] = tone[i] * tone[i] * s * tone[i] / 6553600;
      } else {
        tone[i] = ((tone[i] - 256) * k + 25600) / 100;
      }
    }
  } else {
    return;
  }
  for (int i = 0; i < 256; ++i) tone[i] = Clamp255(tone[i]);
}

// More contrast: a cubic toe, a linear middle through 128 and a cubic
// shoulder. Less contrast: one line through 128 with slope (c + 100) / 100.
void ApplyContrast(int32_t contrast, int64_t tone[256]) {
  if (contrast > 0) {
    const int64_t k = 10000 / (100 - contrast);
    const int64_t toeEnd = 384 * (k - 100) / (2 * k);
    const int64_t s1 = 65536 * k / (3 * toeEnd * toeEnd);
    const int64_t shoulderStart = 128 * (k + 300) / (2 * k);
    const int64_t shoulder = shoulderStart - 256;
    const int64_t s2 = 65536 * k / (3 * shoulder * shoulder);
    for (int64_t i = 0; i < 256; ++i) {
      if (i < toeEnd) {
        tone[i] = tone[i] * tone[i] * s1 * tone[i] / 6553600;
      } else if (i < shoulderStart) {
        tone[i] = ((tone[i] - 128) * k + 12800) / 100;
      } else {
        const int64_t d = tone[i] - 256;
        tone[i] = d * d * s2 * d / 6553600 + 256;
      }
    }
  } else if (contrast < 0) {
    for (int i = 0; i < 256; ++i) tone[i] = ((tone[i] - 128) * (contrast + 100) + 12800) / 100;
  } else {
    return;
  }
  for (int i = 0; i < 256; ++i) tone[i] = Clamp255(tone[i]);
}

bool InAdjustmentRange(int32_t value) {
  return value >= -50 && value <= 50;
}

}  // namespace

bool AdjustmentsInRange(const JobSettings &job) {
  for (int32_t value : {job.brightness, job.contrast, job.saturation, job.redOffset,
                        job.greenOffset, job.blueOffset}) {
    if (!InAdjustmentRange(value)) return false;
  }
  return true;
}

namespace {

// Saturation moves the two larger channels away from the smallest one (or
// towards it when negative); the smallest stays. When blue is the smallest
// the factor is weaker. The differences are never negative, so with the
// factors of -50..50 the results stay at or above the smallest channel and
// only the top needs clamping.
inline void Saturate(int32_t &r, int32_t &g, int32_t &b, int32_t f1, int32_t f2) {
  if (r == g && g == b) return;
  if (g < r ? b < g : b < r) {
    r = b + (r - b) * f2 / 100;
    g = b + (g - b) * f2 / 100;
  } else if (g < r) {
    r = g + (r - g) * f1 / 100;
    b = g + (b - g) * f1 / 100;
  } else {
    g = r + (g - r) * f1 / 100;
    b = r + (b - r) * f1 / 100;
  }
  r = std::min(r, 255);
  g = std::min(g, 255);
  b = std::min(b, 255);
}

// The colour pass: saturation, then the channel curves. Each pixel's
// channels are read before they are written, so `in` may equal `out`.
template <PixelLayout kLayout, bool kSaturate>
void ColourPass(const PreviewContext &context, uint32_t count, const uint8_t *in, uint8_t *out) {
  const int32_t f1 = context.saturation + 100;
  const int32_t f2 = 80 * context.saturation / 100 + 100;
  for (uint32_t p = 0; p < count; ++p) {
    const uint8_t *source = in + size_t{p} * kLayout.bytes;
    uint8_t *target = out + size_t{p} * kLayout.bytes;
    int32_t r = source[kLayout.red];
    int32_t g = source[kLayout.green];
    int32_t b = source[kLayout.blue];
    if constexpr (kSaturate) Saturate(r, g, b, f1, f2);
    target[kLayout.red] = static_cast<uint8_t>(context.redCurve[r]);
    target[kLayout.green] = static_cast<uint8_t>(context.greenCurve[g]);
    target[kLayout.blue] = static_cast<uint8_t>(context.blueCurve[b]);
  }
}

template <PixelLayout kLayout>
void ColourPass(const PreviewContext &context, uint32_t count, const uint8_t *in, uint8_t *out) {
  if (context.saturation != 0) {
    ColourPass<kLayout, true>(context, count, in, out);
  } else {
    ColourPass<kLayout, false>(context, count, in, out);
  }
}

// Sharpening of the row the colour pass wrote. Luminance is taken for the
// whole row first, into `luminance`, and the filter then reads only the
// luminance of the neighbours and the pixel's own channels, so rewriting the
// row in place never feeds a changed pixel into the next one.
//
// Which row is the source: with all six adjustments 0 the curves are the
// identity and saturation is off, so the colour pass copied the channels of
// `in` into `out` unchanged; `out` therefore always holds the source pixels,
// whether `in` and `out` are the same row or not.
template <PixelLayout kLayout>
void SharpenRow(int32_t sharpness, uint32_t count, uint8_t *row, uint8_t *luminance) {
  for (uint32_t u = 0; u < count; ++u) {
    const uint8_t *pixel = row + size_t{u} * kLayout.bytes;
    luminance[u] = static_cast<uint8_t>(
        (30 * pixel[kLayout.red] + 59 * pixel[kLayout.green] + 11 * pixel[kLayout.blue]) / 100);
  }
  if (count < 5) return;  // no pixel has two neighbours on each side
  for (uint32_t u = 2; u <= count - 3; ++u) {
    const int32_t here = luminance[u];
    const int32_t left = luminance[u - 1];
    const int32_t right = luminance[u + 1];
    // Small steps are left alone so that noise is not amplified.
    if (std::abs(here - left) <= 20 && std::abs(here - right) <= 20) continue;
    int32_t e;
    switch (sharpness) {
      case 1: e = 2 * here - left - right; break;
      case 2: e = 2 * here - luminance[u - 2] - luminance[u + 2]; break;
      default: e = 4 * here - luminance[u - 2] - left - right - luminance[u + 2]; break;
    }
    uint8_t *pixel = row + size_t{u} * kLayout.bytes;
    pixel[kLayout.red] = static_cast<uint8_t>(Clamp255(pixel[kLayout.red] + e));
    pixel[kLayout.green] = static_cast<uint8_t>(Clamp255(pixel[kLayout.green] + e));
    pixel[kLayout.blue] = static_cast<uint8_t>(Clamp255(pixel[kLayout.blue] + e));
  }
}

template <PixelLayout kLayout>
void TranslateRow(const PreviewContext &context, uint32_t count, const uint8_t *in, uint8_t *out,
                  uint8_t *luminance) {
  if (luminance == nullptr) {
    ColourPass<kLayout>(context, count, in, out);
  } else {
    SharpenRow<kLayout>(context.sharpness, count, out, luminance);
  }
}

// Dispatches on the layout once per row; `luminance` null runs the colour
// pass, else the sharpening pass.
void RunPass(const PreviewContext &context, uint32_t count, const uint8_t *in, uint8_t *out,
             uint8_t *luminance) {
  switch (context.pixelLayout) {
    case 1: TranslateRow<kLayouts[1]>(context, count, in, out, luminance); break;
    case 2: TranslateRow<kLayouts[2]>(context, count, in, out, luminance); break;
    default: TranslateRow<kLayouts[3]>(context, count, in, out, luminance); break;
  }
}

}  // namespace

void BuildToneCurve(int32_t brightness, int32_t contrast, int32_t curve[256]) {
  int64_t tone[256];
  for (int i = 0; i < 256; ++i) tone[i] = i;
  ApplyBrightness(brightness, tone);
  ApplyContrast(contrast, tone);
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<int32_t>(tone[i]);
}

int32_t PreviewNew(const JobSettings *job, const PreviewOptions *options, int16_t pixelLayout,
                   PreviewContext **context) {
  if (context == nullptr) return VZ_BAD_SETTINGS;
  *context = nullptr;
  if (job == nullptr || job->adjustMode != 0 || !AdjustmentsInRange(*job)) return VZ_BAD_SETTINGS;
  if (options == nullptr || options->sharpness < 0 || options->sharpness > 3) {
    return VZ_BAD_SECOND_INPUT;
  }
  if (pixelLayout < 1 || pixelLayout > 3) return VZ_UNSUPPORTED_ARGUMENT;

  MemBlock block;
  PreviewContext *created;
  int32_t result = MemAllocLocked(sizeof(PreviewContext), false, &block, &created);
  if (result != VZ_OK) return result;

  const PixelLayout &layout = kLayouts[pixelLayout];
  created->pixelLayout = pixelLayout;
  created->pixelBytes = layout.bytes;
  created->redPos = layout.red;
  created->greenPos = layout.green;
  created->bluePos = layout.blue;
  created->adjustMode = job->adjustMode;
  created->brightness = job->brightness;
  created->contrast = job->contrast;
  created->saturation = job->saturation;
  created->redOffset = job->redOffset;
  created->greenOffset = job->greenOffset;
  created->blueOffset = job->blueOffset;
  created->sharpness = options->sharpness;
  created->selfBlock = block;

  int32_t tone[256];
  BuildToneCurve(job->brightness, job->contrast, tone);
  for (int i = 0; i < 256; ++i) {
    created->redCurve[i] = static_cast<int32_t>(Clamp255(tone[i] + job->redOffset));
    created->greenCurve[i] = static_cast<int32_t>(Clamp255(tone[i] + job->greenOffset));
    created->blueCurve[i] = static_cast<int32_t>(Clamp255(tone[i] + job->blueOffset));
  }
  *context = created;
  return VZ_OK;
}

int32_t PreviewTranslateColors(PreviewContext *context, uint32_t count, const uint8_t *in,
                               uint8_t *out) {
  if (context == nullptr) return VZ_LOCK_FAILED;
  if (count != 0 && (in == nullptr || out == nullptr)) return VZ_BAD_SECOND_INPUT;
  if (context->sharpness == 0) {
    RunPass(*context, count, in, out, nullptr);
    return VZ_OK;
  }

  // The scratch row first, so that a failure leaves `out` untouched.
  MemBlock scratchBlock;
  uint8_t *luminance;
  int32_t result = MemAllocLocked(count, false, &scratchBlock, &luminance);
  if (result != VZ_OK) return result;
  RunPass(*context, count, in, out, nullptr);
  RunPass(*context, count, in, out, luminance);
  // The scratch row is released even when unlocking it fails.
  const int32_t unlocked = MemUnlock(scratchBlock);
  const int32_t released = MemFree(scratchBlock);
  if (unlocked != 0) return VZ_UNLOCK_FAILED;
  if (released != 0) return VZ_RELEASE_FAILED;
  return VZ_OK;
}

int32_t PreviewDelete(PreviewContext *context) {
  if (context == nullptr) return VZ_OK;
  MemBlock block = context->selfBlock;
  // Released even when unlocking fails, so that no result leaves it behind.
  const int32_t unlocked = MemUnlock(block);
  const int32_t released = MemFree(block);
  if (unlocked != 0) return VZ_UNLOCK_FAILED;
  if (released != 0) return VZ_RELEASE_FAILED;
  return VZ_OK;
}

}  // namespace vz
