// `virudozi check-colour`: the colour check of colour_check.h for one, four
// and six inks, error diffusion and matrix (and the combined method, four
// inks only), printed as tables.
#pragma once

#include <cstdio>
#include <optional>

#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"

namespace vzt {

struct CheckColourOptions {
  int resolution1 = 720, resolution2 = 720;
  int subMode = 0;
  int inks = 0;  // 0: all of 1, 4 and 6
  // Only this method; none: diffusion and matrix, and combined for four inks.
  std::optional<Method> method;
  bool patches = false;    // the per-patch tables too
  bool inkSets = false;    // only the print model's colour of every set of inks
  bool grainOnly = false;  // only the grain of flat tints
  bool rampsOnly = false;  // only the tone ramps
};

// Prints the report to `out`; exit status (0, or 1 when a job failed).
int CheckColour(const ResourceSet &resources, const PrintProfile &profile,
                const CheckColourOptions &options, FILE *out);

}  // namespace vzt
