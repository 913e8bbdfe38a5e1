// Grain: how much a flat tint's print varies from place to place as an eye
// at reading distance sees it. Every dot takes the print model's colour of
// its set of inks; the colours are blurred in linear light (CIE XYZ) by a
// Gaussian, of sigma 3 dots for lightness and 8 dots for colour (the eye
// resolves changes of lightness finer than changes of hue), and the grain is
// the rms about the mean of L* and of the chroma vector (a*, b*).
//
// Only the part of the tint whose blur window lies wholly inside it is
// measured, so that neither the paper around it nor an assumed wrap-around
// enters the figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/print_measure.h"
#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"

namespace vzt {

struct GrainOptions {
  uint32_t side = 384;  // dots per side of the printed tint
  double lightnessSigma = 3;
  double chromaSigma = 8;
};

// Dots a side of the colour blur's window: the smallest tint measured.
uint32_t GrainWindow(const GrainOptions &options);

struct Grain {
  double lightness = 0;  // rms of L* after the lightness blur
  double chroma = 0;     // rms of (a*, b*) after the colour blur
  Lab mean;              // the tint's mean colour
};

// The grain of dots given as their sets of inks (bit k: plane k), `width`
// x `height`, row after row, set s having the colour colourOfSet[s]. The
// tint must be larger than the colour blur's window (6 sigma + 1 dots a
// side).
Grain MeasureGrain(const std::vector<Xyz> &colourOfSet, const std::vector<uint8_t> &sets,
                   uint32_t width, uint32_t height, const GrainOptions &options);

// Prints a flat tint of each of `colours` (sRGB input; one-ink jobs get its
// grey, as the colour check does) through the real kernels, one after the
// other on one page, and measures their grain, in order. Empty string on
// success, else what failed.
std::string MeasureTintGrains(const ResourceSet &resources, const ValidJob &job,
                              const PrintProfile &profile, const std::vector<Rgb8> &colours,
                              const GrainOptions &options, std::vector<Grain> *grains);

// The tints the grain is reported on: mid, dark and deep grey, a skin tone
// and a sky blue.
struct GrainTint {
  const char *name;
  Rgb8 colour;
};
const std::vector<GrainTint> &GrainTints();

}  // namespace vzt
