// Threshold-matrix addressing shared by all matrix-based kernels: the matrix
// row is row mod matrixHeight and the column is the absolute column AND
// (matrixWidth - 1), so the width must be a power of two.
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

}  // namespace vz
