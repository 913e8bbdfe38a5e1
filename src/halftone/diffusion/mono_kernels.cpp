#include "halftone/row_call.h"

namespace vz {

// Not built yet.
int32_t DiffuseMono(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t DiffuseMonoRatio2(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}
int32_t DiffuseMonoRatio2Sub1(HalftoneContext &, const RowCall &) {
  return kKernelNotBuilt;
}

}  // namespace vz
