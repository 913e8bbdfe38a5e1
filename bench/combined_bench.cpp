// The kernels of the matrix method on four inks (MatrixColor, CombinedColor,
// CombinedColorRatio2) over an A4 page, row by row through HalftoneThk, next
// to the colour error diffusion they are compared with (DiffuseColor) in the
// same run. The threshold kernels' benchmarks (ThresholdColor, the floors)
// are in threshold_bench.cpp; run them together, e.g.
//   virudozi_bench --benchmark_filter='Floor|ThresholdColor|MatrixColor|Combined|DiffuseColor'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bench_page.h"
#include "halftone/screening_tables.h"

namespace vz::bench {
namespace {

// A four-ink context with the tables a job would have: grid index table of
// the grid's points, dot values of a 250 % / 100 % ink, level and threshold
// tables and spread limits built from them.
struct ColorBench {
  BenchContext bench;

  ColorBench(const HalftoneSettings &settings, int errorRows) : bench(settings, errorRows) {
    BuildGridIndexTable(std::span<const uint8_t, 32>(kEvenGridPoints),
                        std::span<uint8_t, 512>(bench.gridIndexTable.data(), 512));
    std::span<int16_t, 256> dot(bench.dotValueTable.data(), 256);
    BuildDotValueTable(250, 100, dot);
    BuildLevelTable(bench.context.matrixCells, dot,
                    std::span<int16_t, 256>(bench.levelTable.data(), 256));
    BuildThresholdTable(dot, settings.subMode,
                        std::span<int16_t, 256>(bench.thresholdTable.data(), 256));
    SpreadLimits limits{};
    ChooseSpreadLimits(bench.context.settings, 250, 100, limits);
    bench.context.spreadLimit1 = limits.limit1;
    bench.context.spreadLimit2 = limits.limit2;
    bench.context.spreadLimit3 = limits.limit3;
    bench.context.spreadLimit4 = limits.limit4;
    bench.grid = MakeFourInkGrid();
    bench.Attach();
  }
};

enum class ColorKernel { kMatrixColor, kCombinedColor, kCombinedColorRatio2, kDiffuseColor };

HalftoneSettings SettingsOf(ColorKernel kernel) {
  HalftoneSettings s{};
  s.method = kernel == ColorKernel::kDiffuseColor ? 1 : 3;
  s.methodVariant = kernel == ColorKernel::kMatrixColor ? 1 : 0;
  s.colorType = 2;
  s.inputFormat = 1;
  s.resolution1 = 1440;
  s.resolution2 = 720;
  if (kernel == ColorKernel::kCombinedColorRatio2) {
    // Twice the resolution down the page, the same number of pixels.
    s.resolution1 = 720;
    s.resolution2 = 1440;
    s.subMode = 1;
  }
  return s;
}

void BM_ColorPage(benchmark::State &state, ColorKernel kernel, Content content,
                  uint32_t runColumns = 0) {
  ColorBench color(SettingsOf(kernel), kernel == ColorKernel::kDiffuseColor ? 3 : 1);
  HalftonePages(state, color.bench.context, MakeBand(content, 4), 4, 4, runColumns);
}

BENCHMARK_CAPTURE(BM_ColorPage, MatrixColor_photo, ColorKernel::kMatrixColor, Content::kPhoto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, MatrixColor_random, ColorKernel::kMatrixColor, Content::kRandom)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColor_photo, ColorKernel::kCombinedColor, Content::kPhoto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColor_random, ColorKernel::kCombinedColor, Content::kRandom)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColorRatio2_photo, ColorKernel::kCombinedColorRatio2,
                  Content::kPhoto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColorRatio2_random, ColorKernel::kCombinedColorRatio2,
                  Content::kRandom)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, DiffuseColor_photo, ColorKernel::kDiffuseColor, Content::kPhoto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, DiffuseColor_random, ColorKernel::kDiffuseColor, Content::kRandom)
    ->Unit(benchmark::kMillisecond);

// The same photo page sent as runs of 64 and 256 columns.
BENCHMARK_CAPTURE(BM_ColorPage, MatrixColor_photo_run64, ColorKernel::kMatrixColor, Content::kPhoto,
                  64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, MatrixColor_photo_run256, ColorKernel::kMatrixColor,
                  Content::kPhoto, 256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColor_photo_run64, ColorKernel::kCombinedColor,
                  Content::kPhoto, 64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColor_photo_run256, ColorKernel::kCombinedColor,
                  Content::kPhoto, 256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColorRatio2_photo_run64, ColorKernel::kCombinedColorRatio2,
                  Content::kPhoto, 64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorPage, CombinedColorRatio2_photo_run256, ColorKernel::kCombinedColorRatio2,
                  Content::kPhoto, 256)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vz::bench
