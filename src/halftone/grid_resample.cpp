#include "halftone/grid_resample.h"

#include <cstddef>

namespace vz {

void BuildGridIndex(const uint8_t *points, int32_t count, GridIndex &out) {
  int i = 0;
  // Levels inside [points[k - 1], points[k]) belong to interval k - 1; level
  // 255 stays in the last interval, at its top.
  for (int32_t k = 1; k < count && i <= 255; ++k) {
    int lower = points[k - 1];
    int d = points[k] - lower;
    if (d <= 0) continue;  // only points that do not rise; the callers refuse them
    while (i <= 255 && (points[k] > i || i == 255)) {
      out.index[i] = static_cast<uint8_t>(k - 1);
      out.fraction[i] = static_cast<uint8_t>(((i - lower) * 128 + d / 2) / d);
      ++i;
    }
  }
}

void InterpolatePoint(int x, int y, int z, const ColorLut &source, const GridIndex &gridIndex,
                      uint8_t *destination) {
  const ptrdiff_t nodeSize = source.nodeSize;
  const ptrdiff_t n = source.gridCount1;
  const ptrdiff_t stepZ = nodeSize;
  const ptrdiff_t stepY = n * nodeSize;
  const ptrdiff_t stepX = n * n * nodeSize;
  const uint8_t *base = source.table + gridIndex.index[x] * stepX + gridIndex.index[y] * stepY +
                        gridIndex.index[z] * stepZ;
  const int fx = gridIndex.fraction[x];
  const int fy = gridIndex.fraction[y];
  const int fz = gridIndex.fraction[z];

  // The tetrahedron is picked by ordering the fractions; on ties the earlier
  // axis goes first. The walk base -> second -> third -> far corner adds one
  // axis per step, so the four weights add up to 128.
  int w0, w1, w2, w3;
  ptrdiff_t second, third;
  if (fx >= fy && fy >= fz) {
    w0 = 128 - fx, second = stepX, w1 = fx - fy, third = stepX + stepY, w2 = fy - fz, w3 = fz;
  } else if (fx >= fz && fz > fy) {
    w0 = 128 - fx, second = stepX, w1 = fx - fz, third = stepX + stepZ, w2 = fz - fy, w3 = fy;
  } else if (fz > fx && fx >= fy) {
    w0 = 128 - fz, second = stepZ, w1 = fz - fx, third = stepX + stepZ, w2 = fx - fy, w3 = fy;
  } else if (fy > fx && fx >= fz) {
    w0 = 128 - fy, second = stepY, w1 = fy - fx, third = stepX + stepY, w2 = fx - fz, w3 = fz;
  } else if (fy >= fz && fz > fx) {
    w0 = 128 - fy, second = stepY, w1 = fy - fz, third = stepY + stepZ, w2 = fz - fx, w3 = fx;
  } else {  // fz > fy > fx
    w0 = 128 - fz, second = stepZ, w1 = fz - fy, third = stepY + stepZ, w2 = fy - fx, w3 = fx;
  }
  const uint8_t *p1 = base + second;
  const uint8_t *p2 = base + third;
  const uint8_t *p3 = base + stepX + stepY + stepZ;
  for (ptrdiff_t ink = 0; ink < nodeSize; ++ink) {
    int sum = w0 * base[ink] + w1 * p1[ink] + w2 * p2[ink] + w3 * p3[ink];
    destination[ink] = static_cast<uint8_t>((sum + 64) >> 7);
  }
}

void ResampleGrid(const ColorLut &source, const ColorLut &destination) {
  GridIndex gridIndex{};
  BuildGridIndex(source.gridPoints1, source.gridCount1, gridIndex);
  uint8_t *out = destination.table;
  for (int32_t a = 0; a < destination.gridCount1; ++a) {
    for (int32_t b = 0; b < destination.gridCount2; ++b) {
      for (int32_t c = 0; c < destination.gridCount3; ++c) {
        InterpolatePoint(destination.gridPoints1[a], destination.gridPoints2[b],
                         destination.gridPoints3[c], source, gridIndex, out);
        out += source.nodeSize;
      }
    }
  }
}

}  // namespace vz
