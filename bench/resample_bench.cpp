// Resampling of a job's look-up table into the 32 x 32 x 32 halftoning grid,
// done once per job in the grid call: four- and six-ink nodes, from a
// 17-point and a 32-point source grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "halftone/grid_resample.h"

namespace {

void EvenPoints(uint8_t *points, int count) {
  for (int k = 0; k < count; ++k) points[k] = static_cast<uint8_t>(k * 255 / (count - 1));
}

void BM_ResampleGrid(benchmark::State &state) {
  const auto sourcePoints = static_cast<int32_t>(state.range(0));
  const auto nodeSize = static_cast<int32_t>(state.range(1));
  ColorLut source{};
  source.nodeSize = nodeSize;
  source.gridCount1 = source.gridCount2 = source.gridCount3 = sourcePoints;
  EvenPoints(source.gridPoints1, sourcePoints);
  std::vector<uint8_t> table(static_cast<size_t>(sourcePoints) * sourcePoints * sourcePoints *
                             nodeSize);
  uint32_t seed = 1;
  for (auto &b : table) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  source.table = table.data();

  // The grid resource's usual points 0, 8, ..., 240, 255.
  ColorLut destination = source;
  destination.gridCount1 = destination.gridCount2 = destination.gridCount3 = 32;
  for (int k = 0; k < 31; ++k) destination.gridPoints1[k] = static_cast<uint8_t>(8 * k);
  destination.gridPoints1[31] = 255;
  std::copy(destination.gridPoints1, destination.gridPoints1 + 32, destination.gridPoints2);
  std::copy(destination.gridPoints1, destination.gridPoints1 + 32, destination.gridPoints3);
  std::vector<uint8_t> grid(32768 * static_cast<size_t>(nodeSize));
  destination.table = grid.data();

  for (auto _ : state) {
    vz::ResampleGrid(source, destination);
    benchmark::DoNotOptimize(grid.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}
BENCHMARK(BM_ResampleGrid)
    ->ArgNames({"sourcePoints", "nodeSize"})
    ->Args({17, 4})
    ->Args({17, 6})
    ->Args({32, 4})
    ->Args({32, 6})
    ->Unit(benchmark::kMillisecond);

}  // namespace
