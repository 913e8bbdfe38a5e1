// The driver's side of the library boundary: job settings from the command
// line, the resource chain (each call names the next resource by its
// identifier), and the contexts of one page with their clean-up.
#pragma once

#include <cstdint>
#include <string>

#include "driver/resource_set.h"
#include "virudozi/virudozi.h"

namespace vzt {

enum class Method { kThreshold, kMatrix, kDiffusion, kCombined };

const char *MethodName(Method method);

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
};

// Empty when the options fit together, else why not.
std::string CheckJobOptions(const JobOptions &options);

JobSettings MakeJobSettings(const JobOptions &options);
HalftoneSettings MakeHalftoneSettings(const JobOptions &options, uint32_t rowWidth);

// The kernel the library picks for these settings, for messages.
const char *KernelName(const JobOptions &options);

// One page's contexts, deleted in the right order when it goes.
class PageContexts {
 public:
  PageContexts() = default;
  ~PageContexts();
  PageContexts(const PageContexts &) = delete;
  PageContexts &operator=(const PageContexts &) = delete;

  // Creates the colour-matching context and feeds it the mode table and the
  // look-up table it asks for. Empty string on success, else what failed.
  std::string StartColourMatching(const ResourceSet &resources, const JobOptions &options,
                                  uint32_t rowWidth);
  // Then the halftoning context with its directory, grid and matrix.
  std::string StartHalftoning(const ResourceSet &resources, const JobOptions &options,
                              uint32_t rowWidth);

  CmContext *colourMatching = nullptr;
  HalftoneContext *halftoning = nullptr;
  int nodeSize = 0;
  // What kind of failure the last Start... call met, for callers that answer
  // with a code besides the message.
  enum class Failure { kNone, kMissing, kDamaged, kNoFit, kLibrary, kOutOfMemory };
  Failure failure = Failure::kNone;
  // The library's answer to the call that failed; VZ_OK when the failure
  // was a resource refused before any call.
  int32_t libraryResult = VZ_OK;

 private:
  // Finds and checks the resource the library named; empty on success.
  std::string Fetch(const ResourceSet &resources, ResourceKind kind, int id, int nodeSize,
                    const Bytes **bytes);
  // Notes the kind of a failed library call and returns `message`.
  std::string Failed(int32_t result, Failure otherwise, std::string message);
};

// "HalftoneThk answered 513 (...)": the call, its result code and the code's
// meaning.
std::string DescribeResult(const char *call, int32_t result);

}  // namespace vzt
