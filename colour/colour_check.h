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
  // 2 the patch lies outside the printer's gamut. The round trip is
  // relative colorimetric without black point compensation, so that the
  // lightness compensation moves does not count as out of reach.
  double gamutDistance = 0;
  // Where the profile itself prints the input (relative colorimetric with
  // black point compensation: the calibration's target), and how far the
  // print lands from it: the tables' own share of the error.
  Lab roundTrip;
  double roundTripDeltaE = 0;
};

struct ColourCheck {
  std::vector<CheckPatch> chart;  // 24 patches
  std::vector<CheckPatch> ramp;   // 11 greys, 0 to 255
  double meanDeltaE = 0;
  double meanRoundTripDeltaE = 0;  // chart patches against the profile's round trip
  double meanRampDeltaL = 0;
  double maxRampDeltaL = 0;
  double grey50L = 0;     // input grey 50 % (128) as printed
  double grey50Want = 0;  // and as it should print
};

// The 24 patches of the chart: their names and published sRGB values.
struct ChartColour {
  const char *name;
  Rgb8 srgb;
};
const std::vector<ChartColour> &ChartColours();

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

// A tone ramp of 256 input levels from black through a colour to white
// (greys: black to white), each level printed as a patch and measured.
struct RampCheck {
  std::string name;
  std::vector<Rgb8> inputs;
  std::vector<Lab> printed;
  // Levels printing more than kReversalLimit L* darker than the lightest
  // level before them, and the largest such step back.
  int reversals = 0;
  double largestReversal = 0;
  double largestChroma = 0;  // C* of the printed levels: a grey's cast
  // Greys: the largest |L*| error against the lightness the grey should
  // print at with black point compensation (CompensatedLightness).
  double largestLightnessError = 0;
};
constexpr double kReversalLimit = 0.2;

// The ramps checked: grey, and through a sky blue and a skin tone.
struct RampColour {
  const char *name;
  Rgb8 through;  // grey ramps: black
};
const std::vector<RampColour> &CheckedRamps();
// The 256 inputs of a ramp: black to `through` in the first half, on to
// white in the second (a grey ramp: black to white).
std::vector<Rgb8> RampInputs(const RampColour &ramp);

// Prints and measures `ramp`. Empty string on success, else what failed.
std::string RunRampCheck(const ResourceSet &resources, const ValidJob &job,
                         const PrintProfile &profile, const RampColour &ramp, RampCheck *check);

// Mean CIEDE2000 between two checks' printed chart patches.
double MeanDifference(const ColourCheck &first, const ColourCheck &second);

// Summary line of a check in the columns of the report table.
std::string CheckSummaryRow(const JobOptions &job, const ColourCheck &check);
// The per-patch table, with the patches outside the gamut named.
std::string CheckPatchTable(const ColourCheck &check);

}  // namespace vzt
