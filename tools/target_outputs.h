// What 'virudozi target' writes: the chart printed raw as a picture with
// the resources that print it so, as the dot planes, and as a page for the
// print queues.
#pragma once

#include <string>
#include <vector>

#include "colour/measurements.h"
#include "colour/print_model.h"
#include "colour/target.h"
#include "driver/job_rules.h"

namespace vzt {

struct TargetFiles {
  std::string chart;      // target.ti1: the patches and their layout
  std::string picture;    // target.png (RGB for the table) or target.pam (CMYK ink values)
  std::string resources;  // the set whose table prints the picture raw; empty for ink values
  std::string raster;     // target.ras: the ink values as a CUPS raster page; empty unless taken
  std::vector<std::string> planes;  // in planes/
};

// Writes the chart `page` was made from into `dir` (created if needed).
// Empty string on success, else what failed.
std::string WriteTarget(const Chart &chart, const TargetPage &page, const TargetLayout &layout,
                        const ValidJob &job, const PrintProfile &printProfile,
                        const std::string &dir, TargetFiles *files);

}  // namespace vzt
