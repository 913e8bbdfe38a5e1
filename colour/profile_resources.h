// A resource set for a user's own printer: the default set's halftone
// resources with look-up tables calibrated for the user's CMYK output
// profile, by the very procedure (and parameters) that calibrates the
// default tables for the default profile.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "colour/calibrate.h"
#include "colour/print_model.h"
#include "driver/resource_set.h"

namespace vzt {

// Makes the set for `profile` (and its ink response) with `parameters`.
// `inks` 0: every job (one, four and six inks); 1, 4 or 6: only what jobs
// with that many inks use (its mode table rows, resource directory, grid,
// matrix and look-up tables), so that the calibration costs less. Empty
// string on success, else what failed.
std::string MakeProfileResources(const PrintProfile &profile,
                                 const CalibrationParameters &parameters, int inks,
                                 ResourceSet *set);

// What the set is, for the head of its README.txt: the profile it was
// calibrated for, the jobs it serves and how to use it; `origin` says
// where the profile came from ("made by 'virudozi resources from-icc'").
std::string ProfileResourcesAbout(const PrintProfile &profile,
                                  const CalibrationParameters &parameters, int inks,
                                  const std::string &origin);

// The print model a set was calibrated for, kept beside its resources: the
// profile's bytes (kPrintProfileFile) and its ink response
// (kPrintModelFile), so that a job printing with the set can simulate the
// printer the tables were made for, and be warned when it is told of
// another.
constexpr const char *kPrintProfileFile = "print-profile.icc";
constexpr const char *kPrintModelFile = "print-model.txt";
std::map<std::string, Bytes> PrintModelFiles(const PrintProfile &profile);
// The print model recorded in the resource folder `dir`: nullptr (and
// `error` empty) when it records none; nullptr with the reason when the
// record is damaged.
std::unique_ptr<PrintProfile> RecordedPrintProfile(const std::string &dir, std::string *error);

// The resource files in `dir` (if it exists) that writing the set for
// `inks` there would not replace: left beside the new set, they would mix
// with it. Empty when there are none; else a message naming the folder and
// a file.
std::string ForeignResources(int inks, const std::string &dir);

}  // namespace vzt
