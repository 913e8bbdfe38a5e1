// Lets the kernel plans built while it lives take their AVX2 forms or not
// (the baseline forms run on processors without AVX2); lets them again
// afterwards. Tests of a kernel with an AVX2 form run its cases both ways.
#pragma once

#include "halftone/cpu_features.h"

namespace vz::testing {

class Avx2Forms {
 public:
  explicit Avx2Forms(bool allowed) { AllowAvx2(allowed); }
  ~Avx2Forms() { AllowAvx2(true); }
  Avx2Forms(const Avx2Forms &) = delete;
  Avx2Forms &operator=(const Avx2Forms &) = delete;
};

}  // namespace vz::testing
