// The calibration's estimate of what a kernel prints for a uniform area of
// one look-up table node, against the real kernels: exact for the four-ink
// matrix kernel (its inks' placement follows from their levels), close for
// the six-ink matrix kernel (its three matrix values counted independent)
// and the six-ink error diffusion (its light inks modelled), and for the
// combined kernels (magenta diffused over the matrix inks as if by chance,
// at the share it prints alone).
#include "colour/node_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/default_resources.h"
#include "colour/print_measure.h"
#include "driver/resource_set.h"

namespace {

using namespace vzt;

struct NodeCase {
  int inks;
  Method method;
  double tolerance;  // dE00
  std::vector<std::vector<uint8_t>> nodes;
};

TEST(NodePrintTest, EstimateMatchesTheRealKernelsPrint) {
  std::string error;
  const PrintProfile *profile = DefaultPrintProfile(&error);
  if (profile == nullptr) GTEST_SKIP() << error;
  const NodeCase cases[] = {
      // Cyan stacked above black, or from the top end once they overrun.
      {4,
       Method::kMatrix,
       0.05,
       {{100, 60, 30, 0},
        {200, 180, 150, 120},
        {50, 200, 10, 90},
        {255, 0, 255, 40},
        {120, 130, 140, 160}}},
      {6,
       Method::kMatrix,
       1.0,
       {{0, 120, 0, 90, 60, 0},
        {150, 40, 100, 60, 80, 30},
        {220, 0, 200, 0, 180, 200},
        {40, 200, 30, 150, 20, 10}}},
      {6,
       Method::kDiffusion,
       1.5,
       {{0, 120, 0, 90, 60, 0},
        {150, 40, 100, 60, 80, 30},
        {220, 0, 200, 0, 180, 200},
        {40, 200, 30, 150, 20, 10}}},
      // Magenta on paper, on black and cyan, and under yellow.
      {4,
       Method::kCombined,
       1.0,
       {{100, 60, 30, 0},
        {200, 180, 150, 120},
        {50, 200, 10, 90},
        {255, 128, 255, 40},
        {120, 130, 140, 160},
        {0, 255, 200, 0}}},
  };
  const ResourceSet base = UncalibratedResources();
  const std::vector<uint8_t> points = HalftoneGridPoints();
  for (const NodeCase &c : cases) {
    const bool matrix = c.method == Method::kMatrix;
    const bool combined = c.method == Method::kCombined;
    const DefaultLutSlot *slot = nullptr;
    for (const DefaultLutSlot &s : DefaultLutSlots()) {
      if (s.inks == c.inks && s.matrix == matrix && s.combined == combined &&
          s.resolution1 == 720 && s.resolution2 == 720) {
        slot = &s;
      }
    }
    ASSERT_NE(slot, nullptr);
    const int lightDotPercent = c.inks == 6 ? 300 : slot->lightDotPercent;
    const PrintModel model(*profile, c.inks, LightDensity(c.inks, lightDotPercent, 100));
    const NodePlacement placement =
        combined ? NodePlacement::kCombined4
        : matrix ? (c.inks == 6 ? NodePlacement::kMatrix6 : NodePlacement::kMatrix4)
                 : NodePlacement::kDiffusion6;
    // A uniform area of the node through the real kernel.
    auto print = [&](const std::vector<uint8_t> &node, Xyz *measured) {
      // Every node of the table holds the same inks: whatever node a
      // column picks, it prints them.
      std::vector<uint8_t> table;
      for (int n = 0; n < 32 * 32 * 32; ++n) table.insert(table.end(), node.begin(), node.end());
      ResourceSet set = base;
      set.items[{ResourceKind::kLut, slot->lutId}] =
          MakeLutResource(c.inks, points, table, lightDotPercent, 100);
      JobOptions job;
      job.inks = c.inks;
      job.method = c.method;
      PatchLayout layout;
      layout.side = 256;  // whole matrix tiles, after a margin for the diffusion to settle
      layout.margin = 64;
      layout.perRow = 1;
      std::vector<Xyz> patches;
      const std::string failure =
          MeasurePatches(set, job, *profile, {{128, 128, 128}}, layout, &patches);
      if (failure.empty()) *measured = patches[0];
      return failure;
    };
    for (const std::vector<uint8_t> &node : c.nodes) {
      NodePrint estimate(placement, c.inks, 64 * 64, lightDotPercent, model);
      if (combined) {
        // Magenta's share as it prints alone, as the calibration measures it.
        Xyz alone;
        ASSERT_EQ(print({0, node[1], 0, 0}, &alone), "");
        const double paper = model.Colour(0).y, solid = model.Colour(2).y;
        estimate.SetShares(1, std::vector<double>(256, (paper - alone.y) / (paper - solid)));
      }
      Xyz measured;
      ASSERT_EQ(print(node, &measured), "");
      double amounts[6];
      for (int k = 0; k < c.inks; ++k) amounts[k] = node[k];
      const Lab printed = XyzToLab(measured);
      const Lab estimated = estimate.ColourLab(amounts);
      std::string inks;
      for (uint8_t a : node) inks += std::to_string(a) + " ";
      EXPECT_LE(DeltaE00(printed, estimated), c.tolerance)
          << c.inks << " inks, " << MethodName(c.method) << ", node " << inks << ": printed L*a*b* "
          << printed.l << " " << printed.a << " " << printed.b << ", estimated " << estimated.l
          << " " << estimated.a << " " << estimated.b;
    }
  }
}

}  // namespace
