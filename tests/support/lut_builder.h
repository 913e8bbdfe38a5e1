// Builders of colour look-up table resources (big-endian, in the caller's
// byte format) and of colour-matching contexts ready to read them, so that a
// test states only the values that matter to it.
//
//   LutResource recipe;                     // 2 x 2 x 2, nodeSize 4, kind 0
//   recipe.gridCount = 17;                  // points 0, 15, 31, ..., 255
//   recipe.tableKind = 3;
//   recipe.greyValues = {...};              // N values
//   std::vector<uint8_t> bytes = MakeLutResource(recipe);
//   CmContext *context = NewCmContextForLut(job, settings);
//   SetLutResource(context, bytes);       // CmSetResourceSized, answers -1
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "base/resource_formats.h"
#include "colormatch/cm_context.h"
#include "virudozi/virudozi.h"

namespace vz::testing {

// `count` points spread evenly over 0..255: i * 255 / (count - 1), truncated.
inline std::vector<uint8_t> EvenPoints(int count) {
  std::vector<uint8_t> points(static_cast<size_t>(count));
  for (int i = 1; i < count; ++i) points[i] = static_cast<uint8_t>(i * 255 / (count - 1));
  return points;
}

// Index of ink value q of node (i, j, k) in a table of n points per axis:
// blue fastest, red slowest.
inline size_t NodeIndex(int n, int nodeSize, int i, int j, int k, int q = 0) {
  return ((static_cast<size_t>(i) * n + j) * n + k) * nodeSize + q;
}

// The node values MakeLutResource writes when none are given: distinct
// enough that a wrong node, axis or ink shows.
inline uint8_t DefaultNodeValue(int i, int j, int k, int q) {
  return static_cast<uint8_t>(i * 67 + j * 29 + k * 7 + q * 101 + 3);
}

// The job most colour-matching tests start from: four inks, error
// diffusion, RGB input, 720 dpi, rows of 100 pixels, colour mode 1.
struct ColourJob {
  JobSettings job{};
  HalftoneSettings settings{};
  ColourJob() {
    settings.method = 1;
    settings.inputFormat = 3;
    settings.colorType = 2;
    settings.resolution1 = 720;
    settings.resolution2 = 720;
    settings.rowWidth = 100;
    job.colorMode = 1;
  }
};

struct LutResource {
  int gridCount = 2;                   // N, written for all three axes...
  int gridCounts[3] = {0, 0, 0};       // ...unless these are set (malformed resources; the
                                       // parts are laid out by the first count written)
  std::vector<uint8_t> points[3];      // per axis; empty: EvenPoints(N)
  int nodeSize = 4;                    // written as one byte
  std::vector<uint8_t> nodes;          // N^3 * nodeSize; empty: DefaultNodeValue
  std::vector<uint8_t> greyValues;     // N; empty: zeros
  std::vector<uint8_t> compositeGrey;  // N * nodeSize; empty: zeros
  uint8_t tableKind = 0;               // byte 24
  uint8_t greyCode = 0;                // byte 15; 50 enables the composite grey nodes
  int16_t lightDotPercent = 100;
  int16_t darkDotPercent = 100;
  uint8_t dominantParams[3] = {0, 0, 0};
  int8_t hueParams[3] = {0, 0, 0};
  int8_t secondaryParams[3] = {0, 0, 0};
  int8_t saturationBoost = 0;

  // N^3 * nodeSize random node values.
  void RandomNodes(uint32_t seed) {
    std::mt19937 random(seed);
    nodes.resize(static_cast<size_t>(gridCount) * gridCount * gridCount * nodeSize);
    for (uint8_t &value : nodes) value = static_cast<uint8_t>(random() & 0xFF);
  }
  // Sets every node from fn(i, j, k, q).
  template <typename Fn>
  void FillNodes(Fn fn) {
    const int n = gridCount;
    nodes.resize(static_cast<size_t>(n) * n * n * nodeSize);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int q = 0; q < nodeSize; ++q)
            nodes[NodeIndex(n, nodeSize, i, j, k, q)] = fn(i, j, k, q);
  }
};

// Offsets of the parts of a resource of n points per axis.
inline size_t LutNodesOffset(int n) {
  return LutLayoutOf(static_cast<size_t>(n), 0).nodesOffset;
}
inline size_t LutGreyValuesOffset(int n, int nodeSize) {
  return LutLayoutOf(static_cast<size_t>(n), static_cast<size_t>(nodeSize)).greyValuesOffset;
}
inline size_t LutCompositeOffset(int n, int nodeSize) {
  return LutLayoutOf(static_cast<size_t>(n), static_cast<size_t>(nodeSize)).compositeOffset;
}

// The resource bytes, every part present: header, counts, points of the first
// count, nodes, grey values, composite grey nodes. Lists shorter than their
// part are padded with zeros.
inline std::vector<uint8_t> MakeLutResource(const LutResource &recipe) {
  const int n = recipe.gridCount;
  const int nodeSize = recipe.nodeSize;
  LutFields fields;
  fields.greyCode = recipe.greyCode;
  fields.tableKind = recipe.tableKind;
  for (int c = 0; c < 3; ++c) {
    fields.dominantParams[c] = recipe.dominantParams[c];
    fields.hueParams[c] = recipe.hueParams[c];
    fields.secondaryParams[c] = recipe.secondaryParams[c];
    fields.gridCounts[c] =
        static_cast<uint8_t>(recipe.gridCounts[c] != 0 ? recipe.gridCounts[c] : n);
  }
  fields.saturationBoost = recipe.saturationBoost;
  fields.lightDotPercent = recipe.lightDotPercent;
  fields.darkDotPercent = recipe.darkDotPercent;
  fields.nodeSize = static_cast<uint8_t>(nodeSize);

  std::vector<uint8_t> points[3];
  for (int c = 0; c < 3; ++c)
    points[c] = recipe.points[c].empty() ? EvenPoints(n) : recipe.points[c];
  std::vector<uint8_t> nodes = recipe.nodes;
  if (nodes.empty()) {
    LutResource filled = recipe;
    filled.FillNodes(DefaultNodeValue);
    nodes = filled.nodes;
  }
  LutParts parts;
  for (int c = 0; c < 3; ++c) parts.points[c] = points[c];
  parts.nodes = nodes;
  parts.greyValues = recipe.greyValues;
  parts.compositeGrey = recipe.compositeGrey;
  return WriteLutResource(fields, parts);
}

// A table of n evenly spread points per axis whose ink q of node (i, j, k) is
// a smooth function of the node's colour, 255 - (red, green, blue)[q % 3] +
// 7q, so that every node differs; grey value j is 255 - point j, composite
// grey byte b is 5b. The header's fields are the recipe's defaults.
inline LutResource SmoothLut(int n, int nodeSize) {
  LutResource recipe;
  recipe.gridCount = n;
  recipe.nodeSize = nodeSize;
  const std::vector<uint8_t> points = EvenPoints(n);
  recipe.FillNodes([&](int i, int j, int k, int q) {
    const int channel[3] = {points[i], points[j], points[k]};
    return static_cast<uint8_t>(255 - channel[q % 3] + q * 7);
  });
  for (uint8_t point : points) recipe.greyValues.push_back(static_cast<uint8_t>(255 - point));
  for (int b = 0; b < n * nodeSize; ++b)
    recipe.compositeGrey.push_back(static_cast<uint8_t>(b * 5));
  return recipe;
}

inline std::vector<uint8_t> MakeSmoothLutResource(int n, int nodeSize, uint8_t tableKind,
                                                  int16_t lightDotPercent, int16_t darkDotPercent,
                                                  uint8_t greyCode) {
  LutResource recipe = SmoothLut(n, nodeSize);
  recipe.tableKind = tableKind;
  recipe.greyCode = greyCode;
  recipe.lightDotPercent = lightDotPercent;
  recipe.darkDotPercent = darkDotPercent;
  return MakeLutResource(recipe);
}

// A colour-matching context created from `job` and `settings` and moved past
// its mode table (as if a row had been selected), so that the next
// set-resource call reads a look-up table resource. Null if creation fails.
// The adjustments are written into the context after creation, so that the
// preparation's own refusals can be tested with values creation refuses.
inline CmContext *NewCmContextForLut(const JobSettings &job, const HalftoneSettings &settings,
                                     int32_t selectedLutId = 0, int32_t selectedHalftoneId = 0) {
  int16_t nextId = 0;
  CmContext *context = nullptr;
  JobSettings unadjusted = job;
  unadjusted.brightness = unadjusted.contrast = unadjusted.saturation = 0;
  unadjusted.redOffset = unadjusted.greenOffset = unadjusted.blueOffset = 0;
  if (CmNewThk(&unadjusted, nullptr, nullptr, nullptr, &settings, nullptr, nullptr, &nextId,
               &context) != VZ_OK) {
    return nullptr;
  }
  context->job.brightness = job.brightness;
  context->job.contrast = job.contrast;
  context->job.saturation = job.saturation;
  context->job.redOffset = job.redOffset;
  context->job.greenOffset = job.greenOffset;
  context->job.blueOffset = job.blueOffset;
  context->phase = 2;
  context->selectedLutId = selectedLutId;
  context->selectedHalftoneId = selectedHalftoneId;
  return context;
}

// Hands `resource` to the context with its size; the result of the call.
inline int32_t SetLutResource(CmContext *context, const std::vector<uint8_t> &resource,
                              int16_t *nextId = nullptr) {
  int16_t ignored = 0;
  return CmSetResourceSized(context, resource.data(), resource.size(),
                            nextId != nullptr ? nextId : &ignored);
}

}  // namespace vz::testing
