// One page as a printer driver runs it: the contexts with their resource
// chain, each row turned into the layout the row call takes, and the row
// calls. The page API (virudozi/page.h) is a thin C wrapper of this class;
// the tool, the Python module and the print measurements use it directly,
// so that this logic exists once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/resource_set.h"

namespace vzt {

// The layouts of the pixels a page job takes.
enum class PixelFormat {
  kRgb,   // 3 bytes: red, green, blue
  kXrgb,  // 4 bytes: one ignored, then red, green, blue
  kGrey,  // 1 byte: grey, 255 is white
  kCmyk,  // 4 bytes: cyan, magenta, yellow and black ink amounts (JobOptions::inkValues)
};

// Bytes of one pixel of `format`.
size_t PixelBytes(PixelFormat format);

class PageJob {
 public:
  // Starts the page (once per job) for rows of `width` pixels in `format`: the
  // colour-matching context and, with `halftoning`, the halftoning context,
  // each fed the resources it asks for. A job without halftoning only
  // translates. `options` must have passed CheckJobOptions, and kCmyk goes
  // with inkValues. Empty string on success, else what failed; Failure() and
  // Result() then tell its kind and the library's code. Memory running out
  // throws std::bad_alloc.
  std::string Start(const ResourceSet &resources, const JobOptions &options, uint32_t width,
                    PixelFormat format, bool halftoning = true);

  // Halftones the next row: `pixels` holds the row's pixels in the job's
  // format; plane k goes to planes + k * planeStride, PlaneRowBytes() bytes
  // of dots packed eight to a byte, the first in the most significant bit,
  // the bits past the last dot 0. Answers the library's result; on a failure
  // Message() names the call, the kernel and the row, and the job is over.
  // Allocates nothing.
  int32_t Row(const uint8_t *pixels, uint8_t *planes, size_t planeStride);

  // The ink values of a row (width times NodeSize() bytes, the look-up
  // table's ink order), as the colour matching gives them before
  // halftoning; the job stays at its row. Answers the library's result, with
  // Message() on a failure. Allocates nothing.
  int32_t Translate(const uint8_t *pixels, uint8_t *inks);

  const JobOptions &Options() const { return options_; }
  int Planes() const { return options_.inks; }
  size_t PlaneRowBytes() const { return planeRowBytes_; }
  // The next row Row() halftones (0 at the start).
  uint32_t NextRow() const { return nextRow_; }
  // Ink values per node of the job's look-up table.
  int NodeSize() const { return contexts_.nodeSize; }
  // The dot sizes the look-up table states, in percent: a dot's relative
  // size at ink level 0 (light) and 255 (dark). The print model reads a
  // light ink's strength from them.
  int LightDotPercent() const { return lightDotPercent_; }
  int DarkDotPercent() const { return darkDotPercent_; }
  // The light inks' density against their dark inks' for the print model
  // (1 for a job without light inks).
  double LightInkDensity() const;

  // The kind of the last failure, and the library's answer to the call that
  // failed (VZ_OK for a failure of the driver's own checks).
  PageContexts::Failure Failure() const { return contexts_.failure; }
  int32_t Result() const { return result_; }
  // The message of the last failed Row() or Translate(); "" when none.
  const char *Message() const { return message_; }

 private:
  // One row in the job's format to the layout the library takes: grey bytes
  // for a halftoning job of one ink (`grey`), x, R, G, B otherwise.
  void ConvertRow(const uint8_t *pixels, bool grey);

  JobOptions options_;
  PixelFormat format_ = PixelFormat::kRgb;
  uint32_t width_ = 0;
  uint32_t callWidth_ = 0;  // columns of a row call: RowCallWidth()
  PageContexts contexts_;
  size_t planeRowBytes_ = 0;
  // The library's planes, with a spare byte each: a kernel may store one
  // byte past a row whose width is a multiple of 8.
  size_t planeStride_ = 0;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> planes_;
  uint32_t nextRow_ = 0;
  int lightDotPercent_ = 0, darkDotPercent_ = 0;
  int32_t result_ = 0;
  // Fixed, so that reporting a failure needs no allocation.
  char message_[256] = "";
};

}  // namespace vzt
