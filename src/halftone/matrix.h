// The threshold matrix as the kernels read it: addressing (the matrix row is
// row mod matrixHeight and the column is the absolute column AND
// (matrixWidth - 1), so the width must be a power of two), and what an
// entry says besides its value: its dither byte, its phase (odd or even) and
// the threshold perturbations derived from the dither byte.
#pragma once

#include <cstdint>

#include "halftone/halftone_context.h"

namespace vz {

struct MatrixRow {
  const int16_t *entries;
  uint32_t columnMask;

  int16_t At(uint32_t column) const { return entries[column & columnMask]; }
};

inline MatrixRow MatrixRowOf(const HalftoneContext &context, uint32_t row) {
  return {Matrix(context) + (row % context.matrixHeight) * context.matrixWidth,
          context.matrixWidth - 1};
}

// The dither byte of a matrix entry: its low byte with bit 0 cleared, an even
// number from 0 to 254.
constexpr int32_t DitherByte(int16_t entry) {
  return entry & 254;
}

// Whether a matrix entry is odd. The spreading patterns have two forms chosen
// by a phase bit; each kernel family says which property of the entry gives
// it (odd entries for the monochrome kernels, even ones for the colour
// kernels).
constexpr bool IsOdd(int16_t entry) {
  return (entry & 1) != 0;
}

namespace detail {
constexpr int32_t StepOfDither(int32_t d) {
  return d < 8 ? 24 : d <= 128 ? 20 : d <= 246 ? -20 : -24;
}
struct StepTable {
  int8_t step[256];
  constexpr StepTable() : step() {
    for (int i = 0; i < 256; ++i) step[i] = static_cast<int8_t>(StepOfDither(i & 254));
  }
};
inline constexpr StepTable kStepTable{};
}  // namespace detail

// Perturbation of the threshold from the dither byte of the entry, for the
// kernels with the +-20 / +-24 step: +24 below 8, +20 up to 128, -20 up to
// 246, -24 from 248.
inline int32_t FineStep(int16_t entry) {
  return detail::kStepTable.step[entry & 255];
}

// Perturbation for the kernels with the +-40 step: +40 for a dither byte up
// to 128, else -40.
constexpr int32_t CoarseStep(int16_t entry) {
  return DitherByte(entry) <= 128 ? 40 : -40;
}

}  // namespace vz
