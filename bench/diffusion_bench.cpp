// The monochrome error-diffusion kernels on an A4 page at 1440 x 720 dpi,
// row by row, against the Floyd-Steinberg floors (one plane, and four planes
// on four error rows) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "diffusion_floor.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/row_call.h"

namespace {

constexpr uint32_t kWidth = 11906;  // A4 at 1440 dpi
constexpr uint32_t kHeight = 8419;  // A4 at 720 dpi
constexpr uint32_t kBandRows = 64;  // distinct input rows, cycled over the page
constexpr uint32_t kPlaneBytes = (kWidth + 7) / 8;

enum Content { kPhoto, kRandom };

// kBandRows rows of `bytesPerPixel`-byte pixels: smooth gradients with grain
// (photo) or uniform bytes (random).
std::vector<uint8_t> MakeBand(Content content, int bytesPerPixel) {
  std::vector<uint8_t> band(static_cast<size_t>(kBandRows) * kWidth * bytesPerPixel);
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  size_t i = 0;
  for (uint32_t r = 0; r < kBandRows; ++r) {
    const double y = r * (static_cast<double>(kHeight) / kBandRows);
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int b = 0; b < bytesPerPixel; ++b, ++i) {
        if (content == kRandom) {
          band[i] = static_cast<uint8_t>(next());
          continue;
        }
        const double wave = std::sin(x * 0.0011 + b * 1.3) * std::cos(y * 0.0007 - b);
        const double value = 128 + 120 * wave + static_cast<int>(next() % 9) - 4;
        band[i] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return band;
}

const uint8_t *BandRow(const std::vector<uint8_t> &band, uint32_t row, int bytesPerPixel) {
  return band.data() + static_cast<size_t>(row % kBandRows) * kWidth * bytesPerPixel;
}

// A ready monochrome context over tables the benchmark owns: levels 0..255,
// the dot values and thresholds of light and dark percentages 250 and 100,
// a 64 x 64 dispersed matrix, the spread limits of the resolution ratio.
struct MonoBenchContext {
  HalftoneContext context{};
  std::vector<int16_t> monoInput = std::vector<int16_t>(256);
  std::vector<int16_t> matrix = std::vector<int16_t>(64 * 64);
  std::vector<int16_t> dotValueTable = std::vector<int16_t>(256);
  std::vector<int16_t> thresholdTable = std::vector<int16_t>(256);
  std::vector<uint8_t> errorRow = std::vector<uint8_t>(vz::ErrorRowBytes(kWidth));

  MonoBenchContext(bool ratio2, int subMode) {
    context.settings.method = 1;
    context.settings.subMode = subMode;
    context.settings.resolution1 = 720;
    context.settings.resolution2 = ratio2 ? 1440 : 720;
    context.settings.rowWidth = kWidth;
    context.matrixWidth = 64;
    context.matrixHeight = 64;
    context.matrixCells = 4096;
    for (uint32_t r = 0; r < 64; ++r) {
      for (uint32_t c = 0; c < 64; ++c) {
        uint32_t v = 0;
        for (int bit = 0; bit < 6; ++bit) {
          v = (v << 1) | (((r ^ c) >> bit) & 1);
          v = (v << 1) | ((r >> bit) & 1);
        }
        matrix[r * 64 + c] = static_cast<int16_t>(v);
      }
    }
    const int a = 250, b = 100;
    int t[256];
    for (int j = 0; j < 256; ++j) {
      monoInput[j] = static_cast<int16_t>(j);
      dotValueTable[j] =
          static_cast<int16_t>((((255 - j) * (255 - j) * (a - b) + 1) / 255 + 255 * b) / 100);
      t[j] = (128 + 2 * j) / 3;
    }
    for (int k = 1; k <= 9; ++k) {
      t[k] = 29 * k / 10 + 20;
      t[255 - k] = 255 - t[k];
    }
    for (int j = 1; j <= 254; ++j) {
      const int r = subMode == 1 ? 5080 - 40 * (j - 1) : 2540 - 20 * (j - 1);
      thresholdTable[j] =
          static_cast<int16_t>(((dotValueTable[j] - 255) / 3 + 255) * t[j] / 255 + r / 128);
    }
    thresholdTable[0] = thresholdTable[255] = 128;
    const int limits[3][4] = {{32, 9, 4, 2}, {40, 23, 6, 1}, {42, 25, 8, 4}};
    const int *l = limits[!ratio2 ? 0 : subMode == 1 ? 2 : 1];
    context.spreadLimit1 = l[0];
    context.spreadLimit2 = l[1];
    context.spreadLimit3 = l[2];
    context.spreadLimit4 = l[3];
    context.errorRowCount = 1;
    auto view = [this](int slot, void *data, size_t bytes) {
      context.buffers[slot] =
          BufferSlot{static_cast<uint32_t>(bytes), static_cast<uint8_t *>(data), nullptr};
    };
    view(vz::kInputTableSlot, monoInput.data(), 512);
    view(vz::kErrorRowSlot, errorRow.data(), errorRow.size());
    view(vz::kMatrixSlot, matrix.data(), matrix.size() * 2);
    view(vz::kDotValueTableSlot, dotValueTable.data(), 512);
    view(vz::kThresholdTableSlot, thresholdTable.data(), 512);
    context.ready = 1;
  }
};

void CountPages(benchmark::State &state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void RunMonoKernel(benchmark::State &state, vz::Kernel kernel, bool ratio2, int subMode) {
  const Content content = static_cast<Content>(state.range(0));
  const std::vector<uint8_t> band = MakeBand(content, 1);
  MonoBenchContext bench(ratio2, subMode);
  std::vector<uint8_t> out(kPlaneBytes);
  for (auto _ : state) {
    for (uint32_t row = 0; row < kHeight; ++row) {
      vz::RowCall call{};
      call.in = BandRow(band, row, 1);
      call.out = out.data();
      call.count = kWidth;
      call.row = static_cast<uint16_t>(row);
      call.flag = static_cast<int16_t>(subMode == 1 ? row & 1 : 0);
      if (kernel(bench.context, call) != VZ_OK) {
        state.SkipWithError("kernel refused the call");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  CountPages(state);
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
  const Content content = static_cast<Content>(state.range(0));
  const std::vector<uint8_t> band = MakeBand(content, 1);
  std::vector<int16_t> row(vz::ErrorRowBytes(kWidth) / 2);
  std::vector<uint8_t> out(kPlaneBytes);
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r) {
      vz::bench::FloorDiffuseOnePlane(BandRow(band, r, 1), out.data(),
                                      row.data() + vz::kErrorMarginCells, kWidth);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  CountPages(state);
}

void BM_FloorDiffuseFourPlanes(benchmark::State &state) {
  const Content content = static_cast<Content>(state.range(0));
  const std::vector<uint8_t> band = MakeBand(content, 4);
  std::vector<std::vector<int16_t>> rows(4, std::vector<int16_t>(vz::ErrorRowBytes(kWidth) / 2));
  int16_t *const cells[4] = {
      rows[0].data() + vz::kErrorMarginCells, rows[1].data() + vz::kErrorMarginCells,
      rows[2].data() + vz::kErrorMarginCells, rows[3].data() + vz::kErrorMarginCells};
  std::vector<uint8_t> out(4 * kPlaneBytes);
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r) {
      vz::bench::FloorDiffuseFourPlanes(BandRow(band, r, 4), out.data(), kPlaneBytes, cells,
                                        kWidth);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  CountPages(state);
}

// Argument: 0 photo-like page, 1 random bytes.
BENCHMARK(BM_FloorDiffuseOnePlane)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorDiffuseFourPlanes)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMono)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseMonoRatio2Sub1)->Arg(kPhoto)->Arg(kRandom)->Unit(benchmark::kMillisecond);

}  // namespace
