/*
 * Turns RGB and grey picture rows into sRGB through an ICC profile, using Little CMS, and builds
 * ICC profiles from white point, primaries and gamma. ConvertToSrgb picks the profile, makes one
 * transform from it and wraps the source in a SrgbSource. From then on each ReadRow pulls a row
 * from the wrapped source into row_ and converts it from there. The wrapper owns both the source
 * and the transform, while the profiles are needed only until the transform exists.
 */
#include "pipeline/input_profile.h"

#include <lcms2.h>

#include "colour/print_model.h"

namespace vzt {
namespace {

// The buffer starts zeroed, so a failed lookup leaves an empty string and reads as "no
// description". A text longer than 255 characters is cut.
std::string Describe(cmsHPROFILE profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  std::string description = text;
  while (!description.empty() && description.back() == ' ') description.pop_back();
  return description.empty() ? "no description" : description;
}

// Rows of the wrapped source through one Little CMS transform into sRGB.
class SrgbSource : public TransformedSource {
 public:
  SrgbSource(std::unique_ptr<ImageSource> source, cmsHTRANSFORM transform, bool grey,
             const std::string &profileName)
      : TransformedSource(std::move(source), transform), grey_(grey), profileName_(profileName) {
    if (grey_) {
      // A grey profile maps a level to a colour: 256 of them, looked up.
      for (int v = 0; v < 256; ++v) {
        const uint8_t level = static_cast<uint8_t>(v);
        // One grey byte in, three sRGB bytes out: level 128 fills entries 384 to 386.
        cmsDoTransform(transform_, &level, &greyColour_[3 * v], 1);
      }
    }
  }

  bool ReadRow(uint8_t *rgb) override {
    if (!ReadSourceRow()) return false;
    if (grey_) {
      // Grey inputs reach us expanded to three equal channels; a colour
      // would lose all but its green through a grey profile.
      for (uint32_t x = 0; x < width; ++x) {
        // The whole row is checked before a byte of rgb is written, so a refused row leaves the
        // caller's buffer as it was.
        const uint8_t *p = &row_[3 * x];
        if (p[0] != p[1] || p[1] != p[2]) {
          error = profileName_ + ": a grey profile, but " + name + " is in colour (row " +
                  std::to_string(rowsRead_) + ")";
          return false;
        }
      }
      for (uint32_t x = 0; x < width; ++x) {
        // The three channels are equal by now, so any would serve as the level.
        const uint8_t *c = &greyColour_[3 * row_[3 * x + 1]];
        rgb[3 * x] = c[0];
        rgb[3 * x + 1] = c[1];
        rgb[3 * x + 2] = c[2];
      }
    } else {
      cmsDoTransform(transform_, row_.data(), rgb, width);
    }
    // Counted only after success, so the error above names the failing row counting from 0.
    ++rowsRead_;
    return true;
  }

 private:
  bool grey_;
  // A copy, since an embedded profile is destroyed when ConvertToSrgb returns, before the first
  // row is read.
  std::string profileName_;
  uint32_t rowsRead_ = 0;
  uint8_t greyColour_[3 * 256] = {};
};

}  // namespace

// Takes over the transform, which the destructor deletes. The body must read source_, as the
// parameter has been moved from. The row buffer follows the source's pixels, not the output's:
// 1000 pixels take 4000 bytes for CMYK and 3000 otherwise.
TransformedSource::TransformedSource(std::unique_ptr<ImageSource> source, void *transform)
    : source_(std::move(source)), transform_(transform) {
  width = source_->width;
  height = source_->height;
  resolutionX = source_->resolutionX;
  resolutionY = source_->resolutionY;
  name = source_->name;
  row_.resize(static_cast<size_t>(width) * (source_->cmyk ? 4 : 3));
}

TransformedSource::~TransformedSource() {
  cmsDeleteTransform(transform_);
}

// Ink rows have to come through ReadRowXrgb, because the sources refuse ReadRow for CMYK. The
// source's error is copied, as callers look at the wrapper's.
bool TransformedSource::ReadSourceRow() {
  if (!(source_->cmyk ? source_->ReadRowXrgb(row_.data()) : source_->ReadRow(row_.data()))) {
    error = source_->error;
    return false;
  }
  return true;
}

InputProfile::~InputProfile() {
  if (handle_ != nullptr) cmsCloseProfile(handle_);
}

std::unique_ptr<InputProfile> InputProfile::FromBytes(const std::vector<uint8_t> &bytes,
                                                      const std::string &name, std::string *error,
                                                      bool cmykToo) {
  cmsHPROFILE profile =
      bytes.empty()
          ? nullptr
          : cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (profile == nullptr) {
    *error = name + ": not a readable ICC profile (damaged or not a profile)";
    return nullptr;
  }
  // As a number: the header may name a colour space Little CMS has no
  // enumerator for, and an enum variable may not hold that.
  const uint32_t space = cmsGetColorSpace(profile);
  const bool cmyk = cmykToo && space == cmsSigCmykData;
  if (space != cmsSigRgbData && space != cmsSigGrayData && !cmyk) {
    // No InputProfile owns the handle yet, so it is closed by hand; once handle_ is set, the
    // destructor does it on every return.
    cmsCloseProfile(profile);
    *error = name +
             (cmykToo ? ": not an RGB, grey or CMYK profile" : ": not an RGB or grey profile") +
             "; an input profile describes the picture's colours";
    return nullptr;
  }
  auto result = std::unique_ptr<InputProfile>(new InputProfile);
  result->handle_ = profile;
  result->grey_ = space == cmsSigGrayData;
  result->cmyk_ = cmyk;
  result->description_ = Describe(profile);
  result->name_ = name;
  // A profile can open and still lack what a conversion needs.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The pixel format must match the profile's colour space, or Little CMS refuses the transform.
  const cmsUInt32Number format = result->grey_ ? TYPE_GRAY_8 : cmyk ? TYPE_CMYK_8 : TYPE_RGB_8;
  // A trial transform with the same intent as ConvertToSrgb uses; it converts nothing and only
  // shows that one can be made.
  cmsHTRANSFORM probe =
      cmsCreateTransform(profile, format, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  if (probe == nullptr) {
    *error = name + ": damaged: Little CMS cannot convert from it";
    return nullptr;
  }
  cmsDeleteTransform(probe);
  return result;
}

std::unique_ptr<InputProfile> InputProfile::Load(const std::string &path, std::string *error,
                                                 bool cmykToo) {
  std::vector<uint8_t> bytes;
  if (!ReadProfileFile(path, "input profile", &bytes, error)) return nullptr;
  return FromBytes(bytes, path, error, cmykToo);
}

namespace {

// An RGB profile from its white, primaries and decoding exponent, as the
// bytes of an ICC file; empty when Little CMS cannot make one.
std::vector<uint8_t> RgbProfile(const cmsCIExyY &white, const cmsCIExyYTRIPLE &primaries,
                                double exponent, const char *description) {
  cmsToneCurve *curve = cmsBuildGamma(nullptr, exponent);
  if (curve == nullptr) return {};
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // Freed once, as all three entries are the same curve; the profile holds its own copies.
  cmsFreeToneCurve(curve);
  if (profile != nullptr && description != nullptr) {
    cmsMLU *text = cmsMLUalloc(nullptr, 1);
    if (text != nullptr && cmsMLUsetASCII(text, "en", "US", description)) {
      // A description that cannot be set is not fatal: the profile is still saved.
      cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    }
    if (text != nullptr) cmsMLUfree(text);
  }
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size; the second writes. If that fails the
  // bytes are cleared, so a half-written profile is never returned.
  if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile != nullptr) cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

// Chromaticities are eight numbers, x and y for white, red, green and blue in turn; null means D65
// white and the sRGB primaries. A gamma of 0.45455 gives a decoding exponent of about 2.2.
std::vector<uint8_t> ProfileFromGamma(double gamma, const double *chromaticities) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(gamma > 0.01 && gamma < 100)) return {};
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  if (chromaticities != nullptr) {
    white = {chromaticities[0], chromaticities[1], 1.0};
    primaries = {{chromaticities[2], chromaticities[3], 1.0},
                 {chromaticities[4], chromaticities[5], 1.0},
                 {chromaticities[6], chromaticities[7], 1.0}};
  }
  // The file stores value^gamma; its decoding curve is the inverse power.
  return RgbProfile(white, primaries, 1.0 / gamma, nullptr);
}

// Built on the first call and kept, so the reference stays valid for later callers.
const std::vector<uint8_t> &AdobeRgbProfile() {
  // D65 white, the primaries of Adobe RGB (1998) and its exponent 563/256.
  static const std::vector<uint8_t> bytes =
      RgbProfile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}},
                 563.0 / 256.0, "Adobe RGB (1998)");
  return bytes;
}

// A chosen profile wins over an embedded one. Every path sets *used, while *warning is written
// only when a profile fails, and then the source comes back unwrapped.
std::unique_ptr<ImageSource> ConvertToSrgb(std::unique_ptr<ImageSource> source,
                                           const InputProfile *chosen, std::string *used,
                                           std::string *warning) {
  // Tested first, so ink pages pass through untouched even when a profile was chosen.
  if (source->cmyk) {
    *used = "none (the page holds ink values)";
    return source;
  }
  // Declared out here to keep an embedded profile alive while the pointer below refers to it.
  std::unique_ptr<InputProfile> embedded;
  const InputProfile *profile = chosen;
  if (profile != nullptr) {
    *used = "'" + chosen->description() + "' (--input-profile)";
  } else if (!source->iccProfile.empty()) {
    std::string error;
    embedded = InputProfile::FromBytes(source->iccProfile, "the embedded profile", &error);
    if (!embedded) {
      *warning = source->name + ": " + error + "; the picture is taken as sRGB";
      *used = "sRGB (the embedded profile is unusable)";
      return source;
    }
    profile = embedded.get();
    *used = "'" + profile->description() + "' (embedded)";
  } else {
    *used = "sRGB (none embedded)";
    return source;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(profile->handle(), profile->grey() ? TYPE_GRAY_8 : TYPE_RGB_8, srgb,
                         TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  // A finished transform no longer needs its profiles, so this one can be closed and the embedded
  // one can go on return.
  cmsCloseProfile(srgb);
  if (transform == nullptr) {
    *warning = source->name + ": cannot convert from " + *used + "; the picture is taken as sRGB";
    *used = "sRGB";
    return source;
  }
  return std::make_unique<SrgbSource>(std::move(source), transform, profile->grey(),
                                      profile->name());
}

}  // namespace vzt
