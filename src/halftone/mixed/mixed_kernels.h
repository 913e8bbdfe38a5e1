// The parts of the combined, matrix and six-ink kernels
// (combined_kernels.cpp, matrix_color.cpp, six_ink.cpp, six_ink_matrix.cpp),
// as the kernel table (kernel_select.cpp) lists them.
#pragma once

#include "halftone/kernel_plan.h"

namespace vz {

extern const KernelParts kCombinedColorParts;
extern const KernelParts kCombinedColorRatio2Parts;
extern const KernelParts kMatrixColorParts;
extern const KernelParts kSixInkDiffusionParts;
extern const KernelParts kSixInkThresholdParts;
extern const KernelParts kSixInkMatrixParts;

}  // namespace vz
