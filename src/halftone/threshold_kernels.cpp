#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t ThresholdMono(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t ThresholdColor(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
