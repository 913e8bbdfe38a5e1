// The choice of kernel, the kernel plan and the row call: a context's row
// calls run the checks of its kernel once, then the kernel's row loop over
// the plan prepared when the context became ready.
#include "halftone/kernel_plan.h"
#include "halftone/settings_rules.h"

namespace vz {

namespace {

constexpr uint32_t kFourInkGridBytes = 32 * 32 * 32 * 4;

// What each kernel is made of, by KernelId: its public function, its row
// loop, the tables it prepares (none for some) and the checks of its calls.
struct KernelParts {
  Kernel entry;
  RowLoop loop;
  void (*prepare)(const HalftoneContext &, KernelPlan &);
  RunPolicy policy;
};

// The policy's grid size may depend on the settings (pixels of ink amounts
// are not looked up); KernelParts holds the size for looked-up pixels.
const KernelParts kKernels[] = {
    {ThresholdMono, ThresholdMonoLoop, PlanThresholdMono, {true, false, 0, 0}},
    // The eight grid points are read as 32 bytes.
    {ThresholdColor, ThresholdColorLoop, PlanThresholdColor, {false, false, 0, 8 * 4}},
    {DiffuseMono, DiffuseMonoLoop, PlanDiffuseMono, {true, false, 1, 0}},
    {DiffuseMonoRatio2, DiffuseMonoRatio2Loop, PlanDiffuseMonoRatio2, {true, false, 1, 0}},
    {DiffuseMonoRatio2Sub1,
     DiffuseMonoRatio2Sub1Loop,
     PlanDiffuseMonoRatio2Sub1,
     {true, false, 1, 0}},
    {DiffuseColor, DiffuseColorLoop, PlanDiffuseColor, {false, false, 3, kFourInkGridBytes}},
    {DiffuseColorRatio2,
     DiffuseColorRatio2Loop,
     PlanDiffuseColorRatio2,
     {false, false, 3, kFourInkGridBytes}},
    {DiffuseColorRatio2Sub1,
     DiffuseColorRatio2Sub1Loop,
     PlanDiffuseColorRatio2Sub1,
     {false, false, 3, kFourInkGridBytes}},
    {CombinedColor, CombinedColorLoop, PlanCombinedColor, {false, false, 1, kFourInkGridBytes}},
    {CombinedColorRatio2,
     CombinedColorRatio2Loop,
     PlanCombinedColorRatio2,
     {false, false, 1, kFourInkGridBytes}},
    {MatrixColor, MatrixColorLoop, PlanMatrixColor, {false, false, 0, kFourInkGridBytes}},
    // Method 2 is prepared with its two error rows like method 1.
    {SixInk, SixInkDiffusionLoop, PlanSixInk, {false, true, 2, 0}},
    // The eight corners are read as 48 bytes.
    {SixInk, SixInkThresholdLoop, PlanSixInk, {false, true, 0, 8 * 6}},
    {SixInkMatrix, SixInkMatrixLoop, PlanSixInkMatrix, {false, true, 0, 0}},
};

const KernelParts &PartsOf(KernelId id) {
  return kKernels[static_cast<int>(id)];
}

RunPolicy PolicyOf(KernelId id, const HalftoneSettings &settings) {
  RunPolicy policy = PartsOf(id).policy;
  // Pixels of four ink amounts are not looked up in the grid.
  const bool diffuseColor = id == KernelId::kDiffuseColor || id == KernelId::kDiffuseColorRatio2 ||
                            id == KernelId::kDiffuseColorRatio2Sub1;
  if (diffuseColor && settings.inputFormat == 4) policy.gridBytes = 0;
  return policy;
}

// Without the error rows of the row's width, or the grid the kernel reads,
// it would read or write outside a buffer.
bool BuffersFit(const RunPolicy &policy, const HalftoneContext &context) {
  if (policy.errorRows != 0 && !HasErrorRows(context, policy.errorRows)) return false;
  return context.buffers[kInputTableSlot].size >= policy.gridBytes;
}

void BuildPlanFor(KernelId id, const HalftoneContext &context, KernelPlan &plan) {
  const KernelParts &parts = PartsOf(id);
  plan.kernel = id;
  plan.loop = parts.loop;
  plan.policy = PolicyOf(id, context.settings);
  plan.buffersFit = BuffersFit(plan.policy, context);
  if (parts.prepare != nullptr) parts.prepare(context, plan);
}

// The order of the checks: a row call tests the bit offset first, then (for
// all but six-ink kernels) the run and the flag, then the kernel's own
// checks; a kernel called directly makes its own checks alone.
enum class CheckOrder { kRowCall, kKernelCall };

// Inlined into each caller: the common call passes every check, and the
// checks are a good part of what a short run costs.
template <CheckOrder order>
[[gnu::always_inline]] inline int32_t Check(const RunPolicy &policy, const HalftoneContext &context,
                                            const RowCall &call) {
  const bool pastRow = static_cast<uint32_t>(call.start) + call.count > context.settings.rowWidth;
  const bool flagRefused = call.flag != 0 && (policy.refusesFlag || context.settings.subMode == 0);
  const bool extraRefused = policy.refusesExtra && call.extra != nullptr;
  if constexpr (order == CheckOrder::kRowCall) {
    if (!BitOffsetValid(call.bitOffset)) return VZ_UNSUPPORTED_ARGUMENT;
    if (!policy.refusesFlag) {
      if (pastRow) return VZ_RUN_PAST_ROW;
      if (flagRefused) return VZ_FLAG_NOT_ALLOWED;
    }
    if (extraRefused) return VZ_EXTRA_NOT_ALLOWED;
    if (pastRow) return VZ_RUN_PAST_ROW;
    if (flagRefused) return VZ_FLAG_NOT_ALLOWED;
  } else {
    if (extraRefused) return VZ_EXTRA_NOT_ALLOWED;
    if (pastRow) return VZ_RUN_PAST_ROW;
    if (flagRefused) return VZ_FLAG_NOT_ALLOWED;
    // A bit offset outside 0..7 would break the packing (a zero mask stores
    // a byte per column).
    if (!BitOffsetValid(call.bitOffset)) return VZ_UNSUPPORTED_ARGUMENT;
  }
  if (!BuffersFit(policy, context)) return VZ_BAD_SETTINGS;
  return VZ_OK;
}

template <CheckOrder order>
int32_t RunPlanned(KernelId id, HalftoneContext &context, const RowCall &call) {
  // A check fails before anything of the plan is built.
  if (int32_t refused = Check<order>(PolicyOf(id, context.settings), context, call);
      refused != VZ_OK) {
    return refused;
  }
  // Large (the tables of every kernel): one per thread, not on the stack.
  static thread_local KernelPlan plan;
  BuildPlanFor(id, context, plan);
  plan.loop(plan, context, call);
  return VZ_OK;
}

}  // namespace

Kernel ChooseKernel(const HalftoneSettings &s) {
  return PartsOf(SelectKernel(s)).entry;
}

void BuildKernelPlan(const HalftoneContext &context, KernelPlan &plan) {
  BuildPlanFor(SelectKernel(context.settings), context, plan);
}

int32_t RunWithOwnPlan(KernelId id, HalftoneContext &context, const RowCall &call) {
  return RunPlanned<CheckOrder::kKernelCall>(id, context, call);
}

namespace {

// True when the bytes a call writes lie in one stretch of the address
// space. Planes may run backwards (a negative stride puts plane k before
// plane 0, as the stride's sign allows), so the library cannot know where
// the caller's buffer begins or ends; but planes whose addresses would wrap
// below zero or past the top can be in no caller's buffer, and writing
// them is writing at random.
bool PlanesInAddressSpace(const HalftoneSettings &settings, const RowCall &call) {
  const int planes = settings.colorType == 0 ? 1 : settings.colorType == 3 ? 6 : 4;
  if (planes == 1 || call.out == nullptr) return true;
  const uint64_t runBytes =
      (uint64_t{static_cast<uint16_t>(call.bitOffset & 7)} + call.count + 7) / 8;
  const int64_t reach = int64_t{planes - 1} * call.planeStride;  // |reach| < 2^34
  const uint64_t at = reinterpret_cast<uintptr_t>(call.out);
  if (reach < 0) return at >= static_cast<uint64_t>(-reach);
  return UINTPTR_MAX - at >= static_cast<uint64_t>(reach) + runBytes;
}

// HalftoneRow past its common call: every check in order, then the kernel
// (out of line, so that the common call stays short).
[[gnu::noinline]] int32_t CheckedRow(HalftoneContext *context, const RowCall &call) {
  // Any other offset would break the packing (a zero mask stores a byte per
  // column), so it is refused before a kernel, six-ink ones included, runs.
  if (!BitOffsetValid(call.bitOffset)) return VZ_UNSUPPORTED_ARGUMENT;
  // Rows to read and write; a run of no columns still rewrites the first
  // byte of each plane when it starts inside a byte.
  if (call.count != 0 && (call.in == nullptr || call.out == nullptr)) return VZ_BAD_SECOND_INPUT;
  if (call.bitOffset != 0 && call.out == nullptr) return VZ_BAD_SECOND_INPUT;
  if (!PlanesInAddressSpace(context->settings, call)) return VZ_UNSUPPORTED_ARGUMENT;
  if (context->plan == nullptr) {
    return RunPlanned<CheckOrder::kRowCall>(SelectKernel(context->settings), *context, call);
  }
  KernelPlan &plan = *context->plan;
  if (int32_t refused = Check<CheckOrder::kRowCall>(plan.policy, *context, call);
      refused != VZ_OK) {
    return refused;
  }
  plan.loop(plan, *context, call);
  return VZ_OK;
}

}  // namespace

int32_t HalftoneRow(HalftoneContext *context, const RowCall &call) {
  // A context whose resources are incomplete (or were released by a failed
  // set-resource call) has no tables to read.
  if (context == nullptr || context->ready == 0) return VZ_BAD_SETTINGS;
  // The common call of a planned context whose buffers fit (rows to read
  // and write, a valid bit offset, within the row, no flag, no extra) passes
  // every check; the order of the refusals (CheckedRow) matters only when
  // one applies.
  if (KernelPlan *plan = context->plan;
      plan != nullptr && plan->buffersFit && call.in != nullptr && call.out != nullptr &&
      call.flag == 0 && call.extra == nullptr && static_cast<uint16_t>(call.bitOffset) <= 7 &&
      uint32_t{call.start} + call.count <= context->settings.rowWidth &&
      PlanesInAddressSpace(context->settings, call)) {
    plan->loop(*plan, *context, call);
    return VZ_OK;
  }
  return CheckedRow(context, call);
}

int32_t SixInk(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan(SixInkKernelOf(context.settings.method), context, call);
}

}  // namespace vz
