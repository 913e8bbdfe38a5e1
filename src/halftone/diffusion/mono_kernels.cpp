// The three monochrome error-diffusion kernels: one byte per input pixel, one
// output plane, error row 0. They differ in the threshold perturbation, the
// spreading family and, in DiffuseMonoRatio2Sub1, the pending scheme.
#include <algorithm>

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/kernel_plan.h"
#include "halftone/matrix.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

// The level of column `index` of the run (x - start), by columnMode: 1 reads
// a byte at even indexes and repeats it at odd ones; -1 reads two bytes and
// takes the larger; anything else reads one byte. Levels are clamped to 0 to
// 255 (see ClampLevel).
template <int Mode>
inline int32_t NextLevel(const uint8_t *&in, const int16_t *inputTable, uint32_t index,
                         int32_t previous) {
  if constexpr (Mode == 1) {
    if ((index & 1) != 0) return previous;
    return ClampLevel(inputTable[*in++]);
  } else if constexpr (Mode == -1) {
    const uint8_t byte = std::max(in[0], in[1]);
    in += 2;
    return ClampLevel(inputTable[byte]);
  } else {
    return ClampLevel(inputTable[*in++]);
  }
}

SpreadLimits LimitsOf(const HalftoneContext &context) {
  return {context.spreadLimit1, context.spreadLimit2, context.spreadLimit3, context.spreadLimit4};
}

// DiffuseMono and DiffuseMonoRatio2: error in the cells, the next-row share
// of x + 1 in a carry, perturbation +-20 / +-24, the fourth limit lowered by
// one on even matrix entries.
template <typename Family, int Mode>
void DiffuseWithCarry(HalftoneContext &context, const RowCall &call) {
  int16_t *const cells = ErrorCells(context, 0);
  int16_t *const rows[] = {cells};
  ApplyBandContinuity(context, call, rows);

  const int16_t *const inputTable = InputTable(context);
  const int16_t *const thresholdTable = ThresholdTable(context);
  const int16_t *const dotValueTable = DotValueTable(context);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const SpreadLimits limits = LimitsOf(context);
  PlaneWriter<1> writer(call.out, 0, call.bitOffset);
  const uint8_t *in = call.in;
  int32_t level = 0;
  CarryState state;
  const uint32_t end = uint32_t{call.start} + call.count;
  for (uint32_t x = call.start; x < end; ++x) {
    level = NextLevel<Mode>(in, inputTable, x - call.start, level);
    int16_t *const cell = cells + x;
    if (level == 0) {
      // Drops the column's own pending error and the share the previous
      // column sent it; what was sent to later columns stays.
      state.Drop(cell);
      writer.Next();
      continue;
    }
    const int16_t m = matrix.At(x);
    const int32_t acc = level + CellError(state.Pending(cell));
    const bool fired = acc >= thresholdTable[level] + FineStep(m);
    const int32_t err = fired ? acc - dotValueTable[level] : acc;
    writer.DotIf(0, fired);
    const bool odd = IsOdd(m);
    SpreadLimits columnLimits = limits;
    columnLimits.limit4 = limits.limit4 - (odd ? 0 : 1);
    SpreadWithCarry<Family>(Family::Select(level, fired, columnLimits), odd, cell, err, state);
    writer.Next();
  }
  state.Finish(cells + end);
  writer.Finish();
}

// DiffuseMonoRatio2Sub1: two pending values, next-row shares s columns from
// where the pattern puts them (s = -1 when flag is 0), perturbation +-40.
template <int Mode>
void DiffuseWithPending(HalftoneContext &context, const RowCall &call) {
  int16_t *const cells = ErrorCells(context, 0);
  int16_t *const rows[] = {cells};
  ApplyBandContinuity(context, call, rows);

  const int shift = call.flag != 0 ? 0 : -1;
  PendingErrors pending = PendingErrors::Load(cells, call.start);
  const int16_t *const inputTable = InputTable(context);
  const int16_t *const thresholdTable = ThresholdTable(context);
  const int16_t *const dotValueTable = DotValueTable(context);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const SpreadLimits limits = LimitsOf(context);
  PlaneWriter<1> writer(call.out, 0, call.bitOffset);
  const uint8_t *in = call.in;
  int32_t level = 0;
  const uint32_t end = uint32_t{call.start} + call.count;
  for (uint32_t x = call.start; x < end; ++x) {
    level = NextLevel<Mode>(in, inputTable, x - call.start, level);
    int16_t *const cell = cells + x;
    int16_t *const nextRow = cell + shift;
    if (level == 0) {
      // Cell x + 2 is read before cell x + s + 2 is cleared: with s = 0 they
      // are one cell, and only this order prints the same dots for both s.
      pending.Drop(cell, nextRow);
      writer.Next();
      continue;
    }
    const int16_t m = matrix.At(x);
    const int32_t acc = level + CellError(pending.p0);
    const bool fired = acc >= thresholdTable[level] + CoarseStep(m);
    const int32_t err = fired ? acc - dotValueTable[level] : acc;
    writer.DotIf(0, fired);
    SpreadWithPending<Sub1Family>(Sub1Family::Select(level, fired, limits), IsOdd(m), cell, nextRow,
                                  err, pending);
    writer.Next();
  }
  writer.Finish();
}

template <typename Family>
void RunCarryKernel(HalftoneContext &context, const RowCall &call) {
  switch (context.settings.columnMode) {
    case 1: DiffuseWithCarry<Family, 1>(context, call); break;
    case -1: DiffuseWithCarry<Family, -1>(context, call); break;
    default: DiffuseWithCarry<Family, 0>(context, call); break;
  }
}

}  // namespace

void DiffuseMonoLoop(KernelPlan &, HalftoneContext &context, const RowCall &call) {
  RunCarryKernel<MonoFamily>(context, call);
}

void DiffuseMonoRatio2Loop(KernelPlan &, HalftoneContext &context, const RowCall &call) {
  RunCarryKernel<Ratio2Family>(context, call);
}

void DiffuseMonoRatio2Sub1Loop(KernelPlan &, HalftoneContext &context, const RowCall &call) {
  switch (context.settings.columnMode) {
    case 1: DiffuseWithPending<1>(context, call); break;
    case -1: DiffuseWithPending<-1>(context, call); break;
    default: DiffuseWithPending<0>(context, call); break;
  }
}

int32_t DiffuseMono(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan(KernelId::kDiffuseMono, context, call);
}

int32_t DiffuseMonoRatio2(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan(KernelId::kDiffuseMonoRatio2, context, call);
}

int32_t DiffuseMonoRatio2Sub1(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan(KernelId::kDiffuseMonoRatio2Sub1, context, call);
}

}  // namespace vz
