/*
 * Prints sets of sRGB patches through MeasurePatches and scores the measured colours in CIELAB.
 * RunColourCheck sends chart, grey ramp and mid grey as one list and uses the position in it to
 * sort the results; RunRampCheck sends 256 levels of one ramp and looks for steps back in
 * lightness. Both take their compensated lightness targets from CompensatedBlackY and
 * CompensatedLightness. The last functions compare two finished checks or turn one into report
 * text.
 */
#include "colour/colour_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vzt {
namespace {

constexpr int kRampSteps = 11;

// CIELAB lightness depends on Y alone; X and Z are scaled along with it just to form a whole
// colour, of which `l` is kept.
double LightnessOfY(double y) {
  return XyzToLab({0.9642 * y, y, 0.8249 * y}).l;
}

}  // namespace

// Built on the first call and shared from then on. The order matters: RunColourCheck tells chart
// patches by position, and MeanDifference pairs two charts by index.
const std::vector<ChartColour> &ChartColours() {
  // The chart's published sRGB values.
  static const std::vector<ChartColour> chart = {
      {"dark skin", {115, 82, 68}},     {"light skin", {194, 150, 130}},
      {"blue sky", {98, 122, 157}},     {"foliage", {87, 108, 67}},
      {"blue flower", {133, 128, 177}}, {"bluish green", {103, 189, 170}},
      {"orange", {214, 126, 44}},       {"purplish blue", {80, 91, 166}},
      {"moderate red", {193, 90, 99}},  {"purple", {94, 60, 108}},
      {"yellow green", {157, 188, 64}}, {"orange yellow", {224, 163, 46}},
      {"blue", {56, 61, 150}},          {"green", {70, 148, 73}},
      {"red", {175, 54, 60}},           {"yellow", {231, 199, 31}},
      {"magenta", {187, 86, 149}},      {"cyan", {8, 133, 161}},
      {"white 9.5", {243, 243, 242}},   {"neutral 8", {200, 200, 200}},
      {"neutral 6.5", {160, 160, 160}}, {"neutral 5", {122, 122, 121}},
      {"neutral 3.5", {85, 85, 85}},    {"black 2", {52, 52, 52}},
  };
  return chart;
}

// One ink has no separation to ask for, so full black ink is looked up directly.
double CompensatedBlackY(const PrintProfile &profile, int inks) {
  if (inks == 1) return profile.Colour({0, 0, 0, 1}).y;
  return profile.Colour(profile.Separate({0, 0, 0}, RenderingIntent::kRelative, true)).y;
}

// A straight line in luminance that keeps white at 1 and lifts black to `blackY`: with blackY
// 0.02, y 0.5 becomes 0.02 + 0.98 * 0.5 = 0.51 before it is turned into L*.
double CompensatedLightness(double y, double blackY) {
  return LightnessOfY(blackY + (1 - blackY) * y);
}

// `check` is reset only after the measurement succeeds, so a failure leaves its earlier contents
// in place.
std::string RunColourCheck(const ResourceSet &resources, const ValidJob &job,
                           const PrintProfile &profile, ColourCheck *check) {
  const std::vector<ChartColour> &chart = ChartColours();
  std::vector<Rgb8> colours;
  for (const ChartColour &p : chart) colours.push_back(p.srgb);
  for (int i = 0; i < kRampSteps; ++i) {
    // Steps of 25.5, with halves rounded away from zero: 0, 26, 51 and so on up to exactly 255.
    const auto v = static_cast<uint8_t>(std::lround(i * 255.0 / (kRampSteps - 1)));
    colours.push_back({v, v, v});
  }
  // Must stay last: the loop below takes whatever follows the chart and the ramp as the mid grey.
  colours.push_back({128, 128, 128});
  PatchLayout layout;
  layout.side = 128;
  layout.margin = 16;
  layout.perRow = 12;
  std::vector<Xyz> measured;
  std::string failure = MeasurePatches(resources, job, profile, colours, layout, &measured);
  if (!failure.empty()) return failure;

  const bool oneInk = job.options.inks == 1;
  // Only the one-ink branch reads this, hence the fixed 1.
  const double blackY = CompensatedBlackY(profile, 1);
  *check = ColourCheck();
  for (size_t i = 0; i < colours.size(); ++i) {
    CheckPatch patch;
    patch.input = colours[i];
    const std::array<double, 3> srgb = {1.0 * colours[i][0], 1.0 * colours[i][1],
                                        1.0 * colours[i][2]};
    patch.printed = XyzToLab(measured[i]);
    if (oneInk) {
      const double y = SrgbToXyz(srgb).y;
      patch.reference = {CompensatedLightness(y, blackY), 0, 0};
      // With a and b at zero on both sides, the difference measures lightness alone. The gamut and
      // round trip figures keep their zeros for one ink, so CheckPatchTable lists no patch as
      // outside.
      patch.printed.a = patch.printed.b = 0;
    } else {
      patch.reference = SrgbToLab(srgb);
      // The profile takes 0 to 1, while the sRGB conversions above take 0 to 255.
      const std::array<double, 3> unit = {srgb[0] / 255, srgb[1] / 255, srgb[2] / 255};
      patch.gamutDistance =
          DeltaE00(XyzToLab(profile.Colour(profile.SeparateColorimetric(unit))), patch.reference);
      patch.roundTrip =
          XyzToLab(profile.Colour(profile.Separate(unit, RenderingIntent::kRelative, true)));
      patch.roundTripDeltaE = DeltaE00(patch.roundTrip, patch.printed);
    }
    patch.deltaE = DeltaE00(patch.reference, patch.printed);
    // Positions 0 to 23 are the chart, 24 to 34 the ramp and 35 the mid grey.
    if (i < chart.size()) {
      patch.name = chart[i].name;
      check->chart.push_back(patch);
    } else if (i < chart.size() + kRampSteps) {
      patch.name = "grey " + std::to_string(colours[i][0]);
      check->ramp.push_back(patch);
    } else {
      check->grey50L = patch.printed.l;
      check->grey50Want = patch.reference.l;
    }
  }
  for (const CheckPatch &p : check->chart) {
    check->meanDeltaE += p.deltaE / check->chart.size();
    check->meanRoundTripDeltaE += p.roundTripDeltaE / check->chart.size();
  }
  for (const CheckPatch &p : check->ramp) {
    // Absolute values, so that levels printed too light do not cancel those printed too dark.
    const double dl = std::fabs(p.printed.l - p.reference.l);
    check->meanRampDeltaL += dl / check->ramp.size();
    check->maxRampDeltaL = std::max(check->maxRampDeltaL, dl);
  }
  return "";
}

const std::vector<RampColour> &CheckedRamps() {
  static const std::vector<RampColour> ramps = {
      {"grey", {0, 0, 0}},
      {"sky", {120, 160, 210}},
      {"skin", {224, 178, 150}},
  };
  return ramps;
}

// The halves meet at level 127, which is exactly `through`. For a channel of 120, level 64 gives
// 60, level 127 gives 120, level 128 gives 121 and level 255 gives 255. Black as `through` marks a
// grey ramp, where each level is its own value; the two-part formula would leave its first half
// all black.
std::vector<Rgb8> RampInputs(const RampColour &ramp) {
  std::vector<Rgb8> inputs(256);
  const bool grey = ramp.through == Rgb8{0, 0, 0};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double through = ramp.through[c];
      double v = i;
      if (!grey) v = i < 128 ? through * i / 127 : through + (255 - through) * (i - 127) / 128;
      inputs[i][c] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return inputs;
}

// Unlike RunColourCheck, this resets `check` first, so after a failed measurement it holds the
// name and the inputs but no printed levels.
std::string RunRampCheck(const ResourceSet &resources, const ValidJob &job,
                         const PrintProfile &profile, const RampColour &ramp, RampCheck *check) {
  *check = RampCheck();
  check->name = ramp.name;
  check->inputs = RampInputs(ramp);
  // Patches of a whole number of matrix tiles, so that every level of a
  // matrix method is printed over the same matrix cells.
  PatchLayout layout;
  layout.side = 128;
  layout.margin = 16;
  layout.perRow = 16;
  std::vector<Xyz> measured;
  std::string failure = MeasurePatches(resources, job, profile, check->inputs, layout, &measured);
  if (!failure.empty()) return failure;
  const bool grey = ramp.through == Rgb8{0, 0, 0};
  const double blackY = CompensatedBlackY(profile, job.options.inks);
  // Below any real L*, so the first level cannot count as a reversal.
  double lightest = -1;
  for (size_t i = 0; i < measured.size(); ++i) {
    const Lab lab = XyzToLab(measured[i]);
    check->printed.push_back(lab);
    // Measured from the lightest level so far, not from the previous one, so a slow slide is
    // caught: after 50.0, a level of 49.9 is within the limit, but 49.7 is 0.3 back and counts.
    // Each level counts until the lightness recovers.
    const double back = lightest - lab.l;
    if (back > kReversalLimit) ++check->reversals;
    check->largestReversal = std::max(check->largestReversal, back);
    lightest = std::max(lightest, lab.l);
    check->largestChroma = std::max(check->largestChroma, std::hypot(lab.a, lab.b));
    // Only greys have a target here; colour ramps are judged by reversals and chroma.
    if (grey) {
      const double y = SrgbToXyz({1.0 * check->inputs[i][0], 1.0 * check->inputs[i][1],
                                  1.0 * check->inputs[i][2]})
                           .y;
      check->largestLightnessError = std::max(check->largestLightnessError,
                                              std::fabs(lab.l - CompensatedLightness(y, blackY)));
    }
  }
  return "";
}

// Compares print with print, leaving the references out. Charts of unequal length are compared
// over the shorter one, and an empty one gives 0.
double MeanDifference(const ColourCheck &first, const ColourCheck &second) {
  double sum = 0;
  const size_t n = std::min(first.chart.size(), second.chart.size());
  for (size_t i = 0; i < n; ++i) sum += DeltaE00(first.chart[i].printed, second.chart[i].printed);
  return n ? sum / n : 0;
}

std::string CheckSummaryRow(const JobOptions &job, const ColourCheck &check) {
  char line[200];
  std::snprintf(line, sizeof line,
                "| %d, %-9s | %5.2f | %5.2f (max %4.1f) | %5.1f (want %4.1f) | %5.2f |", job.inks,
                MethodName(job.method), check.meanDeltaE, check.meanRampDeltaL, check.maxRampDeltaL,
                check.grey50L, check.grey50Want, check.meanRoundTripDeltaE);
  return line;
}

std::string CheckPatchTable(const ColourCheck &check) {
  std::string text =
      "| patch | input sRGB | want L*, a*, b* | printed L*, a*, b* | dE00 |\n"
      "| --- | --- | --- | --- | --- |\n";
  std::string outside;
  char line[200];
  // Adds one table row and, for a patch out of gamut, its name to `outside`. Both use the same
  // buffer, so the row must be appended before the name is formatted.
  auto row = [&](const CheckPatch &p) {
    std::snprintf(line, sizeof line, "| %s | %d %d %d | %.1f %.1f %.1f | %.1f %.1f %.1f | %.2f |\n",
                  p.name.c_str(), p.input[0], p.input[1], p.input[2], p.reference.l, p.reference.a,
                  p.reference.b, p.printed.l, p.printed.a, p.printed.b, p.deltaE);
    text += line;
    if (p.gamutDistance > 2) {
      std::snprintf(line, sizeof line, "%s%s (%.1f dE00)", outside.empty() ? "" : ", ",
                    p.name.c_str(), p.gamutDistance);
      outside += line;
    }
  };
  for (const CheckPatch &p : check.chart) row(p);
  for (const CheckPatch &p : check.ramp) row(p);
  text +=
      "outside the profile's gamut: " + (outside.empty() ? std::string("none") : outside) + "\n";
  return text;
}

}  // namespace vzt
