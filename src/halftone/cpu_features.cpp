/*
 * Combines a cached processor test with a switch that can veto AVX2 but not force it.
 */
#include "halftone/cpu_features.h"

namespace vz {

namespace {

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool allowAvx2 = true;

}  // namespace

bool UseAvx2() {
  static const bool hasAvx2 = ProcessorHasAvx2();
  // The switch stays outside the static, so AllowAvx2 still works after the first call.
  return hasAvx2 && allowAvx2;
}

void AllowAvx2(bool allowed) {
  allowAvx2 = allowed;
}

}  // namespace vz
