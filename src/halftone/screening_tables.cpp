#include "halftone/screening_tables.h"

#include "colormatch/color_lut.h"
#include "halftone/settings_rules.h"

namespace vz {
namespace {

// Six inks, by ratio (equal, resolution1 doubled, resolution2 doubled).
constexpr SpreadLimits kSixInkLimits[3] = {{16, 4, 2, 0}, {32, 8, 4, 0}, {10, 3, 1, 0}};

// All other colour types: [row][light percentage 250, 350, 500]. Rows: equal,
// resolution1 doubled, resolution2 doubled with subMode 1, resolution2
// doubled with any other subMode.
constexpr SpreadLimits kLimits[4][3] = {
    {{32, 9, 4, 2}, {37, 20, 5, 2}, {55, 22, 8, 3}},
    {{56, 22, 11, 4}, {59, 27, 12, 5}, {60, 32, 14, 7}},
    {{42, 25, 8, 4}, {53, 33, 11, 5}, {68, 44, 15, 8}},
    {{40, 23, 6, 1}, {47, 30, 13, 2}, {63, 39, 14, 3}},
};

template <size_t N>
std::span<int16_t, N> Int16Slot(HalftoneContext &context, int slot) {
  return std::span<int16_t, N>(reinterpret_cast<int16_t *>(context.buffers[slot].data), N);
}

}  // namespace

void BuildGridIndexTable(std::span<const uint8_t, 32> points, std::span<uint8_t, 512> pairs) {
  size_t k = 0;
  for (int i = 0; i < 256 && k < points.size(); ++i) {
    if (i == points[k]) {
      pairs[2 * i] = static_cast<uint8_t>(k);
      pairs[2 * i + 1] = 255;
      ++k;
    } else if (i < points[k] && k > 0) {
      // The share of grid point k - 1.
      pairs[2 * i] = static_cast<uint8_t>(k - 1);
      pairs[2 * i + 1] = static_cast<uint8_t>((points[k] - i) * 255 / (points[k] - points[k - 1]));
    }
    // Otherwise the points do not rise from 0: the pair stays (0, 0).
  }
}

int32_t ChooseSpreadLimits(const HalftoneSettings &settings, int32_t lightDotPercent,
                           int32_t darkDotPercent, SpreadLimits &limits) {
  const ResolutionRatio ratio = RatioOf(settings);
  if (ratio == ResolutionRatio::kOther) return VZ_BAD_SETTINGS;
  if (settings.colorType == 3) {
    limits = kSixInkLimits[static_cast<int>(ratio)];
    return VZ_OK;
  }
  int column;
  switch (lightDotPercent) {
    case 250: column = 0; break;
    case 350: column = 1; break;
    case 500: column = 2; break;
    default: return VZ_NOTHING_TO_SELECT;
  }
  // Beyond this the dot values wrap in their int16 entries and a kernel
  // could divide by zero.
  if (darkDotPercent > kMaxDarkDotPercent) return VZ_NOTHING_TO_SELECT;
  int row = static_cast<int>(ratio);
  if (ratio == ResolutionRatio::kSecondDouble && settings.subMode != 1) row = 3;
  limits = kLimits[row][column];
  return VZ_OK;
}

void BuildDotValueTable(int32_t lightDotPercent, int32_t darkDotPercent,
                        std::span<int16_t, 256> dot) {
  for (int j = 0; j < 256; ++j) {
    dot[j] = static_cast<int16_t>(DotValue(j, lightDotPercent, darkDotPercent));
  }
}

void BuildLevelTableSixInk(uint32_t cells, std::span<int16_t, 256> level) {
  // Double precision, the division first, then truncated.
  const double perLevel = static_cast<double>(cells) / 255;
  for (int j = 0; j < 256; ++j) level[j] = static_cast<int16_t>(perLevel * j + 0.4);
}

void BuildLevelTable(uint32_t cells, std::span<const int16_t, 256> dot,
                     std::span<int16_t, 256> level) {
  // Unsigned 32-bit. Exact for cells that are multiples of 256; any other
  // count still gives levels within 0..cells, since every dot value is at
  // least 255.
  const uint32_t perStep = cells >> 8;
  for (uint32_t j = 0; j < 255; ++j) {
    level[j] = static_cast<int16_t>(perStep * j * 255u / static_cast<uint32_t>(dot[j]));
  }
  level[255] = static_cast<int16_t>((cells * 255u - 255u) / static_cast<uint32_t>(dot[255]) + 1);
}

void ComposeMonoInput(std::span<int16_t, 256> input, std::span<int16_t, 256> level) {
  for (int i = 0; i < 256; ++i) input[i] = level[static_cast<uint8_t>(input[i])];
  for (int i = 0; i < 256; ++i) level[i] = input[i];
}

void BuildThresholdTableSixInk(std::span<int16_t, 512> threshold) {
  threshold[0] = 64;
  threshold[1] = 37;
  threshold[2] = 41;
  for (int j = 3; j <= 16; ++j) threshold[j] = static_cast<int16_t>(3 * j / 4 + 45);
  // The integer form of trunc(j * 0.5636363636363636 + 56.127272727272725).
  for (int j = 17; j <= 255; ++j) threshold[j] = static_cast<int16_t>((31 * j + 3087) / 55);
  for (int j = 256; j < 512; ++j) threshold[j] = threshold[255];
}

void BuildThresholdTable(std::span<const int16_t, 256> dot, int32_t subMode,
                         std::span<int16_t, 256> threshold) {
  int32_t t[256];
  for (int j = 1; j <= 254; ++j) t[j] = (128 + 2 * j) / 3;
  for (int k = 1; k <= 9; ++k) {
    t[k] = 29 * k / 10 + 20;
    t[255 - k] = 255 - t[k];
  }
  for (int j = 1; j <= 254; ++j) {
    int32_t r = subMode == 1 ? 5080 - 40 * (j - 1) : 2540 - 20 * (j - 1);
    t[j] = ((dot[j] - 255) / 3 + 255) * t[j] / 255 + r / 128;
  }
  t[0] = t[255] = 128;
  for (int j = 0; j < 256; ++j) threshold[j] = static_cast<int16_t>(t[j]);
}

int32_t BuildScreeningTables(HalftoneContext &context) {
  const HalftoneSettings &settings = context.settings;
  const ColorLut &lut = context.lut;
  BuildGridIndexTable(std::span<const uint8_t, 32>(lut.gridPoints1),
                      std::span<uint8_t, 512>(context.buffers[kGridIndexTableSlot].data, 512));

  SpreadLimits limits{};
  int32_t result = ChooseSpreadLimits(settings, lut.lightDotPercent, lut.darkDotPercent, limits);
  if (result != VZ_OK) return result;
  context.spreadLimit1 = limits.limit1;
  context.spreadLimit2 = limits.limit2;
  context.spreadLimit3 = limits.limit3;
  context.spreadLimit4 = limits.limit4;

  auto level = Int16Slot<256>(context, kLevelTableSlot);
  if (settings.colorType == 3) {
    BuildLevelTableSixInk(context.matrixCells, level);
    BuildThresholdTableSixInk(Int16Slot<512>(context, kThresholdTableSlot));
    return VZ_OK;
  }

  auto dot = Int16Slot<256>(context, kDotValueTableSlot);
  BuildDotValueTable(lut.lightDotPercent, lut.darkDotPercent, dot);
  BuildLevelTable(context.matrixCells, dot, level);
  // Method 2 is prepared like error diffusion (its row calls go to the
  // diffusion kernels), so its input table keeps levels 0..255. The input
  // table is missing only when the grid call failed; such a context never
  // becomes ready.
  if (settings.colorType == 0 && IsThresholdMethod(settings.method) &&
      context.buffers[kInputTableSlot].data != nullptr) {
    ComposeMonoInput(Int16Slot<256>(context, kInputTableSlot), level);
  }
  BuildThresholdTable(dot, settings.subMode, Int16Slot<256>(context, kThresholdTableSlot));
  return VZ_OK;
}

}  // namespace vz
