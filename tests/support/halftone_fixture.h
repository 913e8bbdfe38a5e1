// A halftoning context made by hand, so that kernels can be tested on tables
// a test chooses, without the resource protocol. Fill the vectors, then call
// Attach() to point the context's slots at them (the slots are views: the
// fixture owns the memory). Do not move the fixture after Attach().
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "halftone/halftone_context.h"

namespace vz::testing {

struct HalftoneFixture {
  HalftoneContext context{};
  std::vector<int16_t> monoInput;  // monochrome inputTable: level of each input byte
  std::vector<uint8_t> grid;       // colour inputTable: points^3 nodes of nodeSize bytes
  std::vector<int16_t> matrix;     // matrixHeight rows of matrixWidth entries
  std::vector<int16_t> levelTable = std::vector<int16_t>(256);
  std::vector<int16_t> dotValueTable = std::vector<int16_t>(256, 255);
  std::vector<int16_t> thresholdTable = std::vector<int16_t>(512, 128);
  std::vector<uint8_t> gridIndexTable = std::vector<uint8_t>(512);
  std::vector<std::vector<uint8_t>> errorRows;

  // Settings as given; a 16 x 16 matrix holding 0..255 in a fixed scattered
  // order; levelTable[j] = j; thresholdTable 128; dotValueTable 255; the
  // grid index table of the points 0, 8, ..., 240, 255 (32 points); spread
  // limits 32, 9, 4, 2; `errorRowCount` rows of the exact error-row size.
  explicit HalftoneFixture(const HalftoneSettings &settings, int errorRowCount = 0) {
    context.settings = settings;
    context.matrixWidth = 16;
    context.matrixHeight = 16;
    context.matrixCells = 256;
    matrix.resize(256);
    for (int i = 0; i < 256; ++i) matrix[i] = static_cast<int16_t>((i * 73 + 11) % 256);
    for (int j = 0; j < 256; ++j) levelTable[j] = static_cast<int16_t>(j);
    monoInput.resize(256);
    for (int j = 0; j < 256; ++j) monoInput[j] = static_cast<int16_t>(j);
    SetGridPoints(8);
    context.spreadLimit1 = 32;
    context.spreadLimit2 = 9;
    context.spreadLimit3 = 4;
    context.spreadLimit4 = 2;
    context.errorRowCount = errorRowCount;
    errorRows.assign(errorRowCount, std::vector<uint8_t>(ErrorRowBytes(settings.rowWidth)));
  }

  static size_t ErrorRowBytes(uint32_t rowWidth) {
    return ((2 * static_cast<size_t>(rowWidth) + 119) & ~size_t{3}) + 4;
  }

  // Points 0, step, 2 * step, ... and 255 as the last of 32 points, with the
  // matching grid index table (index, weight of the lower point).
  void SetGridPoints(int step) {
    uint8_t points[32];
    for (int k = 0; k < 31; ++k) points[k] = static_cast<uint8_t>(step * k);
    points[31] = 255;
    std::memcpy(context.lut.gridPoints1, points, 32);
    std::memcpy(context.lut.gridPoints2, points, 32);
    std::memcpy(context.lut.gridPoints3, points, 32);
    context.lut.gridCount1 = context.lut.gridCount2 = context.lut.gridCount3 = 32;
    int k = 0;
    for (int i = 0; i < 256; ++i) {
      if (i == points[k]) {
        gridIndexTable[2 * i] = static_cast<uint8_t>(k);
        gridIndexTable[2 * i + 1] = 255;
        ++k;
      } else {
        gridIndexTable[2 * i] = static_cast<uint8_t>(k - 1);
        gridIndexTable[2 * i + 1] =
            static_cast<uint8_t>((points[k] - i) * 255 / (points[k] - points[k - 1]));
      }
    }
  }

  // Cell of `column` in error row `entry` (column 0 is 60 bytes in).
  int16_t &Cell(int entry, int column) {
    return reinterpret_cast<int16_t *>(errorRows[entry].data() + 60)[column];
  }

  void Attach() {
    auto view = [this](int slot, void *data, size_t bytes) {
      context.buffers[slot] =
          BufferSlot{static_cast<uint32_t>(bytes), static_cast<uint8_t *>(data), nullptr};
    };
    if (context.settings.colorType == 0) {
      view(kInputTableSlot, monoInput.data(), monoInput.size() * 2);
    } else {
      view(kInputTableSlot, grid.data(), grid.size());
    }
    for (size_t e = 0; e < errorRows.size(); ++e) {
      view(kErrorRowSlot + static_cast<int>(e), errorRows[e].data(), errorRows[e].size());
    }
    view(kMatrixSlot, matrix.data(), matrix.size() * 2);
    view(kLevelTableSlot, levelTable.data(), levelTable.size() * 2);
    view(kDotValueTableSlot, dotValueTable.data(), dotValueTable.size() * 2);
    view(kThresholdTableSlot, thresholdTable.data(), thresholdTable.size() * 2);
    view(kGridIndexTableSlot, gridIndexTable.data(), gridIndexTable.size());
    context.ready = 1;
  }
};

}  // namespace vz::testing
