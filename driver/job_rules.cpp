/*
 * Turns a caller's options into a validated job and words the refusals. ValidateJob runs the
 * options through FirstRuleBroken and, only when nothing is broken, derives the halftone record
 * and then the job record, which depends on it. ValidJobOf adds DescribeRuleBreak's message for
 * callers that want a Status. Other functions search or list the constant tables of methods and
 * resolutions, while the resolution ratio and the kernel are decided by the halftone code's own
 * functions.
 */
#include "driver/job_rules.h"

#include <iterator>

#include "halftone/kernel_choice.h"
#include "halftone/settings_rules.h"

namespace vzt {
namespace {

// RuleOf indexes the table by Method.
static_assert(RuleOf(Method::kThreshold).method == Method::kThreshold &&
              RuleOf(Method::kMatrix).method == Method::kMatrix &&
              RuleOf(Method::kDiffusion).method == Method::kDiffusion &&
              RuleOf(Method::kCombined).method == Method::kCombined);

// The halftone settings of `options`, rowWidth 0.
HalftoneSettings HalftoneSettingsOf(const JobOptions &options) {
  HalftoneSettings settings{};
  const MethodRule &method = RuleOf(options.method);
  settings.method = method.settingsMethod;
  settings.methodVariant = method.methodVariant;
  // Colour: 4-byte pixels x, R, G, B, or four ink values.
  settings.inputFormat = options.inks == 1 ? 0 : (options.inkValues ? 4 : 3);
  // One ink gives 0, four give 2 and six give 3. ValidateJob has already refused other counts,
  // which would otherwise fall into the four-ink case.
  settings.colorType = options.inks == 1 ? 0 : (options.inks == 6 ? 3 : 2);
  settings.resolution1 = options.resolution1;
  settings.resolution2 = options.resolution2;
  settings.subMode = options.subMode;
  settings.columnMode = 0;
  settings.rowWidth = 0;
  return settings;
}

JobSettings JobSettingsOf(const JobOptions &options, const HalftoneSettings &halftone) {
  JobSettings job{};
  job.adjustMode = 0;
  job.brightness = options.adjustments[0];
  job.contrast = options.adjustments[1];
  job.saturation = options.adjustments[2];
  job.redOffset = options.adjustments[3];
  job.greenOffset = options.adjustments[4];
  job.blueOffset = options.adjustments[5];
  // The mode tables' eighth column. The combined kernels and
  // DiffuseColorRatio2Sub1 print a node unlike the kernels whose rows the
  // library would give them, and have tables of their own.
  const bool diffusionSub1 = options.inks == 4 && options.method == Method::kDiffusion &&
                             options.subMode == 1 && vz::SecondResolutionDoubled(halftone);
  // With four inks, the combined method gives 104, diffusion with sub-mode 1 at 720x1440 gives
  // 204, and other jobs give 4. The same diffusion at 720x720 stays at 4.
  job.rowKey = ModeRowKey(options.inks, options.method == Method::kCombined, diffusionSub1);
  job.list2Index = options.paper;
  job.modeOverride = 0;
  job.colorMode = 0;
  job.greyCode = 0;
  return job;
}

RuleBreak Broken(JobRule rule, Range allowed = {0, 0}, int adjustment = -1) {
  RuleBreak broken;
  broken.rule = rule;
  broken.allowed = allowed;
  broken.adjustment = adjustment;
  return broken;
}

// The first broken rule ends the search, so options that break several report just one. The two
// checks that tie a method to the inks come last and can rely on a valid ink count.
RuleBreak FirstRuleBroken(const JobOptions &options) {
  if (!IsInkCount(options.inks)) return Broken(JobRule::kInks);
  if (!kSubModeRange.Holds(options.subMode)) return Broken(JobRule::kSubMode, kSubModeRange);
  for (int i = 0; i < 6; ++i) {
    if (!kAdjustmentRange.Holds(options.adjustments[i])) {
      return Broken(JobRule::kAdjustment, kAdjustmentRange, i);
    }
  }
  if (!ResolutionRatioFits(options.resolution1, options.resolution2)) {
    return Broken(JobRule::kResolutionRatio);
  }
  if (options.method == Method::kCombined && options.inks != 4) {
    return Broken(JobRule::kCombinedInks);
  }
  if (options.inkValues && (options.inks != 4 || options.method != Method::kDiffusion)) {
    return Broken(JobRule::kInkValues);
  }
  return {};
}

}  // namespace

std::string RangeText(Range range) {
  return std::to_string(range.low) + ".." + std::to_string(range.high);
}

// Takes 64 bits so that a width is compared before any narrowing: 65535 passes, 0 and 65536 are
// refused.
Status CheckRowWidth(int64_t width) {
  if (kRowWidthRange.Holds(width)) return {};
  return Failure(Fault::kBadSettings,
                 "width " + std::to_string(width) + " is outside " + RangeText(kRowWidthRange));
}

std::string ResolutionText(Resolution resolution) {
  return std::to_string(resolution.horizontal) + "x" + std::to_string(resolution.vertical);
}

std::string PrinterResolutionList() {
  std::string list;
  constexpr size_t kCount = std::size(kPrinterResolutions);
  // With nine entries, index 0 gets no separator, 1 to 7 get a comma and 8 gets the " or ".
  for (size_t i = 0; i < kCount; ++i) {
    list += (i == 0            ? ""
             : i + 1 == kCount ? " or "
                               : ", ") +
            ResolutionText(kPrinterResolutions[i]);
  }
  return list;
}

// Both numbers must match one entry in order: 600x1200 is listed, while 300x600 is not, although
// ResolutionRatioFits accepts it.
bool IsPrinterResolution(int64_t horizontal, int64_t vertical) {
  for (const Resolution &r : kPrinterResolutions) {
    if (r.horizontal == horizontal && r.vertical == vertical) return true;
  }
  return false;
}

// Compares whole strings, so a leading zero or a space finds nothing. The pointer refers to the
// constant table and needs no freeing.
const Resolution *PrinterResolutionNamed(std::string_view text) {
  for (const Resolution &r : kPrinterResolutions) {
    if (ResolutionText(r) == text) return &r;
  }
  return nullptr;
}

bool ResolutionRatioFits(int32_t horizontal, int32_t vertical) {
  HalftoneSettings settings{};
  settings.resolution1 = horizontal;
  settings.resolution2 = vertical;
  return vz::RatioOf(settings) != vz::ResolutionRatio::kOther;
}

// Ink values get diffusion whatever the ink count, as the kInkValues rule would refuse the matrix.
Method DefaultMethod(int inks, bool inkValues) {
  return inks == 4 && !inkValues ? Method::kMatrix : Method::kDiffusion;
}

const char *MethodName(Method method) {
  return RuleOf(method).name;
}

const MethodRule *MethodNamed(std::string_view name) {
  for (const MethodRule &rule : kMethodRules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// The codes do not follow the enum's order (diffusion is 0, threshold 1), so the table is searched
// rather than indexed.
const MethodRule *MethodOfPageApiCode(int64_t code) {
  for (const MethodRule &rule : kMethodRules) {
    if (code == rule.pageApiCode) return &rule;
  }
  return nullptr;
}

std::string MethodNameList(std::string_view quote) {
  std::string list;
  constexpr size_t kCount = std::size(kMethodRules);
  for (size_t i = 0; i < kCount; ++i) {
    list += i == 0 ? "" : i + 1 == kCount ? " or " : ", ";
    list += quote;
    list += kMethodRules[i].name;
    list += quote;
  }
  return list;
}

size_t PixelBytes(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb: return 3;
    case PixelFormat::kGrey: return 1;
    case PixelFormat::kXrgb:
    case PixelFormat::kCmyk: return 4;
  }
  // Reached just by a value outside the enum; the answer is then the largest pixel size.
  return 4;
}

RuleBreak ValidateJob(const JobOptions &options, ValidJob *job) {
  const RuleBreak broken = FirstRuleBroken(options);
  if (broken.rule != JobRule::kNone) return broken;
  job->options = options;
  job->halftoneSettings = HalftoneSettingsOf(options);
  // Must follow the line above, whose record it reads.
  job->jobSettings = JobSettingsOf(options, job->halftoneSettings);
  return broken;
}

// For kAdjustment, broken.adjustment must be a valid index, as FirstRuleBroken sets it; the
// default -1 would read outside the arrays.
std::string DescribeRuleBreak(const RuleBreak &broken, const JobOptions &options,
                              OptionNames names) {
  const bool keywords = names == OptionNames::kKeywords;
  // An option and its value as the caller wrote them.
  auto given = [&](const char *option, const char *keyword, const std::string &value) {
    return keywords ? std::string(keyword) + "=" + value : std::string(option) + " " + value;
  };
  switch (broken.rule) {
    case JobRule::kNone: return "";
    case JobRule::kInks:
      return keywords ? "inks must be 1, 4 or 6, not " + std::to_string(options.inks)
                      : "--inks must be 1, 4 or 6";
    case JobRule::kSubMode:
      return given("--sub-mode", "sub_mode", std::to_string(options.subMode)) + " is outside " +
             RangeText(broken.allowed);
    case JobRule::kAdjustment:
      // A contrast of 60 reads "--contrast 60 is outside -50..50", or "contrast=60 is outside
      // -50..50" with keywords.
      return given(kAdjustmentNames[broken.adjustment].option,
                   kAdjustmentNames[broken.adjustment].keyword,
                   std::to_string(options.adjustments[broken.adjustment])) +
             " is outside " + RangeText(broken.allowed);
    case JobRule::kResolutionRatio:
      return std::string(keywords ? "resolution" : "--resolution") +
             ": the library supports equal resolutions or a ratio of 2";
    case JobRule::kCombinedInks:
      // The method's name is written out since no other method can break this rule; the keyword
      // form quotes it as a Python string.
      return given("--method", "method", keywords ? "'combined'" : "combined") +
             " needs four inks (" + given("--inks", "inks", "4") + ")";
    case JobRule::kInkValues:
      return "CMYK input is halftoned as ink values by " + given("--inks", "inks", "4") + " " +
             given("--method", "method", keywords ? "'diffusion'" : "diffusion") + " only";
  }
  return "";
}

Status ValidJobOf(const JobOptions &options, ValidJob *job) {
  const RuleBreak broken = ValidateJob(options, job);
  if (broken.rule == JobRule::kNone) return {};
  return Failure(Fault::kBadSettings, DescribeRuleBreak(broken, options));
}

// Asks SelectKernel with the job's own halftone record, whose rowWidth is still 0.
const char *KernelName(const ValidJob &job) {
  return vz::KernelName(vz::SelectKernel(job.halftoneSettings));
}

}  // namespace vzt
