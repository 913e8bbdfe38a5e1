// The three four-ink error-diffusion kernels. Each column's pixel becomes four
// ink amounts through the colour grid (dithered node choice, smoothing with
// the previous column); ink 2 is placed by the threshold matrix alone, inks
// 0, 1 and 3 are diffused on error rows 0, 1 and 2. White pixels print
// nothing. Columns come in pairs; when a call has an odd count, its last
// column is screened against the matrix alone.
//
// The kernels use the monochrome spreading families with the phase of the
// matrix entry the other way round: the form the monochrome kernels use on
// an odd entry is used here on an even one, and the fourth limit is lowered
// by one on odd entries instead of even ones.
//
// Pixels of four ink amounts (inputFormat 4) carry no grid coordinates, so
// there is nothing to look up or to smooth: bytes 0 to 3 of the pixel are
// taken as the amounts of inks 0 to 3 on every paired column, and as V0 to V3
// (without levelTable) on the tail column. The white test still reads bytes
// 1 to 3.
//
// The paired columns run in chunks, in three passes per chunk: the look-up
// pass turns pixels into the inks' amounts and states (active, inactive,
// white) and places ink 2; then the three diffused inks run side by side
// over the chunk, each on its own error row through a window of cells held
// in vector registers, with no branch on the dot or the class (lane_inks.h);
// last the dots are packed into the planes. Inks are independent of each
// other once the amounts are known, so splitting the work into passes does
// not change a bit of the result.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/diffusion_kernels.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/ink_plans.h"
#include "halftone/diffusion/lane_inks.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/grid_lookup_avx2.h"
#include "halftone/matrix.h"
#include "halftone/matrix_placement.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

constexpr int kInks = 4;
constexpr int kDiffusedInks = 3;
// A diffused ink whose amount was 0 on this and the four non-white columns
// before it is inactive: a history of five bits, the newest in bit 4.
constexpr uint32_t kActiveHistory = 31;
constexpr uint32_t kNewestActive = 16;
// The tail column takes amounts below this as no ink.
constexpr int32_t kTailFloor = 32;

// The level entries of the four inks of a column (EntryOffset) from their
// states and amounts, a byte an ink in two words as LoadBytes reads them.
[[gnu::always_inline]] inline void StoreEntries(uint16_t *entries, uint32_t states,
                                                uint32_t amounts) {
#if defined(__SSE2__)
  // Byte k of each word side by side: the amount low, the state high.
  const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(amounts)),
                                          _mm_cvtsi32_si128(static_cast<int32_t>(states)));
  static_assert(sizeof(InkLevelEntry) == 16);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(entries), _mm_slli_epi16(pairs, 4));
#else
  for (int k = 0; k < kInks; ++k) {
    entries[k] = EntryOffset((states >> ByteShift(k)) & 255, (amounts >> ByteShift(k)) & 255);
  }
#endif
}

// The three diffused inks of a column, on error rows 0, 1 and 2, side by
// side (InkGroup).
template <typename Ink0, typename Ink1, typename Ink3>
struct InkTrio : InkGroup<Ink0, Ink1, Ink3> {
  InkTrio(int16_t *const rows[kDiffusedInks], uint32_t start)
      : InkGroup<Ink0, Ink1, Ink3>(Ink0(rows[0], start), Ink1(rows[1], start),
                                   Ink3(rows[2], start)) {}
};

// How the trios' columns follow one another (lane_inks.h). With the carry
// scheme a lean chain sends each column's error through the vector window
// (broadcast, multiply, add, extract) before the next column can read its
// own: a wait longer than the three inks' other work. Keeping the share of
// x + 1 apart, read from the pattern, avoids that wait with fewer
// instructions than the short chain. With the pending scheme every chain
// stays in scalar registers, and the lean one has the least to do.
constexpr InkChain kCarriedChain = InkChain::kApart;
constexpr InkChain kPendingChain = InkChain::kLean;

// One diffused ink of a CarriedErrors trio.
template <typename Family, int Ink, template <int, int> class WindowOf>
using TrioCarryInk = CarryInk<Family, Ink, kCarriedChain, true, WindowOf>;

// The error rows of a call held as in DiffuseMono: a carry and the pending
// error of the next column per row; the cells in `WindowOf`.
template <typename Family, template <int, int> class WindowOf = LaneWindow>
struct CarriedErrors : InkTrio<TrioCarryInk<Family, 0, WindowOf>, TrioCarryInk<Family, 1, WindowOf>,
                               TrioCarryInk<Family, 3, WindowOf>> {
  using SpreadFamily = Family;
  // These families compare against L4, lowered by one on odd entries.
  static constexpr bool kLowersLimit4OnOdd = true;
  static constexpr auto &kLanePatterns = TrioCarryInk<Family, 0, WindowOf>::kLanePatterns;

  CarriedErrors(int16_t *const rows[kDiffusedInks], const RowCall &call)
      : InkTrio<TrioCarryInk<Family, 0, WindowOf>, TrioCarryInk<Family, 1, WindowOf>,
                TrioCarryInk<Family, 3, WindowOf>>(rows, call.start) {}

  static int32_t Step(int16_t m) { return FineStep(m); }
  using Plan = LookedUpPlan<CarriedInkPlan>;
  static InkWork<14> &Work(Plan &plan) { return plan.work; }
};

// The error rows of a call held as in DiffuseMonoRatio2Sub1: two pending
// values per row, next-row shares Shift columns from where the pattern puts
// them (-1 when flag is 0).
template <int Shift>
struct PendingRows
    : InkTrio<PendingInk<Shift, 0, kPendingChain>, PendingInk<Shift, 1, kPendingChain>,
              PendingInk<Shift, 3, kPendingChain>> {
  using SpreadFamily = Sub1Family;
  // Its classes compare against spreadLimit4 itself.
  static constexpr bool kLowersLimit4OnOdd = false;
  static constexpr auto &kLanePatterns = PendingInk<Shift, 0, kPendingChain>::kLanePatterns;

  PendingRows(int16_t *const rows[kDiffusedInks], const RowCall &call)
      : InkTrio<PendingInk<Shift, 0, kPendingChain>, PendingInk<Shift, 1, kPendingChain>,
                PendingInk<Shift, 3, kPendingChain>>(rows, call.start) {}

  static int32_t Step(int16_t m) { return CoarseStep(m); }
  using Plan = LookedUpPlan<PendingInkPlan>;
  static InkWork<18> &Work(Plan &plan) { return plan.work[Shift == -1 ? 0 : 1]; }
};

// The level entries and lane patterns of a kernel's inks, made once into the
// plan's work.
template <typename Errors>
void PrepareInkWork(const HalftoneContext &context, typename Errors::Plan &plan) {
  const SpreadLimits limits{context.spreadLimit1, context.spreadLimit2, context.spreadLimit3,
                            context.spreadLimit4};
  auto &work = Errors::Work(plan);
  MakeInkLevelEntries<typename Errors::SpreadFamily>(limits, Errors::kLowersLimit4OnOdd,
                                                     Errors::kLanePatterns, ThresholdTable(context),
                                                     DotValueTable(context), work.entries);
  work.CopyPatterns(Errors::kLanePatterns);
}

// The grid look-up by tables, when the context holds the grid's index table
// (a context made by hand may lack it, and then has nothing looked up).
template <typename Plan>
void PrepareLookUp(const HalftoneContext &context, Plan &plan) {
  if (context.buffers[kGridIndexTableSlot].size < 512) return;
  BuildGridAxes(GridIndexTable(context), kInks, plan.axes);
#if defined(__x86_64__)
  BuildLaneGrid(GridIndexTable(context), plan.lanes);
#endif
}

// Where a column's four ink amounts come from.
enum class AmountSource { kGrid, kPixel };

// The columns of a call; with `Avx2` (in the AVX2 forms only) the look-up
// pass takes eight grid columns at a time (LookUpEights).
template <typename Errors, AmountSource Source, bool Avx2>
class ColorRow {
 public:
  ColorRow(typename Errors::Plan &plan, HalftoneContext &context, const RowCall &call,
           int16_t *const rows[kDiffusedInks])
      : errors_(rows, call),
        pairs_(GridIndexTable(context)),
        axes_(&plan.axes),
#if defined(__x86_64__)
        lanes_(&plan.lanes),
#endif
        grid_(InputGrid(context)),
        matrix_(MatrixRowOf(context, call.row)),
        levelTable_(LevelTable(context)),
        top_(static_cast<int32_t>(context.matrixCells) - 1),
        writer_(call.out, call.planeStride, call.bitOffset),
        work_(Errors::Work(plan)) {
  }

  // Columns x to x + count - 1 (count even, at most kInkChunk) from `pixel`
  // on; returns the pixel after the last one read.
  template <bool PairShared>
  [[gnu::always_inline]] const uint8_t *Pairs(uint32_t x, uint32_t count, const uint8_t *pixel) {
    // On a local copy: its values stay in registers (a byte store into the
    // chunk could otherwise reach any member, and they would be reloaded
    // after each).
    LookPass pass{look_, axes_, grid_, matrix_, levelTable_, &work_.chunk};
    uint32_t i = 0;
#if defined(__x86_64__)
    if constexpr (Avx2 && Source == AmountSource::kGrid) {
      i = LookUpEights<PairShared>(pass, lanes_, x, count, pixel);
    }
#endif
    for (; i < count; i += 2) {
      LookUp(pass, x + i, i, pixel);
      LookUp(pass, x + i + 1, i + 1, PairShared ? pixel : pixel + 4);
      pixel += PairShared ? 4 : 8;
    }
    look_ = pass.state;
    errors_.Diffuse(work_, x, count);
    PackInkChunk(writer_, work_.chunk, count);
    return pixel;
  }

  // The last column of an odd count: the node at a fixed rounding, amounts
  // below 32 as none, placed as every kernel places a tail column (inks 3
  // then 0 stacked on the low matrix values, 1 then 2 from the top). The
  // mask stays where it is; every plane's byte is stored.
  void Tail(uint32_t x, const uint8_t *pixel) {
    int64_t v[kInks];
    if constexpr (Source == AmountSource::kPixel) {
      for (int k = 0; k < kInks; ++k) v[k] = pixel[k];
    } else {
      const uint8_t *node = GridNode(grid_, DitheredCoordinates(pairs_, pixel, 128), kInks);
      for (int k = 0; k < kInks; ++k) v[k] = levelTable_[node[k] < kTailFloor ? 0 : node[k]];
    }
    const int32_t m = matrix_.At(x);
    const Placement tail = TailPlacement(v, top_);
    for (int p = 0; p < kInks; ++p) writer_.DotIf(p, tail.Fires(p, m));
    writer_.Finish(true);
  }

  // After the last paired column, before the tail (which has no error).
  void EndPairs(uint32_t end) {
    errors_.Finish(end);
  }

  void Finish() {
    writer_.Finish();
  }

 private:
  // What the look-up pass carries from column to column: where the previous
  // looked-up column was and its (smoothed) amounts, and the activity
  // histories, all by ink (ink 2's history is not read).
  struct LookState {
    uint32_t previous = kNoPosition;
    uint32_t amounts = 0;
    uint32_t histories = kActiveHistory * kEachByte;
  };

  // The look-up pass over a chunk: its state and what it reads.
  struct LookPass {
    LookState state;
    const GridAxes *axes;
    const uint8_t *grid;  // inputTable: the grid nodes
    MatrixRow matrix;
    const int16_t *levelTable;
    InkChunk *chunk;
  };

  // The look-up pass for column x, entry i of the chunk: the amounts, ink 2's
  // dot, the histories and the states of the diffused inks. A white column
  // touches no state of the look-up: no matrix, grid, history or smoothing.
  [[gnu::always_inline]] static void LookUp(LookPass &pass, uint32_t x, uint32_t i,
                                            const uint8_t *pixel) {
    InkChunk &c = *pass.chunk;
    LookState &state = pass.state;
    if (IsWhite(pixel)) {
      StoreEntries(c.entry[i], kWhite * kEachByte, 0);
      c.step[i] = 0;
      c.dots[2][i] = 0;
      return;
    }
    const int16_t m = pass.matrix.At(x);
    const bool even = !IsOdd(m);
    const uint32_t amounts = ColumnAmounts(pass, pixel, m, even);
    c.dots[2][i] = pass.levelTable[amounts >> ByteShift(2) & 255] > m ? 1 : 0;
    c.step[i] = static_cast<int8_t>(Errors::Step(m));
    // history = (history >> 1) + 16 when the amount is not 0 (at most 31).
    static_assert(kNewestActive == kHigh1 >> 3 >> 24 && kActiveHistory == 31);
    state.histories = ((state.histories >> 1) & kLow7) + (NonZeroBytes(amounts) >> 3);
    // 0x80 in the byte of each active ink (a history not 0): no carry
    // leaves a byte of at most 31.
    const uint32_t active = (state.histories + kLow7) & kHigh1;
    // Inactive: kIdle; active: the pattern form of the entry (kActiveForm1
    // on even entries, kActiveForm0 on odd ones), kIdle less 1 or 2.
    static_assert(kIdle - kActiveForm1 == 1 && kIdle - kActiveForm0 == 2);
    StoreEntries(c.entry[i], kIdle * kEachByte - (active >> (even ? 7 : 6)), amounts);
  }

  // The column's four amounts (byte k for ink k): the dithered grid node
  // smoothed with the previous looked-up column's amounts (rounded up on
  // even entries), or the pixel's own bytes.
  [[gnu::always_inline]] static uint32_t ColumnAmounts(LookPass &pass, const uint8_t *pixel,
                                                       int16_t m, bool even) {
    if constexpr (Source == AmountSource::kPixel) {
      return LoadBytes(pixel);
    } else {
      LookState &state = pass.state;
      const GridPosition g = FindNode(*pass.axes, pixel, DitherByte(m));
      // Tested without short cuts: whether neighbouring columns are close
      // follows the picture and cannot be predicted well.
      const uint32_t close = PackedCloseMask(g.packed, state.previous);
      state.previous = g.packed;
      const uint32_t node = LoadBytes(pass.grid + g.offset);
      // Ink 3 is smoothed only when its amount changes; the average of two
      // equal amounts is the amount itself, so all four are averaged.
      const uint32_t smoothed = AverageBytes(state.amounts, node, even);
      state.amounts = node ^ ((node ^ smoothed) & close);
      return state.amounts;
    }
  }

#if defined(__x86_64__)
  // The AVX2 form's look-up of the chunk's columns from 0 on, eight at a
  // time as long as eight are left, in passes over up to 64 columns: their
  // pixels looked up side by side (FindEightNodes, CloseLanes), then the
  // columns smoothed one after the other (SmoothEight) and their histories,
  // states, ink 2's dot and perturbation taken as the chain goes, all in the
  // 16-bit fields of a word, an ink to a field. Returns the columns done and
  // moves `pixel` on past them. (A chunk's columns need not start a byte: its
  // dots are packed after its inks.)
  struct Eight {
    EightSmoothings<1> smoothing;
    alignas(32) int32_t m[8];  // matrix entries by lane
    uint32_t white;            // white columns, lane k in bit k
  };

  template <bool PairShared>
  VZ_AVX2 static uint32_t LookUpEights(LookPass &pass, const LaneGrid *lanes, uint32_t x,
                                       uint32_t count, const uint8_t *&pixel) {
    constexpr uint32_t kGroups = 8;
    Eight eight[kGroups];
    LookState &state = pass.state;
    uint64_t amounts[1] = {WidenToFields(state.amounts)};
    // In the 16-bit lanes of a vector register (the four low ones used).
    __m128i histories = _mm_cvtsi64_si128(static_cast<int64_t>(WidenToFields(state.histories)));
    // Held apart from `pass`: the chunk's byte stores could reach it.
    InkChunk &chunk = *pass.chunk;
    const int16_t *const levelTable = pass.levelTable;
    uint32_t i = 0;
    while (i + 8 <= count) {
      const uint32_t groups = (count - i) / 8 < kGroups ? (count - i) / 8 : kGroups;
      for (uint32_t g = 0; g < groups; ++g) {
        LookUpEight<PairShared>(pass, *lanes, x + i + 8 * g, pixel, eight[g]);
        pixel += PairShared ? 16 : 32;
      }
      for (uint32_t g = 0; g < groups; ++g) {
        const Eight &e = eight[g];
        const uint32_t first = i + 8 * g;
        SmoothEight(e.smoothing, amounts, [&](int lane, const uint64_t(&fields)[1]) {
          StateOfColumn(chunk, levelTable, first + 7 - static_cast<uint32_t>(lane),
                        ((e.white >> lane) & 1) != 0, e.m[lane], fields[0], histories);
        });
      }
      i += 8 * groups;
    }
    state.amounts = NarrowFromFields(amounts[0]);
    state.histories = NarrowFromFields(static_cast<uint64_t>(_mm_cvtsi128_si64(histories)));
    return i;
  }

  template <bool PairShared>
  [[gnu::always_inline]] VZ_AVX2 static void LookUpEight(LookPass &pass, const LaneGrid &lanes,
                                                         uint32_t x, const uint8_t *pixel,
                                                         Eight &out) {
    const __m256i pixels = EightPixels<PairShared>(pixel);
    const __m256i m = MatrixLanes(pass.matrix, x);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.m), m);
    const PixelsLookedUp looked =
        LookUpPixels(lanes, pixels, m, _mm256_setzero_si256(), pass.state.previous);
    out.white = looked.whiteBits;
    const __m256i node[1] = {
        GatherLanes(reinterpret_cast<const int32_t *>(pass.grid), looked.nodes.node)};
    // Rounded up on even entries.
    const __m256i up =
        _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(1)), _mm256_setzero_si256());
    PrepareSmoothing(node, up, looked.close, looked.kept, out.smoothing);
  }

  // LookUp's work after the amounts, on the 16-bit fields of the column's
  // (smoothed) amounts and, in vector lanes, of the histories: the same
  // rules, a field or lane to an ink.
  [[gnu::always_inline]] static void StateOfColumn(InkChunk &c, const int16_t *levelTable,
                                                   uint32_t i, bool white, int32_t m,
                                                   uint64_t fields, __m128i &histories) {
    constexpr uint64_t kEachField = 0x0001000100010001u;
    if (white) {
      StoreFields(c.entry[i], EntryOffset(kWhite, 0) * kEachField);
      c.step[i] = 0;
      c.dots[2][i] = 0;
      return;
    }
    const __m128i amounts =
        _mm_and_si128(_mm_cvtsi64_si128(static_cast<int64_t>(fields)), _mm_set1_epi16(255));
    const __m128i zero = _mm_setzero_si128();
    // history = (history >> 1) + 16 when the amount is not 0 (at most 31).
    const __m128i none = _mm_cmpeq_epi16(amounts, zero);
    histories = _mm_add_epi16(_mm_srli_epi16(histories, 1),
                              _mm_andnot_si128(none, _mm_set1_epi16(kNewestActive)));
    // Inactive where the history is 0: kIdle; active: the pattern form
    // (kActiveForm1 on even entries, kActiveForm0 on odd ones), kIdle less 1
    // or 2.
    static_assert(kIdle - kActiveForm1 == 1 && kIdle - kActiveForm0 == 2);
    const __m128i idle = _mm_cmpeq_epi16(histories, zero);
    const __m128i less = _mm_set1_epi16(static_cast<int16_t>(1 + (m & 1)));
    const __m128i states = _mm_sub_epi16(_mm_set1_epi16(kIdle), _mm_andnot_si128(idle, less));
    // EntryOffset: (state * 256 + amount) * 16 in each lane.
    static_assert(sizeof(InkLevelEntry) == 16 && kInkLevels == 256);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(c.entry[i]),
                     _mm_or_si128(_mm_slli_epi16(states, 12), _mm_slli_epi16(amounts, 4)));
    c.dots[2][i] = levelTable[FieldOf(fields, 2)] > m ? 1 : 0;
    c.step[i] = static_cast<int8_t>(Errors::Step(static_cast<int16_t>(m)));
  }

  // A column's four entries from the fields of a word (ink k in field k).
  static void StoreFields(uint16_t (&entries)[kChunkInks], uint64_t fields) {
    static_assert(std::endian::native == std::endian::little && sizeof entries == 8);
    std::memcpy(entries, &fields, sizeof fields);
  }
#endif

  Errors errors_;
  const uint8_t *const pairs_;  // gridIndexTable
  const GridAxes *const axes_;  // the same by tables
#if defined(__x86_64__)
  const LaneGrid *const lanes_;  // the same for the AVX2 form
#endif
  const uint8_t *const grid_;  // inputTable: the grid nodes
  LookState look_;
  const MatrixRow matrix_;
  const int16_t *const levelTable_;
  const int32_t top_;
  PlaneWriter<kInks> writer_;
  // The plan's level entries and lane patterns, and the chunk.
  InkWork<std::remove_cvref_t<decltype(Errors::kLanePatterns)>::kCount> &work_;
};

// Pairs of columns, chunk by chunk, then the odd last column. With
// columnMode 1 one pixel serves both columns of a pair; otherwise each
// column has its own pixel.
template <typename Errors, AmountSource Source, bool PairShared, bool Avx2>
[[gnu::always_inline]] inline void DiffuseColumns(typename Errors::Plan &plan,
                                                  HalftoneContext &context, const RowCall &call,
                                                  int16_t *const rows[kDiffusedInks]) {
  ColorRow<Errors, Source, Avx2> columns(plan, context, call, rows);
  const uint8_t *in = call.in;
  const uint32_t paired = call.count & ~1u;
  const uint32_t end = uint32_t{call.start} + paired;
  for (uint32_t x = call.start; x < end; x += kInkChunk) {
    in = columns.template Pairs<PairShared>(x, std::min(kInkChunk, end - x), in);
  }
  columns.EndPairs(end);
  if (paired != call.count) {
    columns.Tail(end, in);
  } else {
    columns.Finish();
  }
}

template <typename Errors, bool Avx2>
[[gnu::always_inline]] inline void DiffuseColorRowOf(typename Errors::Plan &plan,
                                                     HalftoneContext &context,
                                                     const RowCall &call) {
  int16_t *const rows[kDiffusedInks] = {ErrorCells(context, 0), ErrorCells(context, 1),
                                        ErrorCells(context, 2)};
  ApplyBandContinuity(context, call, rows);

  const bool pixelAmounts = context.settings.inputFormat == 4;
  const bool pairShared = context.settings.columnMode == 1;
  if (pixelAmounts) {
    pairShared
        ? DiffuseColumns<Errors, AmountSource::kPixel, true, Avx2>(plan, context, call, rows)
        : DiffuseColumns<Errors, AmountSource::kPixel, false, Avx2>(plan, context, call, rows);
  } else {
    pairShared
        ? DiffuseColumns<Errors, AmountSource::kGrid, true, Avx2>(plan, context, call, rows)
        : DiffuseColumns<Errors, AmountSource::kGrid, false, Avx2>(plan, context, call, rows);
  }
}

template <typename Errors>
void DiffuseColorRow(typename Errors::Plan &plan, HalftoneContext &context, const RowCall &call) {
  DiffuseColorRowOf<Errors, false>(plan, context, call);
}

#if defined(__x86_64__)
// The loop built for AVX2: the look-up pass eight columns at a time, and the
// ink pass's instructions take unaligned vector operands from memory (the
// lane weights at a column's place) and broadcast a value in one.
template <typename Errors>
VZ_AVX2 void DiffuseColorRowAvx2(typename Errors::Plan &plan, HalftoneContext &context,
                                 const RowCall &call) {
  DiffuseColorRowOf<Errors, true>(plan, context, call);
}
#endif

template <typename Errors>
void PrepareColor(const HalftoneContext &context, typename Errors::Plan &plan) {
  PrepareInkWork<Errors>(context, plan);
  PrepareLookUp(context, plan);
}

using Carried = CarriedErrors<MonoFamily>;
using CarriedRatio2 = CarriedErrors<Ratio2Family>;
#if defined(__x86_64__)
// The AVX2 forms hold the cells in pairs of blocks: the same plan and work.
using CarriedAvx2 = CarriedErrors<MonoFamily, PairedLaneWindow>;
using CarriedRatio2Avx2 = CarriedErrors<Ratio2Family, PairedLaneWindow>;
static_assert(std::is_same_v<Carried::Plan, CarriedAvx2::Plan>);
#endif
using PendingPlan = LookedUpPlan<PendingInkPlan>;

void PrepareRatio2Sub1(const HalftoneContext &context, PendingPlan &plan) {
  PrepareInkWork<PendingRows<-1>>(context, plan);
  PrepareInkWork<PendingRows<0>>(context, plan);
  PrepareLookUp(context, plan);
}

// Next-row shares one column further left when flag is 0.
void Ratio2Sub1Loop(PendingPlan &plan, HalftoneContext &context, const RowCall &call) {
  call.flag == 0 ? DiffuseColorRow<PendingRows<-1>>(plan, context, call)
                 : DiffuseColorRow<PendingRows<0>>(plan, context, call);
}

#if defined(__x86_64__)
void Ratio2Sub1LoopAvx2(PendingPlan &plan, HalftoneContext &context, const RowCall &call) {
  call.flag == 0 ? DiffuseColorRowAvx2<PendingRows<-1>>(plan, context, call)
                 : DiffuseColorRowAvx2<PendingRows<0>>(plan, context, call);
}
#endif

constexpr RunPolicy kColorPolicy = {.errorRows = 3, .gridBytes = kFourInkGridBytes};

}  // namespace

constinit const KernelParts kDiffuseColorParts =
    WithAvx2Form<Carried::Plan, VZ_AVX2_FORM(DiffuseColorRowAvx2<CarriedAvx2>)>(
        PartsOf<Carried::Plan, DiffuseColorRow<Carried>, PrepareColor<Carried>>(
            DiffuseColor, kColorPolicy, GridUse::kLookedUpPixels));
constinit const KernelParts kDiffuseColorRatio2Parts =
    WithAvx2Form<CarriedRatio2::Plan, VZ_AVX2_FORM(DiffuseColorRowAvx2<CarriedRatio2Avx2>)>(
        PartsOf<CarriedRatio2::Plan, DiffuseColorRow<CarriedRatio2>, PrepareColor<CarriedRatio2>>(
            DiffuseColorRatio2, kColorPolicy, GridUse::kLookedUpPixels));
constinit const KernelParts kDiffuseColorRatio2Sub1Parts =
    WithAvx2Form<PendingPlan, VZ_AVX2_FORM(Ratio2Sub1LoopAvx2)>(
        PartsOf<PendingPlan, Ratio2Sub1Loop, PrepareRatio2Sub1>(
            DiffuseColorRatio2Sub1, kColorPolicy, GridUse::kLookedUpPixels));

int32_t DiffuseColor(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<Carried::Plan>(KernelId::kDiffuseColor, context, call);
}

int32_t DiffuseColorRatio2(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<CarriedRatio2::Plan>(KernelId::kDiffuseColorRatio2, context, call);
}

int32_t DiffuseColorRatio2Sub1(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<PendingPlan>(KernelId::kDiffuseColorRatio2Sub1, context, call);
}

}  // namespace vz
