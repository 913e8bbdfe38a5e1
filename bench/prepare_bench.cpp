// Table preparation, once per job: PrepareLut on a 32-point table (32 x 32
// rows of 32 nodes through the preview and the old table), and the whole
// look-up table call (read, prepare, grey ramp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "colormatch/cm_context.h"
#include "colormatch/lut_prepare.h"
#include "colormatch/translate.h"
#include "virudozi/virudozi.h"

namespace {

// A resource of n evenly spread points per axis with pseudo-random nodes and
// the ink corrections' parameters set.
std::vector<uint8_t> MakeResource(int n, int nodeSize) {
  const size_t nodes = static_cast<size_t>(n) * n * n * nodeSize;
  std::vector<uint8_t> bytes(76 + 3 * static_cast<size_t>(n) + nodes + n +
                             static_cast<size_t>(n) * nodeSize);
  bytes[24] = 1;                                     // table kind
  bytes[32] = 30, bytes[33] = 40, bytes[34] = 50;    // dominant
  bytes[36] = 0xF6, bytes[37] = 20, bytes[38] = 5;   // hue
  bytes[39] = 5;                                     // saturation boost
  bytes[42] = 10, bytes[43] = 0xEC, bytes[44] = 15;  // secondary
  bytes[49] = 100, bytes[51] = 100;                  // dot percentages
  bytes[72] = bytes[73] = bytes[74] = static_cast<uint8_t>(n);
  bytes[75] = static_cast<uint8_t>(nodeSize);
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < n; ++i) bytes[76 + axis * n + i] = static_cast<uint8_t>(i * 255 / (n - 1));
  }
  uint32_t seed = 7;
  for (size_t b = 0; b < nodes; ++b) {
    seed = seed * 1103515245 + 12345;
    bytes[76 + 3 * static_cast<size_t>(n) + b] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

CmContext *NewContext(bool corrections) {
  JobSettings job{};
  job.brightness = 20;
  job.contrast = -10;
  job.saturation = 30;
  job.blueOffset = 5;
  job.colorMode = corrections ? 2 : 1;
  HalftoneSettings settings{};
  settings.method = 1;
  settings.inputFormat = 3;
  settings.colorType = 2;
  int16_t nextId = 0;
  CmContext *context = nullptr;
  if (CmNewThk(&job, nullptr, nullptr, nullptr, &settings, nullptr, nullptr, &nextId, &context) !=
      VZ_OK) {
    return nullptr;
  }
  context->phase = 2;  // as if a mode-table row had been selected
  return context;
}

void BM_PrepareLut(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int nodeSize = static_cast<int>(state.range(1));
  CmContext *context = NewContext(state.range(2) != 0);
  const std::vector<uint8_t> resource = MakeResource(n, nodeSize);
  int16_t nextId = 0;
  if (context == nullptr ||
      CmSetResourceSized(context, resource.data(), resource.size(), &nextId) != VZ_OK) {
    state.SkipWithError("could not read the table");
    return;
  }
  vz::SetPixelLayout(*context, 3);
  for (auto _ : state) {
    // Each run adjusts the previous result again: the same amount of work.
    benchmark::DoNotOptimize(vz::PrepareLut(*context));
  }
  CmDeleteThk(context);
}
BENCHMARK(BM_PrepareLut)
    ->ArgNames({"n", "nodeSize", "corrections"})
    ->Args({17, 4, 0})
    ->Args({32, 4, 0})
    ->Args({32, 4, 1})
    ->Args({32, 6, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_SetLutResource(benchmark::State &state) {
  const std::vector<uint8_t> resource = MakeResource(32, 4);
  for (auto _ : state) {
    CmContext *context = NewContext(true);
    int16_t nextId = 0;
    benchmark::DoNotOptimize(
        CmSetResourceSized(context, resource.data(), resource.size(), &nextId));
    CmDeleteThk(context);
  }
}
BENCHMARK(BM_SetLutResource)->Unit(benchmark::kMicrosecond);

}  // namespace
