// Test charts and their measurements in the colour measurement tools'
// CGATS files: a chart (.ti1, .ti2) lists patches by their device values,
// ink percentages; measurements (.ti3) add each patch's measured colour, as
// CIE XYZ (0..100) or CIELAB, D50. Spectral columns are ignored: the tools
// that measure write the colour they computed from them beside them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "colour/print_model.h"

namespace vzt {

// Device values of a patch as the chart's ink percentages over 100, in the
// order cyan, magenta, yellow, black, light cyan, light magenta (the last
// two 0 in a CMYK chart).
using DeviceValues = std::array<double, 6>;

struct ChartPatch {
  std::string id;
  DeviceValues device{};
  int line = 0;  // in the file
};

struct Chart {
  std::string file;
  int channels = 4;  // 4: CMYK; 6: CMYK and light cyan, light magenta
  std::vector<ChartPatch> patches;
};

struct MeasuredPatch {
  std::string id;
  std::array<double, 4> cmyk{};  // 0..1
  Xyz xyz;                       // absolute, the perfect diffuser's Y = 1
  Lab lab;                       // absolute, D50
  int line = 0;
};

struct Measurements {
  std::string file;
  std::vector<MeasuredPatch> patches;
};

// The fewest patches a CMYK printer's profile is fitted to.
constexpr size_t kMinMeasuredPatches = 40;
// How far (CIELAB dE) an ink's patch alone may print nearer paper than the
// same ink's patch of less ink alone before the measurements are refused as
// not monotonic: more than the instruments' and the prints' noise.
constexpr double kMonotonicTolerance = 2.0;

// Reads a chart: device values from CMYK_C .. CMYK_K (or CMYKcm_C ..
// CMYKcm_m), 0..100 each. False with "FILE: line N: reason" in `error`.
bool ReadChart(const std::string &path, Chart *chart, std::string *error);

// Reads measurements of a CMYK printer. False with "FILE: line N: reason"
// in `error` when the file is no CGATS, lacks the device or the colour
// columns, holds other device channels than CMYK, too few patches or none
// of bare paper, a value out of its range (device values outside 0..100,
// negative XYZ, L* above 100), or an ink whose patches alone get lighter
// as it rises.
bool ReadMeasurements(const std::string &path, Measurements *measurements, std::string *error);

}  // namespace vzt
