// Parts of the `_virudozi` module kept in their own sources, and what they
// take from the module's main file.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "driver/resource_set.h"

namespace virudozi_python {

// The resource set a `resources` argument stands for (None: the default
// set); the pointer keeps it alive while it is used.
using ResourcesOf =
    std::function<std::shared_ptr<const vzt::ResourceSet>(const pybind11::object &)>;

// The print profile, the colour check and the measured grey ramp of the
// print model (colour_module.cpp).
void BindColourCheck(pybind11::module_ &m, ResourcesOf resourcesOf);

}  // namespace virudozi_python
