#include "preview/preview.h"

namespace vz {

// Not built yet.
int32_t PreviewNew(const JobSettings *, const PreviewOptions *, int16_t, PreviewContext **context) {
  if (context != nullptr) *context = nullptr;
  return VZ_BAD_SETTINGS;
}
int32_t PreviewTranslateColors(PreviewContext *context, uint32_t, const uint8_t *, uint8_t *) {
  return context == nullptr ? VZ_LOCK_FAILED : VZ_BAD_SETTINGS;
}
int32_t PreviewDelete(PreviewContext *) {
  return VZ_OK;
}

}  // namespace vz
