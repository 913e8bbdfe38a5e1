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
// Pixels of four ink amounts (inputFormat 4): the paired columns are still
// looked up as RGB in bytes 1 to 3, and the tail column takes bytes 0 to 3
// directly as its levels L0 to L3, without levelTable.
#include <cstdint>

#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/matrix_placement.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

constexpr int kInks = 4;
constexpr uint32_t kGridBytes = kGridPoints * kGridPoints * kGridPoints * kInks;

// A pixel whose three channels sum to 765 (all 255) is white.
inline bool IsWhite(const uint8_t *pixel) {
  return (pixel[1] & pixel[2] & pixel[3]) == 255;
}

inline bool SameColour(const uint8_t *a, const uint8_t *b) {
  return a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// The phase of these kernels is bit 2 of the matrix entry (not its parity).
// Phase 1 picks the pattern forms that the monochrome kernels use on an odd
// entry, and rounds the smoothing down.
inline bool PhaseOf(int16_t m) {
  return (m & 4) != 0;
}

SpreadLimits LimitsOf(const HalftoneContext &context) {
  return {context.spreadLimit1, context.spreadLimit2, context.spreadLimit3, context.spreadLimit4};
}

// ---- ink 1 ----

// MatrixColor: ink 1 is placed from the top end of the matrix, like ink 2.
struct MatrixInk1 {
  static constexpr bool kDiffused = false;
  MatrixInk1(HalftoneContext &, const RowCall &) {}
  static int32_t Step(int16_t) { return 0; }
  void Finish(uint32_t) {}
};

// CombinedColor: error in the cells, the next-row share of x + 1 in a carry,
// the DiffuseMono patterns with spreadLimit4 itself as the fourth limit.
struct CarriedInk1 {
  static constexpr bool kDiffused = true;
  using Family = MonoFamily;
  int16_t *cells;
  CarryState state;

  CarriedInk1(HalftoneContext &context, const RowCall &) : cells(ErrorCells(context, 0)) {}

  static int32_t Step(int16_t m) { return FineStep(m); }
  int32_t Owed(uint32_t x) const { return state.Pending(cells + x); }

  // A white column, or one without ink 1: the column's own error and the
  // share the previous column sent it are dropped.
  void Blank(uint32_t x) { state.Drop(cells + x); }

  void Spread(uint32_t x, int cls, bool phase, int32_t err) {
    SpreadWithCarry<MonoFamily>(cls, phase, cells + x, err, state);
  }

  // After the paired columns: the current-row share held for column `end`
  // goes into its cell.
  void Finish(uint32_t end) { state.Finish(cells + end); }
};

// CombinedColorRatio2: the pending errors of x and x + 1 held outside the
// row, next-row shares one cell further left when flag is 0, the
// DiffuseMonoRatio2Sub1 patterns.
struct PendingInk1 {
  static constexpr bool kDiffused = true;
  using Family = Sub1Family;
  int16_t *cells;
  int shift;
  PendingErrors pending;

  // Every call, also one of one column or none, takes its pending values
  // from the cells of start and start + 1 and clears them.
  PendingInk1(HalftoneContext &context, const RowCall &call)
      : cells(ErrorCells(context, 0)),
        shift(call.flag != 0 ? 0 : -1),
        pending(PendingErrors::Load(cells, call.start)) {}

  static int32_t Step(int16_t m) { return CoarseStep(m); }
  int32_t Owed(uint32_t) const { return pending.p0; }
  void Finish(uint32_t) {}

  // A white column, or one without ink 1: the pending error of x + 1 carries
  // on, and the next-row cell x + s + 2 starts at 0.
  void Blank(uint32_t x) {
    int16_t *const cell = cells + x;
    pending.Skip(cell, cell + shift);
  }

  void Spread(uint32_t x, int cls, bool phase, int32_t err) {
    int16_t *const cell = cells + x;
    SpreadWithPending<Sub1Family>(cls, phase, cell, cell + shift, err, pending);
  }
};

// ---- the row ----

// What a looked-up column decides, and the second column of an equal pair
// takes again.
struct ColumnInks {
  bool white = false;
  Placement placement{};
  int32_t amount1 = 0;  // b1, the diffused ink's amount
  int32_t step = 0;
  bool phase = false;
};

template <typename Ink1, bool PixelLevelsAtTail>
class CombinedRow {
 public:
  CombinedRow(HalftoneContext &context, const RowCall &call)
      : ink1_(context, call),
        lookup_(context),
        matrix_(MatrixRowOf(context, call.row)),
        levelTable_(LevelTable(context)),
        thresholdTable_(ThresholdTable(context)),
        dotValueTable_(DotValueTable(context)),
        limits_(LimitsOf(context)),
        top_(static_cast<int16_t>(context.matrixCells - 1)),
        tailTop_(static_cast<int64_t>(context.matrixCells) - 1),
        writer_(call.out, call.planeStride, call.bitOffset) {}

  int16_t MatrixAt(uint32_t x) const { return matrix_.At(x); }

  // After the paired columns, which end before column `end`.
  void EndPairs(uint32_t end) { ink1_.Finish(end); }

  // A white pixel is not looked up and leaves the smoothing state alone.
  // Otherwise the dither byte of m picks the node, inks 0, 1 and 3 are
  // smoothed with the previous looked-up column's (ink 2 never is), and the
  // levels become the column's placement.
  void LookUp(const uint8_t *pixel, int16_t m) {
    inks_.white = IsWhite(pixel);
    if (inks_.white) return;
    inks_.phase = PhaseOf(m);
    inks_.step = Ink1::Step(m);
    const int32_t r = inks_.phase ? 0 : 1;
    bool close;
    const uint8_t *node = lookup_.Find(pixel, DitherByte(m), &close);
    lookup_.Take(0, node[0], close, r);
    lookup_.Take(1, node[1], close, r);
    lookup_.Take(2, node[2], false, r);
    lookup_.Take(3, node[3], close, r);
    const int32_t *amounts = lookup_.amounts;
    const int64_t levels[kInks] = {levelTable_[amounts[0]],
                                   Ink1::kDiffused ? 0 : levelTable_[amounts[1]],
                                   levelTable_[amounts[2]], levelTable_[amounts[3]]};
    inks_.placement = PairPlacement(levels, top_);
    inks_.amount1 = amounts[1];
  }

  // Places the current inks at column x, whose matrix value is m.
  void Place(uint32_t x, int16_t m) {
    if (inks_.white) {
      if constexpr (Ink1::kDiffused) ink1_.Blank(x);
      writer_.Next();
      return;
    }
    const Placement &placement = inks_.placement;
    writer_.DotIf(3, placement.Fires(3, m));
    writer_.DotIf(0, placement.Fires(0, m));
    writer_.DotIf(2, placement.Fires(2, m));
    if constexpr (Ink1::kDiffused) {
      Diffuse(x);
    } else {
      writer_.DotIf(1, placement.Fires(1, m));
    }
    writer_.Next();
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
          GridNode(lookup_.grid, DitheredCoordinates(lookup_.pairs, pixel, DitherByte(m)), kInks);
      for (int k = 0; k < kInks; ++k) levels[k] = levelTable_[node[k]];
    }
    const Placement tail = TailPlacement(levels, tailTop_);
    for (int p = 0; p < kInks; ++p) writer_.DotIf(p, tail.Fires(p, m));
    writer_.Finish(true);
  }

  void Finish() { writer_.Finish(); }

 private:
  // Ink 1 against thresholdTable, perturbed by the step of the looked-up
  // column (subtracted: ink 1 fires more easily where the dither byte is
  // low), the error spread by the family's class for its amount.
  void Diffuse(uint32_t x) {
    const int32_t a = inks_.amount1;
    if (a == 0) {
      ink1_.Blank(x);
      return;
    }
    const int32_t acc = CellError(ink1_.Owed(x)) + a;
    const bool fired = acc >= thresholdTable_[a] - inks_.step;
    const int32_t err = fired ? acc - dotValueTable_[a] : acc;
    writer_.DotIf(1, fired);
    ink1_.Spread(x, Ink1::Family::Select(a, fired, limits_), inks_.phase, err);
  }

  Ink1 ink1_;
  GridLookup<kInks> lookup_;
  ColumnInks inks_;
  const MatrixRow matrix_;
  const int16_t *const levelTable_;
  const int16_t *const thresholdTable_;
  const int16_t *const dotValueTable_;
  const SpreadLimits limits_;
  const int16_t top_;
  const int64_t tailTop_;
  PlaneWriter<kInks> writer_;
};

// Pairs of columns, then the odd last column. With columnMode 1 one pixel
// serves both columns of a pair (the second column then always takes the
// first's inks); otherwise the second pixel is looked up only when its
// colour differs from the first's.
template <typename Ink1, bool PixelLevelsAtTail, bool PairShared>
void RunColumns(HalftoneContext &context, const RowCall &call) {
  CombinedRow<Ink1, PixelLevelsAtTail> columns(context, call);
  const uint8_t *in = call.in;
  const uint32_t paired = call.count & ~1u;
  const uint32_t end = uint32_t{call.start} + paired;
  for (uint32_t x = call.start; x < end; x += 2) {
    const int16_t first = columns.MatrixAt(x);
    columns.LookUp(in, first);
    columns.Place(x, first);
    const int16_t second = columns.MatrixAt(x + 1);
    if (!PairShared && !SameColour(in, in + 4)) columns.LookUp(in + 4, second);
    columns.Place(x + 1, second);
    in += PairShared ? 4 : 8;
  }
  columns.EndPairs(end);
  if (paired != call.count) {
    columns.Tail(end, in);
  } else {
    columns.Finish();
  }
}

template <typename Ink1>
int32_t RunKernel(HalftoneContext &context, const RowCall &call) {
  if (const int32_t refused = CheckRun(context, call); refused != VZ_OK) return refused;
  // Without an error row of the row's width, or without a grid of 32 points
  // per axis of four-byte nodes, the kernel would read or write outside a
  // buffer.
  if (Ink1::kDiffused && !HasErrorRows(context, 1)) return VZ_BAD_SETTINGS;
  if (context.buffers[kInputTableSlot].size < kGridBytes) return VZ_BAD_SETTINGS;
  context.lastRow = call.row;

  const bool pixelLevels = context.settings.inputFormat == 4;
  const bool pairShared = context.settings.columnMode == 1;
  if (pixelLevels) {
    pairShared ? RunColumns<Ink1, true, true>(context, call)
               : RunColumns<Ink1, true, false>(context, call);
  } else {
    pairShared ? RunColumns<Ink1, false, true>(context, call)
               : RunColumns<Ink1, false, false>(context, call);
  }
  return VZ_OK;
}

}  // namespace

int32_t CombinedColor(HalftoneContext &context, const RowCall &call) {
  return RunKernel<CarriedInk1>(context, call);
}

int32_t CombinedColorRatio2(HalftoneContext &context, const RowCall &call) {
  return RunKernel<PendingInk1>(context, call);
}

int32_t MatrixColor(HalftoneContext &context, const RowCall &call) {
  return RunKernel<MatrixInk1>(context, call);
}

}  // namespace vz
