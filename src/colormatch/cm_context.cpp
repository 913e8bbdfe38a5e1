#include "colormatch/cm_context.h"

#include "base/mem_block.h"
#include "colormatch/color_lut.h"
#include "colormatch/lut_prepare.h"
#include "colormatch/mode_table.h"
#include "preview/preview.h"

namespace vz {

void SetPixelLayout(CmContext &context, int layout) {
  const PixelLayout &l = PixelLayoutOf(layout);
  context.pixelBytes = l.bytes, context.redPos = l.red, context.greenPos = l.green,
  context.bluePos = l.blue;
}

int32_t CmNew(const JobSettings *job, void *jobPointer1, void *jobPointer2, void *jobPointer3,
              const HalftoneSettings *settings, void *auxPointer, int16_t *nextId,
              CmContext **context) {
  if (job == nullptr || settings == nullptr || nextId == nullptr || context == nullptr) {
    return VZ_BAD_SETTINGS;
  }
  *context = nullptr;
  // The mode table comes first; its identifier is answered even when the
  // creation then fails.
  *nextId = settings->colorType == 3 ? 100 : 0;
  // Adjustments the preparation would refuse are refused here, as the
  // preview refuses them, instead of leaving the table silently unadjusted.
  if (job->adjustMode == 0 && !AdjustmentsInRange(*job)) return VZ_BAD_SETTINGS;

  MemBlock selfBlock;
  CmContext *created;
  int32_t result = MemAllocLocked(sizeof(CmContext), true, &selfBlock, &created);
  if (result != VZ_OK) return result;
  MemBlock lutBlock;
  ColorLut *lut;
  result = MemAllocLocked(sizeof(ColorLut), true, &lutBlock, &lut);
  if (result != VZ_OK) {
    MemFree(selfBlock);
    return result;
  }
  lut->selfBlock = lutBlock;
  created->selfBlock = selfBlock;
  created->lut = lut;
  created->lutBlock = lutBlock;

  created->job = *job;
  created->job.extraPointers[0] = jobPointer1;
  created->job.extraPointers[1] = jobPointer2;
  created->job.extraPointers[2] = jobPointer3;
  created->settings = *settings;
  created->settings.auxPointer = auxPointer;

  // Method 0 is matched and prepared as the matrix method in colour mode 2.
  if (created->settings.method == 0) {
    created->settings.method = 3;
    created->job.colorMode = 2;
  }
  // In this order, so that the override wins.
  JobSettings &copy = created->job;
  created->list3Index = static_cast<int16_t>(copy.colorMode);
  if (copy.colorMode == 2) created->list3Index = 4;
  if (copy.modeOverride == 1) created->list3Index = 4;
  if (copy.modeOverride == 4) {
    created->list3Index = 0;
    copy.colorMode = 0;
  }
  created->phase = 1;
  *context = created;
  return VZ_OK;
}

int32_t CmSetResource(CmContext *context, ByteView data, int16_t *nextId) {
  if (context == nullptr || nextId == nullptr) return VZ_BAD_SETTINGS;
  if (context->phase == 1) {
    // No table at all, or no memory to read it with, leaves the context
    // waiting for its mode table, so that the call can be repeated. A table
    // that selects nothing moves it on all the same.
    if (data.data == nullptr) return VZ_BAD_SECOND_INPUT;
    int32_t lutId = 0;
    int32_t result = SelectModeRow(*context, data, &lutId);
    if (result == VZ_ALLOC_FAILED || result == VZ_LOCK_FAILED) return result;
    context->phase = 2;
    *nextId = static_cast<int16_t>(lutId);
    if (result != VZ_OK || lutId == 0) return VZ_NOTHING_TO_SELECT;
    return VZ_OK;
  }

  // Reading the table builds its translation plan, which the preparation and
  // the rescaling keep valid: they change node values, not the grid.
  int32_t result = ReadLutResource(*context, data);
  if (result != VZ_OK) return result;
  // The preparation translates 4-byte pixels. When it fails the table stays
  // as read and the call goes on, so that the context is ready to translate
  // either way; only running out of memory is reported, at the end. Its
  // other refusals (adjustMode not 0, a boosted saturation out of range)
  // mean an unadjusted table, which is what the job asked for.
  const int32_t prepared = PrepareLut(*context);
  const bool outOfMemory = prepared == VZ_ALLOC_FAILED || prepared == VZ_LOCK_FAILED;
  const HalftoneSettings &settings = context->settings;
  if (context->selectedHalftoneId >= 300 && context->selectedHalftoneId <= 399 &&
      settings.methodVariant < 2 && settings.method == 3) {
    RescaleTableByDotValue(*context);
  }
  BuildGreyRamp(*context);  // its result is not reported either
  *nextId = -1;
  SetPixelLayout(*context,
                 settings.inputFormat >= 1 && settings.inputFormat <= 3 ? settings.inputFormat : 3);
  return outOfMemory ? prepared : VZ_OK;
}

int32_t CmDelete(CmContext *context) {
  if (context == nullptr) return VZ_OK;
  MemFree(context->lut->tableBlock);
  MemFree(context->lutBlock);
  MemFree(context->selfBlock);
  return VZ_OK;
}

}  // namespace vz
