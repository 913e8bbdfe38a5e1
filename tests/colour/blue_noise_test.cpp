// The default set's blue-noise ranks made when the package is built are the
// ranks the generator makes now, and a matrix not made then is made on
// request: a change to the generator or to the default matrices' sizes
// cannot leave the prebuilt ranks stale.
#include "colour/blue_noise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace vzt;

TEST(BlueNoiseRanks, AreTheGeneratorsRanks) {
  std::vector<BlueNoiseParameters> matrices(std::begin(kPrebuiltBlueNoise),
                                            std::end(kPrebuiltBlueNoise));
  matrices.push_back({16, 1.5});  // not prebuilt
  matrices.push_back({64, 2.3});  // a prebuilt size with another filter
  for (const BlueNoiseParameters &matrix : matrices) {
    SCOPED_TRACE(testing::Message()
                 << matrix.size << " x " << matrix.size << ", sigma " << matrix.sigma);
    const std::vector<uint16_t> ranks = BlueNoiseRanks(matrix.size, matrix.sigma);
    EXPECT_EQ(ranks, VoidAndCluster(matrix.size, matrix.sigma));
    std::vector<bool> seen(ranks.size(), false);
    for (uint16_t rank : ranks) {
      ASSERT_LT(rank, ranks.size());
      EXPECT_FALSE(seen[rank]) << "rank " << rank << " twice";
      seen[rank] = true;
    }
  }
}

}  // namespace
