// The six-ink kernels over an A4 page at 1440 x 720, row by row through
// HalftoneThk as a driver calls them, each next to a six-plane floor in the
// same run: SixInk's error diffusion against six bare Floyd-Steinberg planes
// (diffusion_floor.h), SixInkMatrix against six bare threshold planes
// (bench_page.h). The floors read one byte per ink; the kernels read RGB
// pixels and look up six ink amounts in the grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_page.h"
#include "diffusion_floor.h"
#include "halftone/screening_tables.h"

namespace vz::bench {
namespace {

constexpr int kInks = 6;
constexpr size_t kRowCells = ((2 * size_t{kPageWidth} + 119) & ~size_t{3}) / 2 + 2;

void BM_SixPlaneDiffusionFloor(benchmark::State &state, Content content) {
  const std::vector<uint8_t> band = MakeBand(content, kInks);
  std::vector<std::vector<int16_t>> rows(kInks, std::vector<int16_t>(kRowCells));
  int16_t *cells[kInks];
  for (int k = 0; k < kInks; ++k) cells[k] = rows[k].data() + 30;
  std::vector<uint8_t> out(kInks * kPlaneBytes);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      FloorDiffusePlanes<kInks>(BandRow(band, row, kInks), out.data(), kPlaneBytes, cells,
                                kPageWidth);
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

void BM_SixPlaneThresholdFloor(benchmark::State &state, Content content) {
  const std::vector<uint8_t> band = MakeBand(content, kInks);
  const std::vector<uint8_t> matrix = MakeByteMatrix64();
  std::vector<uint8_t> out(kInks * kPlaneBytes);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      FloorPlanes<kInks>(BandRow(band, row, kInks), out.data(), kPlaneBytes, kPageWidth,
                         matrix.data() + (row & 63) * 64);
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

// A six-ink job: grid points every 8 levels; each node holds the cyan,
// magenta, yellow and black amounts of its RGB point (black under the common
// part, half of it removed from the colours), with light cyan and light
// magenta taking the low amounts of their dark inks and handing over to them
// above the middle. Node bytes: a0 cyan, a1 light cyan, a2 magenta, a3 light
// magenta, a4 yellow, a5 black.
struct SixInkJob {
  BenchContext bench;

  static HalftoneSettings Settings(int32_t method) {
    HalftoneSettings s{};
    s.method = method;
    s.colorType = 3;
    s.inputFormat = 1;
    s.resolution1 = 1440;
    s.resolution2 = 720;
    return s;
  }

  explicit SixInkJob(int32_t method) : bench(Settings(method), method == 3 ? 0 : 2) {
    DescribeEvenGrid(bench.context.lut, kInks);
    const auto &points = kEvenGridPoints;
    auto split = [](int amount, uint8_t *dark, uint8_t *light) {
      *light = static_cast<uint8_t>(amount < 128 ? 2 * amount : 2 * (255 - amount));
      *dark = static_cast<uint8_t>(amount < 128 ? 0 : 2 * (amount - 128));
    };
    bench.grid.resize(32 * 32 * 32 * kInks);
    uint8_t *node = bench.grid.data();
    for (int r = 0; r < 32; ++r) {
      for (int g = 0; g < 32; ++g) {
        for (int b = 0; b < 32; ++b, node += kInks) {
          const int c = 255 - points[r], m = 255 - points[g], y = 255 - points[b];
          const int k = std::min({c, m, y});
          split(c - k / 2, &node[0], &node[1]);
          split(m - k / 2, &node[2], &node[3]);
          node[4] = static_cast<uint8_t>(y - k / 2);
          node[5] = static_cast<uint8_t>(k);
        }
      }
    }
    bench.Attach();
    if (BuildScreeningTables(bench.context) != VZ_OK) bench.context.ready = 0;
  }
};

void BM_SixInkKernel(benchmark::State &state, Content content, int32_t method,
                     uint32_t runColumns = 0) {
  SixInkJob job(method);
  HalftonePages(state, job.bench.context, MakeBand(content, 4), 4, kInks, runColumns);
}

// Named "<family>/<implementation>/<case>" so that the ratio table pairs
// each kernel with its floor.
BENCHMARK_CAPTURE(BM_SixPlaneDiffusionFloor, photo, Content::kPhoto)
    ->Name("SixInkDiffusion/floor_fs_6_planes/photo")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, photo, Content::kPhoto, 1)
    ->Name("SixInkDiffusion/virudozi/photo")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixPlaneDiffusionFloor, random, Content::kRandom)
    ->Name("SixInkDiffusion/floor_fs_6_planes/random")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, random, Content::kRandom, 1)
    ->Name("SixInkDiffusion/virudozi/random")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixPlaneThresholdFloor, photo, Content::kPhoto)
    ->Name("SixInkMatrix/floor_threshold_6_planes/photo")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, photo, Content::kPhoto, 3)
    ->Name("SixInkMatrix/virudozi/photo")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixPlaneThresholdFloor, random, Content::kRandom)
    ->Name("SixInkMatrix/floor_threshold_6_planes/random")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, random, Content::kRandom, 3)
    ->Name("SixInkMatrix/virudozi/random")
    ->Unit(benchmark::kMillisecond);

// The photo page sent as runs of 64 and 256 columns (no peer).
BENCHMARK_CAPTURE(BM_SixInkKernel, photo_run64, Content::kPhoto, 1, 64)
    ->Name("SixInkDiffusion/virudozi/photo_run64")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, photo_run256, Content::kPhoto, 1, 256)
    ->Name("SixInkDiffusion/virudozi/photo_run256")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, photo_run64, Content::kPhoto, 3, 64)
    ->Name("SixInkMatrix/virudozi/photo_run64")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixInkKernel, photo_run256, Content::kPhoto, 3, 256)
    ->Name("SixInkMatrix/virudozi/photo_run256")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vz::bench
