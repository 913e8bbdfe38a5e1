#include "colormatch/lut_prepare.h"

#include "colormatch/cm_context.h"

namespace vz {

// Not built yet: the table is used as read.
int32_t PrepareLut(CmContext &) {
  return VZ_OK;
}
int32_t RescaleTableByDotValue(CmContext &) {
  return VZ_OK;
}
int32_t BuildGreyRamp(CmContext &) {
  return VZ_OK;
}

}  // namespace vz
