// Halftones one page: image rows in, colour matching and halftoning through
// the library's entry points row by row, one PBM per plane, the coverage of
// each ink and a simulated print out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"
#include "progress.h"
#include "resources.h"

namespace vzt {

struct PageOptions {
  JobOptions job;
  uint32_t fitWidth = 0, fitHeight = 0;  // 0: one input pixel per dot
  uint32_t previewSide = 1200;
};

struct PageReport {
  std::string error;  // empty on success
  uint32_t width = 0, height = 0;
  std::vector<std::string> planeFiles;
  std::string previewFile;
  std::vector<double> coverage;  // fraction of dots set, per plane
  double decodeSeconds = 0, halftoneSeconds = 0, writeSeconds = 0, previewSeconds = 0;
  double setupSeconds = 0;
};

// The size `source` has when fitted into fitWidth x fitHeight dots with its
// physical proportions kept at the job's resolutions.
void FitSize(uint32_t sourceWidth, uint32_t sourceHeight, const PageOptions &options,
             uint32_t *width, uint32_t *height);

PageReport HalftonePage(const std::string &input, const std::string &outputDir,
                        const PageOptions &options, const ResourceSet &resources,
                        Progress *progress);

}  // namespace vzt
