// A resource set for a user's own printer: the default set's halftone
// resources with look-up tables calibrated for the user's CMYK output
// profile, by the very procedure (and parameters) that calibrates the
// default tables for the default profile.
#pragma once

#include <string>

#include "colour/print_model.h"
#include "driver/resource_set.h"

namespace vzt {

// Makes the set for `profile`. `inks` 0: every job (one, four and six
// inks); 1, 4 or 6: only what jobs with that many inks use (its mode table
// rows, resource directory, grid, matrix and look-up tables), so that the
// calibration costs less. Empty string on success, else what failed.
std::string MakeProfileResources(const PrintProfile &profile, int inks, ResourceSet *set);

// What the set is, for the head of its README.txt: the profile it was
// calibrated for, the jobs it serves and how to use it.
std::string ProfileResourcesAbout(const PrintProfile &profile, int inks);

// The resource files in `dir` (if it exists) that writing the set for
// `inks` there would not replace: left beside the new set, they would mix
// with it. Empty when there are none; else a message naming the folder and
// a file.
std::string ForeignResources(int inks, const std::string &dir);

}  // namespace vzt
