// The screening tables built when the threshold matrix arrives: which grid
// interval a level falls in, how many matrix cells fire at a level, the dot
// value of a level, the firing threshold of error diffusion, and the four
// level limits that decide how far error diffusion spreads an error.
//
// Integer rules: C++ `/` truncates toward zero, which every formula here
// relies on; the unsigned level-table form is computed in uint32_t.
#pragma once

#include <cstdint>
#include <span>

#include "halftone/halftone_context.h"

namespace vz {

// 256 pairs (grid index k, weight of grid point k - 1) from 32 grid points.
// Levels the walk does not reach (points that do not start at 0, rise
// strictly and end at 255) keep the pair (0, 0); nothing past points[31] is
// read.
void BuildGridIndexTable(std::span<const uint8_t, 32> points, std::span<uint8_t, 512> pairs);

// Level limits of error diffusion's class choice: the lower a level, the
// wider the error of a dot is spread.
struct SpreadLimits {
  int32_t limit1, limit2, limit3, limit4;
};

// The spread limits for the resolution ratio and the light dot percentage.
// 513 for a ratio other than 1:1, 2:1 and 1:2 (tested first); for all but
// six inks 768 for a light percentage other than 250, 350 and 500, or a dark
// percentage whose dot values would not fit the int16 dot-value table.
int32_t ChooseSpreadLimits(const HalftoneSettings &settings, int32_t lightDotPercent,
                           int32_t darkDotPercent, SpreadLimits &limits);

// The largest dark percentage whose dot values (at most 255 * dark / 100 with
// a light percentage of at most 500) still fit in int16 table entries.
inline constexpr int32_t kMaxDarkDotPercent = 32767 * 100 / 255;

void BuildDotValueTable(int32_t lightDotPercent, int32_t darkDotPercent,
                        std::span<int16_t, 256> dot);
// Matrix cells that fire at each level, 0 to `cells` (cells >= 1).
void BuildLevelTableSixInk(uint32_t cells, std::span<int16_t, 256> level);
// `dot` entries must be at least 1 (they are at least 255 for valid tables).
void BuildLevelTable(uint32_t cells, std::span<const int16_t, 256> dot,
                     std::span<int16_t, 256> level);
// Monochrome threshold methods: inputTable[i] := levelTable[inputTable[i]],
// then levelTable := inputTable. Input entries must lie in 0..255.
void ComposeMonoInput(std::span<int16_t, 256> input, std::span<int16_t, 256> level);
void BuildThresholdTableSixInk(std::span<int16_t, 512> threshold);
void BuildThresholdTable(std::span<const int16_t, 256> dot, int32_t subMode,
                         std::span<int16_t, 256> threshold);

// All of the above for a context whose matrix and table slots are in place
// (slots 0 and 5 to 9, matrixCells set): 0, or 513 / 768 from the spread
// limits, in which case the later tables are not built.
int32_t BuildScreeningTables(HalftoneContext &context);

}  // namespace vz
