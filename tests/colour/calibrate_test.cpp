// The calibration's closed loop (four-ink error diffusion): every pass it
// makes is measured for every node and can become the node's best, the
// last one included.
#include "colour/calibrate.h"

#include <gtest/gtest.h>

#include <string>

#include "colour/default_resources.h"
#include "driver/resource_set.h"

namespace {

using namespace vzt;

// Table 41 (four inks, error diffusion, 720x720) calibrated with `passes`
// closed-loop passes, on small patches to keep the test short.
Bytes DiffusionTable(const PrintProfile &profile, int passes) {
  CalibrationParameters parameters;
  parameters.refinements = passes;
  parameters.patchSide = 8;
  ResourceSet set = UncalibratedResources();
  const std::string failure = CalibrateTables(profile, parameters, 4, &set);
  EXPECT_EQ(failure, "");
  const Bytes *table = set.Find(ResourceKind::kLut, 41);
  return table != nullptr ? *table : Bytes{};
}

TEST(CalibrateTest, TheClosedLoopsLastPassCountsForEveryNode) {
  std::string error;
  const PrintProfile *profile = DefaultPrintProfile(&error);
  if (profile == nullptr) GTEST_SKIP() << error;
  const Bytes one = DiffusionTable(*profile, 1);
  const Bytes two = DiffusionTable(*profile, 2);
  ASSERT_EQ(one.size(), two.size());
  ASSERT_FALSE(one.empty());
  // A second pass steps every node towards its target and measures it: the
  // nodes it brought closer take the new inks. Were only some nodes'
  // measurements kept, nearly the whole table would stay as one pass left it.
  size_t changed = 0;
  for (size_t i = 0; i < one.size(); ++i) changed += one[i] != two[i];
  EXPECT_GT(changed, one.size() / 10) << changed << " of " << one.size() << " bytes changed";
}

}  // namespace
