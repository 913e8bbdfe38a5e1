// The monochrome error-diffusion kernels on the A4 page at 1440 x 720 dpi,
// row by row, against the Floyd-Steinberg floors (one plane, and four planes
// on four error rows) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_page.h"
#include "diffusion_floor.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/row_call.h"

namespace {

using vz::bench::Content;
using vz::bench::kPageHeight;
using vz::bench::kPageWidth;
using vz::bench::kPlaneBytes;

// The shared bench context with what error diffusion reads: levels 0..255,
// the dot values and thresholds of light and dark percentages 250 and 100,
// the spread limits of the resolution ratio, one error row.
struct MonoDiffusionContext {
  // Its slots are views of its own tables once Attach() has run, so an object of this type must
  // stay where it was built.
  vz::bench::BenchContext bench;

  // Fills the tables first and calls Attach() last. The plan is built later still, by
  // PlannedContext in RunMonoKernel, because it is made from finished tables.
  MonoDiffusionContext(bool ratio2, int subMode) : bench(Settings(ratio2, subMode), 1) {
    const int a = 250, b = 100;
    int t[256];
    for (int j = 0; j < 256; ++j) {
      // Replaces the 16 j levels that BenchContext put here.
      bench.monoInput[j] = static_cast<int16_t>(j);
      // Falls along a square curve from the light to the dark percentage of 255: j = 0 gives
      // (38250 + 25500) / 100 = 637, j = 128 gives 349, and j = 255 gives 255.
      bench.dotValueTable[j] =
          static_cast<int16_t>((((255 - j) * (255 - j) * (a - b) + 1) / 255 + 255 * b) / 100);
      // A ramp of slope 2/3 through 128 at j = 128, from 42 at 0 to 212 at 255.
      t[j] = (128 + 2 * j) / 3;
    }
    // Bends both ends of the ramp outwards, mirrored about the middle: t[1] drops from 43 to 22
    // and t[254] rises from 212 to 233. At k = 9 the value is 46, which meets the ramp's 49 at j =
    // 10.
    for (int k = 1; k <= 9; ++k) {
      t[k] = 29 * k / 10 + 20;
      t[255 - k] = 255 - t[k];
    }
    for (int j = 1; j <= 254; ++j) {
      // A tilt that is zero at j = 128 and twice as steep for subMode 1. After the division by 128
      // it adds 19 at j = 1 and takes 19 off at j = 254, or 39 each way for subMode 1.
      const int r = subMode == 1 ? 5080 - 40 * (j - 1) : 2540 - 20 * (j - 1);
      // A third of the dot value's excess over 255 scales the threshold up. For j = 128: (349 -
      // 255) / 3 + 255 = 286, then 286 * 128 / 255 = 143, and the tilt adds 0.
      bench.thresholdTable[j] =
          static_cast<int16_t>(((bench.dotValueTable[j] - 255) / 3 + 255) * t[j] / 255 + r / 128);
    }
    bench.thresholdTable[0] = bench.thresholdTable[255] = 128;
    const int limits[3][4] = {{32, 9, 4, 2}, {40, 23, 6, 1}, {42, 25, 8, 4}};
    // Rows are equal resolutions, ratio 2, and ratio 2 with subMode 1; without ratio 2 the subMode
    // is ignored.
    const int *l = limits[!ratio2 ? 0 : subMode == 1 ? 2 : 1];
    bench.context.spreadLimit1 = l[0];
    bench.context.spreadLimit2 = l[1];
    bench.context.spreadLimit3 = l[2];
    bench.context.spreadLimit4 = l[3];
    bench.Attach();
  }

  // Static because it runs in the initializer of `bench`. The resolutions steer the choice of
  // kernel and limits; the page keeps the same number of pixels.
  static HalftoneSettings Settings(bool ratio2, int subMode) {
    HalftoneSettings s{};
    s.method = 1;
    s.subMode = subMode;
    s.resolution1 = 720;
    s.resolution2 = ratio2 ? 1440 : 720;
    s.rowWidth = kPageWidth;
    return s;
  }
};

// Row calls as a driver makes them, on a context with its plan; `kernel` is
// the one the settings choose.
void RunMonoKernel(benchmark::State &state, vz::Kernel kernel, bool ratio2, int subMode) {
  const auto content = static_cast<Content>(state.range(0));
  state.SetLabel(vz::bench::ContentName(content));
  const std::vector<uint8_t> band = vz::bench::MakeBand(content, 1);
  MonoDiffusionContext mono(ratio2, subMode);
  // Keeps a benchmark from reporting the rate of a different kernel under its name.
  if (vz::ChooseKernel(mono.bench.context.settings) != kernel) {
    state.SkipWithError("the settings choose another kernel");
    return;
  }
  // Declared after `mono`, so it is destroyed first and clears the plan pointer while the context
  // still exists.
  const vz::bench::PlannedContext planned(mono.bench.context);
  std::vector<uint8_t> out(kPlaneBytes);
  // Whole rows, or runs of range(1) columns (a multiple of 8).
  const uint32_t run = state.range(1) == 0 ? kPageWidth : static_cast<uint32_t>(state.range(1));
  const vz::bench::MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      // The last run takes what is left: runs of 64 end with 2 columns at 11904, runs of 256 with
      // 130 at 11776.
      for (uint32_t start = 0; start < kPageWidth; start += run) {
        vz::RowCall call{};
        call.in = vz::bench::BandRow(band, row, 1) + start;
        // Eight pixels share an output byte, so a run must start on a multiple of 8: column 128
        // writes from byte 16.
        call.out = out.data() + start / 8;
        call.count = static_cast<uint16_t>(std::min(run, kPageWidth - start));
        call.start = static_cast<uint16_t>(start);
        call.row = static_cast<uint16_t>(row);
        // With subMode 1 the flag alternates with the row's parity, 0 on even rows and 1 on odd
        // ones.
        call.flag = static_cast<int16_t>(subMode == 1 ? row & 1 : 0);
        if (vz::HalftoneRow(&mono.bench.context, call) != VZ_OK) {
          state.SkipWithError("kernel refused the call");
          return;
        }
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  vz::bench::CountPages(state);
}

void BM_DiffuseMono(benchmark::State &state) {
  RunMonoKernel(state, vz::DiffuseMono, false, 0);
}
void BM_DiffuseMonoRatio2(benchmark::State &state) {
  RunMonoKernel(state, vz::DiffuseMonoRatio2, true, 0);
}
void BM_DiffuseMonoRatio2Sub1(benchmark::State &state) {
  RunMonoKernel(state, vz::DiffuseMonoRatio2Sub1, true, 1);
}

void BM_FloorDiffuseOnePlane(benchmark::State &state) {
  const auto content = static_cast<Content>(state.range(0));
  state.SetLabel(vz::bench::ContentName(content));
  const std::vector<uint8_t> band = vz::bench::MakeBand(content, 1);
  // ErrorRowBytes counts bytes, hence the halving to int16 cells. The row starts at zero and is
  // not cleared between pages, so each iteration after the first begins with the errors the last
  // page left.
  std::vector<int16_t> row(vz::ErrorRowBytes(kPageWidth) / 2);
  std::vector<uint8_t> out(kPlaneBytes);
  const vz::bench::MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t r = 0; r < kPageHeight; ++r) {
      vz::bench::FloorDiffuseOnePlane(vz::bench::BandRow(band, r, 1), out.data(),
                                      row.data() + vz::kErrorMarginCells, kPageWidth);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  vz::bench::CountPages(state);
}

void BM_FloorDiffuseFourPlanes(benchmark::State &state) {
  const auto content = static_cast<Content>(state.range(0));
  state.SetLabel(vz::bench::ContentName(content));
  const std::vector<uint8_t> band = vz::bench::MakeBand(content, 4);
  std::vector<std::vector<int16_t>> rows(4,
                                         std::vector<int16_t>(vz::ErrorRowBytes(kPageWidth) / 2));
  // Points at column 0 of each row, past the left margin, because the floor also writes cell[-1].
  // The pointers hold as long as `rows` is not resized.
  int16_t *const cells[4] = {
      rows[0].data() + vz::kErrorMarginCells, rows[1].data() + vz::kErrorMarginCells,
      rows[2].data() + vz::kErrorMarginCells, rows[3].data() + vz::kErrorMarginCells};
  std::vector<uint8_t> out(4 * kPlaneBytes);
  const vz::bench::MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t r = 0; r < kPageHeight; ++r) {
      vz::bench::FloorDiffusePlanes<4>(vz::bench::BandRow(band, r, 4), out.data(), kPlaneBytes,
                                       cells, kPageWidth);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  vz::bench::CountPages(state);
}

constexpr int kPhoto = static_cast<int>(Content::kPhoto);
constexpr int kRandom = static_cast<int>(Content::kRandom);

BENCHMARK(BM_FloorDiffuseOnePlane)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorDiffuseFourPlanes)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
// Arguments: content, then run length (0: whole rows).
BENCHMARK(BM_DiffuseMono)
    ->Args({kPhoto, 0})
    ->Args({kRandom, 0})
    ->Args({kPhoto, 64})
    ->Args({kPhoto, 256})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2)
    ->Args({kPhoto, 0})
    ->Args({kRandom, 0})
    ->Args({kPhoto, 64})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2Sub1)
    ->Args({kPhoto, 0})
    ->Args({kRandom, 0})
    ->Args({kPhoto, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace
