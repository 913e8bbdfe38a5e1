// Preparation of a freshly read look-up table for the job: the colour
// adjustments and the table's own ink corrections baked into the table, the
// rescaling by dot value, and the grey ramp. The three steps run in this
// order after the table is read; each leaves the table as it was when it
// fails. They translate 4-byte pixels (layout 3) and set that layout on the
// context themselves.
#pragma once

#include <cstdint>

struct CmContext;

namespace vz {

// PrepareLut's result when a translation failed (or there is no usable table
// to translate with); the table is left as it was.
inline constexpr int32_t kPrepareTranslationFailed = 1;

// Replaces the table by the old table evaluated at the adjusted colour of
// every grid node: the job's brightness, contrast, saturation (plus the
// table's saturation boost when the ink corrections are on) and offsets
// through a preview context, then the ink corrections. The corner nodes
// (0, 0, 0) and (N-1, N-1, N-1) are not adjusted. Yields 0; 257 / 258 for
// memory; the preview's refusal code (513 when adjustMode is not 0 or the
// working saturation leaves -50..50); kPrepareTranslationFailed.
int32_t PrepareLut(CmContext &context);

// Rescales every ink value by dot value when the selected halftone resource
// is within 300..399, methodVariant is below 2 and method is 3; otherwise,
// or without a usable table, changes nothing. Yields 0.
int32_t RescaleTableByDotValue(CmContext &context);

// Fills greyRamp with the last ink value of each grey level through the
// table, so that only white (255) maps to the no-ink value (255 for table
// kind 0, 0 for kinds 1 and 3). Yields 0 or the code of a failed translation.
int32_t BuildGreyRamp(CmContext &context);

// The ink corrections, on c = 255 - red, m = 255 - green, y = 255 - blue.
// The first rule that applies (the ink that is strictly largest, or strictly
// smallest) decides what moves.
//
// The strictly largest ink is pulled towards the larger of the other two by
// its parameter in percent (a for c, b for m, d for y; 0..255), not below 0.
void ReduceDominantInk(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d);
// The two inks beside the strictly smallest one are lowered (raised for a
// negative parameter) by that percentage of their gap; then none below 0.
void ReduceSecondaryInks(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d);
// One of the two inks beside the strictly smallest is lowered by the
// parameter's magnitude in percent of the gap, rounded half up: which one by
// the parameter's sign. Then each ink is clamped to 0..255.
void ShiftHue(int32_t &c, int32_t &m, int32_t &y, int32_t a, int32_t b, int32_t d);

}  // namespace vz
