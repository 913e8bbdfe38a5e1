#include "colormatch/color_lut.h"

#include "colormatch/cm_context.h"

namespace vz {
namespace {

bool PointsAreValid(const uint8_t *points, int32_t count) {
  if (points[0] != 0 || points[count - 1] != 255) return false;
  for (int32_t i = 1; i < count; ++i) {
    if (points[i] <= points[i - 1]) return false;
  }
  return true;
}

}  // namespace

bool LutShapeIsValid(const ColorLut &lut) {
  int32_t n = lut.gridCount1;
  if (n < 2 || n > 32 || lut.gridCount2 != n || lut.gridCount3 != n) return false;
  if (lut.nodeSize < 1) return false;
  if (lut.lightDotPercent < 100 || lut.darkDotPercent < 100) return false;
  return PointsAreValid(lut.gridPoints1, n) && PointsAreValid(lut.gridPoints2, n) &&
         PointsAreValid(lut.gridPoints3, n);
}

int32_t ReadLutResource(CmContext &context, ByteView data) {
  (void)context;
  (void)data;
  return VZ_NOTHING_TO_SELECT;  // not built yet
}

}  // namespace vz
