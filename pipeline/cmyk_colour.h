// Colour-managed CMYK pages: a CMYK picture that says whose inks it is in
// (an embedded CMYK profile, or the user's --input-profile) is converted by
// Little CMS to sRGB and printed as an RGB page of those colours, through
// the calibrated tables; or, keeping its black ink alone black, straight to
// the printer's inks through the print profile. An untagged CMYK picture
// keeps going to the kernels as the ink values it holds.
#pragma once

#include <memory>
#include <string>

#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"

namespace vzt {

class PrintProfile;

// How a CMYK picture's colours become the printer's: by Little CMS's
// intents to sRGB, then as any RGB page; or relative colorimetric straight
// to the print profile's inks with the picture's black ink kept as black
// ink alone (black text and lines stay one ink, at the cost of accuracy
// where the print profile does not describe the raw prints).
enum class CmykIntent { kRelative, kPerceptual, kSaturation, kPreserveBlack };
const char *CmykIntentName(CmykIntent intent);
// nullptr when `name` is none of "relative", "perceptual", "saturation",
// "preserve-black".
const CmykIntent *CmykIntentNamed(const std::string &name);

// Wraps the CMYK page `source` so that its rows come out as the sRGB
// colours its ink values stand for, by `intent` (not kPreserveBlack): from
// `chosen` (the user's --input-profile) if not null, else from the page's
// embedded profile; the page is then an RGB one. Untagged pages, and pages
// whose embedded profile is unusable (with `warning`), come out as they
// are. `used` says which. nullptr with the reason in `error` when `chosen`
// is not a CMYK profile.
std::unique_ptr<ImageSource> ConvertCmykToSrgb(std::unique_ptr<ImageSource> source,
                                               const InputProfile *chosen, CmykIntent intent,
                                               std::string *used, std::string *warning,
                                               std::string *error);

// Wraps the CMYK page `source` so that its ink values print, by `job` with
// `resources`, the colours they stand for: from `chosen` (the user's
// --input-profile) if not null, else from the page's embedded profile, to
// the coverages of the print profile `printer` (through its ink response),
// then to the ink values whose dots cover that much (the kernels print an
// ink value v with fewer dots than v / 255: measured once per page);
// untagged pages, and pages whose embedded profile is unusable (with
// `warning`), come out as they are. `used` says which. nullptr with the
// reason in `error` when `chosen` is not a CMYK profile or Little CMS
// cannot convert between the two.
std::unique_ptr<ImageSource> ConvertCmykToPrinter(std::unique_ptr<ImageSource> source,
                                                  const InputProfile *chosen,
                                                  const PrintProfile &printer, CmykIntent intent,
                                                  const ResourceSet &resources, const ValidJob &job,
                                                  std::string *used, std::string *warning,
                                                  std::string *error);

}  // namespace vzt
