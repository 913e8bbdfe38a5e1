// Resampling of the job's colour look-up table into the halftoning grid: the
// kernels look colours up without interpolation in a grid of their own (2 or
// 32 points per axis), which is built once per job by tetrahedral
// interpolation of the look-up table's grid.
#pragma once

#include <cstdint>

#include "virudozi/virudozi.h"

namespace vz {

// For every level 0..255: the source grid point at or below it (`index`) and
// its position within the interval up to the next point in 128ths
// (`fraction`, 0..128, rounded). Level 255 is the top of the last interval:
// index count - 2, fraction 128.
struct GridIndex {
  uint8_t index[256];
  uint8_t fraction[256];
};

// `points` must start at 0, rise strictly and end at 255, with 2 <= count
// <= 32. The walk never reads past points[count - 1] whatever they hold.
void BuildGridIndex(const uint8_t *points, int32_t count, GridIndex &out);

// Writes the source's nodeSize ink values interpolated at the RGB point
// (x, y, z) to `destination`. The source is read with gridCount1 and
// gridPoints1 on all three axes.
void InterpolatePoint(int x, int y, int z, const ColorLut &source, const GridIndex &gridIndex,
                      uint8_t *destination);

// Fills destination.table (gridCount1 x gridCount2 x gridCount3 points of
// source.nodeSize bytes, axis 1 outermost) from the source grid. Both
// records must satisfy the look-up table invariants; it cannot fail.
void ResampleGrid(const ColorLut &source, const ColorLut &destination);

}  // namespace vz
