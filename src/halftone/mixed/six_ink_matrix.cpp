// SixInkMatrix: every pixel is looked up in the six-ink colour grid, with
// dither and smoothing, and all six inks are placed by the matrix: inks 5, 0
// and 1 stacked on the column's entry m, inks 2 and 3 on mB, ink 4 alone on
// mC (StackMatrix). Inks stacked on one matrix value fire on consecutive
// ranges of it, so they never share a column; an ink whose cumulative level
// passes the top of the matrix range is placed from the top end instead.
//
// Pixels are four bytes; bytes 1 to 3 are the grid's three axes and byte 0 is
// not read.
#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/mixed/mixed_kernels.h"
#include "halftone/mixed/six_ink_avx2.h"
#include "halftone/mixed/six_ink_columns.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

using namespace sixink;

namespace {

// The plan: the grid look-up by tables (six-byte nodes), and per ink amount
// its level and top + 1 - level, the bound below which a matrix value does
// not reach the top-end placement (clamped just outside the int16 range of
// matrix values).
struct SixInkMatrixTables {
  GridAxes axes;
  int32_t level[256];
  int32_t fromTop[256];
};

struct SixInkMatrixPlan : KernelPlan {
  SixInkMatrixTables tables;
};

// SixInkMatrix's placement as one table: a column's dots from nine bits,
// each a comparison of one of its matrix values with a bound of its colour:
//   bit 0  m < l5                       bit 5  mB < l2
//   bit 1  m < u0                       bit 6  mB < u3
//   bit 2  m < u1                       bit 7  l2 + l3 > top
//   bit 3  l5 + l0 > top                bit 8  mC < l4
//   bit 4  l5 + l0 + l1 > top
// where an ink whose stack passes the top of the matrix range is placed from
// the top end (it fires when m > top - l, that is when not m < top + 1 - l),
// so its bound u is top + 1 - l, and otherwise its cumulative level, which m
// must stay below. The table then applies the stacking: the first ink of a
// stack whose bound lies above the matrix value fires.
constexpr auto kSixInkMatrixDots = [] {
  std::array<uint64_t, 512> dots{};
  for (uint32_t bits = 0; bits < 512; ++bits) {
    auto bit = [bits](int k) { return ((bits >> k) & 1) != 0; };
    const bool p3 = bit(0);
    const bool p0 = bit(3) ? !bit(1) : !p3 && bit(1);
    const bool p4 = bit(4) ? !bit(2) : !p0 && !p3 && bit(2);
    const bool p1 = bit(5);
    const bool p5 = bit(7) ? !bit(6) : !p1 && bit(6);
    dots[bits] = Dots(p0, p1, bit(8), p3, p4, p5);
  }
  return dots;
}();

// StackDots for a looked-up column by kSixInkMatrixDots, with the levels and
// the top-end bounds of the six amounts from the plan.
[[gnu::always_inline]] inline uint64_t MatrixStackDots(const SixInkMatrixTables &tables,
                                                       PackedAmounts amounts, int32_t m, int32_t mB,
                                                       int32_t mC, int32_t top) {
  const uint32_t a0 = AmountOf(amounts, 0), a1 = AmountOf(amounts, 1);
  const uint32_t a3 = AmountOf(amounts, 3);
  const int32_t l5 = tables.level[AmountOf(amounts, 5)];
  const int32_t l2 = tables.level[AmountOf(amounts, 2)];
  const int32_t c1 = l5 + tables.level[a0];
  const int32_t c2 = c1 + tables.level[a1];
  const int32_t c4 = l2 + tables.level[a3];
  const bool over1 = c1 > top, over2 = c2 > top, over4 = c4 > top;
  const int32_t u0 = over1 ? tables.fromTop[a0] : c1;
  const int32_t u1 = over2 ? tables.fromTop[a1] : c2;
  const int32_t u3 = over4 ? tables.fromTop[a3] : c4;
  const uint32_t bits = uint32_t{m < l5} | uint32_t{m < u0} << 1 | uint32_t{m < u1} << 2 |
                        uint32_t{over1} << 3 | uint32_t{over2} << 4 | uint32_t{mB < l2} << 5 |
                        uint32_t{mB < u3} << 6 | uint32_t{over4} << 7 |
                        uint32_t{mC < tables.level[AmountOf(amounts, 4)]} << 8;
  return kSixInkMatrixDots[bits];
}

// The look-up of SixInkMatrix's columns by the plan's tables: closeness on
// packed coordinates, the six amounts smoothed in one word. White columns
// are not looked up and leave the state alone; the first looked-up column of
// a call is never close.
class MatrixLookup {
 public:
  MatrixLookup(const SixInkMatrixTables &tables, const HalftoneContext &context)
      : axes_(tables.axes), grid_(InputGrid(context)) {}

  // The (smoothed) amounts of a looked-up column whose matrix value is m.
  [[gnu::always_inline]] PackedAmounts Amounts(const uint8_t *pixel, int16_t m) {
    const GridPosition node = FindNode(axes_, pixel, DitherByte(m));
    const uint32_t close = PackedWithinOneStep(node.packed, previous_);
    previous_ = node.packed;
    const PackedAmounts raw = PackNode(grid_ + node.offset);
    // Rounded up on an even entry.
    const PackedAmounts smoothed = AverageBytes(amounts_, raw, !IsOdd(m));
    amounts_ = raw ^ ((raw ^ smoothed) & (0 - PackedAmounts{close}));
    return amounts_;
  }

 private:
  const GridAxes &axes_;
  const uint8_t *grid_;
  uint32_t previous_ = kNoPosition;
  PackedAmounts amounts_ = 0;
};

// The tail column of an odd count: its own look-up, unsmoothed, and the
// stacks without placement from the top end.
inline uint64_t TailDots(const HalftoneContext &context, const StackMatrix &matrix, uint32_t x,
                         const uint8_t *pixel) {
  const Levels levels = TailLevels<false>(context, pixel);
  return TailStackDots(levels.l, matrix.M(x), matrix.MB(x), matrix.MC(x));
}

template <bool PairShared>
void SixInkMatrixRun(const SixInkMatrixTables &tables, const HalftoneContext &context,
                     const RowCall &call) {
  const StackMatrix matrix(context, call.row);
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  MatrixLookup lookup(tables, context);

  auto column = [&](uint32_t x, const uint8_t *pixel) __attribute__((always_inline)) {
    if (IsWhiteWord(LoadBytes(pixel))) return uint64_t{0};
    const int16_t m = matrix.M(x);
    return MatrixStackDots(tables, lookup.Amounts(pixel, m), m, matrix.MB(x), matrix.MC(x), top);
  };
  const uint8_t *in = call.in;
  // The dots of the pair at x, the first column in bit 1 of each plane's
  // byte, the second in bit 0.
  auto pair = [&](uint32_t x) __attribute__((always_inline)) {
    const uint64_t first = column(x, in) << 1;
    const uint64_t second = column(x + 1, PairShared ? in : in + 4);
    in += PairShared ? 4 : 8;
    return first | second;
  };

  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  writer.Pairs(call.start, end, pair);
  if ((call.count & 1) != 0) writer.Column(TailDots(context, matrix, end, in));
  writer.Finish();
}

#if defined(__x86_64__)

// The AVX2 form: eight columns at a time once a byte starts, their look-ups
// one after the other (each column's smoothing needs the previous one's
// amounts) and their placement side by side, one column per lane with the
// first column in the highest, so that each comparison's sign bits are
// already the plane's byte of the eight columns.

// The matrix values of columns column to column + 7 of a matrix row, the
// first in the highest lane.
VZ_AVX2 inline __m256i EightEntries(const MatrixRow &row, uint32_t column) {
  const uint32_t first = column & row.columnMask;
  __m128i words;
  if (first + 7 <= row.columnMask) {
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    words = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.entries + first)), reverse);
  } else {
    // The eight wrap around the end of the row (or the row is narrower).
    alignas(16) int16_t entries[8];
    for (uint32_t i = 0; i < 8; ++i) entries[7 - i] = row.At(column + i);
    words = _mm_load_si128(reinterpret_cast<const __m128i *>(entries));
  }
  return _mm256_cvtepi16_epi32(words);
}

// The levels of eight amounts, one per lane.
VZ_AVX2 inline __m256i EightLevels(const SixInkMatrixTables &tables, __m256i amounts) {
  return _mm256_i32gather_epi32(tables.level, amounts, 4);
}

// The sign bits of eight lanes, the highest lane in bit 7.
VZ_AVX2 inline uint32_t SignBits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// MatrixStackDots for eight columns: amounts[i] is column i's, m, mB and mC
// hold the columns' matrix values (first column highest). Returns plane k's
// byte of the eight columns in bits 8k to 8k + 7, as ColumnPacker::Byte
// takes them.
VZ_AVX2 inline uint64_t EightColumnDots(const SixInkMatrixTables &tables,
                                        const PackedAmounts *amounts, __m256i m, __m256i mB,
                                        __m256i mC, int32_t top) {
  // The first column in the highest lane.
  const auto [low, high] = SpreadEightAmounts(amounts, _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0));
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256i a0 = _mm256_and_si256(low, byte);
  const __m256i a1 = _mm256_and_si256(_mm256_srli_epi32(low, 8), byte);
  const __m256i a3 = _mm256_srli_epi32(low, 24);
  const __m256i l0 = EightLevels(tables, a0), l1 = EightLevels(tables, a1),
                l3 = EightLevels(tables, a3);
  const __m256i l2 = EightLevels(tables, _mm256_and_si256(_mm256_srli_epi32(low, 16), byte));
  const __m256i l4 = EightLevels(tables, _mm256_and_si256(high, byte));
  const __m256i l5 = EightLevels(tables, _mm256_and_si256(_mm256_srli_epi32(high, 8), byte));
  const __m256i tops = _mm256_set1_epi32(top);
  // top + 1 - level, exact in 32 bits for the tops the plan lets through.
  const __m256i aboveTop = _mm256_set1_epi32(top + 1);
  const __m256i c1 = _mm256_add_epi32(l5, l0);
  const __m256i c2 = _mm256_add_epi32(c1, l1);
  const __m256i c4 = _mm256_add_epi32(l2, l3);
  const __m256i over1 = _mm256_cmpgt_epi32(c1, tops);
  const __m256i over2 = _mm256_cmpgt_epi32(c2, tops);
  const __m256i over4 = _mm256_cmpgt_epi32(c4, tops);
  const __m256i u0 = _mm256_blendv_epi8(c1, _mm256_sub_epi32(aboveTop, l0), over1);
  const __m256i u1 = _mm256_blendv_epi8(c2, _mm256_sub_epi32(aboveTop, l1), over2);
  const __m256i u3 = _mm256_blendv_epi8(c4, _mm256_sub_epi32(aboveTop, l3), over4);
  // The bits of kSixInkMatrixDots, eight columns each, and its rules on them.
  const uint32_t b0 = SignBits(_mm256_cmpgt_epi32(l5, m));
  const uint32_t b1 = SignBits(_mm256_cmpgt_epi32(u0, m));
  const uint32_t b2 = SignBits(_mm256_cmpgt_epi32(u1, m));
  const uint32_t b3 = SignBits(over1), b4 = SignBits(over2), b7 = SignBits(over4);
  const uint32_t b5 = SignBits(_mm256_cmpgt_epi32(l2, mB));
  const uint32_t b6 = SignBits(_mm256_cmpgt_epi32(u3, mB));
  const uint32_t b8 = SignBits(_mm256_cmpgt_epi32(l4, mC));
  const uint32_t p3 = b0;
  const uint32_t p0 = (b3 & ~b1) | (~b3 & ~p3 & b1);
  const uint32_t p4 = (b4 & ~b2) | (~b4 & ~p0 & ~p3 & b2);
  const uint32_t p1 = b5;
  const uint32_t p5 = (b7 & ~b6) | (~b7 & ~p1 & b6);
  const uint32_t p2 = b8;
  return uint64_t{p0} | uint64_t{p1} << 8 | uint64_t{p2} << 16 | uint64_t{p3} << 24 |
         uint64_t{p4} << 32 | uint64_t{p5} << 40;
}

template <bool PairShared>
VZ_AVX2 void SixInkMatrixRunAvx2(const SixInkMatrixTables &tables, const HalftoneContext &context,
                                 const RowCall &call) {
  const StackMatrix matrix(context, call.row);
  const MatrixRow rowA = MatrixRowOf(context, call.row);
  const MatrixRow rowB = MatrixRowOf(context, call.row + context.matrixHeight / 2);
  const uint32_t offsetB = context.matrixWidth / 2, offsetC = (3 * context.matrixWidth) / 4;
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  MatrixLookup lookup(tables, context);

  auto column = [&](uint32_t x, const uint8_t *pixel) __attribute__((always_inline)) {
    if (IsWhiteWord(LoadBytes(pixel))) return uint64_t{0};
    const int16_t m = matrix.M(x);
    return MatrixStackDots(tables, lookup.Amounts(pixel, m), m, matrix.MB(x), matrix.MC(x), top);
  };
  const uint8_t *in = call.in;
  auto pair = [&](uint32_t x) __attribute__((always_inline)) {
    writer.Column(column(x, in));
    writer.Column(column(x + 1, PairShared ? in : in + 4));
    in += PairShared ? 4 : 8;
  };

  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  uint32_t x = call.start;
  for (; x < end && !writer.AtByteStart(); x += 2) pair(x);
  alignas(32) PackedAmounts amounts[8];
  for (; x + 8 <= end; x += 8) {
    uint32_t white = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) {
      const uint8_t *pixel = in + 4 * (PairShared ? i / 2 : i);
      if (IsWhiteWord(LoadBytes(pixel))) {
        white |= 0x80u >> i;
        amounts[i] = 0;
      } else {
        amounts[i] = lookup.Amounts(pixel, rowA.At(x + i));
      }
    }
    in += PairShared ? 16 : 32;
    const uint64_t dots =
        EightColumnDots(tables, amounts, EightEntries(rowA, x), EightEntries(rowB, x + offsetB),
                        EightEntries(rowA, x + offsetC), top);
    // White columns print nothing.
    writer.Byte(dots & ~(uint64_t{white} * 0x010101010101u));
  }
  for (; x < end; x += 2) pair(x);
  if ((call.count & 1) != 0) writer.Column(TailDots(context, matrix, end, in));
  writer.Finish();
}

VZ_AVX2 void SixInkMatrixLoopAvx2(SixInkMatrixPlan &plan, HalftoneContext &context,
                                  const RowCall &call) {
  context.settings.columnMode == 1 ? SixInkMatrixRunAvx2<true>(plan.tables, context, call)
                                   : SixInkMatrixRunAvx2<false>(plan.tables, context, call);
}

#endif

void PrepareSixInkMatrix(const HalftoneContext &context, SixInkMatrixPlan &plan) {
  SixInkMatrixTables &tables = plan.tables;
  BuildGridAxes(GridIndexTable(context), kInks, tables.axes);
  const int16_t *const levelTable = LevelTable(context);
  const int64_t top = int64_t{static_cast<int32_t>(context.matrixCells)} - 1;
  for (int a = 0; a < 256; ++a) {
    tables.level[a] = levelTable[a];
    // Compared with int16 matrix values only: kept within just outside
    // their range.
    tables.fromTop[a] = static_cast<int32_t>(
        std::clamp<int64_t>(top + 1 - levelTable[a], INT16_MIN, int64_t{INT16_MAX} + 1));
  }
}

void SixInkMatrixLoop(SixInkMatrixPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.settings.columnMode == 1 ? SixInkMatrixRun<true>(plan.tables, context, call)
                                   : SixInkMatrixRun<false>(plan.tables, context, call);
}

}  // namespace

// The AVX2 form computes top + 1 - level in 32-bit lanes, unclamped: the
// kernel table takes it only where that is exact.
constinit const KernelParts kSixInkMatrixParts =
    WithAvx2Form<SixInkMatrixPlan, VZ_AVX2_FORM(SixInkMatrixLoopAvx2)>(
        PartsOf<SixInkMatrixPlan, SixInkMatrixLoop, PrepareSixInkMatrix>(SixInkMatrix,
                                                                         {.refusesFlag = true}));

int32_t SixInkMatrix(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<SixInkMatrixPlan>(KernelId::kSixInkMatrix, context, call);
}

}  // namespace vz
