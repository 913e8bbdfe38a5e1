// A preview of a job's colour adjustments (and sharpening) on rows of
// pixels: the preview context's life cycle and its row calls, for every
// caller that shows a job's colours before printing.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/job_rules.h"
#include "driver/status.h"
#include "virudozi/virudozi.h"

namespace vzt {

class PreviewJob {
 public:
  PreviewJob() = default;
  ~PreviewJob();
  PreviewJob(const PreviewJob &) = delete;
  PreviewJob &operator=(const PreviewJob &) = delete;

  // Creates the preview context of `job`'s adjustments with the sharpening
  // filter `sharpness` (the library answers its own code for a value it does
  // not take) for rows of `width` pixels (within kRowWidthRange) in `format`,
  // kRgb or kGrey. A failed call is named in the message: "PreviewNewThk
  // answered 514 (...)". Memory running out throws std::bad_alloc.
  Status Start(const ValidJob &job, int32_t sharpness, uint32_t width, PixelFormat format);

  // The next row with the adjustments: `pixels` in the job's format, `rgb`
  // width x 3 bytes out. Allocates nothing unless it fails.
  Status Row(const uint8_t *pixels, uint8_t *rgb);

  // The next row Row() adjusts (0 at the start).
  uint32_t NextRow() const { return nextRow_; }

 private:
  PreviewContext *context_ = nullptr;
  PixelFormat format_ = PixelFormat::kRgb;
  uint32_t width_ = 0;
  uint32_t nextRow_ = 0;
  // A grey row as the R, G, B the preview context takes.
  std::vector<uint8_t> rgbIn_;
};

}  // namespace vzt
