// The choice of kernel, the kernel table and the row call: a context's row
// calls run the checks of its kernel once, then the kernel's row loop over
// the plan prepared when the context became ready.
#include "halftone/cpu_features.h"
#include "halftone/diffusion/diffusion_kernels.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/kernel_plan.h"
#include "halftone/mixed/mixed_kernels.h"
#include "halftone/settings_rules.h"
#include "halftone/threshold_kernels.h"

namespace vz {

namespace {

// The kernel table: every kernel's parts, by KernelId, as its family
// registers them.
const KernelParts &PartsOf(KernelId id) {
  switch (id) {
    case KernelId::kThresholdMono: return kThresholdMonoParts;
    case KernelId::kThresholdColor: return kThresholdColorParts;
    case KernelId::kDiffuseMono: return kDiffuseMonoParts;
    case KernelId::kDiffuseMonoRatio2: return kDiffuseMonoRatio2Parts;
    case KernelId::kDiffuseMonoRatio2Sub1: return kDiffuseMonoRatio2Sub1Parts;
    case KernelId::kDiffuseColor: return kDiffuseColorParts;
    case KernelId::kDiffuseColorRatio2: return kDiffuseColorRatio2Parts;
    case KernelId::kDiffuseColorRatio2Sub1: return kDiffuseColorRatio2Sub1Parts;
    case KernelId::kCombinedColor: return kCombinedColorParts;
    case KernelId::kCombinedColorRatio2: return kCombinedColorRatio2Parts;
    case KernelId::kMatrixColor: return kMatrixColorParts;
    case KernelId::kSixInkDiffusion: return kSixInkDiffusionParts;
    case KernelId::kSixInkThreshold: return kSixInkThresholdParts;
    case KernelId::kSixInkMatrix: return kSixInkMatrixParts;
  }
  return kThresholdMonoParts;  // not reached: every KernelId is listed
}

RunPolicy PolicyOf(const KernelParts &parts, const HalftoneSettings &settings) {
  RunPolicy policy = parts.policy;
  if (parts.grid == GridUse::kLookedUpPixels && settings.inputFormat == 4) policy.gridBytes = 0;
  return policy;
}

// The AVX2 forms compute in 32-bit lanes: exact while the matrix's top
// (cells - 1) stays far inside that range, as for any real matrix.
bool LanesExact(const HalftoneContext &context) {
  constexpr int64_t kExactTop = int64_t{1} << 30;
  const int64_t top = int64_t{static_cast<int32_t>(context.matrixCells)} - 1;
  return top > -kExactTop && top < kExactTop;
}

// The one choice of row loop.
RowLoop LoopOf(const KernelParts &parts, const HalftoneContext &context) {
  if (parts.avx2Loop != nullptr && UseAvx2() && LanesExact(context)) return parts.avx2Loop;
  const int32_t columnMode = context.settings.columnMode;
  if (columnMode == 1 && parts.pairSharedLoop != nullptr) return parts.pairSharedLoop;
  if (columnMode == -1 && parts.twoPerColumnLoop != nullptr) return parts.twoPerColumnLoop;
  return parts.loop;
}

// Without the error rows of the row's width, or the grid the kernel reads,
// it would read or write outside a buffer.
bool BuffersFit(const RunPolicy &policy, const HalftoneContext &context) {
  if (policy.errorRows != 0 && !HasErrorRows(context, policy.errorRows)) return false;
  return context.buffers[kInputTableSlot].size >= policy.gridBytes;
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

}  // namespace

Kernel ChooseKernel(const HalftoneSettings &s) {
  return PartsOf(SelectKernel(s)).entry;
}

size_t KernelPlanBytes(KernelId id) {
  return PartsOf(id).planBytes;
}

KernelPlan &BuildKernelPlan(KernelId id, const HalftoneContext &context, void *memory) {
  const KernelParts &parts = PartsOf(id);
  KernelPlan &plan = parts.prepare(memory, context);
  plan.kernel = id;
  plan.loop = LoopOf(parts, context);
  plan.policy = PolicyOf(parts, context.settings);
  plan.buffersFit = BuffersFit(plan.policy, context);
  return plan;
}

int32_t RunOnOwnPlan(KernelId id, HalftoneContext &context, const RowCall &call, void *memory,
                     size_t bytes) {
  const KernelParts &parts = PartsOf(id);
  // A check fails before anything of the plan is built.
  if (int32_t refused =
          Check<CheckOrder::kKernelCall>(PolicyOf(parts, context.settings), context, call);
      refused != VZ_OK) {
    return refused;
  }
  // The kernel's own record is the one its function makes room for.
  if (bytes < parts.planBytes) return VZ_BAD_SETTINGS;
  KernelPlan &plan = BuildKernelPlan(id, context, memory);
  plan.loop(plan, context, call);
  return VZ_OK;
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
    // A context made by hand: the checks in this order, then the kernel's
    // own function, whose checks then pass, on a plan made for the call.
    const KernelParts &parts = PartsOf(SelectKernel(context->settings));
    if (int32_t refused =
            Check<CheckOrder::kRowCall>(PolicyOf(parts, context->settings), *context, call);
        refused != VZ_OK) {
      return refused;
    }
    return parts.entry(*context, call);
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

}  // namespace vz
