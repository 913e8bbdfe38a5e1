// The look-up table resource: the whole input is the resource. Bytes 0 to 3,
// which the reader skips, choose the job (method, input format, colour type,
// grey code, mode override, colour mode, adjustments and the halftone
// identifier of the selected mode-table row), so seeds stay plain resources.
// A table that is taken is translated (a sweep of the colour cube and the
// empty and negative counts); it is then read a second time over the first
// (when the resource is at most kMaxSecondRead bytes).
//
// Preparing a table for the job translates every node; for grids above
// kMaxPreparedGrid points per axis the job leaves the table unadjusted
// (adjustMode 1), which skips that work, so that large tables are read and
// translated at the speed of small ones. What halftoning does with a table is
// the lut_halftone target's business.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/resource_formats.h"
#include "fuzz_support.h"
#include "support/mode_table_builder.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Require;
using vz::fuzz::RequireResult;

struct Job {
  JobSettings job{};
  HalftoneSettings settings{};
  int halftoneId = 0;
};

constexpr uint8_t kMaxPreparedGrid = 12;
constexpr size_t kMaxSecondRead = 65536;

Job DrawJob(const std::vector<uint8_t> &resource) {
  static constexpr int32_t kMethods[4] = {3, 1, 2, 0};
  static constexpr int32_t kFormats[4] = {1, 2, 3, 4};
  static constexpr int32_t kColorTypes[4] = {2, 0, 3, 1};
  static constexpr int32_t kOverrides[4] = {0, 1, 4, 2};
  static constexpr int32_t kColorModes[4] = {2, 0, 1, 3};
  static constexpr int kHalftoneIds[4] = {300, 0, 350, 410};
  uint8_t b[4] = {};
  for (size_t i = 0; i < 4 && i < resource.size(); ++i) b[i] = resource[i];
  Job job;
  HalftoneSettings &settings = job.settings;
  settings.method = kMethods[b[0] & 3];
  settings.colorType = kColorTypes[(b[0] >> 2) & 3];
  settings.inputFormat = settings.colorType == 0 ? 0 : kFormats[(b[0] >> 4) & 3];
  settings.methodVariant = (b[0] >> 6) & 3;
  settings.resolution1 = settings.resolution2 = 360;
  settings.rowWidth = 64;
  JobSettings &js = job.job;
  js.greyCode = (b[1] & 1) ? 50 : 0;
  js.modeOverride = kOverrides[(b[1] >> 1) & 3];
  js.colorMode = kColorModes[(b[1] >> 3) & 3];
  job.halftoneId = kHalftoneIds[(b[1] >> 5) & 3];
  if (b[2] != 0) {
    js.brightness = static_cast<int8_t>(b[2]) % 51;
    js.contrast = static_cast<int8_t>(b[3]) % 51;
    js.saturation = (b[2] ^ b[3]) % 101 - 50;
    js.redOffset = b[3] % 21 - 10;
  }
  if (resource.size() > vz::kLutCountsOffset && resource[vz::kLutCountsOffset] > kMaxPreparedGrid) {
    js.adjustMode = 1;
  }
  return job;
}

// Every pixel of a 5 x 5 x 5 sweep of the cube, in the context's layout.
std::vector<uint8_t> CubeSweep(int pixelBytes) {
  static constexpr uint8_t kLevels[5] = {0, 1, 128, 254, 255};
  std::vector<uint8_t> pixels;
  for (uint8_t r : kLevels) {
    for (uint8_t g : kLevels) {
      for (uint8_t b : kLevels) {
        if (pixelBytes == 4) pixels.push_back(0);
        pixels.insert(pixels.end(), {r, g, b});
      }
    }
  }
  return pixels;
}

void Translate(CmContext *context, const Job &job, const ColorLut &lut) {
  int format = job.settings.inputFormat;
  int pixelBytes = format == 1 || format == 2 ? 3 : 4;
  std::vector<uint8_t> in = CubeSweep(pixelBytes);
  auto count = static_cast<int16_t>(in.size() / pixelBytes);
  std::vector<uint8_t> out(static_cast<size_t>(count) * lut.nodeSize);
  int32_t result = CmTranslateColorsThk(context, count, in.data(), out.data(), 0, nullptr);
  Require(result == VZ_OK, "CmTranslateColorsThk", result);
  result = CmTranslateColorsThk(context, 0, in.data(), out.data(), 0, nullptr);
  Require(result == VZ_OK, "CmTranslateColorsThk, no pixels", result);
  result = CmTranslateColorsThk(context, -1, in.data(), out.data(), 0, nullptr);
  RequireResult(result, "CmTranslateColorsThk, negative count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact copy, so that a read past the resource is caught.
  std::vector<uint8_t> resource(data, data + size);
  Job job = DrawJob(resource);

  int16_t nextId = 0;
  CmContext *context = nullptr;
  int32_t result = CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                            &nextId, &context);
  Require(result == VZ_OK && context != nullptr, "CmNewThk", result);
  std::string modes = vz::testing::ModeTableForAll(7, job.halftoneId, 360, 360, 0);
  result = CmSetResourceSized(context, modes.data(), modes.size(), &nextId);
  Require(result == VZ_OK && nextId == 7, "mode table not selected", result);

  // Full-size tables are read once: copying them again costs more than the
  // rest of the run and reaches nothing a small table's second read does not.
  const int passes = resource.size() > kMaxSecondRead ? 1 : 2;
  for (int pass = 0; pass < passes; ++pass) {
    result = CmSetResourceSized(context, resource.data(), resource.size(), &nextId);
    RequireResult(result, "CmSetResourceSized (look-up table)");
    ColorLut *lut = CmGetLutThk(context);
    Require(lut != nullptr, "CmGetLutThk");
    if (result != VZ_OK) break;
    Require(nextId == -1, "look-up table taken, nextId", nextId);
    Require(lut->table != nullptr && lut->nodeSize >= 1, "taken table has no nodes");
    Translate(context, job, *lut);
  }
  Require(CmDeleteThk(context) == VZ_OK, "CmDeleteThk");
  return 0;
}
