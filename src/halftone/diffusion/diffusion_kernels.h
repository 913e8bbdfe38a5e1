// The parts of the error-diffusion kernels (mono_kernels.cpp,
// color_kernels.cpp), as the kernel table (kernel_select.cpp) lists them.
#pragma once

#include "halftone/kernel_plan.h"

namespace vz {

extern const KernelParts kDiffuseMonoParts;
extern const KernelParts kDiffuseMonoRatio2Parts;
extern const KernelParts kDiffuseMonoRatio2Sub1Parts;
extern const KernelParts kDiffuseColorParts;
extern const KernelParts kDiffuseColorRatio2Parts;
extern const KernelParts kDiffuseColorRatio2Sub1Parts;

}  // namespace vz
