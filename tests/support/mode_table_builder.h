// Builders of mode tables and of the job settings that select from them, so
// that a test that needs a colour-matching context past its mode table
// states only the table it wants.
#pragma once

#include <string>

#include "base/resource_formats.h"
#include "virudozi/virudozi.h"

namespace vz::testing {

// The job settings of a plain job: no adjustments, the first paper, colour
// mode 2.
inline JobSettings PlainJob() {
  JobSettings job{};
  job.colorMode = 2;
  return job;
}

// A mode table whose lists are the methods m0..m3, the paper p0 and the modes
// x0..x4, with one row for every method and mode at the given resolutions and
// key, all naming look-up table `lutId` and halftone resource `halftoneId`.
// Any job on paper 0 with those resolutions and key finds a row.
inline std::string ModeTableForAll(int lutId, int halftoneId, int resolution1, int resolution2,
                                   int key) {
  ModeTableText table;
  table.comment = "* modes";
  table.heading = "lut ht method paper r1 r2 mode key";
  for (int method = 0; method < 4; ++method) {
    for (int mode = 0; mode < 5; ++mode) {
      table.rows.push_back({lutId, halftoneId, "m" + std::to_string(method), "p0", resolution1,
                            resolution2, "x" + std::to_string(mode), key});
    }
  }
  table.lists[0] = {"m0", "m1", "m2", "m3"};
  table.lists[1] = {"p0"};
  table.lists[2] = {"x0", "x1", "x2", "x3", "x4"};
  table.separator = ' ';
  table.lineEnd = "\r\n";
  return WriteModeTable(table);
}

}  // namespace vz::testing
