// Preparation of a freshly read look-up table for the job: the colour
// adjustments and ink corrections baked into the table, the rescaling by dot
// value, and the grey ramp.
#pragma once

#include <cstdint>

struct CmContext;

namespace vz {

int32_t PrepareLut(CmContext &context);
int32_t RescaleTableByDotValue(CmContext &context);
int32_t BuildGreyRamp(CmContext &context);

}  // namespace vz
