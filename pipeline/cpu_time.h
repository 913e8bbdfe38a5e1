// The calling thread's CPU time. Stages are timed by it: stages and pages
// run side by side and other programs share the cores, so wall time would
// blame a stage for waiting its turn. Reading it is a system call: read it
// once a batch of rows, not once a row.
#pragma once

#include <time.h>

#include <cstdint>

namespace vzt {

inline int64_t ThreadNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline double ThreadSecondsSince(int64_t started) {
  return static_cast<double>(ThreadNanoseconds() - started) * 1e-9;
}

}  // namespace vzt
