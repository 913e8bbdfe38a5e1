// Whole pictures through the driver's row jobs, written out as they go:
// the picture with the job's colour adjustments as a PNG (the tool's
// `preview`), and the ink values of each pixel as a PAM (`translate`).
// Rows are read, converted and written one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "driver/status.h"
#include "pipeline/image_io.h"

namespace vzt {

// The adjusted picture, sharpened by `sharpness` (kSharpnessRange), into
// the PNG `output` ("-" for standard output).
Status WritePreviewPicture(ImageSource &source, const ValidJob &job, int32_t sharpness,
                           const std::string &output);

// The ink values of every pixel (the look-up table's ink order, 0 = no
// ink) into the PAM `output` ("-" for standard output), one channel per
// ink.
Status WriteInkValues(ImageSource &source, const ResourceSet &resources, const ValidJob &job,
                      const std::string &output);

}  // namespace vzt
