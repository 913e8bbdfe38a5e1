#include "filter/queue_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vzt {
namespace {

// A choice keyword of a queue option and what it means to the job.
template <typename Value>
struct Choice {
  const char *keyword;
  Value value;
};

constexpr Choice<int> kColourModels[] = {{"Gray", 1}, {"CMYK", 4}, {"KCMYcm", 6}};

// IPP's print-quality reaches the filter as cupsPrintQuality.
// Whether a print quality is draft: the threshold matrix, the fastest
// method; the others take the least grainy method of the ink count
// (DefaultMethod).
constexpr Choice<bool> kPrintQualities[] = {{"Draft", true}, {"Normal", false}, {"High", false}};

// The paper columns of the default resource set's mode tables.
constexpr Choice<int> kPapers[] = {{"Plain", 0}};

constexpr Choice<FourInkLayout> kFourInkLayouts[] = {{"CMYK", FourInkLayout::kChunkedCmyk},
                                                     {"KCMY", FourInkLayout::kBandedKcmy}};

// VzHalftone takes the job rules' method names, or this to leave the
// method to the print quality.
constexpr const char *kMethodByQuality = "auto";

// The value the job gives `keyword`: its own option when it has one (which
// need not be one of the PPD's choices), else the choice marked in the PPD
// (its default, or what cupsMarkOptions made of the job's IPP attributes);
// nullptr when neither says.
const char *OptionValue(ppd_file_t *ppd, int numOptions, cups_option_t *options,
                        const char *keyword) {
  if (const char *value = cupsGetOption(keyword, numOptions, options); value != nullptr) {
    return value;
  }
  if (ppd == nullptr) return nullptr;
  const ppd_choice_t *marked = ppdFindMarkedChoice(ppd, keyword);
  return marked != nullptr ? marked->choice : nullptr;
}

// Finds `given` among `choices`: true with `*value` set; false with
// `*error` naming the value and the choices.
template <typename Value, size_t N>
bool ChoiceOf(const char *keyword, const char *given, const Choice<Value> (&choices)[N],
              Value *value, std::string *error) {
  std::string known;
  for (const Choice<Value> &choice : choices) {
    if (std::strcmp(choice.keyword, given) == 0) {
      *value = choice.value;
      return true;
    }
    known += known.empty() ? "" : ", ";
    known += choice.keyword;
  }
  *error = std::string(keyword) + "=" + given + " is not one of " + known;
  return false;
}

// False, with `*error` naming the queue's choices, when the queue's PPD
// has the option `keyword` and `given` is none of its choices (six inks
// asked of a queue whose printer takes four, say).
bool QueueOffers(ppd_file_t *ppd, const char *keyword, const char *given, std::string *error) {
  ppd_option_t *option = ppd != nullptr ? ppdFindOption(ppd, keyword) : nullptr;
  if (option == nullptr || ppdFindChoice(option, given) != nullptr) return true;
  std::string offered;
  for (int i = 0; i < option->num_choices; ++i) {
    offered += (i == 0 ? "" : ", ") + std::string(option->choices[i].choice);
  }
  *error = std::string(keyword) + "=" + given + " is not one of the queue's " + offered;
  return false;
}

// `keyword`'s value among `choices` and the queue's, left alone when the
// job and the queue say nothing.
template <typename Value, size_t N>
bool LookUp(ppd_file_t *ppd, int numOptions, cups_option_t *options, const char *keyword,
            const Choice<Value> (&choices)[N], Value *value, std::string *error) {
  const char *given = OptionValue(ppd, numOptions, options, keyword);
  return given == nullptr || (QueueOffers(ppd, keyword, given, error) &&
                              ChoiceOf(keyword, given, choices, value, error));
}

// VzHalftone: a method by the job rules' name, or by the print quality.
bool ReadMethod(ppd_file_t *ppd, const char *given, Method byQuality, Method *method,
                std::string *error) {
  if (given != nullptr && !QueueOffers(ppd, kMethodOption, given, error)) return false;
  if (given == nullptr || std::strcmp(given, kMethodByQuality) == 0) {
    *method = byQuality;
    return true;
  }
  const MethodRule *rule = MethodNamed(given);
  if (rule == nullptr) {
    *error = std::string(kMethodOption) + "=" + given + " is not " + kMethodByQuality + ", " +
             MethodNameList();
    return false;
  }
  *method = rule->method;
  return true;
}

// A colour adjustment: a whole number in the rules' range.
bool ReadAdjustment(const char *keyword, const char *given, int *value, std::string *error) {
  char *end = nullptr;
  errno = 0;
  const long number = std::strtol(given, &end, 10);
  if (*given == '\0' || *end != '\0' || errno != 0 || !kAdjustmentRange.Holds(number)) {
    *error = std::string(keyword) + "=" + given + " is not a whole number in " +
             RangeText(kAdjustmentRange);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// The queue's own attribute: the layout of four inks.
bool ReadLayout(ppd_file_t *ppd, FourInkLayout *layout, std::string *error) {
  const ppd_attr_t *attribute = ppdFindAttr(ppd, kLayoutAttribute, nullptr);
  if (attribute == nullptr || attribute->value == nullptr) return true;
  if (ChoiceOf(kLayoutAttribute, attribute->value, kFourInkLayouts, layout, error)) return true;
  *error = "the PPD's " + *error;
  return false;
}

}  // namespace

std::string ReadQueueJob(ppd_file_t *ppd, int numOptions, cups_option_t *options, QueueJob *out) {
  QueueJob queue;
  std::string error;
  if (ppd != nullptr) {
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    if (!ReadLayout(ppd, &queue.fourInkLayout, &error)) return error;
    queue.printerFilterFollows = ppdFindAttr(ppd, "cupsPreFilter", nullptr) != nullptr;
  }
  JobOptions &job = queue.job;
  bool draft = false;
  if (!LookUp(ppd, numOptions, options, "ColorModel", kColourModels, &job.inks, &error) ||
      !LookUp(ppd, numOptions, options, "cupsPrintQuality", kPrintQualities, &draft, &error) ||
      !LookUp(ppd, numOptions, options, "MediaType", kPapers, &job.paper, &error)) {
    return error;
  }
  const char *method = OptionValue(ppd, numOptions, options, kMethodOption);
  const Method byQuality = draft ? Method::kMatrix : DefaultMethod(job.inks, false);
  if (!ReadMethod(ppd, method, byQuality, &job.method, &error)) return error;
  queue.methodByDefault =
      !draft && (method == nullptr || std::strcmp(method, kMethodByQuality) == 0);
  for (size_t i = 0; i < std::size(kAdjustmentOptions); ++i) {
    const char *given = OptionValue(ppd, numOptions, options, kAdjustmentOptions[i]);
    if (given != nullptr &&
        !ReadAdjustment(kAdjustmentOptions[i], given, &job.adjustments[i], &error)) {
      return error;
    }
  }
  *out = queue;
  return "";
}

std::string DescribeQueueRuleBreak(const RuleBreak &broken, const JobOptions &job) {
  switch (broken.rule) {
    case JobRule::kNone: return "";
    case JobRule::kCombinedInks:
      return std::string(kMethodOption) + "=" + MethodName(job.method) +
             " needs four inks (ColorModel=CMYK)";
    case JobRule::kInkValues:
      return "the page holds CMYK ink values, which four inks (ColorModel=CMYK) halftone by "
             "error diffusion only";
    case JobRule::kResolutionRatio:
      return "the page's resolution " + ResolutionText({job.resolution1, job.resolution2}) +
             " dpi: the library takes equal resolutions or one twice the other";
    // The queue's options cannot give these; the rules' own words then.
    case JobRule::kInks:
    case JobRule::kSubMode:
    case JobRule::kAdjustment: return DescribeRuleBreak(broken, job);
  }
  return "";
}

}  // namespace vzt
