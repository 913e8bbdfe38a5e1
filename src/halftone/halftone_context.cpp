/*
 * Answers the life-cycle calls with fixed result codes, whatever the arguments.
 */
#include "halftone/halftone_context.h"

namespace vz {

// Not built yet.
int32_t HalftoneNew(const HalftoneSettings *, void *, ColorLut *, void *, int16_t *,
                    HalftoneContext **context) {
  // Leaves a refused caller with null, not a stale pointer.
  if (context != nullptr) *context = nullptr;
  return VZ_BAD_SETTINGS;
}
int32_t HalftoneSetResource(HalftoneContext *, ByteView, int16_t *) {
  return VZ_NOTHING_TO_SELECT;
}
// Null succeeds too.
int32_t HalftoneDelete(HalftoneContext *) {
  return VZ_OK;
}

}  // namespace vz
