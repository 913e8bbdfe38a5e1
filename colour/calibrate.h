// Calibrated look-up tables: built from a CMYK printer profile and measured
// through the library's own kernels, for one, four and six inks at every
// resolution of the mode tables, one table for error diffusion and one for
// the matrix methods, and with four inks one for the combined method and,
// at 720x1440, one for the error diffusion with sub-mode 1 (its own kernel,
// DiffuseColorRatio2Sub1, through which it is measured).
//
// For each node of a 32-point grid (the halftone grid's own points, so every
// node is printed exactly as stored):
//  1. Target: the node's sRGB colour through Little CMS to the profile
//     (by the rendering intent, relative colorimetric with black point
//     compensation unless the parameters say otherwise)
//     and back to CIELAB: where the profile puts that colour; near the grey
//     axis (input C* below neutralChroma) a* and b* are drawn towards the
//     input's, so that greys print neutral (the profile's own greys have a
//     cast of C* 0.5 to 1).
//  2. Black: from the grey component g = 1 - max(R, G, B) by
//     black = ((g - blackStart) / (1 - blackStart))^blackShape, or the
//     profile's own black for the colour where that is more.
//  3. Cyan, magenta and yellow: solved against what the kernel prints for
//     the node (node_print.h), within the total ink limit, from the
//     profile's separation and from the neighbouring nodes' solutions. Each
//     channel is a ramp of node amounts; six inks: a light ink (density
//     100 / lightDotPercent) and its dark ink form one ramp, the light ink
//     alone up to lightShare of its full level, then handing over to the
//     dark ink, gone when the dark ink reaches lightEnd of its full level.
//     By default the light ink rises to cover every dot before the dark ink
//     comes in, and the two then share every dot (light where the dark ink
//     is not): a dark dot lies beside light ink rather than on paper, which
//     takes most of the grain out of light and middle tones.
//  4. Closed loop, for the four-ink error diffusion (whose inks' overlap the
//     estimate does not know): every node is printed through the kernel and
//     measured; cyan, magenta and yellow are corrected towards the target
//     (the error smoothed over neighbouring nodes), `refinements` times.
// One ink: the grey level's luminance, black point compensated to the
// darkest the ink prints, through the measured ramp.
#pragma once

#include <string>
#include <vector>

#include "colour/print_model.h"
#include "driver/resource_set.h"

namespace vzt {

struct CalibrationParameters {
  RenderingIntent intent = RenderingIntent::kRelative;
  bool blackPointCompensation = true;
  double blackStart = 0.30;   // grey component below which no black is used
  double blackShape = 1.5;    // power of the black curve beyond blackStart
  int lightDotPercent = 300;  // six inks: light ink at a third of the dark ink
  double lightShare = 1.0;    // share of its full level the light ink rises to alone
  double lightEnd = 1.0;      // share of the dark ink's level where the light ink is gone
  double neutralChroma = 10;  // input C* within which the target is drawn to neutral
  double totalInk = 3.2;      // limit on cyan + magenta + yellow + black coverage
  int refinements = 4;        // closed-loop passes (four-ink error diffusion)
  int patchSide = 24;         // dots per measured node patch side (4 of them margin)
};

// Six inks: cyan and magenta each print as a light and a dark ink along
// one ramp, the light ink alone over its first half (up to lightShare of
// its level), then handing over to the dark ink (the light ink gone at
// lightEnd of the dark ink's level). The amounts (0..255) at `position`
// 0..1 along it.
struct LightDarkAmounts {
  double dark, light;
};
LightDarkAmounts SixInkRampAmounts(const CalibrationParameters &parameters, double position);
// The position where the light ink alone is at its top.
double SixInkLightPosition();

// The parameters and the generator's version as text: what the tables
// depend on besides the profile and the halftone resources.
std::string DescribeParameters(const CalibrationParameters &parameters);

// The parameters a user chooses, as options of the commands that calibrate
// (their names, values and ranges said once, here).
struct CalibrationOption {
  const char *name;       // "--intent"
  const char *valueName;  // "perceptual|relative|saturation"
  const char *help;       // with the default
};
const std::vector<CalibrationOption> &CalibrationOptions();
// Sets the parameter of option `name` from `text`. Empty string on
// success, else the message, naming the option and its range.
std::string SetCalibrationOption(const std::string &name, const std::string &text,
                                 CalibrationParameters *parameters);

// Replaces the look-up tables of `set` (whose mode tables, directories, grid
// and matrix are the default ones) by tables calibrated for `profile` with
// `inks` (1, 4 or 6; 0 for all). Empty string on success, else what failed.
std::string CalibrateTables(const PrintProfile &profile, const CalibrationParameters &parameters,
                            int inks, ResourceSet *set);
// The same for the one table `job` prints with.
std::string CalibrateTableOfJob(const PrintProfile &profile,
                                const CalibrationParameters &parameters, const JobOptions &job,
                                ResourceSet *set);

}  // namespace vzt
