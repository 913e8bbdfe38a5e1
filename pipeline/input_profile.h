// Colour-managed input: an input's embedded ICC profile (or the one the user
// names) turns its rows into sRGB with Little CMS before colour matching,
// which expects sRGB. PNG's sRGB, gAMA and cHRM chunks become profiles too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/image_io.h"

namespace vzt {

// An RGB or grey profile an input can be converted from.
class InputProfile {
 public:
  // nullptr with the reason (naming `name`) in `error` when the bytes are
  // no readable profile or not of an RGB or grey colour space.
  static std::unique_ptr<InputProfile> FromBytes(const std::vector<uint8_t> &bytes,
                                                 const std::string &name, std::string *error);
  static std::unique_ptr<InputProfile> Load(const std::string &path, std::string *error);
  ~InputProfile();
  InputProfile(const InputProfile &) = delete;
  InputProfile &operator=(const InputProfile &) = delete;

  const std::string &description() const { return description_; }
  // The file it came from, or what it is ("the embedded profile").
  const std::string &name() const { return name_; }
  bool grey() const { return grey_; }
  void *handle() const { return handle_; }

 private:
  InputProfile() = default;
  void *handle_ = nullptr;
  bool grey_ = false;
  std::string description_, name_;
};

// An RGB profile from PNG's gAMA (`gamma`: the file's encoding exponent,
// e.g. 0.45455) and, when `chromaticities` is not null, its cHRM values
// (white x, y, red x, y, green x, y, blue x, y); sRGB's primaries and D65
// otherwise. Empty when Little CMS cannot make one.
std::vector<uint8_t> ProfileFromGamma(double gamma, const double *chromaticities);

// The Adobe RGB (1998) colour space as a profile: what a raster page that
// states that space holds. Made once.
const std::vector<uint8_t> &AdobeRgbProfile();

// Wraps `source` so that its rows come out in sRGB: `chosen` (the user's
// --input-profile) if not null, else the source's embedded profile, else
// the rows are taken as sRGB already. `used` says which; a damaged
// embedded profile leaves the rows as they are and sets `warning`. CMYK
// pages (ink values) are never converted. A grey profile describes grey
// pictures only: a row in colour fails, naming the profile.
std::unique_ptr<ImageSource> ConvertToSrgb(std::unique_ptr<ImageSource> source,
                                           const InputProfile *chosen, std::string *used,
                                           std::string *warning);

}  // namespace vzt
