// The threshold kernels over an A4 page, row by row through HalftoneThk as a
// driver calls them, next to the floor references of bench_page.h.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_page.h"

namespace vz::bench {
namespace {

// Times the bare threshold loop that the mono kernel is compared with: one input byte per dot.
// Only the loop over `state` is timed, so the band, matrix and output buffer are made before it.
void BM_FloorOnePlane(benchmark::State &state, Content content) {
  const std::vector<uint8_t> band = MakeBand(content, 1);
  const std::vector<uint8_t> matrix = MakeByteMatrix64();
  std::vector<uint8_t> out(kPlaneBytes);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      // The mask repeats the 64-row matrix down the page: row 70 takes matrix row 6, which starts
      // at byte 384.
      FloorOnePlane(BandRow(band, row, 1), out.data(), kPageWidth, matrix.data() + (row & 63) * 64);
      // Every row overwrites the same `out` bytes and nothing reads them back; this compiler
      // barrier is there against merging or dropping those stores.
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

// Has no timing loop of its own: `state` goes to HalftonePages together with the prepared context.
// The registrations below pass method 3 for the matrix cases and 0 for the fixed one.
void BM_ThresholdMono(benchmark::State &state, Content content, int32_t method,
                      uint32_t runColumns) {
  const std::vector<uint8_t> band = MakeBand(content, 1);
  HalftoneSettings settings{};
  settings.method = method;
  settings.resolution1 = 1440;
  settings.resolution2 = 720;
  BenchContext bench(settings);
  bench.Attach();
  HalftonePages(state, bench.context, band, 1, 1, runColumns);
}

void BM_FloorFourPlanes(benchmark::State &state, Content content) {
  const std::vector<uint8_t> band = MakeBand(content, 4);
  const std::vector<uint8_t> matrix = MakeByteMatrix64();
  // Four planes lie one after another, kPlaneBytes apart, the stride handed to FloorPlanes.
  std::vector<uint8_t> out(4 * kPlaneBytes);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      FloorPlanes<4>(BandRow(band, row, 4), out.data(), kPlaneBytes, kPageWidth,
                     matrix.data() + (row & 63) * 64);
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

void BM_ThresholdColor(benchmark::State &state, Content content, int32_t columnMode,
                       uint32_t runColumns) {
  const std::vector<uint8_t> band = MakeBand(content, 4);
  HalftoneSettings settings{};
  settings.method = 0;
  settings.colorType = 2;
  settings.inputFormat = 1;
  settings.columnMode = columnMode;
  settings.resolution1 = 1440;
  settings.resolution2 = 720;
  BenchContext bench(settings);
  // The two-point grid: point 4 R + 2 G + B holds cyan, magenta, yellow and
  // black amounts of the cube's corner; white (7) holds none.
  for (int point = 0; point < 8; ++point) {
    // Point 5 is binary 101: red and blue are set and green is not, so its corner is {0, 255, 0,
    // 0}, magenta alone.
    const bool r = point & 4, g = point & 2, b = point & 1;
    // Black replaces the other three inks at point 0, giving {0, 0, 0, 255} instead of 255 in all
    // four.
    const uint8_t black = point == 0 ? 255 : 0;
    const uint8_t corner[4] = {static_cast<uint8_t>(r || black ? 0 : 255),
                               static_cast<uint8_t>(g || black ? 0 : 255),
                               static_cast<uint8_t>(b || black ? 0 : 255), black};
    bench.grid.insert(bench.grid.end(), corner, corner + 4);
  }
  // Must follow the loop: each insert may move the grid's storage, so a pointer taken earlier
  // could dangle.
  bench.Attach();
  HalftonePages(state, bench.context, band, 4, 4, runColumns);
}

BENCHMARK_CAPTURE(BM_FloorOnePlane, photo, Content::kPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FloorOnePlane, random, Content::kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdMono, matrix_photo, Content::kPhoto, 3, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdMono, matrix_random, Content::kRandom, 3, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdMono, fixed_photo, Content::kPhoto, 0, 0)
    ->Unit(benchmark::kMillisecond);
// The last argument is runColumns; the whole-page cases pass 0.
BENCHMARK_CAPTURE(BM_ThresholdMono, matrix_photo_run64, Content::kPhoto, 3, 64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdMono, matrix_photo_run256, Content::kPhoto, 3, 256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FloorFourPlanes, photo, Content::kPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FloorFourPlanes, random, Content::kRandom)->Unit(benchmark::kMillisecond);
// Here the two numbers are columnMode and runColumns, whereas for BM_ThresholdMono the first is
// the method.
BENCHMARK_CAPTURE(BM_ThresholdColor, photo, Content::kPhoto, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdColor, random, Content::kRandom, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdColor, photo_run64, Content::kPhoto, 0, 64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThresholdColor, photo_run256, Content::kPhoto, 0, 256)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vz::bench
