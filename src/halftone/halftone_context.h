// The halftoning context as the kernels read it: settings, the job's look-up
// table copy, twenty buffer slots with the tables every kernel reads, and the
// state that joins one row call to the next. How a context is made, fed its
// resources and released is in halftone_setup.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_view.h"
#include "virudozi/virudozi.h"

namespace vz {
struct KernelPlan;
}

// One buffer of the context. A slot either owns its block or is a view into
// a block that another slot owns (block null).
struct BufferSlot {
  uint32_t size;
  uint8_t *data;
  MemBlock block;
};

struct HalftoneContext {
  HalftoneSettings settings;
  int16_t resourceIds[16];  // the directory, with its -1 terminator
  ColorLut lut;             // the second set-resource call replaces its grid
  BufferSlot buffers[20];
  int32_t errorRowCount;  // 0 to 4
  uint32_t lastRow;       // row of the previous row call
  uint32_t lastEnd;       // start + count of the previous row call
  int32_t resourcePhase;  // set-resource calls made so far
  MemBlock ownBlock;      // released last
  uint32_t matrixWidth;
  uint32_t matrixHeight;
  uint32_t matrixCells;
  int32_t spreadLimit1, spreadLimit2, spreadLimit3, spreadLimit4;
  int32_t ready;  // non-zero once all three resources were taken and the tables built
  // Set-resource calls that succeeded. Phases advance also on failure, so a
  // context is ready only when this reaches 3 with the matrix call.
  int32_t resourcesTaken;
  // The plan of the context's kernel (kernel_plan.h), in a block of its own
  // of that plan's size, made when the context becomes ready and released
  // with the buffers. Null in contexts made by hand: their calls make a plan
  // each.
  vz::KernelPlan *plan;
  MemBlock planBlock;
  // The colour look-up table's nodes, copied at creation so that nothing of
  // the colour-matching context is read later; the grid call resamples them
  // and releases the copy. Outside the buffer table (`lut.table` keeps the
  // caller's pointer, never read again).
  BufferSlot lutNodes;
};

namespace vz {

// Fixed places in the buffer table.
enum Slot : int {
  kInputTableSlot = 0,
  kErrorRowSlot = 1,  // entries 0 to 3 in slots 1 to 4
  kMatrixSlot = 5,
  kLevelTableSlot = 6,
  kDotValueTableSlot = 7,
  kThresholdTableSlot = 8,
  kGridIndexTableSlot = 9,
  kSlotCount = 20,
};

inline const int16_t *InputTable(const HalftoneContext &c) {
  return reinterpret_cast<const int16_t *>(c.buffers[kInputTableSlot].data);
}
inline const uint8_t *InputGrid(const HalftoneContext &c) {
  return c.buffers[kInputTableSlot].data;
}
inline int16_t *ErrorRow(const HalftoneContext &c, int entry) {
  return reinterpret_cast<int16_t *>(c.buffers[kErrorRowSlot + entry].data);
}
inline const int16_t *Matrix(const HalftoneContext &c) {
  return reinterpret_cast<const int16_t *>(c.buffers[kMatrixSlot].data);
}
inline const int16_t *LevelTable(const HalftoneContext &c) {
  return reinterpret_cast<const int16_t *>(c.buffers[kLevelTableSlot].data);
}
inline const int16_t *DotValueTable(const HalftoneContext &c) {
  return reinterpret_cast<const int16_t *>(c.buffers[kDotValueTableSlot].data);
}
inline const int16_t *ThresholdTable(const HalftoneContext &c) {
  return reinterpret_cast<const int16_t *>(c.buffers[kThresholdTableSlot].data);
}
// 256 pairs (grid index, weight).
inline const uint8_t *GridIndexTable(const HalftoneContext &c) {
  return c.buffers[kGridIndexTableSlot].data;
}

// Bytes of one error row of `rowWidth` columns: 30 margin cells on each
// side and some slack, rounded up to a multiple of 4, plus 4.
constexpr size_t ErrorRowBytes(uint32_t rowWidth) {
  return ((2 * size_t{rowWidth} + 119) & ~size_t{3}) + 4;
}

}  // namespace vz
