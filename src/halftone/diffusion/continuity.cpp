/*
 * Decides from the previous call's row and end which leftover error cells to zero, then zeroes
 * them in every error row passed in. The decision is a pure function; the applying step feeds it
 * the context's lastRow and lastEnd and then overwrites both, so calls must arrive in printing
 * order.
 */
#include "halftone/diffusion/continuity.h"

#include <algorithm>

namespace vz {

BandClearing DecideBandClearing(uint32_t prevRow, uint32_t prevEnd, uint32_t row, uint32_t start,
                                uint32_t rowWidth, SeamRule rule) {
  // A finished row leaves no uncovered columns on its right, so with 0 the test for row % 16 == 0
  // below finds nothing to clear.
  if (prevEnd == rowWidth) prevEnd = 0;
  const bool sixteenthRow = row % 16 == 15;
  if (prevRow + 1 < row) return {BandClearing::kColumns, 0, rowWidth};
  if (row == prevRow + 1 && sixteenthRow && start > 0) return {BandClearing::kColumns, 0, start};
  if (row == prevRow && prevEnd < start) {
    if (sixteenthRow) return {BandClearing::kColumns, prevEnd, start};
    if (rule == SeamRule::kSixInk) return {BandClearing::kGapEnds, prevEnd, start};
    return {};
  }
  // If row 15 stopped at column 80 of 100, row 16 clears columns 80 to 99.
  if (row == prevRow + 1 && row % 16 == 0 && prevEnd > 0) {
    return {BandClearing::kColumns, prevEnd, rowWidth};
  }
  return {};
}

void ApplyBandContinuity(HalftoneContext &context, const RowCall &call,
                         std::span<int16_t *const> rows, SeamRule rule) {
  const uint32_t rowWidth = context.settings.rowWidth;
  const BandClearing clearing =
      DecideBandClearing(context.lastRow, context.lastEnd, call.row, call.start, rowWidth, rule);
  // Recorded only after the decision has read the old values, and before the early return, so that
  // a call that clears nothing still counts as the previous one.
  context.lastRow = call.row;
  context.lastEnd = uint32_t{call.start} + call.count;
  // A previous end beyond the row (never left by a kernel) clears nothing
  // rather than reach past the last column.
  const uint32_t end = std::min(clearing.end, rowWidth);
  if (clearing.begin >= end) return;
  for (int16_t *cells : rows) {
    if (clearing.kind == BandClearing::kColumns) {
      std::fill(cells + clearing.begin, cells + end, int16_t{0});
    } else if (clearing.kind == BandClearing::kGapEnds) {
      // A gap from 10 to 20 zeroes cells 10 and 19; a one-column gap zeroes the same cell twice.
      cells[clearing.begin] = 0;
      cells[end - 1] = 0;
    }
  }
}

}  // namespace vz
