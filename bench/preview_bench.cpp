// Preview rows of screen width: the colour pass alone, and with the
// sharpening filter (luminance pass, filter pass, one scratch row).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "preview/preview.h"

namespace {

// Runs one 1920-pixel pseudo-random row through a single preview context over and over, with
// sharpness and pixel layout taken from the benchmark arguments. The context is made before the
// loop and deleted after it, so neither cost is timed, and the result goes to a separate buffer.
void BM_PreviewRow(benchmark::State &state) {
  const auto sharpness = static_cast<int32_t>(state.range(0));
  const auto layout = static_cast<int16_t>(state.range(1));
  const uint32_t count = 1920;
  JobSettings job{};
  job.brightness = 20;
  job.contrast = 15;
  job.saturation = 30;
  job.redOffset = -5;
  PreviewOptions options{sharpness, nullptr};
  PreviewContext *context = nullptr;
  if (vz::PreviewNew(&job, &options, layout, &context) != VZ_OK) {
    state.SkipWithError("PreviewNew failed");
    return;
  }
  // Layout 3 has four bytes a pixel, a row of 7680 bytes; layout 1 has three, 5760 bytes.
  const size_t bytes = layout == 3 ? 4 : 3;
  std::vector<uint8_t> in(count * bytes), out(count * bytes);
  uint32_t seed = 1;
  for (auto &b : in) {
    seed = seed * 1103515245 + 12345;
    // The low bits of this generator repeat quickly, so bits 16 to 23 are taken.
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (auto _ : state) {
    vz::PreviewTranslateColors(context, count, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  vz::PreviewDelete(context);
}
BENCHMARK(BM_PreviewRow)
    ->ArgNames({"sharpness", "layout"})
    ->Args({0, 1})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({3, 3});

}  // namespace
