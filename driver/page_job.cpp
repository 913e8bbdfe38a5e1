#include "driver/page_job.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vzt {

// The columns the row calls of a page `width` pixels wide cover. The colour
// kernels take the last column of an odd run by a rule of its own, which
// places other inks than the rest of the row does (light inks at twice
// their level, yellow beside magenta instead of on it): an odd row gets one
// column of white paper more, so that its last column is halftoned like
// every other, and that column's dots are dropped. A row of 65535 pixels
// keeps its width, the most one call takes.
uint32_t RowCallWidth(const JobOptions &options, uint32_t width) {
  const bool paired = options.inks != 1;
  return paired && width % 2 == 1 && width < 65535 ? width + 1 : width;
}

Status PageJob::Start(const ResourceSet &resources, const ValidJob &job, uint32_t width,
                      PixelFormat format, bool halftoning) {
  job_ = job;
  format_ = format;
  width_ = width;
  nextRow_ = 0;
  callWidth_ = RowCallWidth(job.options, width);
  Status status = CheckRowWidth(width);
  if (status.ok()) status = contexts_.StartColourMatching(resources, job, callWidth_);
  if (status.ok() && halftoning) status = contexts_.StartHalftoning(resources);
  if (!status.ok()) return status;
  const ColorLut *lut = CmGetLutThk(contexts_.colourMatching);
  lightDotPercent_ = lut->lightDotPercent;
  darkDotPercent_ = lut->darkDotPercent;
  planeRowBytes_ = (static_cast<size_t>(width) + 7) / 8;
  planeStride_ = planeRowBytes_ + 1;
  // The library reads whole pixels of its own layout (and a little slack
  // keeps any look-ahead inside the buffer).
  input_.assign(static_cast<size_t>(width) * 4 + 16, 0);
  // The white column after an odd row: no ink in either layout (bytes 1
  // to 3 all 255 are white paper to the kernels; ink values of 0 print
  // nothing).
  if (callWidth_ > width && format != PixelFormat::kCmyk) {
    std::memset(&input_[static_cast<size_t>(width) * 4 + 1], 255, 3);
  }
  if (halftoning) planes_.assign(planeStride_ * job.options.inks, 0);
  return {};
}

void PageJob::ConvertRow(const uint8_t *in, bool grey) {
  uint8_t *out = input_.data();
  const uint32_t width = width_;
  if (grey) {
    if (format_ == PixelFormat::kGrey) {
      std::memcpy(out, in, width);
      return;
    }
    // Grey by the luminance weights the simulated print uses.
    const size_t step = PixelBytes(format_);
    const uint8_t *p = in + (format_ == PixelFormat::kRgb ? 0 : 1);
    for (uint32_t x = 0; x < width; ++x, p += step) {
      out[x] = static_cast<uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
    }
    return;
  }
  switch (format_) {
    case PixelFormat::kXrgb: std::memcpy(out, in, static_cast<size_t>(width) * 4); break;
    case PixelFormat::kCmyk:
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
      // The kernels take a pixel whose last three bytes are all 255 as white
      // paper, also when they are ink amounts: one step less black keeps
      // magenta, yellow and black at full strength printing.
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t *p = out + 4 * x;
        if ((p[1] & p[2] & p[3]) == 255) p[3] = 254;
      }
      break;
    case PixelFormat::kRgb:
      for (uint32_t x = 0; x < width; ++x) {
        out[4 * x] = 0;
        std::memcpy(out + 4 * x + 1, in + 3 * x, 3);
      }
      break;
    case PixelFormat::kGrey:
      for (uint32_t x = 0; x < width; ++x) {
        out[4 * x] = 0;
        out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = in[x];
      }
      break;
  }
}

Status PageJob::Row(const uint8_t *pixels, uint8_t *planes, size_t planeStride) {
  const uint32_t y = nextRow_;
  const int inks = job_.options.inks;
  ConvertRow(pixels, inks == 1);
  // A row is at most 65535 dots, so it goes to the library in one run. Rows
  // past 65535 wrap in the call's 16-bit row number; the kernels only
  // compare it with the previous row's.
  const int32_t result = HalftoneThk(
      contexts_.halftoning, input_.data(), planes_.data(), static_cast<int32_t>(planeStride_), 0,
      static_cast<uint16_t>(callWidth_), 0, 0, static_cast<uint16_t>(y), 0, nullptr);
  if (result != VZ_OK) {
    const std::string call =
        "HalftoneThk (kernel " + std::string(KernelName(job_)) + ", row " + std::to_string(y) + ")";
    return LibraryFailure(result, Fault::kLibrary, DescribeResult(call.c_str(), result));
  }
  // The white column's bit, if any, shares the last byte.
  const uint8_t lastByteMask = static_cast<uint8_t>(0xff00u >> (width_ % 8 == 0 ? 8 : width_ % 8));
  for (int k = 0; k < inks; ++k) {
    uint8_t *plane = planes + k * planeStride;
    std::memcpy(plane, planes_.data() + k * planeStride_, planeRowBytes_);
    if (planeRowBytes_ > 0) plane[planeRowBytes_ - 1] &= lastByteMask;
  }
  ++nextRow_;
  return {};
}

Status PageJob::Translate(const uint8_t *pixels, uint8_t *inks) {
  ConvertRow(pixels, false);
  const int nodeSize = contexts_.nodeSize;
  // A call takes at most 32767 pixels and at most 65535 bytes in and out.
  const uint32_t chunk = std::min<uint32_t>({32767u, 65535u / 4, 65535u / nodeSize});
  for (uint32_t start = 0; start < width_; start += chunk) {
    const uint32_t count = std::min(chunk, width_ - start);
    const int32_t result =
        CmTranslateColorsThk(contexts_.colourMatching, static_cast<int16_t>(count),
                             &input_[static_cast<size_t>(start) * 4],
                             inks + static_cast<size_t>(start) * nodeSize, 0, nullptr);
    if (result != VZ_OK) {
      return LibraryFailure(result, Fault::kLibrary,
                            DescribeResult("CmTranslateColorsThk", result));
    }
  }
  return {};
}

}  // namespace vzt
