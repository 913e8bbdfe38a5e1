// The phase of the four-ink matrix kernels (the combined kernels and
// MatrixColor) at a column.
#pragma once

#include <cstdint>

namespace vz {

// The phase of these kernels is bit 2 of the matrix entry (not its parity).
// Phase 1 picks the pattern forms that the monochrome kernels use on an odd
// entry, and rounds the smoothing down.
inline bool PhaseOf(int16_t m) {
  return (m & 4) != 0;
}

}  // namespace vz
