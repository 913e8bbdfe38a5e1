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
#include <cstdint>

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

constexpr int kInks = 4;
constexpr int kDiffusedInks = 3;
// The ink diffused on error rows 0, 1 and 2. Ink 2 is placed by the matrix.
constexpr int kInkOfRow[kDiffusedInks] = {0, 1, 3};
// A diffused ink whose amount was 0 on this and the four non-white columns
// before it is inactive: a history of five bits, the newest in bit 4.
constexpr int32_t kActiveHistory = 31;
constexpr int32_t kNewestActive = 16;
// The tail column takes amounts below this as no ink.
constexpr int32_t kTailFloor = 32;

inline bool IsWhite(const uint8_t *pixel) {
  return (pixel[1] & pixel[2] & pixel[3]) == 255;
}

// The pending error of each diffused ink, held as in DiffuseMono: in the
// cells, with the next-row share of x + 1 in a carry per row.
template <typename Family>
struct CarriedErrors {
  using SpreadFamily = Family;
  // These families compare against L4, lowered by one on odd entries.
  static constexpr bool kLowersLimit4OnOdd = true;

  int16_t *cells[kDiffusedInks];
  CarryState state[kDiffusedInks];

  CarriedErrors(int16_t *const rows[kDiffusedInks], const RowCall &) {
    for (int r = 0; r < kDiffusedInks; ++r) cells[r] = rows[r];
  }

  static int32_t Step(int16_t m) { return FineStep(m); }

  int32_t Owed(int row, uint32_t x) const { return state[row].Pending(cells[row] + x); }

  // A white column drops its own error and what the previous column sent it
  // in every row.
  void White(uint32_t x) {
    for (int r = 0; r < kDiffusedInks; ++r) state[r].Drop(cells[r] + x);
  }

  // An inactive ink drops the column's error but keeps the carry, which then
  // lands in the cell of the ink's next active column.
  void Idle(int row, uint32_t x) { state[row].ClearKeepingCarry(cells[row] + x); }

  void Spread(int row, uint32_t x, int cls, bool phase, int32_t err) {
    SpreadWithCarry<Family>(cls, phase, cells[row] + x, err, state[row]);
  }

  // The current-row share that the last column sent to the next one.
  void Finish(uint32_t end) {
    for (int r = 0; r < kDiffusedInks; ++r) state[r].Finish(cells[r] + end);
  }
};

// The pending error of each diffused ink, held as in DiffuseMonoRatio2Sub1:
// two pending values per row, next-row shares s columns from where the
// pattern puts them (s = -1 when flag is 0).
struct PendingRows {
  using SpreadFamily = Sub1Family;
  // Its classes compare against spreadLimit4 itself.
  static constexpr bool kLowersLimit4OnOdd = false;

  int16_t *cells[kDiffusedInks];
  int shift;
  PendingErrors pending[kDiffusedInks];

  PendingRows(int16_t *const rows[kDiffusedInks], const RowCall &call)
      : shift(call.flag != 0 ? 0 : -1) {
    for (int r = 0; r < kDiffusedInks; ++r) {
      cells[r] = rows[r];
      pending[r] = PendingErrors::Load(rows[r], call.start);
    }
  }

  static int32_t Step(int16_t m) { return CoarseStep(m); }

  int32_t Owed(int row, uint32_t) const { return pending[row].p0; }

  void White(uint32_t x) {
    for (int r = 0; r < kDiffusedInks; ++r) Idle(r, x);
  }

  void Finish(uint32_t) {}

  // White and inactive alike move the pending values on and clear the
  // next-row cell x + s + 2; the pending error of x + 1 is kept.
  void Idle(int row, uint32_t x) {
    int16_t *const cell = cells[row] + x;
    pending[row].Skip(cell, cell + shift);
  }

  void Spread(int row, uint32_t x, int cls, bool phase, int32_t err) {
    int16_t *const cell = cells[row] + x;
    SpreadWithPending<Sub1Family>(cls, phase, cell, cell + shift, err, pending[row]);
  }
};

// Where a column's four ink amounts come from.
enum class AmountSource { kGrid, kPixel };

template <typename Errors, AmountSource Source>
class ColorRow {
 public:
  ColorRow(HalftoneContext &context, const RowCall &call, int16_t *const rows[kDiffusedInks])
      : errors_(rows, call),
        lookup_(context),
        matrix_(MatrixRowOf(context, call.row)),
        levelTable_(LevelTable(context)),
        thresholdTable_(ThresholdTable(context)),
        dotValueTable_(DotValueTable(context)),
        limits_{context.spreadLimit1, context.spreadLimit2, context.spreadLimit3,
                context.spreadLimit4},
        top_(static_cast<int32_t>(context.matrixCells) - 1),
        writer_(call.out, call.planeStride, call.bitOffset) {}

  void Column(uint32_t x, const uint8_t *pixel) {
    if (IsWhite(pixel)) {
      // Nothing but the error rows is touched: no matrix, grid, history or
      // smoothing state.
      errors_.White(x);
      writer_.Next();
      return;
    }
    const int16_t m = matrix_.At(x);
    const bool even = !IsOdd(m);
    const int32_t *amounts = ColumnAmounts(pixel, m, even);

    writer_.DotIf(2, levelTable_[amounts[2]] > m);

    const int32_t step = Errors::Step(m);
    SpreadLimits limits = limits_;
    if (Errors::kLowersLimit4OnOdd && !even) limits.limit4 -= 1;
    for (int row = 0; row < kDiffusedInks; ++row) {
      const int ink = kInkOfRow[row];
      const int32_t level = amounts[ink];
      history_[row] = (history_[row] >> 1) + (level != 0 ? kNewestActive : 0);
      if (history_[row] == 0) {
        errors_.Idle(row, x);
        continue;
      }
      // Ink 1 is perturbed the other way, so that it fires more easily where
      // inks 0 and 3 fire less easily.
      const int32_t threshold = thresholdTable_[level] + (row == 1 ? -step : step);
      const int32_t acc = level + CellError(errors_.Owed(row, x));
      const bool fired = acc >= threshold;
      const int32_t err = fired ? acc - dotValueTable_[level] : acc;
      writer_.DotIf(ink, fired);
      errors_.Spread(row, x, Errors::SpreadFamily::Select(level, fired, limits), even, err);
    }
    writer_.Next();
  }

  // The last column of an odd count: the node at a fixed rounding, amounts
  // below 32 as none, inks 3 then 0 stacked on the low matrix values and 1
  // then 2 from the top. The mask stays where it is; every plane's byte is
  // stored.
  void Tail(uint32_t x, const uint8_t *pixel) {
    int32_t v[kInks];
    if constexpr (Source == AmountSource::kPixel) {
      for (int k = 0; k < kInks; ++k) v[k] = pixel[k];
    } else {
      const uint8_t *node =
          GridNode(lookup_.grid, DitheredCoordinates(lookup_.pairs, pixel, 128), kInks);
      for (int k = 0; k < kInks; ++k) v[k] = levelTable_[node[k] < kTailFloor ? 0 : node[k]];
    }
    const int32_t m = matrix_.At(x);
    const int32_t fromTop = top_ - m;
    if (m < v[3]) {
      writer_.Dot(3);
    } else if (v[0] + v[3] > m) {
      writer_.Dot(0);
    }
    if (fromTop < v[1]) {
      writer_.Dot(1);
    } else if (v[2] + v[1] > fromTop) {
      writer_.Dot(2);
    }
    writer_.Finish(true);
  }

  // After the last paired column, before the tail (which has no error).
  void EndPairs(uint32_t end) { errors_.Finish(end); }

  void Finish() { writer_.Finish(); }

 private:
  // The column's four amounts: the dithered grid node smoothed with the
  // previous looked-up column's amounts (rounded up on even entries), or the
  // pixel's own bytes.
  const int32_t *ColumnAmounts(const uint8_t *pixel, int16_t m, bool even) {
    if constexpr (Source == AmountSource::kPixel) {
      for (int k = 0; k < kInks; ++k) pixelAmounts_[k] = pixel[k];
      return pixelAmounts_;
    } else {
      bool close;
      const uint8_t *node = lookup_.Find(pixel, DitherByte(m), &close);
      const int32_t r = even ? 1 : 0;
      lookup_.Take(0, node[0], close, r);
      lookup_.Take(1, node[1], close, r);
      lookup_.Take(2, node[2], close, r);
      // Ink 3 is smoothed only when its amount changes.
      lookup_.Take(3, node[3], close && node[3] != lookup_.amounts[3], r);
      return lookup_.amounts;
    }
  }

  Errors errors_;
  GridLookup<kInks> lookup_;
  int32_t pixelAmounts_[kInks] = {};
  int32_t history_[kDiffusedInks] = {kActiveHistory, kActiveHistory, kActiveHistory};
  const MatrixRow matrix_;
  const int16_t *const levelTable_;
  const int16_t *const thresholdTable_;
  const int16_t *const dotValueTable_;
  const SpreadLimits limits_;
  const int32_t top_;
  PlaneWriter<kInks> writer_;
};

// Pairs of columns, then the odd last column. With columnMode 1 one pixel
// serves both columns of a pair; otherwise each column has its own pixel.
template <typename Errors, AmountSource Source, bool PairShared>
void DiffuseColumns(HalftoneContext &context, const RowCall &call,
                    int16_t *const rows[kDiffusedInks]) {
  ColorRow<Errors, Source> columns(context, call, rows);
  const uint8_t *in = call.in;
  const uint32_t paired = call.count & ~1u;
  const uint32_t end = uint32_t{call.start} + paired;
  for (uint32_t x = call.start; x < end; x += 2) {
    columns.Column(x, in);
    columns.Column(x + 1, PairShared ? in : in + 4);
    in += PairShared ? 4 : 8;
  }
  columns.EndPairs(end);
  if (paired != call.count) {
    columns.Tail(end, in);
  } else {
    columns.Finish();
  }
}

constexpr uint32_t kGridBytes = kGridPoints * kGridPoints * kGridPoints * kInks;

template <typename Errors>
int32_t DiffuseColorRow(HalftoneContext &context, const RowCall &call) {
  if (const int32_t refused = CheckRun(context, call); refused != VZ_OK) return refused;
  const bool pixelAmounts = context.settings.inputFormat == 4;
  // Without three error rows of the row's width, or (when pixels are looked
  // up) without a grid of 32 points per axis of four-byte nodes, the kernel
  // would read or write outside a buffer.
  if (!HasErrorRows(context, kDiffusedInks)) return VZ_BAD_SETTINGS;
  if (!pixelAmounts && context.buffers[kInputTableSlot].size < kGridBytes) return VZ_BAD_SETTINGS;

  int16_t *const rows[kDiffusedInks] = {ErrorCells(context, 0), ErrorCells(context, 1),
                                        ErrorCells(context, 2)};
  ApplyBandContinuity(context, call, rows);

  const bool pairShared = context.settings.columnMode == 1;
  if (pixelAmounts) {
    pairShared ? DiffuseColumns<Errors, AmountSource::kPixel, true>(context, call, rows)
               : DiffuseColumns<Errors, AmountSource::kPixel, false>(context, call, rows);
  } else {
    pairShared ? DiffuseColumns<Errors, AmountSource::kGrid, true>(context, call, rows)
               : DiffuseColumns<Errors, AmountSource::kGrid, false>(context, call, rows);
  }
  return VZ_OK;
}

}  // namespace

int32_t DiffuseColor(HalftoneContext &context, const RowCall &call) {
  return DiffuseColorRow<CarriedErrors<MonoFamily>>(context, call);
}

int32_t DiffuseColorRatio2(HalftoneContext &context, const RowCall &call) {
  return DiffuseColorRow<CarriedErrors<Ratio2Family>>(context, call);
}

int32_t DiffuseColorRatio2Sub1(HalftoneContext &context, const RowCall &call) {
  return DiffuseColorRow<PendingRows>(context, call);
}

}  // namespace vz
