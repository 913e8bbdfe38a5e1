#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t CombinedColor(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t CombinedColorRatio2(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t MatrixColor(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
