// The calibration's closed loop (four-ink error diffusion): every pass it
// makes is measured for every node and can become the node's best, the
// last one included.
#include "colour/calibrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// The four-ink matrix table at 720x720 calibrated for the default profile
// with the options `options` (name, value), on small patches.
Bytes MatrixTable(const std::vector<std::pair<std::string, std::string>> &options) {
  std::string error;
  const PrintProfile *profile = DefaultPrintProfile(&error);
  EXPECT_NE(profile, nullptr) << error;
  if (profile == nullptr) return {};
  CalibrationParameters parameters;
  parameters.patchSide = 8;
  for (const auto &[name, value] : options) {
    EXPECT_EQ(SetCalibrationOption(name, value, &parameters), "") << name;
  }
  JobOptions job;
  job.inks = 4;
  job.method = Method::kMatrix;
  ResourceSet set = UncalibratedResources();
  EXPECT_EQ(CalibrateTableOfJob(*profile, parameters, job, &set), "");
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    if (slot.inks == 4 && slot.matrix && !slot.combined && slot.resolution1 == 720 &&
        slot.resolution2 == 720) {
      const Bytes *table = set.Find(ResourceKind::kLut, slot.lutId);
      return table != nullptr ? *table : Bytes{};
    }
  }
  ADD_FAILURE() << "no four-ink matrix table at 720x720";
  return {};
}

// The four ink amounts (0..255) of node (red, green, blue) of a four-ink
// table of 32 points.
std::array<int, 4> NodeInks(const Bytes &table, int red, int green, int blue) {
  constexpr size_t kPoints = 32, kNodes = 76 + 3 * kPoints;
  const size_t at = kNodes + ((red * kPoints + green) * kPoints + blue) * 4;
  return {table[at], table[at + 1], table[at + 2], table[at + 3]};
}

int Total(const std::array<int, 4> &inks) {
  return inks[0] + inks[1] + inks[2] + inks[3];
}

TEST(CalibrateTest, TheOptionsChangeWhatTheySay) {
  std::string error;
  if (DefaultPrintProfile(&error) == nullptr) GTEST_SKIP() << error;
  const Bytes defaults = MatrixTable({});
  ASSERT_FALSE(defaults.empty());
  ASSERT_EQ(defaults.size(), 76 + 4 * 32 + 32 * 32 * 32 * 4 + 32 * 4u);

  // The darkest node, black: the default limit lets it hold more than 250 %.
  const Bytes limited = MatrixTable({{"--ink-limit", "250"}});
  EXPECT_GT(Total(NodeInks(defaults, 0, 0, 0)), 250 * 255 / 100);
  int darkest = 0;
  for (int red = 0; red < 32; ++red) {
    for (int green = 0; green < 32; ++green) {
      for (int blue = 0; blue < 32; ++blue) {
        darkest = std::max(darkest, Total(NodeInks(limited, red, green, blue)));
      }
    }
  }
  // The limit holds on the solved amounts; each ink's stored byte is
  // rounded to the nearest (black: 255 * 2.5 = 637.5 of the four bytes'
  // total, within half a step per ink).
  EXPECT_LE(darkest, 637.5 + 2);
  EXPECT_LT(darkest, Total(NodeInks(defaults, 0, 0, 0)));

  // Perceptual and relative colorimetric each their own table, with and
  // without black point compensation. (The default profile holds one table
  // for every intent, so saturation prints as perceptual through it.)
  const Bytes perceptual = MatrixTable({{"--intent", "perceptual"}});
  const Bytes saturation = MatrixTable({{"--intent", "saturation"}});
  const Bytes plainRelative = MatrixTable({{"--black-point-compensation", "off"}});
  EXPECT_NE(perceptual, defaults);
  EXPECT_NE(plainRelative, defaults);
  EXPECT_NE(plainRelative, perceptual);
  EXPECT_NE(saturation, defaults);
  const Bytes lateBlack = MatrixTable({{"--black-start", "60"}});
  // A mid grey (grey component about 0.5): less black when the curve
  // starts at 60 % than at 30 %.
  EXPECT_LT(NodeInks(lateBlack, 16, 16, 16)[3], NodeInks(defaults, 16, 16, 16)[3]);
}

}  // namespace
