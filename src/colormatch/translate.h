// Colour translation: RGB pixels to ink values by tetrahedral interpolation
// in the context's look-up table.
#pragma once

#include <cstdint>

struct CmContext;

namespace vz {

// Per-axis tables derived from the current look-up table, rebuilt whenever
// the table or its grid changes, so that the pixel loop does no search.
struct TranslationPlan {
  int32_t valid;  // 0 until built for the current table
};

// Rebuilds context.plan from context.lut; call after the table changes.
void BuildTranslationPlan(CmContext &context);

// Translates `count` pixels of `in` (the context's pixel layout) into
// count * nodeSize ink bytes in `out`. VZ_NOTHING_TO_SELECT when the context
// has no table; a count of 0 or below translates nothing.
int32_t TranslateColors(CmContext &context, int32_t count, const uint8_t *in, uint8_t *out);

}  // namespace vz
