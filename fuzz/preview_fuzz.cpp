// Preview: eleven bytes choose the settings (the six adjustments mostly
// within -50..50, now and then just outside or far outside), the sharpness,
// the pixel layout and whether the row is translated in place; the rest of
// the input is the row of pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Input;
using vz::fuzz::Require;
using vz::fuzz::RequireResult;

// Bytes 0..201 cover -50..50 twice (0 and 101 both give -50, 100 gives 50). The other 54 bytes
// spread evenly over the six outside values; 202, for example, picks INT32_MIN, as 202 % 6 is 4.
int32_t Adjustment(uint8_t byte) {
  static constexpr int32_t kOutside[6] = {-51, 51, 100, -100, INT32_MIN, INT32_MAX};
  if (byte < 202) return byte % 101 - 50;
  return kOutside[byte % 6];
}

// The target's own statement of which settings are acceptable. PreviewNewThk must agree with it in
// both directions, so a change to the accepted ranges has to be made here as well.
bool SettingsValid(const JobSettings &job, const PreviewOptions &options, int16_t layout) {
  const int32_t values[6] = {job.brightness, job.contrast,    job.saturation,
                             job.redOffset,  job.greenOffset, job.blueOffset};
  if (job.adjustMode != 0) return false;
  for (int32_t value : values) {
    if (value < -50 || value > 50) return false;
  }
  return options.sharpness >= 0 && options.sharpness <= 3 && layout >= 1 && layout <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input(data, size);
  JobSettings job{};
  uint8_t modes = input.Byte();
  job.adjustMode = (modes & 0x0f) == 0x0f ? 1 : 0;
  job.brightness = Adjustment(input.Byte());
  job.contrast = Adjustment(input.Byte());
  job.saturation = Adjustment(input.Byte());
  job.redOffset = Adjustment(input.Byte());
  job.greenOffset = Adjustment(input.Byte());
  job.blueOffset = Adjustment(input.Byte());
  PreviewOptions options{};
  uint8_t sharpness = input.Byte();
  // 250 gives -1 and 251..255 give 4, the nearest values on either side of the valid 0..3.
  options.sharpness = sharpness < 250 ? sharpness % 4 : (sharpness == 250 ? -1 : 4);
  uint8_t layoutByte = input.Byte();
  // Bytes from 250 up give 0, 1, 2, 3, 4, 0, so only some of them are bad layouts.
  auto layout = static_cast<int16_t>(layoutByte < 250 ? layoutByte % 3 + 1 : layoutByte % 5);
  bool inPlace = (input.Byte() & 1) != 0;
  // Still consumed, as it keeps the pixels starting at the twelfth byte of existing inputs.
  input.Byte();  // reserved for later settings

  PreviewContext *context = nullptr;
  int32_t result =
      PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, layout, &context);
  RequireResult(result, "PreviewNewThk");
  bool valid = SettingsValid(job, options, layout);
  Require((result == VZ_OK) == valid, "PreviewNewThk accepted bad or refused good settings",
          result);
  if (result != VZ_OK) return 0;
  Require(context != nullptr, "PreviewNewThk: no context");

  size_t pixelBytes = layout == 3 ? 4 : 3;
  std::vector<uint8_t> in = vz::fuzz::ExactCopy(input.Rest());
  size_t count = in.size() / pixelBytes;
  // The call takes a 16-bit count: 65536 pixels would be cast to 0.
  if (count > 65535) count = 65535;
  // Drops a trailing partial pixel: ten bytes in a 3-byte layout leave three pixels, nine bytes.
  in.resize(count * pixelBytes);
  in.shrink_to_fit();
  constexpr uint8_t kPreset = 0x5a;
  std::vector<uint8_t> out(in.size(), kPreset);
  result = PreviewTranslateColorsThk(context, static_cast<uint16_t>(count), in.data(), out.data(),
                                     0, nullptr);
  Require(result == VZ_OK, "PreviewTranslateColorsThk", result);
  if (layout == 3) {
    // Byte 0 of a 4-byte pixel is neither read nor written.
    for (size_t p = 0; p < count; ++p) Require(out[p * 4] == kPreset, "byte 0 written");
  }
  // The first call's output is the reference. Byte 0 of 4-byte pixels is left out, since `row`
  // holds the input's value there and `out` the preset.
  if (inPlace) {
    std::vector<uint8_t> row = in;
    result = PreviewTranslateColorsThk(context, static_cast<uint16_t>(count), row.data(),
                                       row.data(), 0, nullptr);
    Require(result == VZ_OK, "PreviewTranslateColorsThk in place", result);
    for (size_t p = 0; p < count; ++p) {
      for (size_t b = layout == 3 ? 1 : 0; b < pixelBytes; ++b) {
        size_t at = p * pixelBytes + b;
        Require(row[at] == out[at], "in place differs", static_cast<long>(at));
      }
    }
  }
  // The count is 1 even when both buffers are empty, so the refusal has to come before any pixel
  // is touched.
  Require(
      PreviewTranslateColorsThk(nullptr, 1, in.data(), out.data(), 0, nullptr) == VZ_LOCK_FAILED,
      "null preview context");
  Require(PreviewDeleteThk(context) == VZ_OK, "PreviewDeleteThk");
  return 0;
}
