// A driver-layer job's options by ink count, method, resolution and
// sub-mode, the columns of the tests' case tables.
#pragma once

#include "driver/job_rules.h"

namespace vzt::testing {

inline JobOptions JobOptionsOf(int inks, Method method, int resolution1, int resolution2,
                               int subMode) {
  JobOptions options;
  options.inks = inks;
  options.method = method;
  options.resolution1 = resolution1;
  options.resolution2 = resolution2;
  options.subMode = subMode;
  return options;
}

}  // namespace vzt::testing
