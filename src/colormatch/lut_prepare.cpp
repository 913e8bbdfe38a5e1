#include "colormatch/lut_prepare.h"

#include <algorithm>
#include <cstdlib>

#include "base/mem_block.h"
#include "colormatch/cm_context.h"
#include "colormatch/color_lut.h"
#include "colormatch/translate.h"
#include "preview/preview.h"

namespace vz {
namespace {

// C++ `/` truncates toward zero, which is what the corrections use except
// where a floor is asked for.
int32_t FloorDiv(int32_t numerator, int32_t denominator) {
  int32_t quotient = numerator / denominator;
  if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --quotient;
  return quotient;
}

// The ink corrections apply to tables selected for colour mode 2 unless the
// mode was overridden.
bool InkCorrectionsOn(const JobSettings &job) {
  return job.colorMode == 2 && job.modeOverride == 0;
}

// Grid nodes: N points per axis, red index slowest. A row is the N nodes
// along blue for one red and one green index, as 4-byte pixels (x, R, G, B).
constexpr int32_t kRowPixelBytes = 4;
// The preparation's own pixels, whatever layout the job's input has.
constexpr PixelLayout kFourBytes = PixelLayoutOf(3);
constexpr int32_t kMaxGridCount = 32;

void CorrectInks(const CmContext &context, uint8_t *pixel) {
  int32_t c = 255 - pixel[1], m = 255 - pixel[2], y = 255 - pixel[3];
  const int16_t *dominant = context.dominantParams;
  const int16_t *secondary = context.secondaryParams;
  const int16_t *hue = context.hueParams;
  ReduceDominantInk(c, m, y, dominant[0], dominant[1], dominant[2]);
  ReduceSecondaryInks(c, m, y, secondary[0], secondary[1], secondary[2]);
  ShiftHue(c, m, y, hue[0], hue[1], hue[2]);
  // ShiftHue leaves each ink within 0..255.
  pixel[1] = static_cast<uint8_t>(255 - c);
  pixel[2] = static_cast<uint8_t>(255 - m);
  pixel[3] = static_cast<uint8_t>(255 - y);
}

bool HasUsableTable(const ColorLut &lut) {
  return lut.table != nullptr && LutShapeIsValid(lut);
}

}  // namespace

void ReduceDominantInk(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d) {
  if (c > m && c > y) {
    c = std::max(c - FloorDiv(a * (c - std::max(m, y)), 100), 0);
  } else if (m > c && m > y) {
    m = std::max(m - FloorDiv(b * (m - std::max(c, y)), 100), 0);
  } else if (y > c && y > m) {
    y = std::max(y - FloorDiv(d * (y - std::max(c, m)), 100), 0);
  }
}

void ReduceSecondaryInks(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d) {
  if (c < m && c < y) {
    const int32_t delta = -(a * (std::min(m, y) - c) / 100);
    m += delta;
    y += delta;
  } else if (m < c && m < y) {
    const int32_t delta = -(b * (std::min(c, y) - m) / 100);
    c += delta;
    y += delta;
  } else if (y < c && y < m) {
    const int32_t delta = -(d * (std::min(c, m) - y) / 100);
    c += delta;
    m += delta;
  }
  // Raised inks may pass 255 here; ShiftHue clamps them afterwards.
  c = std::max(c, 0);
  m = std::max(m, 0);
  y = std::max(y, 0);
}

void ShiftHue(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d) {
  // |p| * gap / 100, rounded half up.
  auto amount = [](int32_t p, int32_t gap) { return (std::abs(p) * gap + 50) / 100; };
  if (c < m && c < y) {
    const int32_t shift = amount(a, std::min(m, y) - c);
    (a < 0 ? y : m) -= shift;
  } else if (m < c && m < y) {
    const int32_t shift = amount(b, std::min(c, y) - m);
    (b < 0 ? c : y) -= shift;
  } else if (y < c && y < m) {
    const int32_t shift = amount(d, std::min(c, m) - y);
    (d < 0 ? m : c) -= shift;
  }
  c = std::clamp(c, 0, 255);
  m = std::clamp(m, 0, 255);
  y = std::clamp(y, 0, 255);
}

int32_t PrepareLut(CmContext &context) {
  ColorLut &lut = *context.lut;
  if (!HasUsableTable(lut)) return kPrepareTranslationFailed;
  const int32_t n = lut.gridCount1;
  const size_t tableBytes = static_cast<size_t>(n) * n * n * lut.nodeSize;
  const size_t rowBytes = static_cast<size_t>(n) * lut.nodeSize;

  // The working copy: with the ink corrections on, the table's own
  // saturation boost is added, capped at 50 but not bounded below (the
  // preview then refuses a sum below -50). Formed in 64 bits so that no job
  // value can overflow it.
  JobSettings working = context.job;
  const bool corrections = InkCorrectionsOn(working);
  if (corrections) {
    const int64_t boosted = int64_t{working.saturation} + context.saturationBoost;
    working.saturation = static_cast<int32_t>(std::clamp<int64_t>(boosted, INT32_MIN, 50));
  }

  MemBlock newBlock;
  uint8_t *newTable;
  int32_t result = MemAllocLocked(tableBytes, true, &newBlock, &newTable);
  if (result != VZ_OK) return result;
  const PreviewOptions noSharpening{0, nullptr};
  PreviewContext *preview;
  result = PreviewNew(&working, &noSharpening, 3, &preview);
  if (result != VZ_OK) {
    MemFree(newBlock);
    return result;
  }

  uint8_t row[kMaxGridCount * kRowPixelBytes] = {};
  uint8_t *target = newTable;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t k = 0; k < n; ++k) {
        uint8_t *pixel = row + k * kRowPixelBytes;
        pixel[1] = lut.gridPoints1[i];
        pixel[2] = lut.gridPoints2[j];
        pixel[3] = lut.gridPoints3[k];
      }
      // The black and white corners keep their ink values: the adjustments
      // skip them.
      uint8_t *adjusted = row;
      uint32_t adjustedCount = static_cast<uint32_t>(n);
      if (i == 0 && j == 0) {
        adjusted += kRowPixelBytes;
        --adjustedCount;
      } else if (i == n - 1 && j == n - 1) {
        --adjustedCount;
      }
      result = PreviewTranslateColors(preview, adjustedCount, adjusted, adjusted);
      if (result == VZ_OK && corrections) {
        for (int32_t k = 0; k < n; ++k) CorrectInks(context, row + k * kRowPixelBytes);
      }
      if (result == VZ_OK) result = TranslateColors(context, kFourBytes, n, row, target);
      if (result != VZ_OK) {
        PreviewDelete(preview);
        MemFree(newBlock);
        const bool memory = result == VZ_ALLOC_FAILED || result == VZ_LOCK_FAILED;
        return memory ? result : kPrepareTranslationFailed;
      }
      target += rowBytes;
    }
  }
  PreviewDelete(preview);
  // The grid is unchanged, so the translation plan stays valid for the new
  // nodes.
  MemFree(lut.tableBlock);
  lut.table = newTable;
  lut.tableBlock = newBlock;
  return VZ_OK;
}

int32_t RescaleTableByDotValue(CmContext &context) {
  const int32_t halftoneId = context.selectedHalftoneId;
  const HalftoneSettings &settings = context.settings;
  if (halftoneId < 300 || halftoneId > 399 || settings.methodVariant >= 2 || settings.method != 3) {
    return VZ_OK;
  }
  ColorLut &lut = *context.lut;
  // Without a usable table there is nothing to rescale; the percentages of
  // a usable one are at least 100, so no dot value is 0.
  if (!HasUsableTable(lut)) return VZ_OK;
  uint8_t rescaled[256];
  for (int32_t v = 0; v < 256; ++v) {
    rescaled[v] = RescaleByDotValue(v, lut.lightDotPercent, lut.darkDotPercent);
  }
  const size_t tableBytes =
      static_cast<size_t>(lut.gridCount1) * lut.gridCount2 * lut.gridCount3 * lut.nodeSize;
  for (size_t b = 0; b < tableBytes; ++b) lut.table[b] = rescaled[lut.table[b]];
  return VZ_OK;
}

int32_t BuildGreyRamp(CmContext &context) {
  ColorLut &lut = *context.lut;
  // One pixel's ink values; a node holds at most 255 (its size is a byte).
  uint8_t inks[256];
  if (lut.nodeSize < 1 || lut.nodeSize > 255) return VZ_NOTHING_TO_SELECT;
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t level = static_cast<uint8_t>(i);
    const uint8_t pixel[kRowPixelBytes] = {0, level, level, level};
    const int32_t result = TranslateColors(context, kFourBytes, 1, pixel, inks);
    if (result != VZ_OK) return result;
    uint8_t v = inks[lut.nodeSize - 1];
    // Only white may map to the no-ink value.
    if (i != 255) {
      if (lut.tableKind == 0 && v == 255) v = 254;
      if ((lut.tableKind == 1 || lut.tableKind == 3) && v == 0) v = 1;
    }
    lut.greyRamp[i] = v;
  }
  return VZ_OK;
}

}  // namespace vz
