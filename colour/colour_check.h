// The colour check: the 24 patches of the ColorChecker chart (their
// published sRGB values) and an 11-step grey ramp, printed through the real
// kernels with a resource set and measured by the print model, compared
// with the input in CIELAB (CIEDE2000).
//
// With one ink only lightness is compared, against the input's luminance
// with black point compensation (input black is the darkest black the ink
// prints alone by the profile).
#pragma once

#include <string>
#include <vector>

#include "colour/print_measure.h"
#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"

namespace vzt {

struct CheckPatch {
  std::string name;
  Rgb8 input;
  Lab reference;  // what the input should print as
  Lab printed;
  double deltaE = 0;
  // How far the profile's own round trip of the input lands from it: above
  // 2 the patch lies outside the printer's gamut.
  double gamutDistance = 0;
};

struct ColourCheck {
  std::vector<CheckPatch> chart;  // 24 patches
  std::vector<CheckPatch> ramp;   // 11 greys, 0 to 255
  double meanDeltaE = 0;
  double meanRampDeltaL = 0;
  double maxRampDeltaL = 0;
  double grey50L = 0;     // input grey 50 % (128) as printed
  double grey50Want = 0;  // and as it should print
};

// The luminance (paper white = 1) of the black that input black prints as
// under black point compensation: black ink alone with one ink, the
// profile's own separation of black with more.
double CompensatedBlackY(const PrintProfile &profile, int inks);
// L* a luminance `y` of the input (its white = 1) should print at when its
// black is mapped to `blackY`: the one-ink check's reference lightness.
double CompensatedLightness(double y, double blackY);

// Empty string on success, else what failed.
std::string RunColourCheck(const ResourceSet &resources, const ValidJob &job,
                           const PrintProfile &profile, ColourCheck *check);

// Mean CIEDE2000 between two checks' printed chart patches.
double MeanDifference(const ColourCheck &first, const ColourCheck &second);

// Summary line of a check in the columns of the report table.
std::string CheckSummaryRow(const JobOptions &job, const ColourCheck &check);
// The per-patch table, with the patches outside the gamut named.
std::string CheckPatchTable(const ColourCheck &check);

}  // namespace vzt
