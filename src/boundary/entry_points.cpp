// The twelve entry points and the two sized set-resource forms. They take the
// caller's arguments as they come and hand them to the subsystems; every
// reader of resource bytes works on a (pointer, size) view.
#include <cstring>

#include "base/byte_view.h"
#include "colormatch/cm_context.h"
#include "colormatch/translate.h"
#include "halftone/halftone_setup.h"
#include "halftone/row_call.h"
#include "preview/preview.h"
#include "virudozi/virudozi.h"

using vz::ByteView;

extern "C" {

int32_t CmNewThk(const JobSettings *job, void *jobPointer1, void *jobPointer2, void *jobPointer3,
                 const HalftoneSettings *settings, void *auxPointer, void * /*reserved*/,
                 int16_t *nextId, CmContext **context) {
  return vz::CmNew(job, jobPointer1, jobPointer2, jobPointer3, settings, auxPointer, nextId,
                   context);
}

int32_t CmSetResourceThk(CmContext *context, const void *data, int16_t *nextId) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  // The mode table is text that ends at a NUL byte; a look-up table resource
  // carries no size of its own.
  size_t size = vz::kUnknownSize;
  if (context != nullptr && context->phase == 1 && bytes != nullptr) {
    size = std::strlen(static_cast<const char *>(data));
  }
  return vz::CmSetResource(context, ByteView{bytes, size}, nextId);
}

int32_t CmSetResourceSized(CmContext *context, const void *data, size_t size, int16_t *nextId) {
  return vz::CmSetResource(context, ByteView{static_cast<const uint8_t *>(data), size}, nextId);
}

int32_t CmTranslateColorsThk(CmContext *context, int16_t count, const uint8_t *in, uint8_t *out,
                             int32_t /*spareValue*/, void * /*sparePointer*/) {
  if (context == nullptr) return VZ_NOTHING_TO_SELECT;
  if (count > 0 && (in == nullptr || out == nullptr)) return VZ_BAD_SECOND_INPUT;
  return vz::TranslateColors(*context, count, in, out);
}

ColorLut *CmGetLutThk(CmContext *context) {
  return context == nullptr ? nullptr : context->lut;
}

int32_t CmDeleteThk(CmContext *context) {
  return vz::CmDelete(context);
}

int32_t HalftoneNewThk(const HalftoneSettings *settings, void *auxPointer, ColorLut *lut,
                       void *reserved, int16_t *nextId, HalftoneContext **context) {
  return vz::HalftoneNew(settings, auxPointer, lut, reserved, nextId, context);
}

int32_t HalftoneSetResourceThk(HalftoneContext *context, const void *data, int16_t *nextId) {
  return vz::HalftoneSetResource(
      context, ByteView{static_cast<const uint8_t *>(data), vz::kUnknownSize}, nextId);
}

int32_t HalftoneSetResourceSized(HalftoneContext *context, const void *data, size_t size,
                                 int16_t *nextId) {
  return vz::HalftoneSetResource(context, ByteView{static_cast<const uint8_t *>(data), size},
                                 nextId);
}

int32_t HalftoneThk(HalftoneContext *context, const uint8_t *in, uint8_t *out, int32_t planeStride,
                    int16_t bitOffset, uint16_t count, uint16_t start, uint16_t spare, uint16_t row,
                    int16_t flag, void *extra) {
  return vz::HalftoneRow(
      context, vz::RowCall{in, out, planeStride, bitOffset, count, start, spare, row, flag, extra});
}

int32_t HalftoneDeleteThk(HalftoneContext *context) {
  return vz::HalftoneDelete(context);
}

int32_t PreviewNewThk(const JobSettings *job, void *jobPointer1, void *jobPointer2,
                      void *jobPointer3, const PreviewOptions *options, void *optionsPointer,
                      int16_t pixelLayout, PreviewContext **context) {
  // The pointers only fill the records' pointer fields, which nothing reads.
  (void)jobPointer1, (void)jobPointer2, (void)jobPointer3, (void)optionsPointer;
  return vz::PreviewNew(job, options, pixelLayout, context);
}

int32_t PreviewTranslateColorsThk(PreviewContext *context, uint16_t count, const uint8_t *in,
                                  uint8_t *out, int32_t /*spareValue*/, void * /*sparePointer*/) {
  return vz::PreviewTranslateColors(context, count, in, out);
}

int32_t PreviewDeleteThk(PreviewContext *context) {
  return vz::PreviewDelete(context);
}

}  // extern "C"
