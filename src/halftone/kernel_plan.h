// The kernel plan: what a halftoning context's row calls need that does not
// change from one call to the next, prepared once when the context becomes
// ready (HalftoneSetResource) — the kernel, the checks its calls must pass,
// and the tables it reads that depend only on the ready context. A row call
// then runs the checks once and the kernel's row loop over (plan, context,
// call), so a short run costs per column what a whole row costs.
//
// Contexts made by hand (tests) have no plan; their row calls, and direct
// calls of a kernel, prepare one for the call.
#pragma once

#include <cstdint>

#include "halftone/diffusion/lane_inks.h"
#include "halftone/grid_lookup.h"
#include "halftone/halftone_context.h"
#include "halftone/kernel_choice.h"
#include "halftone/matrix_placement.h"
#include "halftone/mixed/six_ink_pairs.h"
#include "halftone/row_call.h"

namespace vz {

// What a kernel's calls must satisfy before anything is written, tested in
// this order: no `extra` (523) when refused; the run ends within the row
// (518); `flag` (522) needs a non-zero subMode, or is refused whatever
// subMode holds; the bit offset lies in 0..7 (515); then the buffers the
// kernel reads: `errorRows` error rows of the row's width and a grid of at
// least `gridBytes` bytes (513).
struct RunPolicy {
  bool refusesExtra = false;
  bool refusesFlag = false;
  int8_t errorRows = 0;
  uint32_t gridBytes = 0;
};

// ThresholdColor's rules: each grid point's four placement intervals, for
// the columns of a pair and for the last column of an odd run, and (for
// matrices of at most kMaxNibbleCells cells) the four dots of every point at
// every matrix cell, plane k in bit k.
inline constexpr uint32_t kMaxNibbleCells = 4096;
struct ThresholdColorTables {
  Placement pair[8];
  Placement tail[8];
  bool hasNibbles;
  uint8_t nibbles[kMaxNibbleCells][8];
};

// MatrixColor: the grid look-up by tables, and per ink amount its level and
// the largest matrix value that the level does not reach from the top end
// (matrixCells - 1 - level).
struct MatrixColorTables {
  GridAxes axes;
  int32_t level[256];
  int32_t belowTop[256];
};

// SixInkMatrix: the grid look-up by tables (six-byte nodes), and per ink
// amount its level and top + 1 - level, the bound below which a matrix value
// does not reach the top-end placement (clamped just outside the int16 range
// of matrix values).
struct SixInkMatrixTables {
  GridAxes axes;
  int32_t level[256];
  int32_t fromTop[256];
};

struct KernelPlan;
using RowLoop = void (*)(KernelPlan &plan, HalftoneContext &context, const RowCall &call);

struct KernelPlan {
  KernelId kernel;
  RowLoop loop;
  RunPolicy policy;
  // Whether the context's buffers passed the policy's checks when the plan
  // was made. A ready context's buffers stay as they are until it is no
  // longer ready, and it is planned again when it becomes ready, so its row
  // calls need not check them again.
  bool buffersFit;

  // ThresholdMono: the level of each input byte as one comparison needs it
  // (level 0 below every matrix entry).
  int16_t monoLevels[256];
  ThresholdColorTables thresholdColor;
  MatrixColorTables matrixColor;
  // The error-diffusing kernels (monochrome, colour, combined): the level
  // entries and lane patterns of their inks, with the chunk they work on. Carry-scheme
  // kernels use `carried`; pending-scheme ones `pending[0]` when flag is 0
  // (next-row shares one column further left) and `pending[1]` otherwise.
  InkWork<14> carried;
  InkWork<18> pending[2];
  // The error-diffusing kernels that look pixels up in the grid (colour,
  // combined, six-ink): the look-up by tables, for their node size.
  GridAxes diffusionAxes;
  // The six-ink kernels: the levels of the two-point grid's corners (method
  // 0) and the dither shift of the error diffusion.
  int32_t sixInkCorners[8][6];
  int ditherShift;
  SixInkMatrixTables sixInkMatrix;
  // The six-ink error diffusion: its pairs' entries, tables and chunk.
  sixink::PairWork sixInkPairs;
};

// Fills `plan` for the context's settings and tables (ready or not: only
// what the chosen kernel reads is built, from what the context holds).
void BuildKernelPlan(const HalftoneContext &context, KernelPlan &plan);

// The checks of `policy` (see RunPolicy); VZ_OK when the call may run.
int32_t CheckCall(const RunPolicy &policy, const HalftoneContext &context, const RowCall &call);

// Runs kernel `id` for one call on a plan made for the call: the checks,
// then the row loop. What the public kernel functions do.
int32_t RunWithOwnPlan(KernelId id, HalftoneContext &context, const RowCall &call);

// The kernels' parts: the row loop (run after the checks passed) and the
// tables of the plan (made once).
void ThresholdMonoLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void ThresholdColorLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void PlanThresholdMono(const HalftoneContext &, KernelPlan &);
void PlanThresholdColor(const HalftoneContext &, KernelPlan &);
void DiffuseMonoLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void DiffuseMonoRatio2Loop(KernelPlan &, HalftoneContext &, const RowCall &);
void DiffuseMonoRatio2Sub1Loop(KernelPlan &, HalftoneContext &, const RowCall &);
void PlanDiffuseMono(const HalftoneContext &, KernelPlan &);
void PlanDiffuseMonoRatio2(const HalftoneContext &, KernelPlan &);
void PlanDiffuseMonoRatio2Sub1(const HalftoneContext &, KernelPlan &);
void DiffuseColorLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void DiffuseColorRatio2Loop(KernelPlan &, HalftoneContext &, const RowCall &);
void DiffuseColorRatio2Sub1Loop(KernelPlan &, HalftoneContext &, const RowCall &);
void PlanDiffuseColor(const HalftoneContext &, KernelPlan &);
void PlanDiffuseColorRatio2(const HalftoneContext &, KernelPlan &);
void PlanDiffuseColorRatio2Sub1(const HalftoneContext &, KernelPlan &);
void CombinedColorLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void CombinedColorRatio2Loop(KernelPlan &, HalftoneContext &, const RowCall &);
void MatrixColorLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void PlanCombinedColor(const HalftoneContext &, KernelPlan &);
void PlanCombinedColorRatio2(const HalftoneContext &, KernelPlan &);
void PlanMatrixColor(const HalftoneContext &, KernelPlan &);
void SixInkDiffusionLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void SixInkThresholdLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void SixInkMatrixLoop(KernelPlan &, HalftoneContext &, const RowCall &);
void PlanSixInk(const HalftoneContext &, KernelPlan &);
void PlanSixInkMatrix(const HalftoneContext &, KernelPlan &);

}  // namespace vz
