// What a print queue asks of the filter: the job's options, read from the
// queue's PPD (its defaults, then the choices the job marks in it) and from
// the job's option list, turned into the driver's job options and the
// layout of the halftoned raster the queue's next stage takes.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>

#include "driver/job_rules.h"

namespace vzt {

// How the planes of a four-ink job lie in a line of the output raster:
// KCMY, one plane after the other (the order a PCL driver takes), or CMYK
// packed per pixel. One ink is always K; six inks KCMYcm packed per pixel.
enum class FourInkLayout { kChunkedCmyk, kBandedKcmy };

struct QueueJob {
  // Inks, method, paper and colour adjustments; the resolution is each
  // page's own.
  JobOptions job;
  // No method asked for: each page takes DefaultMethod's (ink values the
  // error diffusion).
  bool methodByDefault = false;
  FourInkLayout fourInkLayout = FourInkLayout::kChunkedCmyk;
  // Another filter (the printer's) runs after this one: it reports the
  // pages, so this one does not count them again.
  bool printerFilterFollows = false;
};

// The PPD keywords of the options the filter reads (besides ColorModel and
// cupsPrintQuality) and of the queue attribute that names the layout.
inline constexpr const char *kMethodOption = "VzHalftone";
inline constexpr const char *kAdjustmentOptions[6] = {
    "VzBrightness", "VzContrast", "VzSaturation", "VzRedOffset", "VzGreenOffset", "VzBlueOffset"};
inline constexpr const char *kLayoutAttribute = "virudoziFourInks";

// The job the queue's options choose, from `ppd` (nullptr: a queue without
// one, options alone) with the job's `options` marked in it. Empty string
// on success, else what is wrong, naming the option and its value.
std::string ReadQueueJob(ppd_file_t *ppd, int numOptions, cups_option_t *options, QueueJob *out);

// A job the rules refuse, in the words of the queue's options.
std::string DescribeQueueRuleBreak(const RuleBreak &broken, const JobOptions &job);

}  // namespace vzt
