// The three monochrome error-diffusion kernels: one byte per input pixel, one
// output plane, error row 0. They differ in the threshold perturbation, the
// spreading family and, in DiffuseMonoRatio2Sub1, the pending scheme.
//
// The columns run in chunks, in two passes per chunk: the ink pass diffuses
// over the chunk through a window of cells held in vector registers
// (lane_inks.h), with no branch on the dot or the class (both follow the
// picture's noise, which no predictor can), each column's level entry (its
// level and pattern form, or blank for level 0) taken from its input byte
// by a table of the plan and its perturbation from its matrix entry as it
// goes; then the dots are packed into the plane. The passes leave the cells
// and dots exactly as the column rule read straightforwardly does (the
// class chosen after the outcome, its pattern added cell by cell,
// spreading.h).
#include <algorithm>
#include <type_traits>

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/diffusion_kernels.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/ink_plans.h"
#include "halftone/diffusion/lane_inks.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup_avx2.h"
#include "halftone/matrix.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

// The input of column `index` of a run (x - start) from the run's bytes, by
// columnMode: 1 reads a byte for each pair of columns; -1 two bytes for each
// column, the larger of which counts; anything else a byte for each column.
template <int Mode>
constexpr uint32_t BytesBefore(uint32_t index) {
  return Mode == 1 ? index / 2 : Mode == -1 ? 2 * index : index;
}
template <int Mode>
inline uint8_t ByteOf(const uint8_t *run, uint32_t index) {
  if constexpr (Mode == -1) {
    return std::max(run[2 * index], run[2 * index + 1]);
  } else {
    return run[BytesBefore<Mode>(index)];
  }
}

// The level entry (EntryOffset) of each input byte by pattern form, made with
// the plan: the byte's level through inputTable, clamped to 0 to 255 (see
// ClampLevel), and a blank column for level 0 whatever the form.
struct ByteEntries {
  uint16_t ofByte[256][2];
};

inline void BuildByteEntries(const int16_t *inputTable, ByteEntries &bytes) {
  for (int byte = 0; byte < 256; ++byte) {
    const int32_t level = ClampLevel(inputTable[byte]);
    for (uint32_t form : {kActiveForm0, kActiveForm1}) {
      bytes.ofByte[byte][form] =
          EntryOffset(level == 0 ? uint32_t{kWhite} : form, static_cast<uint32_t>(level));
    }
  }
}

template <typename InkPlan>
struct MonoPlan : InkPlan {
  ByteEntries bytes;
};

// DiffuseMono and DiffuseMonoRatio2: error in the cells, the next-row share
// of x + 1 in a carry, perturbation +-20 / +-24, the fourth limit lowered by
// one on even matrix entries (pattern form 0: the phase is the entry's
// parity). A column of level 0 drops its own pending error, the share the
// previous column sent it and the carry (a blank column).
template <typename Family>
struct CarriedRow {
  using SpreadFamily = Family;
  using Lane = CarryInk<Family, 0, InkChain::kShort, false>;
  static constexpr bool kLowersLimit4OnForm0 = true;
  static int32_t Step(int16_t m) { return FineStep(m); }
  using Plan = MonoPlan<CarriedInkPlan>;
  static InkWork<14> &Work(Plan &plan) { return plan.work; }
};

// DiffuseMonoRatio2Sub1: two pending values, next-row shares Shift columns
// from where the pattern puts them (-1 when flag is 0), perturbation +-40,
// spreadLimit4 itself. A column of level 0 drops the pending error of x and
// x + 1, moves the pending values on and clears the cell x + Shift + 2.
template <int Shift>
struct PendingRow {
  using SpreadFamily = Sub1Family;
  using Lane = PendingInk<Shift, 0, InkChain::kShort, true>;
  static constexpr bool kLowersLimit4OnForm0 = false;
  static int32_t Step(int16_t m) { return CoarseStep(m); }
  using Plan = MonoPlan<PendingInkPlan>;
  static InkWork<18> &Work(Plan &plan) { return plan.work[Shift == -1 ? 0 : 1]; }
};

template <typename Row>
void PrepareMono(const HalftoneContext &context, typename Row::Plan &plan) {
  const SpreadLimits limits{context.spreadLimit1, context.spreadLimit2, context.spreadLimit3,
                            context.spreadLimit4};
  constexpr auto &lanes = Row::Lane::kLanePatterns;
  auto &work = Row::Work(plan);
  MakeInkLevelEntries<typename Row::SpreadFamily>(limits, Row::kLowersLimit4OnForm0, lanes,
                                                  ThresholdTable(context), DotValueTable(context),
                                                  work.entries);
  work.CopyPatterns(lanes);
  BuildByteEntries(InputTable(context), plan.bytes);
}

// The ink over a chunk, on a copy: as a local whose address is never taken,
// its running values stay in registers. Each column's level entry and
// perturbation come from its input byte and matrix entry as it goes; the
// plan's table gives the entry of a byte at once.
template <typename Row, int Mode, typename Work>
struct Running {
  typename Row::Lane lane;
  Work *work;
  const uint8_t *run;  // the bytes of the chunk's first column on
  const ByteEntries *bytes;
  MatrixRow matrix;
  uint32_t x0;  // the chunk's first column

  template <int J>
  [[gnu::always_inline]] void Column(uint32_t i) {
    const int16_t m = matrix.At(x0 + i);
    const uint16_t entry = bytes->ofByte[ByteOf<Mode>(run, i)][IsOdd(m) ? 1 : 0];
    lane.template Column<J>(*work, i, InkColumn{entry, Row::Step(m)});
  }
  void Advance() { lane.Advance(); }
};

template <typename Row, int Mode>
[[gnu::always_inline]] inline void DiffuseRow(typename Row::Plan &plan, HalftoneContext &context,
                                              const RowCall &call) {
  int16_t *const cells = ErrorCells(context, 0);
  int16_t *const rows[] = {cells};
  ApplyBandContinuity(context, call, rows);

  auto &work = Row::Work(plan);
  typename Row::Lane lane(cells, call.start);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  PlaneWriter<1> writer(call.out, 0, call.bitOffset);
  const uint32_t end = uint32_t{call.start} + call.count;
  for (uint32_t x0 = call.start; x0 < end; x0 += kInkChunk) {
    const uint32_t count = std::min(kInkChunk, end - x0);
    Running<Row, Mode, std::remove_reference_t<decltype(work)>> run{
        lane, &work, call.in + BytesBefore<Mode>(x0 - call.start), &plan.bytes, matrix, x0};
    const int first = PlaceInGroup(cells + x0);
    run.lane.Open(x0, first);
    RunGroups(run, first, count);
    run.lane.Close();
    lane = run.lane;
    PackInkChunk(writer, work.chunk, count);
  }
  lane.Finish(end);
  writer.Finish();
}

template <typename Row>
[[gnu::always_inline]] inline void RunMonoOf(typename Row::Plan &plan, HalftoneContext &context,
                                             const RowCall &call) {
  switch (context.settings.columnMode) {
    case 1: DiffuseRow<Row, 1>(plan, context, call); break;
    case -1: DiffuseRow<Row, -1>(plan, context, call); break;
    default: DiffuseRow<Row, 0>(plan, context, call); break;
  }
}

template <typename Row>
void RunMono(typename Row::Plan &plan, HalftoneContext &context, const RowCall &call) {
  RunMonoOf<Row>(plan, context, call);
}

#if defined(__x86_64__)
// The same loop built for AVX2, whose instructions take unaligned vector
// operands from memory (the lane weights at a column's place) and broadcast
// a value in one.
template <typename Row>
VZ_AVX2 void RunMonoAvx2(typename Row::Plan &plan, HalftoneContext &context, const RowCall &call) {
  RunMonoOf<Row>(plan, context, call);
}
#endif

using Carried = CarriedRow<MonoFamily>;
using CarriedRatio2 = CarriedRow<Ratio2Family>;

using PendingPlan = MonoPlan<PendingInkPlan>;

void PrepareRatio2Sub1(const HalftoneContext &context, PendingPlan &plan) {
  PrepareMono<PendingRow<-1>>(context, plan);
  PrepareMono<PendingRow<0>>(context, plan);
}

// Next-row shares one column further left when flag is 0.
void Ratio2Sub1Loop(PendingPlan &plan, HalftoneContext &context, const RowCall &call) {
  call.flag == 0 ? RunMono<PendingRow<-1>>(plan, context, call)
                 : RunMono<PendingRow<0>>(plan, context, call);
}

#if defined(__x86_64__)
void Ratio2Sub1LoopAvx2(PendingPlan &plan, HalftoneContext &context, const RowCall &call) {
  call.flag == 0 ? RunMonoAvx2<PendingRow<-1>>(plan, context, call)
                 : RunMonoAvx2<PendingRow<0>>(plan, context, call);
}
#endif

constexpr RunPolicy kMonoPolicy = {.refusesExtra = true, .errorRows = 1};

}  // namespace

constinit const KernelParts kDiffuseMonoParts =
    WithAvx2Form<Carried::Plan, VZ_AVX2_FORM(RunMonoAvx2<Carried>)>(
        PartsOf<Carried::Plan, RunMono<Carried>, PrepareMono<Carried>>(DiffuseMono, kMonoPolicy));
constinit const KernelParts kDiffuseMonoRatio2Parts =
    WithAvx2Form<CarriedRatio2::Plan, VZ_AVX2_FORM(RunMonoAvx2<CarriedRatio2>)>(
        PartsOf<CarriedRatio2::Plan, RunMono<CarriedRatio2>, PrepareMono<CarriedRatio2>>(
            DiffuseMonoRatio2, kMonoPolicy));
constinit const KernelParts kDiffuseMonoRatio2Sub1Parts =
    WithAvx2Form<PendingPlan, VZ_AVX2_FORM(Ratio2Sub1LoopAvx2)>(
        PartsOf<PendingPlan, Ratio2Sub1Loop, PrepareRatio2Sub1>(DiffuseMonoRatio2Sub1,
                                                                kMonoPolicy));

int32_t DiffuseMono(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<Carried::Plan>(KernelId::kDiffuseMono, context, call);
}

int32_t DiffuseMonoRatio2(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<CarriedRatio2::Plan>(KernelId::kDiffuseMonoRatio2, context, call);
}

int32_t DiffuseMonoRatio2Sub1(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<PendingPlan>(KernelId::kDiffuseMonoRatio2Sub1, context, call);
}

}  // namespace vz
