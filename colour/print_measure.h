// Measuring a print: square patches of given colours halftoned through the
// library's real kernels with a resource set and a job, each patch's dots
// turned into a colour by the print model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "driver/page_job.h"
#include "driver/resource_set.h"

namespace vzt {

using Rgb8 = std::array<uint8_t, 3>;

struct PatchLayout {
  uint32_t side = 64;    // dots per patch side
  uint32_t margin = 8;   // dots around each patch left out of its measurement
  uint32_t perRow = 16;  // patches side by side
};

// Prints `colours` (sRGB input) as patches, in order, left to right and top
// to bottom, and measures each. One-ink jobs get the grey the tool makes of
// a colour (GreyOfSrgb). Empty string on success, else what failed (a job
// that breaks a rule in DescribeRuleBreak's words).
std::string MeasurePatches(const ResourceSet &resources, const ValidJob &job,
                           const PrintProfile &profile, const std::vector<Rgb8> &colours,
                           const PatchLayout &layout, std::vector<Xyz> *measured);
// The same as each patch's share of dots of each plane (index patch *
// inks + plane) rather than a colour.
std::string MeasurePlaneShares(const ResourceSet &resources, const ValidJob &job,
                               const std::vector<Rgb8> &colours, const PatchLayout &layout,
                               std::vector<double> *shares);
// The same for options not validated yet.
std::string MeasurePatches(const ResourceSet &resources, const JobOptions &options,
                           const PrintProfile &profile, const std::vector<Rgb8> &colours,
                           const PatchLayout &layout, std::vector<Xyz> *measured);

// How a job of CMYK ink values (JobOptions::inkValues) prints each value
// raw: for each of cyan, magenta, yellow and black, the share of the area
// its dots cover at values 0..255 (a light ink's dots counted at its
// density), measured on flat patches through the kernels.
std::string MeasureInkValueCoverage(const ResourceSet &resources, const ValidJob &job,
                                    std::array<std::array<double, 256>, 4> *coverage);

// The light inks' density against their dark inks' in `page`'s print, from
// the dot percentages its look-up table states (1 for a job without light
// inks), for the print model.
double LightInkDensity(const PageJob &page);

// The grey level of an sRGB colour for one-ink printing: its luminance (in
// linear light), encoded as sRGB.
uint8_t GreyOfSrgb(uint8_t r, uint8_t g, uint8_t b);

}  // namespace vzt
