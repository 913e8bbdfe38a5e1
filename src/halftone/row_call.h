// The arguments of one row call, shared by HalftoneThk and all thirteen
// kernels, and the kernels' declarations. Each kernel makes its checks
// (kernel_plan.h), then runs on a plan made for the call.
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
// (515), a missing row (514: null `in` or `out` with columns to produce,
// null `out` with a bitOffset) and planes whose addresses would wrap around
// the address space (515), then makes the checks of the context's kernel
// (kernel_plan.h) and runs it. Nothing is written on a refusal.
int32_t HalftoneRow(HalftoneContext *context, const RowCall &call);

// The kernel for a context, from its settings alone (SixInk for six inks).
Kernel ChooseKernel(const HalftoneSettings &settings);

inline bool BitOffsetValid(int16_t bitOffset) {
  return bitOffset >= 0 && bitOffset <= 7;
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

}  // namespace vz
