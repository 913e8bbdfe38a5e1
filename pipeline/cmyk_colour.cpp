#include "pipeline/cmyk_colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "colour/measurement_fit.h"
#include "colour/print_measure.h"
#include "colour/print_model.h"

namespace vzt {
namespace {

struct IntentRecord {
  CmykIntent intent;
  const char *name;
  cmsUInt32Number lcmsIntent;
};

constexpr IntentRecord kIntents[] = {
    {CmykIntent::kRelative, "relative", INTENT_RELATIVE_COLORIMETRIC},
    {CmykIntent::kPerceptual, "perceptual", INTENT_PERCEPTUAL},
    {CmykIntent::kSaturation, "saturation", INTENT_SATURATION},
    {CmykIntent::kPreserveBlack, "preserve-black", INTENT_PRESERVE_K_ONLY_RELATIVE_COLORIMETRIC},
};

const IntentRecord &RecordOf(CmykIntent intent) {
  for (const IntentRecord &record : kIntents) {
    if (record.intent == intent) return record;
  }
  return kIntents[0];
}

// For each channel, the ink value that prints each coverage (0..255) of
// the print profile.
using ValueOfCoverage = std::array<std::array<uint8_t, 256>, 4>;

// For each coverage level of the profile, the value (0..255) among
// `printed` (what each value prints, made rising) that prints `wanted` of
// that level, between the two values that print just less and just more.
std::array<uint8_t, 256> ValuesPrinting(std::array<double, 256> printed,
                                        const std::array<double, 256> &wanted) {
  for (int v = 1; v < 256; ++v) printed[v] = std::max(printed[v], printed[v - 1]);
  std::array<uint8_t, 256> value{};
  for (int level = 1; level < 256; ++level) {
    const int above = static_cast<int>(
        std::lower_bound(printed.begin(), printed.end(), wanted[level]) - printed.begin());
    double v = std::min(above, 255);
    if (above > 0 && above < 256 && printed[above] > printed[above - 1]) {
      v = above - 1 + (wanted[level] - printed[above - 1]) / (printed[above] - printed[above - 1]);
    }
    value[level] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  return value;
}

// A tint of the print profile's ink prints darker than its share of the
// solid over paper (its dots spread); the print is of dots, each a solid:
// each level goes to the value whose dots print the tint's colour,
// measured along paper to the solid, for the ink alone.
std::string MeasureValueOfCoverage(const PrintProfile &printer, const ResourceSet &resources,
                                   const ValidJob &job, ValueOfCoverage *table) {
  std::array<std::array<double, 256>, 4> coverage;
  const std::string failure = MeasureInkValueCoverage(resources, job, &coverage);
  if (!failure.empty()) return failure;
  const InkResponse &response = printer.inkResponse();
  const Xyz paper = printer.Colour({0, 0, 0, 0});
  for (int channel = 0; channel < 4; ++channel) {
    std::array<double, 4> alone = {0, 0, 0, 0};
    alone[channel] = 1;
    const Xyz solid = printer.Colour(alone);
    std::array<double, 256> printed = coverage[channel], wanted{};
    // Dots print as the measured printer's dots do (six inks: the dark
    // inks' coverage as it is).
    if (job.options.inks != 6) {
      for (double &share : printed) share = response.Printed(channel, share);
    }
    for (int level = 0; level < 256; ++level) {
      alone[channel] = level / 255.0;
      wanted[level] = std::clamp(ShareAlong(printer.Colour(alone), paper, solid), 0.0, 1.0);
    }
    (*table)[channel] = ValuesPrinting(printed, wanted);
  }
  return "";
}

// The CMYK profile the colours of `source` are in: `chosen` (the user's),
// else the page's embedded one, kept in `embedded`; `used` names it and
// the `route` its colours take. nullptr for a page that holds ink values
// only (untagged, or its embedded profile unusable: `warning` says so), or
// with the reason in `error` when `chosen` is not a CMYK profile.
const InputProfile *ProfileOfPage(const ImageSource &source, const InputProfile *chosen,
                                  const std::string &route, std::unique_ptr<InputProfile> *embedded,
                                  std::string *used, std::string *warning, std::string *error) {
  error->clear();
  if (chosen != nullptr) {
    if (!chosen->cmyk()) {
      *error = "--input-profile " + chosen->name() +
               ": an RGB or grey profile, but the page holds CMYK ink values";
      return nullptr;
    }
    *used = "'" + chosen->description() + "' (--input-profile), " + route;
    return chosen;
  }
  if (source.iccProfile.empty()) {
    *used = "none (the page holds ink values)";
    return nullptr;
  }
  std::string failure;
  *embedded = InputProfile::FromBytes(source.iccProfile, "the embedded profile", &failure,
                                      /*cmykToo=*/true);
  if (*embedded && !(*embedded)->cmyk()) failure = "the embedded profile is not a CMYK profile";
  if (!*embedded || !(*embedded)->cmyk()) {
    *warning = source.name + ": " + failure + "; its ink values are printed as they are";
    *used = "none (the page holds ink values; its embedded profile is unusable)";
    return nullptr;
  }
  *used = "'" + (*embedded)->description() + "' (embedded), " + route;
  return embedded->get();
}

// Rows of the wrapped CMYK page through one Little CMS transform from its
// inks to sRGB: an RGB page of the colours it stands for.
class CmykSrgbSource : public TransformedSource {
 public:
  using TransformedSource::TransformedSource;

  bool ReadRow(uint8_t *rgb) override {
    if (!ReadSourceRow()) return false;
    cmsDoTransform(transform_, row_.data(), rgb, width);
    return true;
  }
};

// Rows of the wrapped CMYK page through one Little CMS transform from its
// inks to the printer's, then to the ink values that print them, four
// bytes a pixel, 0 = no ink.
class PrinterInkSource : public TransformedSource {
 public:
  PrinterInkSource(std::unique_ptr<ImageSource> source, cmsHTRANSFORM transform,
                   const ValueOfCoverage &values)
      : TransformedSource(std::move(source), transform), values_(values) {
    cmyk = true;
  }

  bool ReadRow(uint8_t *) override {
    error = name + ": a CMYK page holds ink values, not RGB";
    return false;
  }
  bool ReadRowXrgb(uint8_t *cmykRow) override {
    if (!ReadSourceRow()) return false;
    cmsDoTransform(transform_, row_.data(), cmykRow, width);
    for (size_t i = 0; i < row_.size(); ++i) cmykRow[i] = values_[i % 4][cmykRow[i]];
    return true;
  }

 private:
  ValueOfCoverage values_;
};

}  // namespace

const char *CmykIntentName(CmykIntent intent) {
  return RecordOf(intent).name;
}

const CmykIntent *CmykIntentNamed(const std::string &name) {
  for (const IntentRecord &record : kIntents) {
    if (name == record.name) return &record.intent;
  }
  return nullptr;
}

std::unique_ptr<ImageSource> ConvertCmykToSrgb(std::unique_ptr<ImageSource> source,
                                               const InputProfile *chosen, CmykIntent intent,
                                               std::string *used, std::string *warning,
                                               std::string *error) {
  std::unique_ptr<InputProfile> embedded;
  const InputProfile *profile =
      ProfileOfPage(*source, chosen, "to sRGB", &embedded, used, warning, error);
  if (profile == nullptr) return error->empty() ? std::move(source) : nullptr;
  // Without black point compensation, as an RGB picture's profile takes it
  // to sRGB: the page's colours as they are, the tables map them to paper.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(profile->handle(), TYPE_CMYK_8, srgb, TYPE_RGB_8,
                                               RecordOf(intent).lcmsIntent, 0);
  cmsCloseProfile(srgb);
  if (transform == nullptr) {
    *error = "cannot convert from " + profile->name() + " to sRGB";
    return nullptr;
  }
  return std::make_unique<CmykSrgbSource>(std::move(source), transform);
}

std::unique_ptr<ImageSource> ConvertCmykToPrinter(std::unique_ptr<ImageSource> source,
                                                  const InputProfile *chosen,
                                                  const PrintProfile &printer, CmykIntent intent,
                                                  const ResourceSet &resources, const ValidJob &job,
                                                  std::string *used, std::string *warning,
                                                  std::string *error) {
  std::unique_ptr<InputProfile> embedded;
  const InputProfile *profile = ProfileOfPage(*source, chosen, "to the print profile's inks",
                                              &embedded, used, warning, error);
  if (profile == nullptr) return error->empty() ? std::move(source) : nullptr;
  const std::vector<uint8_t> &bytes = printer.bytes();
  cmsHPROFILE output =
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  cmsHTRANSFORM transform = nullptr;
  if (output != nullptr) {
    transform = cmsCreateTransform(profile->handle(), TYPE_CMYK_8, output, TYPE_CMYK_8,
                                   RecordOf(intent).lcmsIntent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(output);
  }
  if (transform == nullptr) {
    *error = "cannot convert from " + profile->name() + " to the print profile " + printer.name();
    return nullptr;
  }
  ValueOfCoverage values;
  if (std::string failure = MeasureValueOfCoverage(printer, resources, job, &values);
      !failure.empty()) {
    cmsDeleteTransform(transform);
    *error = failure;
    return nullptr;
  }
  return std::make_unique<PrinterInkSource>(std::move(source), transform, values);
}

}  // namespace vzt
