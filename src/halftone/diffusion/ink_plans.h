// The plan records of the kernels that diffuse inks through InkWork
// (lane_inks.h): the level entries, lane patterns and chunk of the carry
// scheme, or of the pending scheme for each way of the flag; the kernels
// that look pixels up in the grid add the look-up by tables.
#pragma once

#include "halftone/diffusion/lane_inks.h"
#include "halftone/grid_lookup.h"
#include "halftone/grid_lookup_avx2.h"
#include "halftone/kernel_plan.h"

namespace vz {

struct CarriedInkPlan : KernelPlan {
  InkWork<14> work;
};

// work[0] when flag is 0 (next-row shares one column further left),
// work[1] otherwise.
struct PendingInkPlan : KernelPlan {
  InkWork<18> work[2];
};

template <typename InkPlan>
struct LookedUpPlan : InkPlan {
  GridAxes axes;
#if defined(__x86_64__)
  LaneGrid lanes;  // the look-up of the AVX2 forms
#endif
};

}  // namespace vz
