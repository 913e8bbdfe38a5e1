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
constexpr Choice<Method> kPrintQualities[] = {
    {"Draft", Method::kMatrix}, {"Normal", Method::kDiffusion}, {"High", Method::kDiffusion}};

// "Auto" leaves the method to the print quality.
constexpr Choice<Method> kMethods[] = {{"Threshold", Method::kThreshold},
                                       {"Matrix", Method::kMatrix},
                                       {"Diffusion", Method::kDiffusion},
                                       {"Combined", Method::kCombined}};

// The default resource set's mode tables have one paper column.
constexpr Choice<int> kPapers[] = {{"Plain", 0}};

constexpr Choice<FourInkLayout> kFourInkLayouts[] = {{"CMYK", FourInkLayout::kChunkedCmyk},
                                                     {"KCMY", FourInkLayout::kBandedKcmy}};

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

std::string UnknownValue(const char *keyword, const char *value, const char *known) {
  return std::string(keyword) + "=" + value + " is not one of " + known;
}

// Looks `keyword`'s value up among `choices`: true with `*value` set, or
// left alone when the job and the queue say nothing; false with `*error`
// naming the value and the choices.
template <typename Value, size_t N>
bool LookUp(ppd_file_t *ppd, int numOptions, cups_option_t *options, const char *keyword,
            const Choice<Value> (&choices)[N], Value *value, std::string *error) {
  const char *given = OptionValue(ppd, numOptions, options, keyword);
  if (given == nullptr) return true;
  std::string known;
  for (const Choice<Value> &choice : choices) {
    if (std::strcmp(choice.keyword, given) == 0) {
      *value = choice.value;
      return true;
    }
    known += known.empty() ? "" : ", ";
    known += choice.keyword;
  }
  *error = UnknownValue(keyword, given, known.c_str());
  return false;
}

// A colour adjustment: a whole number, -50..50.
bool ReadAdjustment(ppd_file_t *ppd, int numOptions, cups_option_t *options, const char *keyword,
                    int *value, std::string *error) {
  const char *given = OptionValue(ppd, numOptions, options, keyword);
  if (given == nullptr) return true;
  char *end = nullptr;
  errno = 0;
  const long number = std::strtol(given, &end, 10);
  if (*given == '\0' || *end != '\0' || errno != 0 || number < -50 || number > 50) {
    *error = std::string(keyword) + "=" + given + " is not a whole number in -50..50";
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

std::string ReadQueueJob(ppd_file_t *ppd, int numOptions, cups_option_t *options, QueueJob *out) {
  QueueJob queue;
  if (ppd != nullptr) {
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    if (const ppd_attr_t *layout = ppdFindAttr(ppd, kLayoutAttribute, nullptr);
        layout != nullptr && layout->value != nullptr) {
      bool known = false;
      for (const Choice<FourInkLayout> &choice : kFourInkLayouts) {
        if (std::strcmp(choice.keyword, layout->value) == 0) {
          queue.fourInkLayout = choice.value;
          known = true;
        }
      }
      if (!known) {
        return std::string("the PPD's ") + kLayoutAttribute + " is '" + layout->value +
               "', not CMYK or KCMY";
      }
    }
    queue.printerFilterFollows = ppdFindAttr(ppd, "cupsPreFilter", nullptr) != nullptr;
  }
  std::string error;
  JobOptions &job = queue.job;
  Method byQuality = job.method;
  int paper = 0;
  if (!LookUp(ppd, numOptions, options, "ColorModel", kColourModels, &job.inks, &error) ||
      !LookUp(ppd, numOptions, options, "cupsPrintQuality", kPrintQualities, &byQuality, &error) ||
      !LookUp(ppd, numOptions, options, "MediaType", kPapers, &paper, &error)) {
    return error;
  }
  job.method = byQuality;
  if (const char *method = OptionValue(ppd, numOptions, options, kMethodOption);
      method != nullptr && std::strcmp(method, "Auto") != 0 &&
      !LookUp(ppd, numOptions, options, kMethodOption, kMethods, &job.method, &error)) {
    return error + " (or Auto)";
  }
  for (int i = 0; i < 6; ++i) {
    if (!ReadAdjustment(ppd, numOptions, options, kAdjustmentOptions[i], &job.adjustments[i],
                        &error)) {
      return error;
    }
  }
  *out = queue;
  return "";
}

}  // namespace vzt
