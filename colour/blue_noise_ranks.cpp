#include <cstdint>
#include <vector>

#include "colour/blue_noise.h"

namespace vzt {

// In the source the build makes, one array per kPrebuiltBlueNoise entry.
extern const uint16_t *const kPrebuiltRanks[];

std::vector<uint16_t> BlueNoiseRanks(int size, double sigma) {
  int index = 0;
  for (const BlueNoiseParameters &matrix : kPrebuiltBlueNoise) {
    if (matrix.size == size && matrix.sigma == sigma) {
      const uint16_t *ranks = kPrebuiltRanks[index];
      return std::vector<uint16_t>(ranks, ranks + size * size);
    }
    ++index;
  }
  return VoidAndCluster(size, sigma);
}

}  // namespace vzt
