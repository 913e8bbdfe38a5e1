// Band continuity: what an error-diffusion call clears in its error rows
// before its first column, judged from the previous call's row and end.
//
// A call for the next row keeps the rows; a gap of rows clears them; on every
// sixteenth row the error left in columns that no call covered (to the left
// of the first call, between two calls of one row, right of the last call of
// the row before) is cleared; a step back to a smaller row clears nothing.
// Margin cells are never cleared.
#pragma once

#include <cstdint>
#include <span>

#include "halftone/halftone_context.h"
#include "halftone/row_call.h"

namespace vz {

// Which variant of the seam rule on a repeated row applies. The six-ink
// kernel also clears the two cells at the ends of a gap between two calls of
// a row that is not a sixteenth row.
enum class SeamRule { kStandard, kSixInk };

struct BandClearing {
  enum Kind { kNothing, kColumns, kGapEnds };
  Kind kind = kNothing;
  // kColumns: columns begin to end - 1. kGapEnds: the cells begin and end - 1.
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The rules, from the previous call's row and end and this call's row and
// columns. All comparisons are unsigned 32-bit; a previous end equal to the
// row width is taken as 0; the first rule that applies is the only one.
BandClearing DecideBandClearing(uint32_t prevRow, uint32_t prevEnd, uint32_t row, uint32_t start,
                                uint32_t rowWidth, SeamRule rule = SeamRule::kStandard);

// Applies the rules to each error row in `rows` (pointers to the cell of
// column 0, as ErrorCells gives them), then records this call in lastRow and
// lastEnd. Call it after the kernel's own checks have passed, so that
// start + count <= rowWidth.
void ApplyBandContinuity(HalftoneContext &context, const RowCall &call,
                         std::span<int16_t *const> rows, SeamRule rule = SeamRule::kStandard);

}  // namespace vz
