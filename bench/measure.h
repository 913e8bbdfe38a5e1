// What the benchmarks need to be measured by instruction count as well as by
// time: a short page on request, and the measured region marked for
// callgrind.
//
// VIRUDOZI_BENCH_ROWS=N makes every page (and the translation images) N rows
// high instead of their full height, so that a run under callgrind stays
// short; the rows still sample the whole page's content. bench/callgrind.py
// sets it and counts only the instructions inside MeasuredRegion: the
// benchmark loop, not the set-up before it.
#pragma once

#include <cstdint>
#include <cstdlib>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VZ_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define VZ_BENCH_TOGGLE_COLLECT() ((void)0)
#endif

namespace vz::bench {

// `fullHeight`, or the rows asked for in VIRUDOZI_BENCH_ROWS (1 to fullHeight).
inline uint32_t RowsOf(uint32_t fullHeight) {
  const char *asked = std::getenv("VIRUDOZI_BENCH_ROWS");
  if (asked == nullptr) return fullHeight;
  const long rows = std::strtol(asked, nullptr, 10);
  return rows >= 1 && rows < static_cast<long>(fullHeight) ? static_cast<uint32_t>(rows)
                                                           : fullHeight;
}

// Put one around the benchmark's `for (auto _ : state)` loop. Under
// callgrind started with --collect-atstart=no, only the instructions inside
// are counted; elsewhere it does nothing.
class MeasuredRegion {
 public:
  MeasuredRegion() { VZ_BENCH_TOGGLE_COLLECT(); }
  ~MeasuredRegion() { VZ_BENCH_TOGGLE_COLLECT(); }
  MeasuredRegion(const MeasuredRegion &) = delete;
  MeasuredRegion &operator=(const MeasuredRegion &) = delete;
};

}  // namespace vz::bench
