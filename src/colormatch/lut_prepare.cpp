#include "colormatch/lut_prepare.h"

#include "colormatch/cm_context.h"
#include "colormatch/translate.h"

namespace vz {

// Not built yet: the table is used as read.
int32_t PrepareLut(CmContext &) {
  return VZ_OK;
}
int32_t RescaleTableByDotValue(CmContext &) {
  return VZ_OK;
}
// For each grey level, the last ink value of the table at (i, i, i); only
// white (255) may map to the no-ink value of the table's kind.
int32_t BuildGreyRamp(CmContext &context) {
  ColorLut &lut = *context.lut;
  uint8_t ink[255];
  for (int i = 0; i < 256; ++i) {
    const uint8_t grey = static_cast<uint8_t>(i);
    const uint8_t pixel[4] = {0, grey, grey, grey};  // layout 3
    int32_t result = TranslateColors(context, 1, pixel, ink);
    if (result != VZ_OK) return result;
    uint8_t v = ink[lut.nodeSize - 1];
    if (lut.tableKind == 0 && i != 255 && v == 255) v = 254;
    if ((lut.tableKind == 1 || lut.tableKind == 3) && i != 255 && v == 0) v = 1;
    lut.greyRamp[i] = v;
  }
  return VZ_OK;
}

}  // namespace vz
