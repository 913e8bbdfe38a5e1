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
#if defined(__x86_64__)
  LaneGrid lanes;  // the look-up of the AVX2 form
#endif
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

// The tail column of an odd count: its own look-up, unsmoothed, and the
// stacks without placement from the top end.
inline uint64_t TailDots(const HalftoneContext &context, const StackMatrix &matrix, uint32_t x,
                         const uint8_t *pixel) {
  const Levels levels = TailLevels<false>(context, pixel);
  return TailStackDots(levels.l, matrix.M(x), matrix.MB(x), matrix.MC(x));
}

#if defined(__x86_64__)

// The AVX2 form: once a byte starts, chunks of columns in three passes
// (RunChunks), eight columns at a time: their pixels looked up side by side
// (FindEightNodes, CloseLanes), the columns smoothed one after the other
// (SmoothEight, amounts 0 to 3 in one word and 4 and 5 in another), each
// column's two words of amounts stored as it comes, and last the columns
// placed side by side, one column to a lane with the first in the highest,
// so that each comparison's sign bits are already the planes' bytes; an
// ink's eight levels there are one gather from the plan's table on the
// amounts shuffled out of the words (a load and its index a column and ink
// each took three times the instructions). White columns are not looked up
// and print nothing.

// Eight columns looked up, waiting to be smoothed and placed: their three
// matrix values, white columns (lane k in bit k) and the smoothing's values.
struct LookedUpEight {
  __m256i m, mB, mC;
  uint32_t white;
  EightSmoothings<2> smoothing;
};

// A group's smoothed amounts: word w of each column (amounts 0 to 3, then
// 4 and 5) in 16-bit fields whose top bits are yet to be cleared, lane k's
// at kWordPlace[k], where AmountLanes's shuffle takes it back to lane k.
struct SmoothedEight {
  alignas(32) uint64_t words[2][8];
};
inline constexpr int kWordPlace[8] = {0, 1, 4, 5, 2, 3, 6, 7};

using LookedUpChunk = vz::LookedUpChunk<LookedUpEight, SmoothedEight>;

// Four of a group's words, from memory aligned to 32 bytes.
VZ_AVX2 inline __m256i WordsAt(const uint64_t *words) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(words));
}

// Amount k (0 to 3) of eight columns' words, lane by lane, from the words at
// places 0 to 3 (`low`) and 4 to 7 (`high`): the low byte of field k of each
// word into the low byte of a lane (places 0, 1, 4, 5, 2, 3, 6, 7 in lanes
// 0 to 7).
VZ_AVX2 inline __m256i AmountLanes(__m256i low, __m256i high, int k) {
  const char a = static_cast<char>(2 * k), b = static_cast<char>(8 + 2 * k), z = -1;
  const __m256i fromLow = _mm256_setr_epi8(a, z, z, z, b, z, z, z, z, z, z, z, z, z, z, z,  //
                                           a, z, z, z, b, z, z, z, z, z, z, z, z, z, z, z);
  const __m256i fromHigh = _mm256_setr_epi8(z, z, z, z, z, z, z, z, a, z, z, z, b, z, z, z,  //
                                            z, z, z, z, z, z, z, z, a, z, z, z, b, z, z, z);
  return _mm256_or_si256(_mm256_shuffle_epi8(low, fromLow), _mm256_shuffle_epi8(high, fromHigh));
}

#endif

// A call's columns: the look-up state carried from column to column (its
// closeness on packed coordinates, the six amounts smoothed in one word),
// the work of a column and of the tail column, and the AVX2 form's passes.
// White columns are not looked up and leave the state alone; the first
// looked-up column of a call is never close.
template <bool PairShared>
class SixInkMatrixColumns {
 public:
  SixInkMatrixColumns(const SixInkMatrixTables &tables, const HalftoneContext &context,
                      const RowCall &call)
      : tables_(tables),
        context_(context),
        grid_(InputGrid(context)),
        matrix_(context, call.row),
        rowA_(MatrixRowOf(context, call.row)),
        rowB_(MatrixRowOf(context, call.row + context.matrixHeight / 2)),
        offsetB_(context.matrixWidth / 2),
        offsetC_((3 * context.matrixWidth) / 4),
        top_(static_cast<int32_t>(context.matrixCells) - 1),
        in_(call.in) {}

  // The dots of the pair at x, the first column in bit 1 of each plane's
  // byte, the second in bit 0.
  [[gnu::always_inline]] uint64_t Pair(uint32_t x) {
    const uint64_t first = Column(x, in_) << 1;
    const uint64_t second = Column(x + 1, PairShared ? in_ : in_ + 4);
    in_ += PairShared ? 4 : 8;
    return first | second;
  }

  // The last column of an odd count, at x.
  uint64_t Tail(uint32_t x) const { return TailDots(context_, matrix_, x, in_); }

#if defined(__x86_64__)
  using Chunk = LookedUpChunk;
  [[gnu::always_inline]] VZ_AVX2 void LookUpEight(uint32_t x, LookedUpEight &out);
  VZ_AVX2 void SmoothChunk(LookedUpChunk &chunk, uint32_t groups);
  // Plane k's byte of the eight columns in bits 8k to 8k + 7.
  [[gnu::always_inline]] VZ_AVX2 uint64_t PlaceEight(const LookedUpEight &looked,
                                                     const SmoothedEight &smoothed) const;
#endif

 private:
  [[gnu::always_inline]] uint64_t Column(uint32_t x, const uint8_t *pixel) {
    if (IsWhiteWord(LoadBytes(pixel))) return 0;
    const int16_t m = matrix_.M(x);
    return MatrixStackDots(tables_, Amounts(pixel, m), m, matrix_.MB(x), matrix_.MC(x), top_);
  }

  // The (smoothed) amounts of a looked-up column whose matrix value is m.
  [[gnu::always_inline]] PackedAmounts Amounts(const uint8_t *pixel, int16_t m) {
    const GridPosition node = FindNode(tables_.axes, pixel, DitherByte(m));
    const uint32_t close = PackedWithinOneStep(node.packed, previous_);
    previous_ = node.packed;
    const PackedAmounts raw = PackNode(grid_ + node.offset);
    // Rounded up on an even entry.
    const PackedAmounts smoothed = AverageBytes(amounts_, raw, !IsOdd(m));
    amounts_ = raw ^ ((raw ^ smoothed) & (0 - PackedAmounts{close}));
    return amounts_;
  }

  const SixInkMatrixTables &tables_;
  const HalftoneContext &context_;
  const uint8_t *const grid_;
  const StackMatrix matrix_;
  const MatrixRow rowA_, rowB_;
  const uint32_t offsetB_, offsetC_;
  const int32_t top_;
  const uint8_t *in_;
  uint32_t previous_ = kNoPosition;
  PackedAmounts amounts_ = 0;
};

// A call's run: its pairs, by the AVX2 form's passes where `Avx2`, then the
// tail column of an odd count.
template <bool PairShared, bool Avx2>
void SixInkMatrixRun(const SixInkMatrixTables &tables, const HalftoneContext &context,
                     const RowCall &call) {
  SixInkMatrixColumns<PairShared> columns(tables, context, call);
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  RunPairedColumns<Avx2>(columns, writer, call.start, end);
  if ((call.count & 1) != 0) writer.Column(columns.Tail(end));
  writer.Finish();
}

#if defined(__x86_64__)

template <bool PairShared>
VZ_AVX2 inline void SixInkMatrixColumns<PairShared>::LookUpEight(uint32_t x, LookedUpEight &out) {
  const __m256i pixels = EightPixels<PairShared>(in_);
  in_ += PairShared ? 16 : 32;
  const __m256i m = MatrixLanes(rowA_, x);
  out.m = m;
  out.mB = MatrixLanes(rowB_, x + offsetB_);
  out.mC = MatrixLanes(rowA_, x + offsetC_);
  const PixelsLookedUp looked =
      LookUpPixels(tables_.lanes, pixels, m, _mm256_setzero_si256(), previous_);
  out.white = looked.whiteBits;
  // Six-byte nodes: amounts 0 to 3, and 2 to 5 of which 4 and 5 are kept,
  // so that nothing past a node is read.
  const __m256i offset = _mm256_add_epi32(_mm256_slli_epi32(looked.nodes.node, 2),
                                          _mm256_slli_epi32(looked.nodes.node, 1));
  const __m256i node[2] = {GatherBytes(grid_, offset),
                           _mm256_srli_epi32(GatherBytes(grid_ + 2, offset), 16)};
  // Rounded up on an even entry.
  const __m256i up =
      _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(1)), _mm256_setzero_si256());
  PrepareSmoothing(node, up, looked.close, looked.kept, out.smoothing);
}

template <bool PairShared>
VZ_AVX2 void SixInkMatrixColumns<PairShared>::SmoothChunk(LookedUpChunk &chunk, uint32_t groups) {
  uint64_t amounts[2] = {WidenToFields(static_cast<uint32_t>(amounts_)),
                         WidenToFields(static_cast<uint32_t>(amounts_ >> 32))};
  for (uint32_t g = 0; g < groups; ++g) {
    SmoothedEight &smoothed = chunk.levels[g];
    SmoothEight(chunk.eight[g].smoothing, amounts, [&](int lane, const uint64_t(&fields)[2]) {
      smoothed.words[0][kWordPlace[lane]] = fields[0];
      smoothed.words[1][kWordPlace[lane]] = fields[1];
    });
  }
  amounts_ = PackedAmounts{NarrowFromFields(amounts[0])} |
             PackedAmounts{NarrowFromFields(amounts[1])} << 32;
}

// MatrixStackDots for eight columns from their levels and matrix values.
template <bool PairShared>
VZ_AVX2 inline uint64_t SixInkMatrixColumns<PairShared>::PlaceEight(
    const LookedUpEight &looked, const SmoothedEight &smoothed) const {
  const int32_t *const level = tables_.level;
  const __m256i low0 = WordsAt(smoothed.words[0]), high0 = WordsAt(smoothed.words[0] + 4);
  const __m256i low1 = WordsAt(smoothed.words[1]), high1 = WordsAt(smoothed.words[1] + 4);
  const __m256i l0 = GatherLanes(level, AmountLanes(low0, high0, 0));
  const __m256i l1 = GatherLanes(level, AmountLanes(low0, high0, 1));
  const __m256i l2 = GatherLanes(level, AmountLanes(low0, high0, 2));
  const __m256i l3 = GatherLanes(level, AmountLanes(low0, high0, 3));
  const __m256i l4 = GatherLanes(level, AmountLanes(low1, high1, 0));
  const __m256i l5 = GatherLanes(level, AmountLanes(low1, high1, 1));
  const __m256i m = looked.m, mB = looked.mB, mC = looked.mC;
  const __m256i tops = _mm256_set1_epi32(top_);
  // top + 1 - level, exact in 32 bits for the tops the plan lets through.
  const __m256i aboveTop = _mm256_set1_epi32(top_ + 1);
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
  const uint64_t dots = uint64_t{p0} | uint64_t{p1} << 8 | uint64_t{p2} << 16 | uint64_t{p3} << 24 |
                        uint64_t{p4} << 32 | uint64_t{p5} << 40;
  // White columns print nothing.
  return dots & ~(uint64_t{looked.white} * 0x010101010101u);
}

#endif

void PrepareSixInkMatrix(const HalftoneContext &context, SixInkMatrixPlan &plan) {
  SixInkMatrixTables &tables = plan.tables;
  BuildGridAxes(GridIndexTable(context), kInks, tables.axes);
#if defined(__x86_64__)
  BuildLaneGrid(GridIndexTable(context), tables.lanes);
#endif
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

template <bool Avx2>
void SixInkMatrixLoop(SixInkMatrixPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.settings.columnMode == 1 ? SixInkMatrixRun<true, Avx2>(plan.tables, context, call)
                                   : SixInkMatrixRun<false, Avx2>(plan.tables, context, call);
}

}  // namespace

// The AVX2 form computes top + 1 - level in 32-bit lanes, unclamped: the
// kernel table takes it only where that is exact.
constinit const KernelParts kSixInkMatrixParts =
    WithAvx2Form<SixInkMatrixPlan, VZ_AVX2_FORM(SixInkMatrixLoop<true>)>(
        PartsOf<SixInkMatrixPlan, SixInkMatrixLoop<false>, PrepareSixInkMatrix>(
            SixInkMatrix, {.refusesFlag = true}));

int32_t SixInkMatrix(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<SixInkMatrixPlan>(KernelId::kSixInkMatrix, context, call);
}

}  // namespace vz
