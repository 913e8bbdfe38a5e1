// The four-ink kernels of the matrix method. One grid look-up per column
// feeds two ways of placing dots: inks 3 and 0 are stacked on the low matrix
// values and ink 2 comes from the top end (matrix_placement.h), while ink 1
// is either error-diffused on error row 0 (CombinedColor, CombinedColorRatio2)
// or also taken from the top end (MatrixColor).
//
// Columns come in pairs. The second column of a pair whose pixel equals the
// first's is not looked up: it takes the first column's inks, levels, step
// and phase, and only its matrix value is its own. When a call has an odd
// count, its last column places all four inks by the matrix.
//
// Unlike the other error-diffusion kernels, these apply no continuity rules
// to the error row: a call carries on with whatever the previous call left
// in it, whatever row that call was for. They set lastRow and leave lastEnd
// alone.
//
// The diffusing kernels run their paired columns in chunks: the look-up and
// the placement of inks 3, 0 and 2 first, then ink 1 over the chunk without
// a branch on its dot or class (lane_inks.h), then the packing of the
// planes. MatrixColor (matrix_color.cpp) places all four inks column by
// column.
//
// Pixels of four ink amounts (inputFormat 4): the paired columns are still
// looked up as RGB in bytes 1 to 3, and the tail column takes bytes 0 to 3
// directly as its levels L0 to L3, without levelTable.
#include <algorithm>
#include <cstdint>

#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/ink_plans.h"
#include "halftone/diffusion/lane_inks.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/matrix_placement.h"
#include "halftone/mixed/matrix_phase.h"
#include "halftone/mixed/mixed_kernels.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

constexpr int kInks = 4;

// ---- ink 1 ----

// CombinedColor: error in the cells, the next-row share of x + 1 in a carry,
// the DiffuseMono patterns with spreadLimit4 itself as the fourth limit.
struct CarriedInk1 {
  using Family = MonoFamily;
  using Lane = CarryInk<MonoFamily, 1, InkChain::kShort, false>;
  static int32_t Step(int16_t m) { return FineStep(m); }
  static Lane Make(int16_t *cells, const RowCall &call) { return Lane(cells, call.start); }
  using Plan = LookedUpPlan<CarriedInkPlan>;
  static InkWork<14> &Work(Plan &plan) { return plan.work; }
};

// CombinedColorRatio2: the pending errors of x and x + 1 held outside the
// row, next-row shares Shift cells from where the pattern puts them (one
// further left when flag is 0), the DiffuseMonoRatio2Sub1 patterns. Every
// call, also one of one column or none, takes its pending values from the
// cells of start and start + 1 and clears them.
template <int Shift>
struct PendingInk1 {
  using Family = Sub1Family;
  using Lane = PendingInk<Shift, 1>;
  static int32_t Step(int16_t m) { return CoarseStep(m); }
  static Lane Make(int16_t *cells, const RowCall &call) { return Lane(cells, call.start); }
  using Plan = LookedUpPlan<PendingInkPlan>;
  static InkWork<18> &Work(Plan &plan) { return plan.work[Shift == -1 ? 0 : 1]; }
};

// Ink 1's level entries and lane patterns, made once into the plan's work.
template <typename Ink1>
void PrepareInk1(const HalftoneContext &context, typename Ink1::Plan &plan) {
  using Lane = typename Ink1::Lane;
  const SpreadLimits limits{context.spreadLimit1, context.spreadLimit2, context.spreadLimit3,
                            context.spreadLimit4};
  auto &work = Ink1::Work(plan);
  MakeInkLevelEntries<typename Ink1::Family>(limits, false, Lane::kLanePatterns,
                                             ThresholdTable(context), DotValueTable(context),
                                             work.entries);
  work.CopyPatterns(Lane::kLanePatterns);
}

// The grid look-up by tables, when the context holds the grid's index table
// (a context made by hand may lack it).
template <typename Plan>
void PrepareCombinedLookUp(const HalftoneContext &context, Plan &plan) {
  if (context.buffers[kGridIndexTableSlot].size < 512) return;
  BuildGridAxes(GridIndexTable(context), kInks, plan.axes);
}

// What a diffusing kernel keeps for its chunks: the plan's level entries of
// ink 1 and the chunk, and ink 1's running state. In the chunk a column without ink 1
// (white, or of amount 0) is blank: its own error and the share the previous
// column sent it are dropped, and with the pending scheme the pending error
// of x + 1 carries on and the next-row cell x + s + 2 starts at 0.
template <typename Ink1>
struct Ink1Chunks {
  using Lane = typename Ink1::Lane;
  InkWork<decltype(Lane::kLanePatterns)::kCount> &work;
  Lane lane;

  Ink1Chunks(typename Ink1::Plan &plan, HalftoneContext &context, const RowCall &call)
      : work(Ink1::Work(plan)), lane(Ink1::Make(ErrorCells(context, 0), call)) {}

  // Ink 1 over the chunk's columns x to x + count - 1. Runs on a copy: as a
  // local whose address is never taken, its running values stay in
  // registers.
  void Diffuse(uint32_t x, uint32_t count) {
    if (count == 0) return;
    Running run{lane, &work};
    const int first = PlaceInGroup(run.lane.cells + x);
    run.lane.Open(x, first);
    RunGroups(run, first, count);
    run.lane.Close();
    lane = run.lane;
  }

  struct Running {
    Lane lane;
    InkWork<decltype(Lane::kLanePatterns)::kCount> *work;
    template <int J>
    [[gnu::always_inline]] void Column(uint32_t i) {
      lane.template Column<J>(*work, i);
    }
    void Advance() { lane.Advance(); }
  };
};

// ---- the row ----

// What a looked-up column decides, and the second column of an equal pair
// takes again. Its placement of inks 3, 0 and 2 (PairPlacement's intervals)
// as strict bounds for m, exact in 32 bits (levels and matrix values are
// int16): plane 3 fires when m < below3, plane 0 when above0 < m < below0,
// plane 2 when m > above2.
struct ColumnInks {
  bool white = false;
  int32_t below3 = 0;
  int32_t above0 = 0;
  int32_t below0 = 0;
  int32_t above2 = 0;
  int32_t amount1 = 0;  // b1, the diffused ink's amount
  int32_t step = 0;
  bool phase = false;
};

template <typename Ink1, bool PixelLevelsAtTail>
class CombinedRow {
 public:
  CombinedRow(typename Ink1::Plan &plan, HalftoneContext &context, const RowCall &call)
      : chunks_(plan, context, call),
        pairs_(GridIndexTable(context)),
        axes_(&plan.axes),
        grid_(InputGrid(context)),
        matrix_(MatrixRowOf(context, call.row)),
        levelTable_(LevelTable(context)),
        top_(static_cast<int16_t>(context.matrixCells - 1)),
        tailTop_(static_cast<int64_t>(context.matrixCells) - 1),
        writer_(call.out, call.planeStride, call.bitOffset) {}

  int16_t MatrixAt(uint32_t x) const { return matrix_.At(x); }

  // After the paired columns, which end before column `end`.
  void EndPairs(uint32_t end) { chunks_.lane.Finish(end); }

  // Where the previous looked-up column of the call was and its amounts
  // (byte k for ink k, as smoothed).
  struct Looked {
    uint32_t previous = kNoPosition;
    uint32_t amounts = 0;
  };

  // A white pixel is not looked up and leaves the smoothing state alone.
  // Otherwise the dither byte of m picks the node, inks 0, 1 and 3 are
  // smoothed with the previous looked-up column's (ink 2 never is), and the
  // levels become the column's placement. Only close columns are smoothed:
  // on pictures neighbouring columns are mostly close, and the branch costs
  // less than the work it skips.
  [[gnu::always_inline]] static void LookUpInto(Looked &looked, ColumnInks &inks,
                                                const uint8_t *pixel, int16_t m,
                                                const GridAxes &axes, const uint8_t *grid,
                                                const int16_t *levelTable, int16_t top) {
    inks.white = IsWhite(pixel);
    if (inks.white) return;
    inks.phase = PhaseOf(m);
    inks.step = Ink1::Step(m);
    const GridPosition g = FindNode(axes, pixel, DitherByte(m));
    const bool close = PackedWithinOneStep(g.packed, looked.previous) != 0;
    looked.previous = g.packed;
    const uint32_t node = LoadBytes(grid + g.offset);
    // Rounded up unless the phase is 1.
    if (close) {
      const uint32_t smoothed = AverageBytes(looked.amounts, node, !inks.phase);
      const uint32_t keep2 = uint32_t{255} << ByteShift(2);
      looked.amounts = (smoothed & ~keep2) | (node & keep2);
    } else {
      looked.amounts = node;
    }
    auto amount = [&](int k) {
      return static_cast<int32_t>((looked.amounts >> ByteShift(k)) & 255);
    };
    // Ink 1 is diffused, not placed. Plane 0 is stacked above plane 3 while
    // both fit in the matrix ([l3, l3 + l0), empty for l0 <= 0), else placed
    // from the top end (m > top - l0); plane 2 always from the top end.
    const int32_t l0 = levelTable[amount(0)];
    const int32_t l3 = levelTable[amount(3)];
    const bool stacked = l3 + l0 <= top;
    inks.below3 = l3;
    inks.above0 = stacked ? l3 - 1 : top - l0;
    inks.below0 = stacked ? l3 + l0 : INT32_MAX;
    inks.above2 = top - levelTable[amount(2)];
    inks.amount1 = amount(1);
  }

  // A diffusing kernel's `count` paired columns from x0 on, from `in` on,
  // into the chunk, and then the chunk's ink 1 and packing; returns the
  // pixel after the last one read. Works on local copies: their values stay
  // in registers (a byte store into the chunk could otherwise reach any
  // member, and they would be reloaded after each).
  template <bool PairShared>
  const uint8_t *DiffusedPairs(uint32_t x0, uint32_t count, const uint8_t *in) {
    Looked looked = looked_;
    ColumnInks inks = inks_;
    const MatrixRow matrix = matrix_;
    const int16_t *const levelTable = levelTable_;
    const int16_t top = top_;
    InkChunk &chunk = chunks_.work.chunk;
    for (uint32_t i = 0; i < count; i += 2) {
      const uint32_t x = x0 + i;
      const int16_t first = matrix.At(x);
      LookUpInto(looked, inks, in, first, *axes_, grid_, levelTable, top);
      PlaceInto(chunk, inks, first, i);
      const int16_t second = matrix.At(x + 1);
      if (!PairShared && !SameColour(in, in + 4)) {
        LookUpInto(looked, inks, in + 4, second, *axes_, grid_, levelTable, top);
      }
      PlaceInto(chunk, inks, second, i + 1);
      in += PairShared ? 4 : 8;
    }
    looked_ = looked;
    inks_ = inks;
    EndChunk(x0, count);
    return in;
  }

  // A diffusing kernel places inks 3, 0 and 2 of column i of its chunk, whose
  // matrix value is m, and leaves ink 1 there for Diffuse().
  [[gnu::always_inline]] static void PlaceInto(InkChunk &c, const ColumnInks &inks, int16_t m,
                                               uint32_t i) {
    const bool white = inks.white;
    c.dots[3][i] = !white & (m < inks.below3);
    c.dots[0][i] = !white & (m > inks.above0) & (m < inks.below0);
    c.dots[2][i] = !white & (m > inks.above2);
    const bool blank = white || inks.amount1 == 0;
    c.entry[i][1] = blank        ? EntryOffset(kWhite, 0)
                    : inks.phase ? EntryOffset(kActiveForm1, inks.amount1)
                                 : EntryOffset(kActiveForm0, inks.amount1);
    c.step[i] = static_cast<int8_t>(blank ? 0 : inks.step);
  }

  // A diffusing kernel's chunk of `count` placed columns from x on: ink 1
  // is diffused, then the four planes are packed.
  void EndChunk(uint32_t x, uint32_t count) {
    chunks_.Diffuse(x, count);
    PackInkChunk(writer_, chunks_.work.chunk, count);
  }

  // The last column of an odd count: looked up with its own dither byte,
  // never smoothed, all four inks placed by the matrix (inks 3 then 0 from
  // the bottom, 1 then 2 from the top). The error row is not touched; the
  // mask stays where it is and every plane's byte is stored.
  void Tail(uint32_t x, const uint8_t *pixel) {
    const int16_t m = matrix_.At(x);
    int64_t levels[kInks];
    if constexpr (PixelLevelsAtTail) {
      for (int k = 0; k < kInks; ++k) levels[k] = pixel[k];
    } else {
      const uint8_t *node =
          GridNode(grid_, DitheredCoordinates(pairs_, pixel, DitherByte(m)), kInks);
      for (int k = 0; k < kInks; ++k) levels[k] = levelTable_[node[k]];
    }
    const Placement tail = TailPlacement(levels, tailTop_);
    for (int p = 0; p < kInks; ++p) writer_.DotIf(p, tail.Fires(p, m));
    writer_.Finish(true);
  }

  void Finish() { writer_.Finish(); }

 private:
  Ink1Chunks<Ink1> chunks_;
  const uint8_t *const pairs_;  // gridIndexTable
  const GridAxes *const axes_;  // the same by tables
  const uint8_t *const grid_;   // inputTable: the grid nodes
  Looked looked_;
  ColumnInks inks_;
  const MatrixRow matrix_;
  const int16_t *const levelTable_;
  const int16_t top_;
  const int64_t tailTop_;
  PlaneWriter<kInks> writer_;
};

// Pairs of columns, then the odd last column. With columnMode 1 one pixel
// serves both columns of a pair (the second column then always takes the
// first's inks); otherwise the second pixel is looked up only when its
// colour differs from the first's.
template <typename Ink1, bool PixelLevelsAtTail, bool PairShared>
void RunColumns(typename Ink1::Plan &plan, HalftoneContext &context, const RowCall &call) {
  CombinedRow<Ink1, PixelLevelsAtTail> columns(plan, context, call);
  const uint8_t *in = call.in;
  const uint32_t paired = call.count & ~1u;
  const uint32_t end = uint32_t{call.start} + paired;
  for (uint32_t x0 = call.start; x0 < end; x0 += kInkChunk) {
    in = columns.template DiffusedPairs<PairShared>(x0, std::min(kInkChunk, end - x0), in);
  }
  columns.EndPairs(end);
  if (paired != call.count) {
    columns.Tail(end, in);
  } else {
    columns.Finish();
  }
}

template <typename Ink1>
void RunKernel(typename Ink1::Plan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  const bool pixelLevels = context.settings.inputFormat == 4;
  const bool pairShared = context.settings.columnMode == 1;
  if (pixelLevels) {
    pairShared ? RunColumns<Ink1, true, true>(plan, context, call)
               : RunColumns<Ink1, true, false>(plan, context, call);
  } else {
    pairShared ? RunColumns<Ink1, false, true>(plan, context, call)
               : RunColumns<Ink1, false, false>(plan, context, call);
  }
}

template <typename Ink1>
void PrepareCombined(const HalftoneContext &context, typename Ink1::Plan &plan) {
  PrepareInk1<Ink1>(context, plan);
  PrepareCombinedLookUp(context, plan);
}

using PendingPlan = PendingInk1<-1>::Plan;

void PrepareRatio2(const HalftoneContext &context, PendingPlan &plan) {
  PrepareInk1<PendingInk1<-1>>(context, plan);
  PrepareInk1<PendingInk1<0>>(context, plan);
  PrepareCombinedLookUp(context, plan);
}

// Next-row shares one cell further left when flag is 0.
void Ratio2Loop(PendingPlan &plan, HalftoneContext &context, const RowCall &call) {
  call.flag == 0 ? RunKernel<PendingInk1<-1>>(plan, context, call)
                 : RunKernel<PendingInk1<0>>(plan, context, call);
}

constexpr RunPolicy kCombinedPolicy = {.errorRows = 1, .gridBytes = kFourInkGridBytes};

}  // namespace

constinit const KernelParts kCombinedColorParts =
    PartsOf<CarriedInk1::Plan, RunKernel<CarriedInk1>, PrepareCombined<CarriedInk1>>(
        CombinedColor, kCombinedPolicy);
constinit const KernelParts kCombinedColorRatio2Parts =
    PartsOf<PendingPlan, Ratio2Loop, PrepareRatio2>(CombinedColorRatio2, kCombinedPolicy);

int32_t CombinedColor(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<CarriedInk1::Plan>(KernelId::kCombinedColor, context, call);
}

int32_t CombinedColorRatio2(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<PendingPlan>(KernelId::kCombinedColorRatio2, context, call);
}

}  // namespace vz
