// Parts of the `_virudozi` module kept in their own sources, and what they
// take from the module's main file.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/job_rules.h"
#include "driver/resource_set.h"

namespace virudozi_python {

// The resource set a `resources` argument stands for (None: the default
// set); the pointer keeps it alive while it is used.
using ResourcesOf =
    std::function<std::shared_ptr<const vzt::ResourceSet>(const pybind11::object &)>;

// The job of a call's keywords, checked by the job rules: ValueError (or
// LibraryError for an adjustment out of range) naming what is wrong.
vzt::ValidJob JobOfKeywords(int inks, const std::string &method, std::pair<int, int> resolution,
                            int subMode, const std::vector<int> &adjustments,
                            bool inkValues = false);

// Raises OSError with `message`.
[[noreturn]] void RaiseOSError(const std::string &message);
// Raises the OSError a file (`folder`: a folder) that cannot be used
// deserves: FileNotFoundError, PermissionError, IsADirectoryError, ... with
// the system's words where the system says why, else OSError with
// `message`.
[[noreturn]] void RaiseFileError(const std::string &path, const std::string &message,
                                 bool folder = false);

// The print profile, the colour check and the measured grey ramp of the
// print model (colour_module.cpp).
void BindColourCheck(pybind11::module_ &m, ResourcesOf resourcesOf);

}  // namespace virudozi_python
