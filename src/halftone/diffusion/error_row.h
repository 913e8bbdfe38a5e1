// Error rows, shared by every error-diffusion kernel.
//
// An error row is an array of int16 cells, one per output column, with 30
// margin cells before column 0 and at least 30 after the last column, so that
// a spreading step may write up to 15 cells beyond either end of the row
// without a bounds test. A margin cell's value never reaches a printed
// column.
//
// A cell holds 32 times an error measured in levels (every spreading weight is
// in 32nds). Cells are stored in 16 bits: every store keeps the low 16 bits of
// the value, two's complement. During a row call, cells of columns not yet
// reached hold this row's pending error and cells already passed hold error
// for the next row.
#pragma once

#include <cstdint>

#include "halftone/halftone_context.h"

namespace vz {

inline constexpr int kErrorMarginCells = 30;

// The cell of column 0 of error row `entry`; index it by absolute column.
inline int16_t *ErrorCells(const HalftoneContext &context, int entry) {
  return ErrorRow(context, entry) + kErrorMarginCells;
}

// True when error rows 0 to rows - 1 are present and large enough for the
// context's row width. Kernels refuse a context without them rather than
// write outside a buffer.
inline bool HasErrorRows(const HalftoneContext &context, int rows) {
  const size_t needed = ErrorRowBytes(context.settings.rowWidth);
  for (int entry = 0; entry < rows; ++entry) {
    const BufferSlot &slot = context.buffers[kErrorRowSlot + entry];
    if (slot.data == nullptr || slot.size < needed) return false;
  }
  return true;
}

// The error in levels that a cell (or a pending value) holds. C++20 defines
// >> on a negative value as an arithmetic shift, so this rounds toward minus
// infinity, as the packing requires.
constexpr int32_t CellError(int32_t value) {
  return value >> 5;
}

// The one place that stores into a cell: keeps the low 16 bits of `value`.
// The sum is formed in unsigned arithmetic so that no intermediate overflow
// can occur, whatever the operands.
inline void StoreCell(int16_t &cell, int32_t value) {
  cell = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

// Adds `share` to a cell, 16-bit wrapping.
inline void AddToCell(int16_t &cell, int32_t share) {
  StoreCell(cell, static_cast<int32_t>(static_cast<uint32_t>(cell) + static_cast<uint32_t>(share)));
}

// Input levels index 256-entry tables (thresholdTable, dotValueTable). A
// level outside 0 to 255 (an inputTable that maps bytes to matrix-cell counts
// rather than levels) is clamped at the fetch, so that no table is read
// outside its entries.
constexpr int32_t ClampLevel(int32_t level) {
  return level < 0 ? 0 : level > 255 ? 255 : level;
}

}  // namespace vz
