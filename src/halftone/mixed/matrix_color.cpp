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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halftone/grid_lookup.h"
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

template <bool PairShared, bool PixelLevelsAtTail>
void MatrixColorRun(const MatrixColorTables &tables, const HalftoneContext &context,
                    const RowCall &call) {
  const uint8_t *const pairs = GridIndexTable(context);
  const uint8_t *const grid = InputGrid(context);
  const int16_t *const levelTable = LevelTable(context);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const int32_t top = static_cast<int16_t>(context.matrixCells - 1);
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);

  // The previous looked-up column of the call: where it was and its
  // (smoothed) amounts; the first is never close.
  uint32_t previous = kNoPosition;
  uint32_t amounts = 0;
  // The current colour's bounds; a white pixel's fire nothing.
  MatrixBounds bounds = NoBounds();
  // Inks 0, 1 and 3 are smoothed, ink 2 never.
  const uint32_t smoothedInks = ~(uint32_t{255} << ByteShift(2));
  // The loop is laid out for the common case: inside a run a white column is
  // the exception (drivers leave white margins out of their runs), and the
  // two pixels of a pair mostly differ.
  auto lookUp = [&](const uint8_t *pixel, uint32_t word, int16_t m) __attribute__((always_inline)) {
    if (IsWhiteWord(word)) [[unlikely]] {
      bounds = NoBounds();
      return;
    }
    const GridPosition node = FindNode(tables.axes, pixel, DitherByte(m));
    const uint32_t close = PackedWithinOneStep(node.packed, previous);
    previous = node.packed;
    const uint32_t raw = LoadBytes(grid + node.offset);
    // Rounded up unless the phase is 1.
    const uint32_t smoothed = AverageBytes(amounts, raw, !PhaseOf(m));
    amounts = raw ^ ((raw ^ smoothed) & (0u - close) & smoothedInks);
    bounds = BoundsOf(amounts, tables, top);
  };
  // The dots of the pair at x, the first column in bit 1 of each plane's
  // byte, the second in bit 0.
  const uint8_t *in = call.in;
  auto pair = [&](uint32_t x) __attribute__((always_inline)) {
    const int16_t first = matrix.At(x);
    const uint32_t firstWord = LoadBytes(in);
    lookUp(in, firstWord, first);
    const uint64_t dots = MatrixDots(bounds, first) << 1;
    const int16_t second = matrix.At(x + 1);
    if constexpr (!PairShared) {
      const uint32_t secondWord = LoadBytes(in + 4);
      if (!SameColourWords(firstWord, secondWord)) [[likely]] {
        lookUp(in + 4, secondWord, second);
      }
    }
    in += PairShared ? 4 : 8;
    return dots | MatrixDots(bounds, second);
  };

  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  writer.Pairs(call.start, end, pair);
  if ((call.count & 1) != 0) {
    // The last column of an odd count: looked up with its own dither byte,
    // never smoothed, inks 3 then 0 from the bottom, 1 then 2 from the top;
    // no white test.
    const int16_t m = matrix.At(end);
    int64_t levels[kInks];
    if constexpr (PixelLevelsAtTail) {
      for (int k = 0; k < kInks; ++k) levels[k] = in[k];
    } else {
      const uint8_t *node = GridNode(grid, DitheredCoordinates(pairs, in, DitherByte(m)), kInks);
      for (int k = 0; k < kInks; ++k) levels[k] = levelTable[node[k]];
    }
    const Placement tail = TailPlacement(levels, static_cast<int64_t>(context.matrixCells) - 1);
    uint64_t dots = 0;
    for (int p = 0; p < kInks; ++p) dots |= ColumnPacker<kInks>::DotOf(p, tail.Fires(p, m));
    writer.Column(dots);
  }
  writer.Finish();
}

void PrepareMatrixColor(const HalftoneContext &context, MatrixColorPlan &plan) {
  MatrixColorTables &tables = plan.tables;
  BuildGridAxes(GridIndexTable(context), kInks, tables.axes);
  const int16_t *const levelTable = LevelTable(context);
  const int32_t top = static_cast<int16_t>(context.matrixCells - 1);
  for (int a = 0; a < 256; ++a) {
    tables.level[a] = levelTable[a];
    tables.belowTop[a] = top - levelTable[a];
  }
}

void MatrixColorLoop(MatrixColorPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  const MatrixColorTables &tables = plan.tables;
  const bool pixelLevels = context.settings.inputFormat == 4;
  const bool pairShared = context.settings.columnMode == 1;
  if (pixelLevels) {
    pairShared ? MatrixColorRun<true, true>(tables, context, call)
               : MatrixColorRun<false, true>(tables, context, call);
  } else {
    pairShared ? MatrixColorRun<true, false>(tables, context, call)
               : MatrixColorRun<false, false>(tables, context, call);
  }
}

}  // namespace

constinit const KernelParts kMatrixColorParts =
    PartsOf<MatrixColorPlan, MatrixColorLoop, PrepareMatrixColor>(MatrixColor,
                                                                  {.gridBytes = kFourInkGridBytes});

int32_t MatrixColor(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<MatrixColorPlan>(KernelId::kMatrixColor, context, call);
}

}  // namespace vz
