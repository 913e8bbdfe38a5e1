// The parts of the threshold kernels (threshold_kernels.cpp), as the kernel
// table (kernel_select.cpp) lists them.
#pragma once

#include "halftone/kernel_plan.h"

namespace vz {

extern const KernelParts kThresholdMonoParts;
extern const KernelParts kThresholdColorParts;

}  // namespace vz
