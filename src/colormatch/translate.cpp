#include "colormatch/translate.h"

#include "colormatch/cm_context.h"

namespace vz {

void BuildTranslationPlan(CmContext &context) {
  context.plan.valid = 0;
}

int32_t TranslateColors(CmContext &context, int32_t count, const uint8_t *in, uint8_t *out) {
  (void)count;
  (void)in;
  (void)out;
  if (context.lut->table == nullptr) return VZ_NOTHING_TO_SELECT;
  return VZ_NOTHING_TO_SELECT;  // not built yet
}

}  // namespace vz
