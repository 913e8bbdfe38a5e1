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

#include "halftone/grid_lookup.h"
#include "halftone/kernel_plan.h"
#include "halftone/matrix.h"
#include "halftone/mixed/six_ink_columns.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

using namespace sixink;

namespace {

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
                                                       PackedAmounts amounts, int32_t m,
                                                       int32_t mB, int32_t mC, int32_t top) {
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

// The looked-up columns of SixInkMatrix: the look-up by the plan's tables,
// closeness on packed coordinates, the six amounts smoothed in one word.
template <bool PairShared>
void SixInkMatrixRun(const SixInkMatrixTables &tables, const HalftoneContext &context,
                     const RowCall &call) {
  const StackMatrix matrix(context, call.row);
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  const uint8_t *const grid = InputGrid(context);
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);

  uint32_t previous = kNoPosition;
  PackedAmounts amounts = 0;
  auto column = [&](uint32_t x, const uint8_t *pixel) __attribute__((always_inline)) {
    if (IsWhite(pixel)) return uint64_t{0};
    const int16_t m = matrix.M(x);
    const GridPosition node = FindNode(tables.axes, pixel, DitherByte(m));
    const uint32_t close = PackedWithinOneStep(node.packed, previous);
    previous = node.packed;
    const PackedAmounts raw = PackNode(grid + node.offset);
    // Rounded up on an even entry.
    const PackedAmounts smoothed = SmoothedAmounts(amounts, raw, IsOdd(m) ? 0 : 1);
    amounts = raw ^ ((raw ^ smoothed) & (0 - PackedAmounts{close}));
    return MatrixStackDots(tables, amounts, m, matrix.MB(x), matrix.MC(x), top);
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
  if ((call.count & 1) != 0) {
    const Levels levels = TailLevels<false>(context, in);
    writer.Column(TailStackDots(levels.l, matrix.M(end), matrix.MB(end), matrix.MC(end)));
  }
  writer.Finish();
}

}  // namespace

void PlanSixInkMatrix(const HalftoneContext &context, KernelPlan &plan) {
  SixInkMatrixTables &tables = plan.sixInkMatrix;
  BuildGridAxes(GridIndexTable(context), kInks, tables.axes);
  const int16_t *const levelTable = LevelTable(context);
  const int64_t top = static_cast<int32_t>(context.matrixCells) - 1;
  for (int a = 0; a < 256; ++a) {
    tables.level[a] = levelTable[a];
    // Compared with int16 matrix values only: kept within just outside
    // their range.
    tables.fromTop[a] = static_cast<int32_t>(
        std::clamp<int64_t>(top + 1 - levelTable[a], INT16_MIN, int64_t{INT16_MAX} + 1));
  }
}

void SixInkMatrixLoop(KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.settings.columnMode == 1 ? SixInkMatrixRun<true>(plan.sixInkMatrix, context, call)
                                   : SixInkMatrixRun<false>(plan.sixInkMatrix, context, call);
}

int32_t SixInkMatrix(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan(KernelId::kSixInkMatrix, context, call);
}

}  // namespace vz
