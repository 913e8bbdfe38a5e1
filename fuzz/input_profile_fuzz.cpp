// The tool's input profiles: the input is an ICC profile, as a file embeds
// it or --input-profile names it. The first byte chooses the picture the
// profile converts (grey, RGB or CMYK, its width) and whether the profile is
// the user's or embedded; the rest is the profile. A usable profile must convert
// every row; an unusable one must be refused with a message (the user's) or
// leave the picture as sRGB with a warning (an embedded one).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pipeline/cmyk_colour.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"

namespace {

using vz::fuzz::Require;

// A small picture of every level: rows of width pixels, grey or colour, or
// (`cmyk`) of ink values.
class Picture : public vzt::ImageSource {
 public:
  Picture(uint32_t w, uint32_t h, bool grey, bool inks) : grey_(grey) {
    width = w;
    height = h;
    cmyk = inks;
    name = "picture";
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    if (!cmyk) return ImageSource::ReadRowXrgb(xrgb);
    if (row_ >= height) {
      error = "read past the last row";
      return false;
    }
    for (uint32_t x = 0; x < 4 * width; ++x) {
      xrgb[x] = static_cast<uint8_t>((x * 37 + row_ * 101) & 0xff);
    }
    ++row_;
    return true;
  }
  bool ReadRow(uint8_t *rgb) override {
    if (row_ >= height) {
      error = "read past the last row";
      return false;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t v = static_cast<uint8_t>((x * 37 + row_ * 101) & 0xff);
      rgb[3 * x] = v;
      rgb[3 * x + 1] = grey_ ? v : static_cast<uint8_t>(255 - v);
      rgb[3 * x + 2] = grey_ ? v : static_cast<uint8_t>(v * 3);
    }
    ++row_;
    return true;
  }

 private:
  bool grey_;
  uint32_t row_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint32_t width = choice % 16 + 1, height = 2;
  const bool grey = choice & 0x10;
  const bool embedded = choice & 0x20;
  const bool inks = choice & 0x40;

  std::string error, used, warning;
  std::vector<uint8_t> rgb(size_t{width} * 3), xrgb(size_t{width} * 4);
  std::unique_ptr<vzt::InputProfile> chosen;
  auto picture = std::make_unique<Picture>(width, height, grey, inks);
  if (embedded) {
    picture->iccProfile = bytes;
  } else {
    chosen = vzt::InputProfile::FromBytes(bytes, "profile", &error, /*cmykToo=*/inks);
    if (chosen == nullptr) {
      Require(!error.empty(), "a refused profile without a message");
      return 0;
    }
    Require(!chosen->description().empty(), "a profile without a description");
  }
  std::unique_ptr<vzt::ImageSource> source =
      inks ? vzt::ConvertCmykToSrgb(std::move(picture), chosen.get(), vzt::CmykIntent::kRelative,
                                    &used, &warning, &error)
           : vzt::ConvertToSrgb(std::move(picture), chosen.get(), &used, &warning);
  if (source == nullptr) {
    // Only the user's profile of another colour space is refused.
    Require(inks && !chosen->cmyk() && !error.empty(), "a refused CMYK page without a reason");
    return 0;
  }
  Require(!used.empty(), "a conversion that does not say which profile it used");
  if (source->cmyk) {
    // Ink values printed as they are: untagged, or an unusable profile.
    Require(chosen == nullptr, "the user's CMYK profile not used");
    Require(source->ReadRowXrgb(xrgb.data()), "an ink row failed");
    return 0;
  }
  Require(source->width == width && source->height == height, "converted to another size");
  if (!source->ReadRow(rgb.data())) {
    // Only a grey profile on a picture in colour is refused, and with a message.
    Require(!grey && !source->error.empty(), "a converted row failed");
    return 0;
  }
  Require(source->ReadRowXrgb(xrgb.data()), "a converted row failed");
  return 0;
}
