// The six-ink kernels. Every pixel is looked up in the six-ink colour grid
// (six ink amounts a0..a5 per node) and printed into six planes:
//
//   node byte  plane  SixInk (error diffusion)        SixInkMatrix
//   a5         3      first in the stack on m         first in the stack on m
//   a0         0      second in the stack on m        second in the stack on m
//   a2         1      third in the stack on m         first in the stack on mB
//   a4         2      alone, on the entry 48 columns  alone, on mC
//                     to the right
//   a1         4      diffused in error row 0,        third in the stack on m
//                     paired with a0
//   a3         5      diffused in error row 1,        second in the stack on mB
//                     paired with a2
//
// Method 0 places the inks of the pixel's corner of the two-point grid as
// SixInkMatrix does, without look-up, dither or smoothing.
//
// Inks stacked on one matrix value fire on consecutive ranges of it, so they
// never share a column; an ink whose cumulative level passes the top of the
// matrix range is placed from the top end instead. In the error diffusion
// the two inks of a pair share one error: a dot of the matrix-placed ink
// discharges it as a dot of the diffused ink would.
//
// Pixels are four bytes; bytes 1 to 3 are the grid's three axes and byte 0 is
// not read. A context whose inputFormat says "ink values" still carries only
// three channels per pixel here (four bytes cannot hold six inks), so every
// pixel is looked up the same way, whatever the inputFormat.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/kernel_plan.h"
#include "halftone/matrix.h"
#include "halftone/mixed/six_ink_columns.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

using namespace sixink;

namespace {

// What a dot accounts for in the pair's error: always a full dot.
constexpr int32_t kDotValue = 254;
// The threshold table of a six-ink context has 512 entries, of which 256 to
// 511 repeat entry 255; indexes past the table read that same value.
constexpr int32_t kLastThreshold = 511;

// Input pixels taken in pairs of columns counted from `start`: with
// columnMode 1 one pixel serves both columns of a pair, otherwise the pair
// reads two pixels and the second column uses the one remembered.
class PairReader {
 public:
  PairReader(const uint8_t *in, bool shared) : in_(in), shared_(shared) {}

  const uint8_t *First() {
    const uint8_t *pixel = in_;
    second_ = shared_ ? pixel : pixel + 4;
    in_ += shared_ ? 4 : 8;
    return pixel;
  }
  const uint8_t *Second() const { return second_; }
  // The tail column of an odd run reads the next pixel, outside any pair.
  const uint8_t *Tail() const { return in_; }

  // Runs column(x, pixel) over the paired columns of the call; returns the
  // column after them (the tail column when count is odd).
  template <typename Column>
  [[gnu::always_inline]] uint32_t Pairs(const RowCall &call, Column &&column) {
    const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
    for (uint32_t x = call.start; x < end; x += 2) {
      column(x, First());
      column(x + 1, Second());
    }
    return end;
  }

 private:
  const uint8_t *in_;
  const uint8_t *second_ = nullptr;
  bool shared_;
};

// SixInkMatrix's dots from the six comparisons of a column whose stacks stay
// within the matrix range: bit 0 l5 > m, bit 1 l5 + l0 > m, bit 2
// l5 + l0 + l1 > m, bit 3 l2 > mB, bit 4 l2 + l3 > mB, bit 5 l4 > mC. The
// first ink of a stack whose level lies above the matrix value fires.
constexpr auto kStackDots = [] {
  std::array<uint64_t, 64> dots{};
  for (uint32_t above = 0; above < 64; ++above) {
    auto bit = [above](int k) { return ((above >> k) & 1) != 0; };
    const bool p3 = bit(0);
    const bool p0 = !p3 && bit(1);
    const bool p4 = !p3 && !p0 && bit(2);
    const bool p1 = bit(3);
    const bool p5 = !p1 && bit(4);
    dots[above] = Dots(p0, p1, bit(5), p3, p4, p5);
  }
  return dots;
}();

// ---------------------------------------------------------------------------
// Error diffusion.

// The dither shift: how many times (matrixCells + 1) >> 9 can be halved
// before it reaches 0, so that entries shifted by it lie in 0 to 255 for a
// power-of-two matrix of at least 256 cells.
int DitherShift(uint32_t matrixCells) {
  uint32_t n = (matrixCells + 1) >> 9;
  int shift = 0;
  while (n != 0) {
    n >>= 1;
    ++shift;
  }
  return shift;
}

// One diffused ink with its error row, carry and history. The history is
// shifted right by one per looked-up column and gets 16 when the raw node
// byte is not 0: it is 0 when the ink was absent from the last five nodes.
struct DiffusedInk {
  int16_t *cells;
  CarryState state{};
  int32_t history = 31;

  void Remember(uint8_t rawByte) { history = (history >> 1) + (rawByte != 0 ? 16 : 0); }

  // A white column: its cell becomes 0 and both carries are dropped.
  void White(uint32_t x) { state.Drop(cells + x); }
};

// Filter classes (those of the monochrome family, first four) chosen from
// the pair's second amount b; a plane whose partner fired did not fire.
inline int SpreadClass(int32_t b, bool fired, const HalftoneContext &context) {
  if (b > context.spreadLimit1) return 0;
  if (!fired) return 1;
  if (b > context.spreadLimit2) return 2;
  return 3;
}

// The diffused plane of a pair (first, second) at column x: returns whether
// it fires. `step` is the threshold perturbation with this plane's sign.
[[gnu::always_inline]] inline bool DiffusePair(DiffusedInk &ink, uint32_t x, int32_t first,
                                               int32_t second, int32_t a5, bool partnerFired,
                                               int32_t step, bool odd,
                                               const int16_t *thresholdTable,
                                               const HalftoneContext &context) {
  int16_t *const cell = ink.cells + x;
  if (ink.history == 0) {
    // The column's pending error is dropped; its cell takes just the
    // next-row share the previous column sent it.
    StoreCell(*cell, ink.state.carry);
    ink.state.carry = 0;
    ink.state.ahead = 0;
    return false;
  }
  const int32_t acc = CellError(ink.state.Pending(cell)) + first + second;
  bool fired = false;
  int32_t err = acc;
  if (partnerFired) {
    err = acc - kDotValue;
  } else if (second != 0) {
    const int32_t index = std::min(2 * (a5 + first) + second, kLastThreshold);
    if (acc >= thresholdTable[index] + step) {
      fired = true;
      err = acc - kDotValue;
    }
  }
  SpreadWithCarry<MonoFamily>(SpreadClass(second, fired, context), odd, cell, err, ink.state);
  return fired;
}

void SixInkDiffusion(const KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  DiffusedInk ink4{ErrorCells(context, 0)};
  DiffusedInk ink5{ErrorCells(context, 1)};
  int16_t *const rows[] = {ink4.cells, ink5.cells};
  ApplyBandContinuity(context, call, rows, SeamRule::kSixInk);

  const int16_t *const levelTable = LevelTable(context);
  const int16_t *const thresholdTable = ThresholdTable(context);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const int shift = plan.ditherShift;
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  const GridAxes &axes = plan.diffusionAxes;
  const uint8_t *const grid = InputGrid(context);
  // The previous looked-up column of the call: where it was and its
  // (smoothed) amounts; the first is never close.
  uint32_t previous = kNoPosition;
  PackedAmounts amounts = 0;
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  PairReader reader(call.in, context.settings.columnMode == 1);

  auto column = [&](uint32_t x, const uint8_t *pixel) __attribute__((always_inline)) {
    if (IsWhite(pixel)) {
      ink4.White(x);
      ink5.White(x);
      writer.Column(0);
      return;
    }
    const int16_t m = matrix.At(x);
    const int32_t m48 = matrix.At(x + 48);
    const int32_t d = (matrix.At(x + 24) >> shift) & 0xFE;
    const int32_t step = FineStep(static_cast<int16_t>(d));
    const bool odd = IsOdd(m);
    const GridPosition node = FindNode(axes, pixel, d);
    const bool close = PackedWithinOneStep(node.packed, previous) != 0;
    previous = node.packed;
    const PackedAmounts raw = PackNode(grid + node.offset);
    ink4.Remember(AmountOf(raw, 1));
    ink5.Remember(AmountOf(raw, 3));
    const int32_t r = odd ? 0 : 1;
    PackedAmounts packed = raw;
    if (close) {
      // Ink 4 is smoothed only while the previous column's amount is small.
      constexpr PackedAmounts kInk4 = PackedAmounts{0xFF} << 32;
      const PackedAmounts smoothed = SmoothedAmounts(amounts, raw, r);
      packed = AmountOf(amounts, 4) < 12 ? smoothed : (smoothed & ~kInk4) | (raw & kInk4);
    }
    amounts = packed;
    int32_t a[kInks];
#pragma GCC unroll 6
    for (int k = 0; k < kInks; ++k) a[k] = AmountOf(packed, k);
    const Levels levels = LevelsOf(levelTable, packed);
    const int32_t l0 = levels.l[0], l2 = levels.l[2], l4 = levels.l[4], l5 = levels.l[5];

    const bool p2 = l4 > m48;
    // Branch-free: the outcomes follow the matrix, which a predictor cannot.
    const bool p3 = m < l5;
    const bool p0 = (!p3) & (m < l5 + l0);
    const bool p1 = (!p3) & (l5 + l0 + l2 > top ? top - m < l2 : (m < l5 + l0 + l2) & (!p0));
    const bool p4 = DiffusePair(ink4, x, a[0], a[1], a[5], p0, step, odd, thresholdTable, context);
    const bool p5 = DiffusePair(ink5, x, a[2], a[3], a[5], p1, -step, odd, thresholdTable, context);
    writer.Column(Dots(p0, p1, p2, p3, p4, p5));
  };

  const uint32_t pairedEnd = reader.Pairs(call, column);
  // The current-row share sent to the column after the last diffused one
  // lands in its cell.
  ink4.state.Finish(ink4.cells + pairedEnd);
  ink5.state.Finish(ink5.cells + pairedEnd);
  const bool tail = (call.count & 1) != 0;
  if (tail) {
    const uint32_t x = pairedEnd;
    const Levels levels = TailLevels<true>(context, reader.Tail());
    const int32_t *l = levels.l;
    const int32_t m = matrix.At(x);
    const int32_t m48 = matrix.At(x + 48);
    const bool p3 = m < l[5];
    const bool p0 = !p3 && m < l[5] + l[0];
    const bool p1 = l[2] > top - m;
    const bool p2 = !p1 && l[2] + l[4] > top - m;
    writer.Column(Dots(p0, p1, p2, p3, m48 < 2 * l[1], top - m48 < 2 * l[3]));
  }
  writer.Finish();
}

// The matrix placement of a looked-up column: inks 5, 0 and 1 stacked on m,
// 2 and 3 on mB, 4 alone on mC.
[[gnu::always_inline]] inline uint64_t StackDots(const int32_t *l, int32_t m, int32_t mB,
                                                 int32_t mC, int32_t top) {
  const int32_t c1 = l[5] + l[0], c2 = c1 + l[1], c4 = l[2] + l[3];
  if (c2 > top || c4 > top) {
    // A stack that passes the top of the matrix range: its last ink is
    // placed from the top end.
    const bool p3 = l[5] > m;
    const bool p0 = c1 > top ? top - m < l[0] : !p3 && m < c1;
    const bool p4 = c2 > top ? top - m < l[1] : !p0 && !p3 && m < c2;
    const bool p1 = l[2] > mB;
    const bool p5 = c4 > top ? top - mB < l[3] : !p1 && mB < c4;
    return Dots(p0, p1, l[4] > mC, p3, p4, p5);
  }
  // Which of the stacks' cumulative levels lie above the column's matrix
  // values; the table turns them into the dots, without branches on
  // outcomes that follow the matrix.
  const uint32_t above = uint32_t{l[5] > m} | uint32_t{c1 > m} << 1 | uint32_t{c2 > m} << 2 |
                         uint32_t{l[2] > mB} << 3 | uint32_t{c4 > mB} << 4 |
                         uint32_t{l[4] > mC} << 5;
  return kStackDots[above];
}

// The colour of a pixel on the two-point grid: 4 R + 2 G + B, each channel
// 1 above 128. Point 7 is white.
inline uint32_t CornerOf(const uint8_t *pixel) {
  return (static_cast<uint32_t>(pixel[1] > 128) << 2) |
         (static_cast<uint32_t>(pixel[2] > 128) << 1) | static_cast<uint32_t>(pixel[3] > 128);
}

constexpr uint32_t kWhiteCorner = 7;

// Method 0: the column's colour is reduced to two levels per channel and
// takes the six inks of that corner of the two-point grid (eight six-byte
// nodes), placed by the matrix as SixInkMatrix places them. As in the
// four-ink threshold kernel, a white column of a pair prints nothing while
// the last column of an odd count places even the white corner's inks, and
// the error rows are not touched.
void SixInkThreshold(const KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  const int32_t(&corners)[8][kInks] = plan.sixInkCorners;
  const StackMatrix matrix(context, call.row);
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  PairReader reader(call.in, context.settings.columnMode == 1);

  auto column = [&](uint32_t x, const uint8_t *pixel) {
    const uint32_t corner = CornerOf(pixel);
    writer.Column(corner == kWhiteCorner
                      ? 0
                      : StackDots(corners[corner], matrix.M(x), matrix.MB(x), matrix.MC(x), top));
  };
  const uint32_t pairedEnd = reader.Pairs(call, column);
  if ((call.count & 1) != 0) {
    const uint32_t x = pairedEnd;
    writer.Column(
        TailStackDots(corners[CornerOf(reader.Tail())], matrix.M(x), matrix.MB(x), matrix.MC(x)));
  }
  writer.Finish();
}

}  // namespace

// ---------------------------------------------------------------------------

void PlanSixInk(const HalftoneContext &context, KernelPlan &plan) {
  plan.ditherShift = DitherShift(context.matrixCells);
  // The error diffusion's look-up by tables, when the context holds the
  // grid's index table (a context made by hand may lack it).
  if (context.buffers[kGridIndexTableSlot].size >= 512) {
    BuildGridAxes(GridIndexTable(context), kInks, plan.diffusionAxes);
  }
  // The corners of method 0's two-point grid, when the grid holds them (calls
  // are refused otherwise).
  if (context.buffers[kInputTableSlot].size < 8 * kInks) return;
  const int16_t *const levelTable = LevelTable(context);
  for (uint32_t c = 0; c < 8; ++c) {
    const Levels levels = LevelsOf(levelTable, PackNode(InputGrid(context) + c * kInks));
    std::copy(std::begin(levels.l), std::end(levels.l), plan.sixInkCorners[c]);
  }
}

void SixInkDiffusionLoop(KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  SixInkDiffusion(plan, context, call);
}

void SixInkThresholdLoop(KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  SixInkThreshold(plan, context, call);
}

}  // namespace vz
