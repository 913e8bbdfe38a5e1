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

// An RGB or grey profile an input can be converted from; where the caller
// takes CMYK pages through the print profile (cmyk_colour.h), a CMYK one.
class InputProfile {
 public:
  // nullptr with the reason (naming `name`) in `error` when the bytes are
  // no readable profile or not of an RGB or grey colour space (or CMYK,
  // with `cmykToo`).
  static std::unique_ptr<InputProfile> FromBytes(const std::vector<uint8_t> &bytes,
                                                 const std::string &name, std::string *error,
                                                 bool cmykToo = false);
  static std::unique_ptr<InputProfile> Load(const std::string &path, std::string *error,
                                            bool cmykToo = false);
  ~InputProfile();
  InputProfile(const InputProfile &) = delete;
  InputProfile &operator=(const InputProfile &) = delete;

  const std::string &description() const { return description_; }
  // The file it came from, or what it is ("the embedded profile").
  const std::string &name() const { return name_; }
  bool grey() const { return grey_; }
  bool cmyk() const { return cmyk_; }
  void *handle() const { return handle_; }

 private:
  InputProfile() = default;
  void *handle_ = nullptr;
  bool grey_ = false, cmyk_ = false;
  std::string description_, name_;
};

// A page whose rows are those of the page it wraps through one Little CMS
// transform, which it owns: that page's size, resolution and name, and a
// row of it to read into.
class TransformedSource : public ImageSource {
 public:
  TransformedSource(std::unique_ptr<ImageSource> source, void *transform);
  ~TransformedSource() override;
  TransformedSource(const TransformedSource &) = delete;
  TransformedSource &operator=(const TransformedSource &) = delete;

 protected:
  // The wrapped page's next row into row_ (its ink values for a CMYK page,
  // else RGB); false with its error.
  bool ReadSourceRow();
  std::unique_ptr<ImageSource> source_;
  void *transform_;
  std::vector<uint8_t> row_;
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
// pages (ink values) are not converted here (ConvertCmykToPrinter), nor
// may `chosen` be a CMYK profile. A grey profile describes grey
// pictures only: a row in colour fails, naming the profile.
std::unique_ptr<ImageSource> ConvertToSrgb(std::unique_ptr<ImageSource> source,
                                           const InputProfile *chosen, std::string *used,
                                           std::string *warning);

}  // namespace vzt
