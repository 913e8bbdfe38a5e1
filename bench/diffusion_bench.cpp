// The monochrome error-diffusion kernels on the A4 page at 1440 x 720 dpi,
// row by row, against the Floyd-Steinberg floors (one plane, and four planes
// on four error rows) in the same run.
#include <benchmark/benchmark.h>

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
  vz::bench::BenchContext bench;

  MonoDiffusionContext(bool ratio2, int subMode) : bench(Settings(ratio2, subMode), 1) {
    const int a = 250, b = 100;
    int t[256];
    for (int j = 0; j < 256; ++j) {
      bench.monoInput[j] = static_cast<int16_t>(j);
      bench.dotValueTable[j] =
          static_cast<int16_t>((((255 - j) * (255 - j) * (a - b) + 1) / 255 + 255 * b) / 100);
      t[j] = (128 + 2 * j) / 3;
    }
    for (int k = 1; k <= 9; ++k) {
      t[k] = 29 * k / 10 + 20;
      t[255 - k] = 255 - t[k];
    }
    for (int j = 1; j <= 254; ++j) {
      const int r = subMode == 1 ? 5080 - 40 * (j - 1) : 2540 - 20 * (j - 1);
      bench.thresholdTable[j] =
          static_cast<int16_t>(((bench.dotValueTable[j] - 255) / 3 + 255) * t[j] / 255 + r / 128);
    }
    bench.thresholdTable[0] = bench.thresholdTable[255] = 128;
    const int limits[3][4] = {{32, 9, 4, 2}, {40, 23, 6, 1}, {42, 25, 8, 4}};
    const int *l = limits[!ratio2 ? 0 : subMode == 1 ? 2 : 1];
    bench.context.spreadLimit1 = l[0];
    bench.context.spreadLimit2 = l[1];
    bench.context.spreadLimit3 = l[2];
    bench.context.spreadLimit4 = l[3];
    bench.Attach();
  }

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

void RunMonoKernel(benchmark::State &state, vz::Kernel kernel, bool ratio2, int subMode) {
  const auto content = static_cast<Content>(state.range(0));
  state.SetLabel(vz::bench::ContentName(content));
  const std::vector<uint8_t> band = vz::bench::MakeBand(content, 1);
  MonoDiffusionContext mono(ratio2, subMode);
  std::vector<uint8_t> out(kPlaneBytes);
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      vz::RowCall call{};
      call.in = vz::bench::BandRow(band, row, 1);
      call.out = out.data();
      call.count = kPageWidth;
      call.row = static_cast<uint16_t>(row);
      call.flag = static_cast<int16_t>(subMode == 1 ? row & 1 : 0);
      if (kernel(mono.bench.context, call) != VZ_OK) {
        state.SkipWithError("kernel refused the call");
        return;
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
  std::vector<int16_t> row(vz::ErrorRowBytes(kPageWidth) / 2);
  std::vector<uint8_t> out(kPlaneBytes);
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
  int16_t *const cells[4] = {
      rows[0].data() + vz::kErrorMarginCells, rows[1].data() + vz::kErrorMarginCells,
      rows[2].data() + vz::kErrorMarginCells, rows[3].data() + vz::kErrorMarginCells};
  std::vector<uint8_t> out(4 * kPlaneBytes);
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
BENCHMARK(BM_DiffuseMono)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2Sub1)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);

}  // namespace
