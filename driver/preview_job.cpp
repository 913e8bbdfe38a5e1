/*
 * Runs rows of pixels through the library's preview context. Start() drops an earlier context,
 * checks the width and the format and creates a new one; Row() then passes one row per call,
 * widening grey to three bytes a pixel first. Row() uses the context without testing it, so
 * Start() must have succeeded before.
 */
#include "driver/preview_job.h"

#include <string>

namespace vzt {

PreviewJob::~PreviewJob() {
  if (context_ != nullptr) PreviewDeleteThk(context_);
}

Status PreviewJob::Start(const ValidJob &job, int32_t sharpness, uint32_t width,
                         PixelFormat format) {
  if (context_ != nullptr) PreviewDeleteThk(context_);
  context_ = nullptr;
  format_ = format;
  width_ = width;
  nextRow_ = 0;
  if (Status fits = CheckRowWidth(width); !fits.ok()) return fits;
  if (format != PixelFormat::kRgb && format != PixelFormat::kGrey) {
    return Failure(Fault::kBadSettings, "a preview takes RGB or grey pixels");
  }
  PreviewOptions options{};
  options.sharpness = sharpness;
  // Layout 1: R, G, B.
  const int32_t result =
      PreviewNewThk(&job.jobSettings, nullptr, nullptr, nullptr, &options, nullptr, 1, &context_);
  if (result != VZ_OK) {
    // Cleared so that neither the destructor nor a later Start() deletes what a failed call left
    // here.
    context_ = nullptr;
    return LibraryFailure(result, Fault::kLibrary, DescribeResult("PreviewNewThk", result));
  }
  // Sized once here, so that Row() need not allocate; RGB rows go to the library straight from the
  // caller's buffer.
  rgbIn_.assign(format == PixelFormat::kGrey ? static_cast<size_t>(width) * 3 : 0, 0);
  return {};
}

Status PreviewJob::Row(const uint8_t *pixels, uint8_t *rgb) {
  const uint8_t *in = pixels;
  if (format_ == PixelFormat::kGrey) {
    for (uint32_t x = 0; x < width_; ++x) {
      rgbIn_[3 * x] = rgbIn_[3 * x + 1] = rgbIn_[3 * x + 2] = pixels[x];
    }
    in = rgbIn_.data();
  }
  // At most 65535 pixels a row: one call.
  const int32_t result =
      PreviewTranslateColorsThk(context_, static_cast<uint16_t>(width_), in, rgb, 0, nullptr);
  if (result != VZ_OK) {
    return LibraryFailure(result, Fault::kLibrary,
                          DescribeResult("PreviewTranslateColorsThk", result));
  }
  ++nextRow_;
  return {};
}

}  // namespace vzt
