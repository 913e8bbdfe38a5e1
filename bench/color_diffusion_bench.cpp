// The three four-ink error-diffusion kernels over an A4 page at 1440 x 720,
// row by row through HalftoneThk as a driver calls them, next to the bare
// four-plane Floyd-Steinberg floor of diffusion_floor.h in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "bench_page.h"
#include "diffusion_floor.h"
#include "halftone/screening_tables.h"

namespace vz::bench {
namespace {

constexpr size_t kRowCells = ((2 * size_t{kPageWidth} + 119) & ~size_t{3}) / 2 + 2;

void BM_ColorFloorDiffuseFourPlanes(benchmark::State &state, Content content) {
  const std::vector<uint8_t> band = MakeBand(content, 4);
  std::vector<std::vector<int16_t>> rows(4, std::vector<int16_t>(kRowCells));
  int16_t *const cells[4] = {rows[0].data() + 30, rows[1].data() + 30, rows[2].data() + 30,
                             rows[3].data() + 30};
  std::vector<uint8_t> out(4 * kPlaneBytes);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      FloorDiffusePlanes<4>(BandRow(band, row, 4), out.data(), kPlaneBytes, cells, kPageWidth);
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

// A photo-like job: grid points every 8 levels, nodes holding cyan, magenta,
// yellow and black amounts of the RGB point (black under the common part,
// half of it removed from the colours), the screening tables of a real job
// (light dots 250 %, dark 100 %) on the 64 x 64 matrix.
struct ColorJob {
  BenchContext bench;

  static HalftoneSettings Settings(int32_t resolution1, int32_t resolution2, int32_t subMode) {
    HalftoneSettings s{};
    s.method = 1;
    s.colorType = 2;
    s.inputFormat = 1;
    s.resolution1 = resolution1;
    s.resolution2 = resolution2;
    s.subMode = subMode;
    return s;
  }

  ColorJob(int32_t resolution1, int32_t resolution2, int32_t subMode)
      : bench(Settings(resolution1, resolution2, subMode), 4) {
    DescribeEvenGrid(bench.context.lut, 4);
    bench.grid = MakeFourInkGrid();
    bench.Attach();
    BuildScreeningTables(bench.context);
  }
};

// DiffuseColor runs at 1440 x 720 (resolution1 = 2 x resolution2); the two
// ratio-2 kernels need resolution2 = 2 x resolution1 and run at 720 x 1440,
// on the same page of pixels.
void BM_DiffuseColorKernel(benchmark::State &state, Content content, int32_t resolution1,
                           int32_t resolution2, int32_t subMode, uint32_t runColumns = 0) {
  const std::vector<uint8_t> band = MakeBand(content, 4);
  ColorJob job(resolution1, resolution2, subMode);
  HalftonePages(state, job.bench.context, band, 4, 4, runColumns);
}

BENCHMARK_CAPTURE(BM_ColorFloorDiffuseFourPlanes, photo, Content::kPhoto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColor_photo, Content::kPhoto, 1440, 720, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2_photo, Content::kPhoto, 720, 1440, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2Sub1_photo, Content::kPhoto, 720, 1440,
                  1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorFloorDiffuseFourPlanes, random, Content::kRandom)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColor_random, Content::kRandom, 1440, 720, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2_random, Content::kRandom, 720, 1440, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2Sub1_random, Content::kRandom, 720, 1440,
                  1)
    ->Unit(benchmark::kMillisecond);
// The photo page sent as runs of 64 and 256 columns.
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColor_photo_run64, Content::kPhoto, 1440, 720, 0,
                  64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColor_photo_run256, Content::kPhoto, 1440, 720, 0,
                  256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2_photo_run64, Content::kPhoto, 720, 1440,
                  0, 64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiffuseColorKernel, DiffuseColorRatio2Sub1_photo_run64, Content::kPhoto, 720,
                  1440, 1, 64)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vz::bench
