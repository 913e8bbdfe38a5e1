#include "colour/target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "colour/calibrate.h"
#include "colour/default_resources.h"

namespace vzt {
namespace {

constexpr int kPoints = 32;  // the halftone grid's points per axis
// A patch's colour lies on a grid point, and the kernels look it up there,
// or (where the column's dither says so) one point up on each axis, and
// smooth it with the previous column's node when that lies within a grid
// step. So a patch takes a block of 2 x 2 x 2 nodes, all holding its
// amounts, from the even points up: 16 x 16 x 16 blocks.
constexpr int kBlocksPerAxis = kPoints / 2;
constexpr size_t kMaxPatches = size_t{kBlocksPerAxis} * kBlocksPerAxis * kBlocksPerAxis;

// The node of the lowest corner of patch i's block (the one its colour is
// at), and its others.
size_t NodeOfPoints(int red, int green, int blue) {
  return (static_cast<size_t>(red) * kPoints + green) * kPoints + blue;
}
struct Block {
  int red, green, blue;  // grid indices of the lowest corner
};
Block BlockOfPatch(size_t patch) {
  return {2 * static_cast<int>(patch / (kBlocksPerAxis * kBlocksPerAxis)),
          2 * static_cast<int>(patch / kBlocksPerAxis % kBlocksPerAxis),
          2 * static_cast<int>(patch % kBlocksPerAxis)};
}

// The look-up table's byte of each chart channel (cyan, magenta, yellow,
// black, light cyan, light magenta) with `inks` inks.
constexpr int kNodeByteOfChannel4[6] = {0, 1, 2, 3, -1, -1};
constexpr int kNodeByteOfChannel6[6] = {0, 2, 4, 5, 1, 3};

uint8_t Amount(double share) {
  return static_cast<uint8_t>(std::lround(std::clamp(share, 0.0, 1.0) * 255));
}

// The patch's node a page of ink values carries: cyan, magenta, yellow,
// black. The kernels take bytes 1..3 all 255 as white paper, so a patch of
// full magenta, yellow and black goes with black at 254, as every CMYK page
// does.
std::vector<uint8_t> InkValuePixel(const std::vector<uint8_t> &node) {
  std::vector<uint8_t> pixel = node;
  if (pixel[1] == 255 && pixel[2] == 255 && pixel[3] == 255) pixel[3] = 254;
  return pixel;
}

}  // namespace

Chart DefaultChart() {
  Chart chart;
  chart.file = "the built-in chart";
  chart.channels = 4;
  auto add = [&](const DeviceValues &device) {
    ChartPatch patch;
    patch.id = std::to_string(chart.patches.size() + 1);
    patch.device = device;
    chart.patches.push_back(patch);
  };
  for (int i = 0; i < 4; ++i) add({0, 0, 0, 0, 0, 0});
  constexpr double kSteps[] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  for (int ink = 0; ink < 4; ++ink) {
    for (double step : kSteps) {
      DeviceValues device{};
      device[ink] = step;
      add(device);
    }
  }
  constexpr double kLevels[4] = {0, 1.0 / 3, 2.0 / 3, 1};
  for (double c : kLevels)
    for (double m : kLevels)
      for (double y : kLevels)
        for (double k : kLevels) {
          if (c == 0 && m == 0 && y == 0 && k == 0) continue;
          add({c, m, y, k, 0, 0});
        }
  return chart;
}

bool TargetNodeInks(const Chart &chart, int inks, const CalibrationParameters &parameters,
                    std::vector<std::vector<uint8_t>> *nodeInks, std::string *error) {
  if (inks != 4 && inks != 6) {
    *error = "a chart prints with four or six inks, not " + std::to_string(inks);
    return false;
  }
  if (chart.channels > inks) {
    *error = chart.file + ": a chart of " + std::to_string(chart.channels) +
             " inks, printed with " + std::to_string(inks) + " (--inks 6)";
    return false;
  }
  const int *byteOf = inks == 6 ? kNodeByteOfChannel6 : kNodeByteOfChannel4;
  const bool ramps = inks == 6 && chart.channels == 4;
  nodeInks->assign(chart.patches.size(), std::vector<uint8_t>(inks, 0));
  for (size_t i = 0; i < chart.patches.size(); ++i) {
    const DeviceValues &device = chart.patches[i].device;
    std::vector<uint8_t> &node = (*nodeInks)[i];
    for (int channel = 0; channel < chart.channels; ++channel) {
      node[byteOf[channel]] = Amount(device[channel]);
    }
    if (!ramps) continue;
    for (int pair = 0; pair < 2; ++pair) {
      const LightDarkAmounts amounts = SixInkRampAmounts(parameters, device[pair]);
      node[2 * pair] = Amount(amounts.dark / 255);
      node[2 * pair + 1] = Amount(amounts.light / 255);
    }
  }
  return true;
}

std::string TargetPage::Make(const Chart &chart, const ValidJob &job,
                             const CalibrationParameters &parameters, const TargetLayout &layout,
                             const ResourceSet &defaults, bool inkValuesWhereTaken) {
  const JobOptions &options = job.options;
  std::vector<std::vector<uint8_t>> nodeInks;
  std::string error;
  if (!TargetNodeInks(chart, options.inks, parameters, &nodeInks, &error)) return error;
  if (chart.patches.size() > kMaxPatches) {
    return chart.file + ": " + std::to_string(chart.patches.size()) +
           " patches, more than one page prints (" + std::to_string(kMaxPatches) + ")";
  }
  layout_ = layout;
  const uint64_t width = uint64_t{layout.side} * std::min<size_t>(layout.columns, nodeInks.size());
  const uint64_t height = uint64_t{layout.side} * layout.Rows(nodeInks.size());
  if (width > kRowWidthRange.high || height > kRowWidthRange.high) {
    return chart.file + ": the page of " + std::to_string(nodeInks.size()) + " patches of " +
           std::to_string(layout.side) + " dots would be " + std::to_string(width) + " x " +
           std::to_string(height) + " dots, more than 65535 a side";
  }
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  inkValues_ = inkValuesWhereTaken && options.inks == 4 && options.method == Method::kDiffusion;
  resources_ = defaults;
  pixelOfPatch_.clear();
  if (inkValues_) {
    for (const std::vector<uint8_t> &node : nodeInks) pixelOfPatch_.push_back(InkValuePixel(node));
    return "";
  }
  // Patch i on node i of every table jobs with these inks may take, each
  // table with its own dot sizes (which shape the kernels' levels) as
  // calibrated ones have them.
  const std::vector<uint8_t> points = HalftoneGridPoints();
  std::vector<uint8_t> table(size_t{kPoints} * kPoints * kPoints * options.inks, 0);
  for (size_t i = 0; i < nodeInks.size(); ++i) {
    const Block block = BlockOfPatch(i);
    for (int corner = 0; corner < 8; ++corner) {
      const size_t node = NodeOfPoints(block.red + (corner >> 2), block.green + (corner >> 1 & 1),
                                       block.blue + (corner & 1));
      std::copy(nodeInks[i].begin(), nodeInks[i].end(), table.begin() + node * options.inks);
    }
    pixelOfPatch_.push_back({points[block.red], points[block.green], points[block.blue]});
  }
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    if (slot.inks != options.inks) continue;
    const int lightDotPercent = slot.inks == 6 ? parameters.lightDotPercent : slot.lightDotPercent;
    resources_.items[{ResourceKind::kLut, slot.lutId}] =
        MakeLutResource(slot.inks, points, table, lightDotPercent, 100);
  }
  return "";
}

void TargetPage::Row(uint32_t y, uint8_t *pixels) const {
  const size_t bytes = inkValues_ ? 4 : 3;
  const size_t firstPatch = size_t{y / layout_.side} * layout_.columns;
  for (uint32_t x = 0; x < width_; ++x) {
    const size_t patch = firstPatch + x / layout_.side;
    uint8_t *pixel = pixels + x * bytes;
    if (patch < pixelOfPatch_.size()) {
      std::copy(pixelOfPatch_[patch].begin(), pixelOfPatch_[patch].end(), pixel);
    } else {
      // Past the last patch: paper.
      std::fill(pixel, pixel + bytes, inkValues_ ? 0 : 255);
    }
  }
}

std::string ChartText(const Chart &chart, const TargetLayout &layout) {
  static const char *kFields6[6] = {"CMYKcm_C", "CMYKcm_M", "CMYKcm_Y",
                                    "CMYKcm_K", "CMYKcm_c", "CMYKcm_m"};
  static const char *kFields4[4] = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
  const bool six = chart.channels == 6;
  std::ostringstream text;
  text << "CTI1\n\n"
       << "DESCRIPTOR \"virudozi test chart, printed raw\"\n"
       << "ORIGINATOR \"virudozi target\"\n"
       << "KEYWORD \"PATCH_SIDE\"\nPATCH_SIDE \"" << layout.side << "\"\n"
       << "KEYWORD \"PATCH_COLUMNS\"\nPATCH_COLUMNS \"" << layout.columns << "\"\n"
       << "COLOR_REP \"" << (six ? "CMYKcm" : "CMYK") << "\"\n\n"
       << "NUMBER_OF_FIELDS " << 1 + chart.channels << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID";
  for (int c = 0; c < chart.channels; ++c) text << " " << (six ? kFields6[c] : kFields4[c]);
  text << "\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << chart.patches.size() << "\nBEGIN_DATA\n";
  for (size_t i = 0; i < chart.patches.size(); ++i) {
    text << i + 1;
    for (int c = 0; c < chart.channels; ++c) {
      char value[32];
      std::snprintf(value, sizeof value, " %.4f", 100 * chart.patches[i].device[c]);
      text << value;
    }
    text << "\n";
  }
  text << "END_DATA\n";
  return text.str();
}

}  // namespace vzt
