// What the AVX2 forms of the six-ink kernels share: eight columns' packed
// amounts spread one column to a lane. Only for the functions built for
// AVX2 (VZ_AVX2), which a plan chooses when the processor has it.
#pragma once

#include "halftone/grid_lookup_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "halftone/mixed/six_ink_columns.h"

namespace vz::sixink {

// Eight columns' amounts (six bytes in a 64-bit word each), one column per
// lane: `low` holds amounts 0 to 3 of each, `high` amounts 4 and 5 and the
// rest of its word. `order` says where each column's lane goes: the
// shuffle leaves the columns in the order 0 1 4 5 2 3 6 7, and the
// permutation takes lane order[k] to lane k.
struct EightAmounts {
  __m256i low, high;
};

VZ_AVX2 inline EightAmounts SpreadEightAmounts(const PackedAmounts *amounts, __m256i order) {
  const __m256 first4 = _mm256_loadu_ps(reinterpret_cast<const float *>(amounts));
  const __m256 last4 = _mm256_loadu_ps(reinterpret_cast<const float *>(amounts + 4));
  return {
      _mm256_permutevar8x32_epi32(
          _mm256_castps_si256(_mm256_shuffle_ps(first4, last4, _MM_SHUFFLE(2, 0, 2, 0))), order),
      _mm256_permutevar8x32_epi32(
          _mm256_castps_si256(_mm256_shuffle_ps(first4, last4, _MM_SHUFFLE(3, 1, 3, 1))), order)};
}

}  // namespace vz::sixink

#endif
