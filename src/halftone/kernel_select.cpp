#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t HalftoneRow(HalftoneContext *, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
