// The rules of a job, stated once: the options a job takes, their ranges,
// how they must fit together and the settings records the library gets
// from them. Every caller (the tool, the page API, the Python module, a
// print filter) asks these instead of keeping its own copy; a caller words a
// refusal in its own terms from what the rule answers (which option, which
// range), or takes DescribeRuleBreak's wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/status.h"
#include "virudozi/virudozi.h"

namespace vzt {

// ---- ranges -------------------------------------------------------------------

// The whole numbers a setting takes, both ends included.
struct Range {
  int32_t low, high;
  constexpr bool Holds(int64_t value) const { return value >= low && value <= high; }
};

// "-50..50".
std::string RangeText(Range range);

// Each colour adjustment: 0 leaves the colours alone.
inline constexpr Range kAdjustmentRange = {-50, 50};
// The settings' sub-mode (1 picks the sub-mode kernels at 720x1440).
inline constexpr Range kSubModeRange = {0, 32767};
// The dots per inch of a caller that takes resolutions besides the
// printer's own (for resource sets with mode-table rows for them).
inline constexpr Range kDpiRange = {1, 32767};
// Dots of a row: a row goes to the library in one call, its count in 16
// bits.
inline constexpr Range kRowWidthRange = {1, 65535};
// The preview's sharpening filter, 0 off. The library answers a value
// outside with its own code; the range is for callers that refuse it first.
inline constexpr Range kSharpnessRange = {0, 3};

// 1 (black), 4 (cyan, magenta, yellow, black) or 6 (and light cyan and
// light magenta).
constexpr bool IsInkCount(int64_t inks) {
  return inks == 1 || inks == 4 || inks == 6;
}

// A row of `width` dots refused (kBadSettings) when outside kRowWidthRange.
Status CheckRowWidth(int64_t width);

// ---- resolutions ----------------------------------------------------------------

struct Resolution {
  int32_t horizontal, vertical;  // dots per inch
};

// The resolutions the printer prints at, the default first: those of
// ink-jet, laser and label printers, equal or one twice the other (the
// page API's VZP_RESOLUTION_* name the first three by their index). The
// default resource set has mode-table rows for each.
inline constexpr Resolution kPrinterResolutions[9] = {
    {720, 720}, {1440, 720}, {720, 1440}, {203, 203},  {300, 300},
    {360, 360}, {600, 600},  {1200, 600}, {600, 1200},
};

// "720x1440".
std::string ResolutionText(Resolution resolution);
// "720x720, 1440x720 or 720x1440".
std::string PrinterResolutionList();
bool IsPrinterResolution(int64_t horizontal, int64_t vertical);
// The printer's resolution written as ResolutionText writes it; nullptr
// for any other text.
const Resolution *PrinterResolutionNamed(std::string_view text);

// The library's rule for the two resolutions: equal, or one twice the
// other (compared in 64 bits, so any int32 pair is safe).
bool ResolutionRatioFits(int32_t horizontal, int32_t vertical);

// ---- methods ----------------------------------------------------------------------

enum class Method { kThreshold, kMatrix, kDiffusion, kCombined };

// A halftoning method: the name the tool's --method and Python's method=
// take, its code in the page API's settings (VZP_METHOD_*, which must not
// change), and the library's halftone settings for it.
struct MethodRule {
  Method method;
  const char *name;
  int32_t pageApiCode;
  int32_t settingsMethod;  // HalftoneSettings::method
  int32_t methodVariant;   // HalftoneSettings::methodVariant
};

// By Method; also the order in which messages list the names.
inline constexpr MethodRule kMethodRules[4] = {
    {Method::kThreshold, "threshold", 1, 0, 0},
    {Method::kMatrix, "matrix", 2, 3, 1},
    {Method::kDiffusion, "diffusion", 0, 1, 0},
    // The library's matrix method in the variant whose kernels diffuse one
    // ink over the matrix inks.
    {Method::kCombined, "combined", 3, 3, 0},
};

constexpr const MethodRule &RuleOf(Method method) {
  return kMethodRules[static_cast<int>(method)];
}
const char *MethodName(Method method);
// The method of a job whose caller names none, the least grainy of each ink
// count as check-colour --grain measures it: error diffusion for one and six
// inks; the threshold matrix for four, whose kernel stacks the inks on one
// matrix where the four-ink error diffusion lays three of them down each
// on its own (about half the grain on every tint). Ink values are
// halftoned by error diffusion only.
Method DefaultMethod(int inks, bool inkValues);
// nullptr when no method has the name or the code.
const MethodRule *MethodNamed(std::string_view name);
const MethodRule *MethodOfPageApiCode(int64_t code);
// "threshold, matrix, diffusion or combined", each name between `quote`s.
std::string MethodNameList(std::string_view quote = "");

// ---- adjustments ------------------------------------------------------------------

// A colour adjustment as each caller names it.
struct AdjustmentName {
  const char *option;   // the tool's: "--red-offset"
  const char *keyword;  // Python's: "red_offset"
  const char *field;    // the page API's settings field: "redOffset"
};

// In the order of JobOptions::adjustments.
inline constexpr AdjustmentName kAdjustmentNames[6] = {
    {"--brightness", "brightness", "brightness"},
    {"--contrast", "contrast", "contrast"},
    {"--saturation", "saturation", "saturation"},
    {"--red-offset", "red_offset", "redOffset"},
    {"--green-offset", "green_offset", "greenOffset"},
    {"--blue-offset", "blue_offset", "blueOffset"},
};

// ---- a job ------------------------------------------------------------------------

struct JobOptions {
  int inks = 4;  // 1, 4 or 6
  Method method = Method::kDiffusion;
  int resolution1 = 720;  // horizontal dpi
  int resolution2 = 720;  // vertical dpi
  int subMode = 0;
  // brightness, contrast, saturation, red, green and blue offset: -50..50
  int adjustments[6] = {0, 0, 0, 0, 0, 0};
  // Pixels are cyan, magenta, yellow and black ink values (a pre-separated
  // page): halftoned as they are, with no colour matching (inputFormat 4).
  bool inkValues = false;
  // The paper: the index of its name in the mode tables' second list (the
  // default set's has plain paper alone, index 0).
  int paper = 0;

  bool operator==(const JobOptions &) const = default;
};

// The layouts of the pixels a job takes.
enum class PixelFormat {
  kRgb,   // 3 bytes: red, green, blue
  kXrgb,  // 4 bytes: one ignored, then red, green, blue
  kGrey,  // 1 byte: grey, 255 is white
  kCmyk,  // 4 bytes: cyan, magenta, yellow and black ink amounts (JobOptions::inkValues)
};

// Bytes of one pixel of `format`.
size_t PixelBytes(PixelFormat format);

// The rules a job can break, in the order ValidateJob checks them.
enum class JobRule {
  kNone,
  kInks,             // not 1, 4 or 6
  kSubMode,          // outside kSubModeRange
  kAdjustment,       // outside kAdjustmentRange
  kResolutionRatio,  // neither equal nor one twice the other
  kCombinedInks,     // the combined method with other than four inks
  // Ink values other than by four inks and error diffusion: only those
  // kernels take pixels as ink values, the others would look them up as RGB.
  kInkValues,
};

// What a job breaks: the rule, the adjustment it concerns (kAdjustment) and
// the range the value must lie in (kSubMode, kAdjustment).
struct RuleBreak {
  JobRule rule = JobRule::kNone;
  int adjustment = -1;  // index into JobOptions::adjustments
  Range allowed = {0, 0};
};

// A job that holds to the rules, with the library's settings records made
// from it once. Made by ValidateJob only; the page and preview jobs take it
// as it is.
struct ValidJob {
  JobOptions options;
  JobSettings jobSettings{};  // CmNewThk's and PreviewNewThk's
  // CmNewThk's and HalftoneNewThk's, rowWidth 0: each page job sets the
  // width of its own rows.
  HalftoneSettings halftoneSettings{};
};

// Checks `options` by every rule, in the order of JobRule. When they hold,
// fills `*job` and answers rule kNone; else answers the first rule broken
// and leaves `*job` alone.
RuleBreak ValidateJob(const JobOptions &options, ValidJob *job);

// Whose names a message gives the options: the tool's ("--inks 4") or the
// Python module's keywords ("inks=4").
enum class OptionNames { kCommandLine, kKeywords };

// A broken rule in the words of the tool's options or of the keywords:
// "--method combined needs four inks (--inks 4)".
std::string DescribeRuleBreak(const RuleBreak &broken, const JobOptions &options,
                              OptionNames names = OptionNames::kCommandLine);

// ValidateJob for callers that take DescribeRuleBreak's words: a broken
// rule is a kBadSettings failure with them as its message.
Status ValidJobOf(const JobOptions &options, ValidJob *job);

// The kernel the library picks for the job, for messages.
const char *KernelName(const ValidJob &job);

// The eighth column of a mode-table row and the job's rowKey: the number of
// inks, 100 more for the combined method, 200 more for the four-ink error
// diffusion with sub-mode 1 at twice the horizontal resolution vertically
// (DiffuseColorRatio2Sub1).
constexpr int ModeRowKey(int inks, bool combined, bool diffusionSub1 = false) {
  return combined ? 100 + inks : diffusionSub1 ? 200 + inks : inks;
}
// The number of inks of a row key.
constexpr int InksOfRowKey(int key) {
  return key % 100;
}

}  // namespace vzt
