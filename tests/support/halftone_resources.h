// Builders of the halftone resources and of a look-up table record as the
// colour-matching context hands it out, so that tests can run the real
// resource protocol and get a ready halftoning context.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/mem_block.h"
#include "base/resource_formats.h"
#include "halftone/halftone_context.h"
#include "virudozi/virudozi.h"

namespace vz::testing {

// The identifier of the default directory (MakeDefaultDirectory), as a look-up
// table names it: within 300..399, where matrix jobs rescale their table by
// dot value.
inline constexpr int16_t kDirectoryId = 300;

// A ColorLut with n evenly spaced points per axis and a table of
// n^3 * nodeSize bytes in its own MemBlock (released by the destructor, or
// earlier by Release(), as CmDeleteThk would). Node bytes follow a fixed
// scrambled pattern; greyRamp[i] = i; percentages 250 and 100.
struct OwnedLut {
  ColorLut lut{};

  OwnedLut(int n, int nodeSize, int32_t halftoneId = kDirectoryId) {
    lut.nodeSize = nodeSize;
    lut.lightDotPercent = 250;
    lut.darkDotPercent = 100;
    lut.gridCount1 = lut.gridCount2 = lut.gridCount3 = n;
    for (int k = 0; k < n; ++k) {
      uint8_t point = static_cast<uint8_t>(k * 255 / (n - 1));
      lut.gridPoints1[k] = lut.gridPoints2[k] = lut.gridPoints3[k] = point;
    }
    for (int i = 0; i < 256; ++i) lut.greyRamp[i] = static_cast<uint8_t>(i);
    lut.halftoneId = halftoneId;
    size_t bytes = static_cast<size_t>(n) * n * n * nodeSize;
    MemAllocLocked(bytes, false, &lut.tableBlock, &lut.table);
    for (size_t i = 0; i < bytes; ++i) lut.table[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
  ~OwnedLut() { Release(); }
  OwnedLut(const OwnedLut &) = delete;
  OwnedLut &operator=(const OwnedLut &) = delete;

  // Sets the grid points of all three axes (count points).
  void SetPoints(const uint8_t *points) {
    std::memcpy(lut.gridPoints1, points, lut.gridCount1);
    std::memcpy(lut.gridPoints2, points, lut.gridCount1);
    std::memcpy(lut.gridPoints3, points, lut.gridCount1);
  }
  void Release() {
    MemFree(lut.tableBlock);
    lut.tableBlock = nullptr;
    lut.table = nullptr;
  }
};

// Little-endian int16 words.
inline std::vector<uint8_t> Words(std::initializer_list<int> words) {
  std::vector<uint8_t> bytes;
  for (int w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xff));
    bytes.push_back(static_cast<uint8_t>((w >> 8) & 0xff));
  }
  return bytes;
}

// 32 grid points 0, step, ..., 30 * step, then 255.
inline std::vector<uint8_t> EvenGridPoints(int step = 8) {
  std::vector<uint8_t> points(32);
  for (int k = 0; k < 31; ++k) points[k] = static_cast<uint8_t>(k * step);
  points[31] = 255;
  return points;
}

// The grid resource: the count, then the points.
inline std::vector<uint8_t> MakeGridResource(const std::vector<uint8_t> &points, int count = 32) {
  return WriteGridResource(static_cast<uint16_t>(count), points);
}

// The matrix resource: width, height, element size, an unread byte, then the
// entries.
inline std::vector<uint8_t> MakeMatrixResource(int width, int height,
                                               const std::vector<int16_t> &entries,
                                               int elementSize = 2) {
  return WriteMatrixResource(static_cast<uint8_t>(width), static_cast<uint8_t>(height), entries,
                             static_cast<uint8_t>(elementSize));
}

// A width x height matrix holding every rank 0 .. cells - 1 once, in a
// scattered order: entry i is (73 i + 11) mod cells (73 and a power of two
// share no factor).
inline std::vector<uint8_t> MakeScatteredMatrix(int width, int height, int elementSize = 2) {
  const int cells = width * height;
  std::vector<int16_t> entries(static_cast<size_t>(cells));
  for (int i = 0; i < cells; ++i) entries[i] = static_cast<int16_t>((i * 73 + 11) % cells);
  return MakeMatrixResource(width, height, entries, elementSize);
}

// A 16 x 16 matrix holding 0..255 in a scattered order.
inline std::vector<uint8_t> MakeDefaultMatrix() {
  return MakeScatteredMatrix(16, 16);
}

// The directory the default protocol uses: the grid resource is 10 (entry
// 0), entry 1 is not read, the matrices are 12 (resolution1 = 2 x
// resolution2) and 13 (otherwise).
inline std::vector<uint8_t> MakeDefaultDirectory() {
  const int16_t ids[] = {10, 11, 12, 13};
  return WriteDirectoryResource(ids);
}

// Runs creation and the three set-resource calls with the default resources
// (grid points 0, 8, ..., 240, 255; the 16 x 16 matrix). Returns the first
// result that is not 0, with *context set when a context was created.
inline int32_t MakeReadyContext(const HalftoneSettings &settings, ColorLut &lut,
                                HalftoneContext **context) {
  int16_t nextId = 0;
  int32_t result = HalftoneNewThk(&settings, nullptr, &lut, nullptr, &nextId, context);
  if (result != VZ_OK) return result;
  const std::vector<uint8_t> resources[3] = {
      MakeDefaultDirectory(), MakeGridResource(EvenGridPoints()), MakeDefaultMatrix()};
  for (const auto &resource : resources) {
    result = HalftoneSetResourceSized(*context, resource.data(), resource.size(), &nextId);
    if (result != VZ_OK) return result;
  }
  return VZ_OK;
}

}  // namespace vz::testing
