// The arguments of one row call, shared by HalftoneThk and all thirteen
// kernels, and the kernels' declarations.
#pragma once

#include <cstdint>

#include "halftone/halftone_context.h"

namespace vz {

struct RowCall {
  const uint8_t *in;    // input pixels of the first produced column on
  uint8_t *out;         // byte of plane 0 that receives the first column
  int32_t planeStride;  // plane k starts at out + k * planeStride
  int16_t bitOffset;    // 0..7, bit of the first byte that takes the first column
  uint16_t count;       // columns to produce
  uint16_t start;       // absolute column of the first produced column
  uint16_t spare;       // not read
  uint16_t row;         // row on the page
  int16_t flag;
  void *extra;
};

using Kernel = int32_t (*)(HalftoneContext &context, const RowCall &call);

// Refuses a missing or unready context (513), a bitOffset outside 0..7
// (515) and a missing row (514: null `in` or `out` with columns to produce,
// null `out` with a bitOffset), sends six-ink contexts to SixInk, checks the run (518, 522), then
// runs the kernel that ChooseKernel names. Nothing is written on a refusal.
int32_t HalftoneRow(HalftoneContext *context, const RowCall &call);

// The kernel for a context that is not six-ink, from its settings alone.
Kernel ChooseKernel(const HalftoneSettings &settings);

inline bool BitOffsetValid(int16_t bitOffset) {
  return bitOffset >= 0 && bitOffset <= 7;
}

// The checks every kernel repeats before it writes anything: the run must
// end within the row (518), and `flag` needs a non-zero `subMode` (522). A
// bitOffset outside 0..7 (515) is tested last: HalftoneRow already refused
// it, this only keeps direct kernel calls safe.
inline int32_t CheckRun(const HalftoneContext &context, const RowCall &call) {
  if (static_cast<uint32_t>(call.start) + call.count > context.settings.rowWidth) {
    return VZ_RUN_PAST_ROW;
  }
  if (call.flag != 0 && context.settings.subMode == 0) return VZ_FLAG_NOT_ALLOWED;
  if (!BitOffsetValid(call.bitOffset)) return VZ_UNSUPPORTED_ARGUMENT;
  return VZ_OK;
}

// The monochrome kernels take no `extra` (523), tested before the run.
inline int32_t CheckMonoRun(const HalftoneContext &context, const RowCall &call) {
  if (call.extra != nullptr) return VZ_EXTRA_NOT_ALLOWED;
  return CheckRun(context, call);
}

int32_t ThresholdMono(HalftoneContext &context, const RowCall &call);
int32_t ThresholdColor(HalftoneContext &context, const RowCall &call);
int32_t DiffuseMono(HalftoneContext &context, const RowCall &call);
int32_t DiffuseMonoRatio2(HalftoneContext &context, const RowCall &call);
int32_t DiffuseMonoRatio2Sub1(HalftoneContext &context, const RowCall &call);
int32_t DiffuseColor(HalftoneContext &context, const RowCall &call);
int32_t DiffuseColorRatio2(HalftoneContext &context, const RowCall &call);
int32_t DiffuseColorRatio2Sub1(HalftoneContext &context, const RowCall &call);
int32_t CombinedColor(HalftoneContext &context, const RowCall &call);
int32_t CombinedColorRatio2(HalftoneContext &context, const RowCall &call);
int32_t MatrixColor(HalftoneContext &context, const RowCall &call);
int32_t SixInk(HalftoneContext &context, const RowCall &call);
int32_t SixInkMatrix(HalftoneContext &context, const RowCall &call);

// The result of a kernel that is not built yet: nothing is written.
inline constexpr int32_t kKernelNotBuilt = VZ_BAD_SETTINGS;

}  // namespace vz
