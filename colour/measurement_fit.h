// A printer's print model from measurements of a chart it printed raw
// (target.h): the ICC profile of its inks, fitted to the measurements by
// ArgyllCMS's colprof, and the response of its dots (InkResponse), fitted
// per ink by comparing how each ink alone prints by that profile with the
// share of the area the kernels that printed the chart covered at each
// amount.
#pragma once

#include <memory>
#include <string>

#include "colour/calibrate.h"
#include "colour/measurements.h"
#include "colour/print_model.h"
#include "driver/job_rules.h"

namespace vzt {

struct MeasuredPrinter {
  std::unique_ptr<PrintProfile> profile;  // its ink response set
  // CIEDE2000 between each patch's measured colour and the profile's
  // colour of its device values (absolute colorimetric): how well the
  // profile fits the measurements.
  double meanResidual = 0, maxResidual = 0;
};

// The program that fits the profile (ArgyllCMS's colprof, looked up on the
// PATH) and its options.
constexpr const char *kProfileFitter = "colprof";

// How far along (solid - paper) a colour lies: 0 at paper, 1 at the solid
// (the share of the area a solid's dots would cover to print it, mixed
// with paper).
double ShareAlong(const Xyz &colour, const Xyz &paper, const Xyz &solid);

// How closely colprof fits the profile: its -q (low, medium, high), at
// the cost of time (on 220 patches: low 2 s, medium 10 to 25 s).
enum class FitQuality { kLow, kMedium, kHigh };

// Fits the print model to `measurements`, of a chart printed by `printed`
// (its inks, method and resolution; six inks through the light and dark
// ramps of `parameters`). Empty string on success, else what failed
// (colprof missing or failing, naming the measurement file).
std::string FitMeasuredPrinter(const Measurements &measurements, const ValidJob &printed,
                               const CalibrationParameters &parameters, FitQuality quality,
                               MeasuredPrinter *printer);

// The share of the area each plane's dots cover when a chart channel alone
// is printed raw by `printed`, at every value 0..255 of it: index (channel
// * 256 + value) * inks + plane, measured through the kernels.
std::string MeasureDotShares(const ValidJob &printed, const CalibrationParameters &parameters,
                             std::vector<double> *shares);

// The ink response that makes the print model print each ink alone as the
// printer did, for dots covering `shares` (MeasureDotShares) of the area.
// Four inks: from the measurements of each ink alone where the chart has
// at least kMinRampSteps of them between paper and its solid (each is a
// point of the curve, linear between them), else from how `profile` (its
// own response not used) prints the ink alone. Six inks: from the profile
// along the light and dark ramps, a light ink against its colour at the
// top of its ramp, a dark ink against the light ink it covers.
constexpr int kMinRampSteps = 3;
InkResponse FitInkResponse(const PrintProfile &profile, const Measurements &measurements, int inks,
                           const std::vector<double> &shares);

}  // namespace vzt
