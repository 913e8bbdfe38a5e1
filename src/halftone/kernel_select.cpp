#include "halftone/row_call.h"

namespace vz {

namespace {

// Ratio 2: twice as many rows as columns per inch.
bool IsRatio2(const HalftoneSettings &s) {
  return static_cast<int64_t>(s.resolution2) == 2 * static_cast<int64_t>(s.resolution1);
}

}  // namespace

Kernel ChooseKernel(const HalftoneSettings &s) {
  const bool mono = s.colorType == 0;
  const bool ratio2Sub1 = IsRatio2(s) && s.subMode == 1;
  if (s.method == 3) {
    if (mono) return ThresholdMono;
    if (s.methodVariant != 0 && s.methodVariant != 2) return MatrixColor;
    return ratio2Sub1 ? CombinedColorRatio2 : CombinedColor;
  }
  if (s.method == 0) return mono ? ThresholdMono : ThresholdColor;
  // Every other method diffuses.
  if (mono) {
    if (ratio2Sub1) return DiffuseMonoRatio2Sub1;
    return IsRatio2(s) ? DiffuseMonoRatio2 : DiffuseMono;
  }
  if (ratio2Sub1) return DiffuseColorRatio2Sub1;
  return IsRatio2(s) ? DiffuseColorRatio2 : DiffuseColor;
}

int32_t HalftoneRow(HalftoneContext *context, const RowCall &call) {
  // A context whose resources are incomplete (or were released by a failed
  // set-resource call) has no tables to read.
  if (context == nullptr || context->ready == 0) return VZ_BAD_SETTINGS;
  // Any other offset would break the packing (a zero mask stores a byte per
  // column), so it is refused before a kernel, six-ink ones included, runs.
  if (!BitOffsetValid(call.bitOffset)) return VZ_UNSUPPORTED_ARGUMENT;
  // Rows to read and write; a run of no columns still rewrites the first
  // byte of each plane when it starts inside a byte.
  if (call.count != 0 && (call.in == nullptr || call.out == nullptr)) return VZ_BAD_SECOND_INPUT;
  if (call.bitOffset != 0 && call.out == nullptr) return VZ_BAD_SECOND_INPUT;
  // Six-ink contexts make their own checks.
  if (context->settings.colorType == 3) return SixInk(*context, call);
  if (int32_t refused = CheckRun(*context, call); refused != VZ_OK) return refused;
  return ChooseKernel(context->settings)(*context, call);
}

}  // namespace vz
