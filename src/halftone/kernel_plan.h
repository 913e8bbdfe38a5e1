// The kernel plan: what a halftoning context's row calls need that does not
// change from one call to the next, prepared once when the context becomes
// ready (HalftoneSetResource) — the kernel, the checks its calls must pass,
// and the tables it reads that depend only on the ready context. A row call
// then runs the checks once and the kernel's row loop over (plan, context,
// call), so a short run costs per column what a whole row costs.
//
// Every plan begins with KernelPlan; each kernel family's plan record adds
// its kernel's tables after it, and the family registers, per kernel, the
// parts that make and run it (KernelParts). The kernel table
// (kernel_select.cpp) lists every kernel's parts and makes the one choice of
// row loop. A context holds only its kernel's plan, in a block of that
// plan's size (halftone_setup.h).
//
// Contexts made by hand (tests) have no plan; their row calls, and direct
// calls of a kernel, make one for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "halftone/halftone_context.h"
#include "halftone/kernel_choice.h"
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

struct KernelPlan;
using RowLoop = void (*)(KernelPlan &plan, HalftoneContext &context, const RowCall &call);

// The head of every kernel's plan, filled by the kernel table.
struct KernelPlan {
  KernelId kernel;
  RowLoop loop;
  RunPolicy policy;
  // Whether the context's buffers passed the policy's checks when the plan
  // was made. A ready context's buffers stay as they are until it is no
  // longer ready, and it is planned again when it becomes ready, so its row
  // calls need not check them again.
  bool buffersFit;
};

// Whether a kernel reads the policy's grid whatever its pixels hold, or only
// for pixels it looks up (pixels of four ink amounts, inputFormat 4, are
// not looked up, and then the grid is not needed).
enum class GridUse { kAlways, kLookedUpPixels };

// What a family registers for one of its kernels.
struct KernelParts {
  Kernel entry;  // the public kernel function
  RowLoop loop;  // the row loop, run after the checks passed
  // Forms of the row loop, where the kernel has them, that the kernel table
  // takes instead: for columnMode 1 (a pixel per pair of columns) and -1
  // (two pixels per column), and for processors with AVX2 (computing in
  // 32-bit lanes: only for matrices far inside that range).
  RowLoop pairSharedLoop;
  RowLoop twoPerColumnLoop;
  RowLoop avx2Loop;
  // Makes the family's plan record in `memory` (planBytes, aligned for any
  // type), zero but for the tables it fills from the context, and returns
  // its head.
  KernelPlan &(*prepare)(void *memory, const HalftoneContext &context);
  size_t planBytes;
  RunPolicy policy;
  GridUse grid;
};

template <typename Plan>
using PlanLoop = void (*)(Plan &plan, HalftoneContext &context, const RowCall &call);
template <typename Plan>
using PlanPreparation = void (*)(const HalftoneContext &context, Plan &plan);

namespace plan_parts {

template <typename Plan, PlanLoop<Plan> Loop>
void RunOn(KernelPlan &plan, HalftoneContext &context, const RowCall &call) {
  Loop(static_cast<Plan &>(plan), context, call);
}

template <typename Plan, PlanPreparation<Plan> Prepare>
KernelPlan &MakeIn(void *memory, const HalftoneContext &context) {
  // Value-initialised: every table the preparation leaves alone reads 0.
  Plan &plan = *new (memory) Plan();
  Prepare(context, plan);
  return plan;
}

}  // namespace plan_parts

// The parts of a kernel whose plan record is `Plan` (a KernelPlan with the
// kernel's tables after it), from its row loop and the preparation of its
// tables.
template <typename Plan, PlanLoop<Plan> Loop, PlanPreparation<Plan> Prepare>
constexpr KernelParts PartsOf(Kernel entry, RunPolicy policy, GridUse grid = GridUse::kAlways) {
  static_assert(alignof(Plan) <= alignof(std::max_align_t), "blocks are aligned for any type");
  return {.entry = entry,
          .loop = plan_parts::RunOn<Plan, Loop>,
          .pairSharedLoop = nullptr,
          .twoPerColumnLoop = nullptr,
          .avx2Loop = nullptr,
          .prepare = plan_parts::MakeIn<Plan, Prepare>,
          .planBytes = sizeof(Plan),
          .policy = policy,
          .grid = grid};
}

// The parts with the row loop's forms by column mode, or its AVX2 form.
template <typename Plan, PlanLoop<Plan> PairShared, PlanLoop<Plan> TwoPerColumn>
constexpr KernelParts WithColumnForms(KernelParts parts) {
  parts.pairSharedLoop = plan_parts::RunOn<Plan, PairShared>;
  parts.twoPerColumnLoop = plan_parts::RunOn<Plan, TwoPerColumn>;
  return parts;
}
template <typename Plan, PlanLoop<Plan> Avx2>
constexpr KernelParts WithAvx2Form(KernelParts parts) {
  if constexpr (Avx2 != nullptr) parts.avx2Loop = plan_parts::RunOn<Plan, Avx2>;
  return parts;
}

// The size of kernel `id`'s plan, and its plan made in `memory` (that many
// bytes, aligned for any type) for the context: the head, then the tables.
size_t KernelPlanBytes(KernelId id);
KernelPlan &BuildKernelPlan(KernelId id, const HalftoneContext &context, void *memory);

// Runs kernel `id` for one call on a plan made for the call in `memory`
// (`bytes` long): the checks, then the row loop.
int32_t RunOnOwnPlan(KernelId id, HalftoneContext &context, const RowCall &call, void *memory,
                     size_t bytes);

// What the public kernel functions do: RunOnOwnPlan on a plan of the
// kernel's own record `Plan`, on the stack for this call alone.
template <typename Plan>
int32_t RunWithOwnPlan(KernelId id, HalftoneContext &context, const RowCall &call) {
  alignas(Plan) std::byte memory[sizeof(Plan)];
  return RunOnOwnPlan(id, context, call, memory, sizeof memory);
}

}  // namespace vz
