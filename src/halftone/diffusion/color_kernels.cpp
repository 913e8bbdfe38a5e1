#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t DiffuseColor(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t DiffuseColorRatio2(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t DiffuseColorRatio2Sub1(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
