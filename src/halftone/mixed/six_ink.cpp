#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t SixInk(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t SixInkMatrix(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
