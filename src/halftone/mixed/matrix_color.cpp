// MatrixColor: the look-up, smoothing and pair rules of the combined kernels
// (combined_kernels.cpp), with ink 1 placed from the top end like ink 2
// instead of diffused, in a loop of its own: a looked-up colour becomes four
// comparison bounds, and a column's four dots are four comparisons of its
// matrix value with them, packed for all planes at once.
//
// Columns come in pairs. The second column of a pair whose pixel equals the
// first's is not looked up: it takes the first column's bounds and phase, and
// only its matrix value is its own. When a call has an odd count, its last
// column places all four inks by the matrix. Pixels of four ink amounts
// (inputFormat 4): the paired columns are still looked up as RGB in bytes 1
// to 3, and the tail column takes bytes 0 to 3 directly as its levels.
#include <array>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halftone/grid_lookup.h"
#include "halftone/grid_lookup_avx2.h"
#include "halftone/kernel_plan.h"
#include "halftone/matrix.h"
#include "halftone/matrix_placement.h"
#include "halftone/mixed/matrix_phase.h"
#include "halftone/mixed/mixed_kernels.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

// The plan: the grid look-up by tables, and per ink amount its level and the
// largest matrix value that the level does not reach from the top end
// (matrixCells - 1 - level).
struct MatrixColorTables {
  GridAxes axes;
  int32_t level[256];
  int32_t belowTop[256];
#if defined(__x86_64__)
  LaneGrid lanes;  // the look-up of the AVX2 form
#endif
};

struct MatrixColorPlan : KernelPlan {
  MatrixColorTables tables;
};

constexpr int kInks = 4;

// A looked-up colour's placement (PairPlacement) as strict bounds for m,
// exact in 32 bits (levels and matrix values are int16): plane 1 fires when
// m > above1, plane 2 when m > above2, plane 0 when above0 < m < below0 and
// plane 3 when m < below3. A column's dots are two comparisons of four
// lanes each (the SSE2 of every x86-64, or one lane at a time elsewhere):
// bits 0 to 3 m > {above1, above2, above0, INT32_MIN}, bits 4 to 7
// {below3, below0, INT32_MIN, INT32_MIN} > m, turned into the dots by
// kMatrixDots.
#if defined(__SSE2__)
// In registers: a colour's bounds are made as vectors and compared at once,
// never stored to be loaded back (a vector load of what four scalar stores
// just wrote would wait for the stores to reach the cache).
struct MatrixBounds {
  __m128i above;  // above1, above2, above0, INT32_MIN
  __m128i below;  // below3, below0, INT32_MIN, INT32_MIN
};
#else
struct MatrixBounds {
  int32_t above[4];
  int32_t below[4];
};
#endif

// The dots for the comparisons' bits, plane k in bit 8k as ColumnPacker
// takes them.
constexpr auto kMatrixDots = [] {
  std::array<uint32_t, 256> dots{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    const uint32_t p1 = bits & 1, p2 = (bits >> 1) & 1;
    const uint32_t p0 = (bits >> 2) & (bits >> 5) & 1;
    const uint32_t p3 = (bits >> 4) & 1;
    dots[bits] = p0 | p1 << 8 | p2 << 16 | p3 << 24;
  }
  return dots;
}();

inline MatrixBounds MakeBounds(int32_t above1, int32_t above2, int32_t above0, int32_t below3,
                               int32_t below0) {
#if defined(__SSE2__)
  return {_mm_setr_epi32(above1, above2, above0, INT32_MIN),
          _mm_setr_epi32(below3, below0, INT32_MIN, INT32_MIN)};
#else
  return {{above1, above2, above0, INT32_MIN}, {below3, below0, INT32_MIN, INT32_MIN}};
#endif
}

[[gnu::always_inline]] inline MatrixBounds BoundsOf(uint32_t amounts,
                                                    const MatrixColorTables &tables, int32_t top) {
  auto amount = [&](int k) { return (amounts >> ByteShift(k)) & 255; };
  const uint32_t a0 = amount(0), a3 = amount(3);
  const int32_t l3 = tables.level[a3];
  const int32_t stackTop = l3 + tables.level[a0];
  // Plane 0 is stacked above plane 3 while both fit in the matrix
  // ([l3, l3 + l0), empty for l0 <= 0), else placed from the top end
  // (m > top - l0).
  const bool stacked = stackTop <= top;
  return MakeBounds(tables.belowTop[amount(1)], tables.belowTop[amount(2)],
                    stacked ? l3 - 1 : tables.belowTop[a0], l3, stacked ? stackTop : INT16_MAX + 1);
}

// Bounds that fire nothing.
inline MatrixBounds NoBounds() {
  return MakeBounds(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
}

[[gnu::always_inline]] inline uint64_t MatrixDots(const MatrixBounds &b, int32_t m) {
#if defined(__SSE2__)
  const __m128i mm = _mm_set1_epi32(m);
  const __m128i above = _mm_cmpgt_epi32(mm, b.above);
  const __m128i below = _mm_cmpgt_epi32(b.below, mm);
  const uint32_t bits = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(above, below), _mm_setzero_si128())));
  // The upper eight bytes packed are zero: bits holds eight bits.
  return kMatrixDots[bits];
#else
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    bits |= static_cast<uint32_t>(m > b.above[k]) << k;
    bits |= static_cast<uint32_t>(b.below[k] > m) << (4 + k);
  }
  return kMatrixDots[bits];
#endif
}

#if defined(__x86_64__)

// The AVX2 form: once a byte starts, chunks of columns in three passes
// (RunChunks), eight columns at a time. Their pixels are looked up side by
// side (FindEightNodes, CloseLanes); then the columns are smoothed one after
// the other (SmoothEight), each column's levels taken from the plan's table
// as it comes (a general register reaches a table in one load, where eight
// columns' amounts need a gather, slower than eight loads on the processors
// measured); last the columns are placed side by side again. The second
// column of a pair with the first's colour is not looked up and takes the
// first's amounts, and so its bounds; white columns are not looked up and
// print nothing.

// Eight columns looked up, waiting to be smoothed and placed.
struct LookedUpEight {
  __m256i m;       // matrix entries
  uint32_t white;  // white columns, lane k in bit k
  // Ink 2 is never smoothed: a looked-up column's amount is its node's, a
  // second column's the first's.
  alignas(32) int32_t unsmoothed[8];
  EightSmoothings<1> smoothing;
};

using LookedUpChunk = vz::LookedUpChunk<LookedUpEight, int32_t[kInks][8]>;

#endif

// A call's columns: the look-up state carried from column to column, the
// work of a pair and of the tail column, and the AVX2 form's passes over
// groups of eight.
template <bool PairShared>
class MatrixColumns {
 public:
  MatrixColumns(const MatrixColorTables &tables, const HalftoneContext &context,
                const RowCall &call)
      : tables_(tables),
        context_(context),
        grid_(InputGrid(context)),
        matrix_(MatrixRowOf(context, call.row)),
        top_(static_cast<int16_t>(context.matrixCells - 1)),
        in_(call.in) {}

  // The dots of the pair at x, the first column in bit 1 of each plane's
  // byte, the second in bit 0. The loop is laid out for the common case:
  // inside a run a white column is the exception (drivers leave white
  // margins out of their runs), and the two pixels of a pair mostly differ.
  [[gnu::always_inline]] uint64_t Pair(uint32_t x) {
    const int16_t first = matrix_.At(x);
    const uint32_t firstWord = LoadBytes(in_);
    LookUp(in_, firstWord, first);
    const uint64_t dots = MatrixDots(bounds_, first) << 1;
    const int16_t second = matrix_.At(x + 1);
    if constexpr (!PairShared) {
      const uint32_t secondWord = LoadBytes(in_ + 4);
      if (!SameColourWords(firstWord, secondWord)) [[likely]] {
        LookUp(in_ + 4, secondWord, second);
      }
    }
    in_ += PairShared ? 4 : 8;
    return dots | MatrixDots(bounds_, second);
  }

  // The last column of an odd count, at x: looked up with its own dither
  // byte, never smoothed, inks 3 then 0 from the bottom, 1 then 2 from the
  // top; no white test.
  template <bool PixelLevelsAtTail>
  uint64_t Tail(uint32_t x) const {
    const int16_t m = matrix_.At(x);
    int64_t levels[kInks];
    if constexpr (PixelLevelsAtTail) {
      for (int k = 0; k < kInks; ++k) levels[k] = in_[k];
    } else {
      const uint8_t *node =
          GridNode(grid_, DitheredCoordinates(GridIndexTable(context_), in_, DitherByte(m)), kInks);
      for (int k = 0; k < kInks; ++k) levels[k] = LevelTable(context_)[node[k]];
    }
    const Placement tail = TailPlacement(levels, static_cast<int64_t>(context_.matrixCells) - 1);
    uint64_t dots = 0;
    for (int p = 0; p < kInks; ++p) dots |= ColumnPacker<kInks>::DotOf(p, tail.Fires(p, m));
    return dots;
  }

#if defined(__x86_64__)
  using Chunk = LookedUpChunk;
  [[gnu::always_inline]] VZ_AVX2 void LookUpEight(uint32_t x, LookedUpEight &out);
  VZ_AVX2 void SmoothChunk(LookedUpChunk &chunk, uint32_t groups);
  // Plane k's byte of the eight columns in bits 8k to 8k + 7.
  [[gnu::always_inline]] VZ_AVX2 uint64_t PlaceEight(const LookedUpEight &looked,
                                                     const int32_t (&levels)[kInks][8]) const;
#endif

 private:
  [[gnu::always_inline]] void LookUp(const uint8_t *pixel, uint32_t word, int16_t m) {
    if (IsWhiteWord(word)) [[unlikely]] {
      bounds_ = NoBounds();
      return;
    }
    const GridPosition node = FindNode(tables_.axes, pixel, DitherByte(m));
    const uint32_t close = PackedWithinOneStep(node.packed, previous_);
    previous_ = node.packed;
    const uint32_t raw = LoadBytes(grid_ + node.offset);
    // Rounded up unless the phase is 1.
    const uint32_t smoothed = AverageBytes(amounts_, raw, !PhaseOf(m));
    amounts_ = raw ^ ((raw ^ smoothed) & (0u - close) & kSmoothedInks);
    bounds_ = BoundsOf(amounts_, tables_, top_);
  }

  // Inks 0, 1 and 3 are smoothed, ink 2 never.
  static constexpr uint32_t kSmoothedInks = ~(uint32_t{255} << ByteShift(2));

  const MatrixColorTables &tables_;
  const HalftoneContext &context_;
  const uint8_t *const grid_;
  const MatrixRow matrix_;
  const int32_t top_;
  const uint8_t *in_;
  // The previous looked-up column of the call: where it was and its
  // (smoothed) amounts; the first is never close.
  uint32_t previous_ = kNoPosition;
  uint32_t amounts_ = 0;
  // The current colour's bounds; a white pixel's fire nothing.
  MatrixBounds bounds_ = NoBounds();
};

// A call's run: its pairs, by the AVX2 form's passes where `Avx2`, then the
// tail column of an odd count.
template <bool PairShared, bool PixelLevelsAtTail, bool Avx2>
void MatrixColorRun(const MatrixColorTables &tables, const HalftoneContext &context,
                    const RowCall &call) {
  MatrixColumns<PairShared> columns(tables, context, call);
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  RunPairedColumns<Avx2>(columns, writer, call.start, end);
  if ((call.count & 1) != 0) writer.Column(columns.template Tail<PixelLevelsAtTail>(end));
  writer.Finish();
}

#if defined(__x86_64__)

template <bool PairShared>
VZ_AVX2 inline void MatrixColumns<PairShared>::LookUpEight(uint32_t x, LookedUpEight &out) {
  const __m256i pixels = EightPixels<PairShared>(in_);
  in_ += PairShared ? 16 : 32;
  const __m256i m = MatrixLanes(matrix_, x);
  // Second columns (the even lanes) that take the first column's colour.
  const __m256i secondLanes = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
  __m256i repeated = secondLanes;
  if constexpr (!PairShared) {
    const __m256i firsts = _mm256_shuffle_epi32(pixels, _MM_SHUFFLE(3, 3, 1, 1));
    const __m256i channels = _mm256_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    repeated = _mm256_and_si256(
        secondLanes,
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_xor_si256(pixels, firsts), channels),
                           _mm256_setzero_si256()));
  }
  const PixelsLookedUp looked = LookUpPixels(tables_.lanes, pixels, m, repeated, previous_);
  out.m = m;
  out.white = looked.whiteBits;
  const __m256i node[1] = {
      GatherLanes(reinterpret_cast<const int32_t *>(grid_), looked.nodes.node)};
  const __m256i firstNodes = _mm256_shuffle_epi32(node[0], _MM_SHUFFLE(3, 3, 1, 1));
  _mm256_store_si256(
      reinterpret_cast<__m256i *>(out.unsmoothed),
      ByteOfLanes(_mm256_blendv_epi8(node[0], firstNodes, repeated), ByteShift(2) / 8));
  // Rounded up unless the phase is 1.
  const __m256i up =
      _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(4)), _mm256_setzero_si256());
  PrepareSmoothing(node, up, looked.close, looked.kept, out.smoothing);
}

template <bool PairShared>
VZ_AVX2 void MatrixColumns<PairShared>::SmoothChunk(LookedUpChunk &chunk, uint32_t groups) {
  uint64_t amounts[1] = {WidenToFields(amounts_)};
  for (uint32_t g = 0; g < groups; ++g) {
    const LookedUpEight &looked = chunk.eight[g];
    int32_t(&levels)[kInks][8] = chunk.levels[g];
    SmoothEight(looked.smoothing, amounts, [&](int lane, const uint64_t(&fields)[1]) {
      levels[0][lane] = tables_.level[FieldOf(fields[0], 0)];
      levels[1][lane] = tables_.level[FieldOf(fields[0], 1)];
      levels[2][lane] = tables_.level[looked.unsmoothed[lane]];
      levels[3][lane] = tables_.level[FieldOf(fields[0], 3)];
    });
  }
  // The last looked-up column's amounts (its ink 2 is not read again).
  amounts_ = NarrowFromFields(amounts[0]);
}

template <bool PairShared>
VZ_AVX2 inline uint64_t MatrixColumns<PairShared>::PlaceEight(
    const LookedUpEight &looked, const int32_t (&levels)[kInks][8]) const {
  // The placement (BoundsOf and MatrixDots) in every lane.
  const __m256i m = looked.m;
  const __m256i l0 = LoadEight(levels[0]), l1 = LoadEight(levels[1]);
  const __m256i l2 = LoadEight(levels[2]), l3 = LoadEight(levels[3]);
  const __m256i top = _mm256_set1_epi32(top_);
  const __m256i stackTop = _mm256_add_epi32(l3, l0);
  const __m256i p3 = _mm256_cmpgt_epi32(l3, m);
  // Plane 0 stacked above plane 3 while both fit in the matrix, else from
  // the top end.
  const __m256i stacked = _mm256_andnot_si256(p3, _mm256_cmpgt_epi32(stackTop, m));
  const __m256i fromTop0 = _mm256_cmpgt_epi32(m, _mm256_sub_epi32(top, l0));
  const __m256i p0 = _mm256_blendv_epi8(stacked, fromTop0, _mm256_cmpgt_epi32(stackTop, top));
  const __m256i p1 = _mm256_cmpgt_epi32(m, _mm256_sub_epi32(top, l1));
  const __m256i p2 = _mm256_cmpgt_epi32(m, _mm256_sub_epi32(top, l2));
  const uint64_t dots = uint64_t{SignBits(p0)} | uint64_t{SignBits(p1)} << 8 |
                        uint64_t{SignBits(p2)} << 16 | uint64_t{SignBits(p3)} << 24;
  // White columns print nothing.
  return dots & ~(uint64_t{looked.white} * 0x01010101u);
}

#endif

void PrepareMatrixColor(const HalftoneContext &context, MatrixColorPlan &plan) {
  MatrixColorTables &tables = plan.tables;
  BuildGridAxes(GridIndexTable(context), kInks, tables.axes);
#if defined(__x86_64__)
  BuildLaneGrid(GridIndexTable(context), tables.lanes);
#endif
  const int16_t *const levelTable = LevelTable(context);
  const int32_t top = static_cast<int16_t>(context.matrixCells - 1);
  for (int a = 0; a < 256; ++a) {
    tables.level[a] = levelTable[a];
    tables.belowTop[a] = top - levelTable[a];
  }
}

// Runs run(pairShared, pixelLevels) with the two as compile-time
// constants: columnMode 1 gives a pair of columns one pixel, inputFormat 4
// gives the tail column its levels from the pixel.
template <typename Run>
void ByPixelLayout(const HalftoneContext &context, Run &&run) {
  const bool pixelLevels = context.settings.inputFormat == 4;
  const bool pairShared = context.settings.columnMode == 1;
  if (pixelLevels) {
    pairShared ? run(std::true_type{}, std::true_type{}) : run(std::false_type{}, std::true_type{});
  } else {
    pairShared ? run(std::true_type{}, std::false_type{})
               : run(std::false_type{}, std::false_type{});
  }
}

template <bool Avx2>
void MatrixColorLoop(MatrixColorPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  ByPixelLayout(context, [&](auto pairShared, auto pixelLevels) {
    MatrixColorRun<pairShared, pixelLevels, Avx2>(plan.tables, context, call);
  });
}

}  // namespace

constinit const KernelParts kMatrixColorParts =
    WithAvx2Form<MatrixColorPlan, VZ_AVX2_FORM(MatrixColorLoop<true>)>(
        PartsOf<MatrixColorPlan, MatrixColorLoop<false>, PrepareMatrixColor>(
            MatrixColor, {.gridBytes = kFourInkGridBytes}));

int32_t MatrixColor(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<MatrixColorPlan>(KernelId::kMatrixColor, context, call);
}

}  // namespace vz
