// A halftoning job for the halftone fuzz targets: settings drawn from the
// input, a valid look-up table record standing for what colour matching hands
// out, and the context's life cycle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/mem_block.h"
#include "fuzz_support.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"
#include "virudozi/virudozi.h"

namespace vz::fuzz {

struct HalftoneJob {
  HalftoneSettings settings{};
  ColorLut lut{};
  MemBlock tableBlock = nullptr;
  HalftoneContext *context = nullptr;
  int16_t nextId = 0;
  int32_t created = -1;  // the result of HalftoneNewThk

  HalftoneJob() = default;
  HalftoneJob(const HalftoneJob &) = delete;
  HalftoneJob &operator=(const HalftoneJob &) = delete;
  ~HalftoneJob() {
    if (context != nullptr) {
      int32_t result = HalftoneDeleteThk(context);
      Require(result == VZ_OK, "HalftoneDeleteThk", result);
    }
    MemFree(tableBlock);
  }

  // Three bytes choose the settings and the table's dot percentages; every
  // method, colour type, ratio, sub-mode and column mode is reachable, as are
  // a few values the context must refuse (a ratio of 3, a light percentage of
  // 300, input formats that disagree with the colour type).
  void DrawSettings(Input &input, uint32_t rowWidth) {
    static constexpr int32_t kMethods[8] = {0, 1, 2, 3, 3, 1, 4, -1};
    static constexpr int32_t kColorTypes[4] = {0, 2, 3, 1};
    static constexpr int32_t kRatios[4][2] = {{360, 360}, {720, 360}, {360, 720}, {1080, 360}};
    static constexpr int32_t kSubModes[4] = {0, 1, 2, 0};
    static constexpr int32_t kColumnModes[4] = {0, 1, -1, 2};
    static constexpr int32_t kColourFormats[4] = {1, 4, 2, 3};
    static constexpr int32_t kLight[4] = {250, 350, 500, 300};
    static constexpr int32_t kDark[4] = {100, 100, 150, 250};
    uint8_t b0 = input.Byte(), b1 = input.Byte(), b2 = input.Byte();
    settings.method = kMethods[b0 & 7];
    settings.colorType = kColorTypes[(b0 >> 3) & 3];
    settings.methodVariant = (b0 >> 5) & 3;
    settings.resolution1 = kRatios[b1 & 3][0];
    settings.resolution2 = kRatios[b1 & 3][1];
    settings.subMode = kSubModes[(b1 >> 2) & 3];
    settings.columnMode = kColumnModes[(b1 >> 4) & 3];
    settings.inputFormat = settings.colorType == 0 ? 0 : kColourFormats[(b1 >> 6) & 3];
    if ((b2 & 0x30) == 0x30) settings.inputFormat = settings.inputFormat == 0 ? 1 : 0;
    settings.rowWidth = rowWidth;
    BuildLut(kLight[b2 & 3], kDark[(b2 >> 2) & 3]);
  }

  // A table of 5 points per axis, four inks per node (six for six inks).
  void BuildLut(int32_t light, int32_t dark) {
    constexpr int kPoints = 5;
    int nodeSize = settings.colorType == 3 ? 6 : 4;
    std::vector<uint8_t> points = testing::EvenPoints(kPoints);
    lut.tableKind = 1;
    lut.nodeSize = nodeSize;
    lut.lightDotPercent = light;
    lut.darkDotPercent = dark;
    lut.gridCount1 = lut.gridCount2 = lut.gridCount3 = kPoints;
    std::memcpy(lut.gridPoints1, points.data(), kPoints);
    std::memcpy(lut.gridPoints2, points.data(), kPoints);
    std::memcpy(lut.gridPoints3, points.data(), kPoints);
    for (int i = 0; i < 256; ++i) lut.greyRamp[i] = static_cast<uint8_t>(255 - i);
    size_t size = size_t{kPoints} * kPoints * kPoints * nodeSize;
    Require(MemAllocLocked(size, false, &tableBlock, &lut.table) == VZ_OK, "table block");
    size_t at = 0;
    for (int i = 0; i < kPoints; ++i) {
      for (int j = 0; j < kPoints; ++j) {
        for (int k = 0; k < kPoints; ++k) {
          int channel[3] = {points[i], points[j], points[k]};
          int least = std::min({channel[0], channel[1], channel[2]});
          for (int ink = 0; ink < nodeSize; ++ink) {
            // Cyan, magenta, yellow from the channels, black from the least.
            int value = ink % 4 == 3 ? 255 - least : 255 - channel[ink % 3];
            lut.table[at++] = static_cast<uint8_t>(value);
          }
        }
      }
    }
    lut.tableBlock = tableBlock;
    lut.halftoneId = testing::kDirectoryId;
  }

  // HalftoneNewThk; true when the context is ready for its resources.
  bool Create() {
    created = HalftoneNewThk(&settings, nullptr, &lut, nullptr, &nextId, &context);
    RequireResult(created, "HalftoneNewThk");
    if (created != VZ_OK) return false;
    Require(context != nullptr, "HalftoneNewThk: no context");
    Require(nextId == testing::kDirectoryId, "HalftoneNewThk: nextId", nextId);
    return true;
  }

  int32_t SetResource(std::span<const uint8_t> bytes) {
    // An exact copy, so that a read past the resource is caught.
    std::vector<uint8_t> copy = ExactCopy(bytes);
    int32_t result = HalftoneSetResourceSized(context, copy.data(), copy.size(), &nextId);
    RequireResult(result, "HalftoneSetResourceSized");
    return result;
  }

  // The tests' default directory and grid and a scattered matrix of
  // matrixSize x matrixSize; true when all three were taken.
  bool TakeValidResources(int matrixSize) {
    if (SetResource(testing::MakeDefaultDirectory()) != VZ_OK) return false;
    if (SetResource(testing::MakeGridResource(testing::EvenGridPoints())) != VZ_OK) return false;
    return SetResource(testing::MakeScatteredMatrix(matrixSize, matrixSize)) == VZ_OK;
  }

  int Planes() const { return settings.colorType == 0 ? 1 : settings.colorType == 3 ? 6 : 4; }

  // Input pixels a run of `count` columns consumes.
  size_t InputBytes(uint32_t count) const {
    int32_t columnMode = settings.columnMode;
    if (settings.colorType == 0) {
      if (columnMode == 1) return (count + 1) / 2;
      if (columnMode == -1) return size_t{2} * count;
      return count;
    }
    size_t pixels = columnMode == 1 ? (count + 1) / 2 : count;
    return pixels * 4;
  }
};

// One HalftoneThk call with arguments drawn from the input: bit offset (now
// and then one outside 0..7), count and start around the row width, the row
// (mostly a small step down the page), flag and extra, then a length byte
// and up to 63 bytes of pixels repeated over the run. The input and output
// buffers are sized exactly from the arguments; output bytes are pre-set, and
// a refused call must leave them all as they were, a call that runs must keep
// the bits before the first column and the bytes between the planes.
inline void FuzzRowCall(HalftoneJob &job, Input &input, uint16_t &row, bool ready) {
  static constexpr int16_t kOddOffsets[8] = {-1, 8, 9, 15, 255, -8, 32767, -32768};
  static int extraTarget = 0;
  uint32_t rowWidth = job.settings.rowWidth;
  uint8_t b = input.Byte();
  int16_t bitOffset = (b & 0xf8) == 0xf8 ? kOddOffsets[b & 7] : static_cast<int16_t>(b & 7);
  auto count = static_cast<uint16_t>(input.U16() % (rowWidth + 9));
  auto start = static_cast<uint16_t>(input.U16() % (rowWidth + 9));
  uint8_t c = input.Byte();
  row = static_cast<uint16_t>(row + (c & 3));
  if (c & 0x04) row = input.U16();
  int16_t flag = (c & 0x18) == 0x18 ? ((c & 0x20) ? -1 : 1) : 0;
  void *extra = (c & 0x40) ? &extraTarget : nullptr;
  size_t slack = (c & 0x80) ? 3 : 0;

  bool offsetValid = bitOffset >= 0 && bitOffset <= 7;
  size_t planeBytes = (size_t{offsetValid ? static_cast<size_t>(bitOffset) : 0} + count + 7) / 8;
  size_t stride = planeBytes + slack;
  int planes = job.Planes();
  constexpr uint8_t kPreset = 0xa5;
  std::vector<uint8_t> out(stride * planes, kPreset);

  std::vector<uint8_t> in(job.InputBytes(count));
  std::span<const uint8_t> pattern = input.Block(input.Byte() & 63);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = pattern.empty() ? static_cast<uint8_t>(i * 37) : pattern[i % pattern.size()];
  }

  int32_t result = HalftoneThk(job.context, in.data(), out.data(), static_cast<int32_t>(stride),
                               bitOffset, count, start, 0, row, flag, extra);
  RequireResult(result, "HalftoneThk");
  if (job.settings.colorType == 3) {
    Require(result != VZ_EXTRA_NOT_ALLOWED, "six inks refused extra");
  }
  if (!ready) Require(result != VZ_OK, "HalftoneThk ran on a context that is not ready");
  if (offsetValid && static_cast<uint32_t>(start) + count > rowWidth) {
    Require(result != VZ_OK, "HalftoneThk ran past the row", start + count);
  }
  if (result != VZ_OK) {
    for (uint8_t byte : out) Require(byte == kPreset, "refused row call wrote output", result);
    return;
  }
  auto keptMask = static_cast<uint8_t>(~(0xff >> bitOffset));
  for (int plane = 0; plane < planes; ++plane) {
    const uint8_t *first = out.data() + plane * stride;
    if (planeBytes > 0) {
      Require((first[0] & keptMask) == (kPreset & keptMask), "bits before the run changed");
    }
    for (size_t i = planeBytes; i < stride; ++i) {
      Require(first[i] == kPreset, "byte after the run changed", static_cast<long>(i));
    }
  }
}

}  // namespace vz::fuzz
