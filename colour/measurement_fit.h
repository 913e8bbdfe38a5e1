// A printer's print model from measurements of a chart it printed raw
// (target.h): the ICC profile of its inks, fitted to the measurements by
// ArgyllCMS's colprof, and the response of its dots (InkResponse), fitted
// per ink by comparing how each ink alone prints by that profile with the
// share of the area the kernels that printed the chart covered at each
// amount.
#pragma once

#include <memory>
#include <string>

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

// Fits the print model to `measurements`, of a chart printed by `printed`
// (its inks, method and resolution). Empty string on success, else what
// failed (colprof missing or failing, naming the measurement file).
std::string FitMeasuredPrinter(const Measurements &measurements, const ValidJob &printed,
                               MeasuredPrinter *printer);

// The share of the area each profile channel's dots cover when the chart is
// printed raw by `printed`, at every amount 0..255 (index channel * 256 +
// amount), measured through the kernels.
std::string MeasureDotShares(const PrintProfile &profile, const ValidJob &printed,
                             std::vector<double> *shares);

// The ink response that makes the print model of `profile` (whose own
// response is not used) print each ink alone as the profile does, for dots
// covering `shares` (MeasureDotShares) of the area.
InkResponse FitInkResponse(const PrintProfile &profile, const std::vector<double> &shares);

}  // namespace vzt
