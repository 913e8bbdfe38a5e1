// A test chart as the printer prints it raw: each patch's ink amounts go to
// the kernels as they are, with no calibrated look-up table in between, so
// that its measurements describe the printer and the halftoning alone.
//
// The four-ink error diffusion takes ink values for pixels (a CMYK page),
// and prints the chart from them. The other methods only take RGB pixels
// through a look-up table; for them the chart gets a table of its own: each
// patch on a node of the halftone grid (whose points are the table's, so
// that a node prints exactly as it is stored), holding the patch's ink
// amounts, and the patch's pixels that node's colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/calibrate.h"
#include "colour/measurements.h"
#include "colour/print_measure.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"

namespace vzt {

// The chart made when none is given: each ink alone in steps, then every
// mix of cyan, magenta, yellow and black at 0, 1/3, 2/3 and full.
Chart DefaultChart();

// How the patches lie on the page: `columns` side by side, row after row,
// `side` dots square each.
struct TargetLayout {
  uint32_t side = 96;
  uint32_t columns = 16;
  uint32_t Rows(size_t patches) const {
    return static_cast<uint32_t>((patches + columns - 1) / columns);
  }
};
constexpr uint32_t kMinPatchSide = 8;
constexpr uint32_t kMaxPatchSide = 1024;

// The chart's node amounts for `inks` (4 or 6) in the look-up table's ink
// order. With six inks, a CMYK chart's cyan and magenta go along the light
// and dark ramps the six-ink tables use (SixInkRampAmounts, with the light
// inks' split of `parameters`), so that its measurements describe the
// light inks too; a six-ink chart's amounts go to the inks as they are.
// False with the reason when the chart does not fit the ink count (a
// six-ink chart printed with four).
bool TargetNodeInks(const Chart &chart, int inks, const CalibrationParameters &parameters,
                    std::vector<std::vector<uint8_t>> *nodeInks, std::string *error);

// The chart printed by `job`: the pixels of its page row by row, and the
// resources that print them raw.
class TargetPage {
 public:
  // Empty string on success, else why (too many patches for the page, a
  // chart that does not fit the ink count).
  // `inkValuesWhereTaken` false: a table for every method (the
  // measurements of the fit print the same patches either way).
  std::string Make(const Chart &chart, const ValidJob &job, const CalibrationParameters &parameters,
                   const TargetLayout &layout, const ResourceSet &defaults,
                   bool inkValuesWhereTaken = true);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // True when the page holds ink values (cyan, magenta, yellow, black per
  // pixel) rather than RGB pixels for the table.
  bool inkValues() const { return inkValues_; }
  // Row y: width x 3 bytes of RGB, or width x 4 of ink values.
  void Row(uint32_t y, uint8_t *pixels) const;
  // `defaults` with the chart's own table in the job's place (without it
  // for ink values).
  const ResourceSet &resources() const { return resources_; }
  // Patch i's pixel: RGB (3 bytes) or ink values (4).
  const std::vector<uint8_t> &PatchPixel(size_t patch) const { return pixelOfPatch_[patch]; }

 private:
  uint32_t width_ = 0, height_ = 0;
  bool inkValues_ = false;
  TargetLayout layout_;
  std::vector<std::vector<uint8_t>> pixelOfPatch_;  // 3 or 4 bytes each
  ResourceSet resources_;
};

// The chart as a CGATS test chart file (CTI1): its patches' device values
// and the layout, in the keywords PATCH_SIDE and PATCH_COLUMNS (the
// patches lie in their order, row after row).
std::string ChartText(const Chart &chart, const TargetLayout &layout);

}  // namespace vzt
