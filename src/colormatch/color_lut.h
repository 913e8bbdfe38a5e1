// The colour look-up table: reading the caller's resource into a ColorLut,
// the invariants the rest of the module relies on, and the dot value.
#pragma once

#include <cstdint>

#include "base/byte_view.h"
#include "virudozi/virudozi.h"

struct CmContext;

namespace vz {

// The dot value of ink level v from the light (level 0) and dark (level 255)
// percentages: ((w * w * (light - dark) + 1) / 255 + 255 * dark) / 100 with
// w = 255 - v. Divisions truncate toward zero. Formed in 64 bits so that
// any pair of 16-bit percentages stays defined.
inline int32_t DotValue(int32_t v, int32_t light, int32_t dark) {
  int64_t w = 255 - v;
  return static_cast<int32_t>((w * w * (int64_t{light} - dark) + 1) / 255 + 255 * int64_t{dark}) /
         100;
}

// An ink value rescaled by its dot value: (255 * v + d / 2) / d, kept in 8
// bits. Both percentages must be at least 100 (d is then at least 255).
inline uint8_t RescaleByDotValue(int32_t v, int32_t light, int32_t dark) {
  int32_t d = DotValue(v, light, dark);
  return static_cast<uint8_t>((255 * v + d / 2) / d);
}

// True when `count` grid points (at least 1) start at 0, rise strictly and
// end at 255: what the interpolation's interval walk relies on, for the
// table's own points and for the halftone grid's alike.
inline bool GridPointsAreValid(const uint8_t *points, int32_t count) {
  if (points[0] != 0 || points[count - 1] != 255) return false;
  for (int32_t i = 1; i < count; ++i) {
    if (points[i] <= points[i - 1]) return false;
  }
  return true;
}

// True when the record's counts, points and percentages satisfy what the
// module relies on: equal grid counts within 2..32, point lists rising
// strictly from 0 to 255, nodeSize at least 1, both percentages at least 100.
bool LutShapeIsValid(const ColorLut &lut);

// Reads a look-up table resource into the context's ColorLut.
int32_t ReadLutResource(CmContext &context, ByteView data);

}  // namespace vz
