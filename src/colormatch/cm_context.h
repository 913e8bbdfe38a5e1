// The colour-matching context: one job's settings, its selected mode-table
// row, and the colour look-up table it reads, prepares and translates with.
#pragma once

#include <cstdint>

#include "base/byte_view.h"
#include "colormatch/translate.h"
#include "virudozi/virudozi.h"

struct CmContext {
  MemBlock selfBlock;
  JobSettings job;
  HalftoneSettings settings;
  int32_t phase;  // 1 after creation, 2 once a mode table was handed in
  ColorLut *lut;  // exists for the whole life of the context
  MemBlock lutBlock;
  int16_t list3Index;
  int16_t tableGreyCode;
  int16_t pixelBytes, redPos, greenPos, bluePos;
  int16_t dominantParams[3];
  int16_t secondaryParams[3];
  int16_t hueParams[3];
  int16_t saturationBoost;
  int32_t selectedLutId;
  int32_t selectedHalftoneId;  // 0 in the mode table is stored as -1
  vz::TranslationPlan plan;    // per-axis tables of the current table
};

namespace vz {

int32_t CmNew(const JobSettings *job, void *jobPointer1, void *jobPointer2, void *jobPointer3,
              const HalftoneSettings *settings, void *auxPointer, int16_t *nextId,
              CmContext **context);
int32_t CmSetResource(CmContext *context, ByteView data, int16_t *nextId);
int32_t CmDelete(CmContext *context);

// Pixel layouts 1 (R, G, B), 2 (B, G, R) and 3 (x, R, G, B).
void SetPixelLayout(CmContext &context, int layout);

}  // namespace vz
