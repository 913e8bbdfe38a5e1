#include "driver/driver.h"

#include <cstdint>

#include "halftone/kernel_choice.h"

namespace vzt {

const char *MethodName(Method method) {
  switch (method) {
    case Method::kThreshold: return "threshold";
    case Method::kMatrix: return "matrix";
    case Method::kDiffusion: return "diffusion";
    case Method::kCombined: return "combined";
  }
  return "?";
}

std::string CheckJobOptions(const JobOptions &options) {
  if (options.inks != 1 && options.inks != 4 && options.inks != 6) {
    return "--inks must be 1, 4 or 6";
  }
  if (options.method == Method::kCombined && options.inks != 4) {
    return "--method combined needs four inks (--inks 4)";
  }
  // Only the four-ink error-diffusion kernels take pixels as ink values; the
  // others would look the values up as RGB.
  if (options.inkValues && (options.inks != 4 || options.method != Method::kDiffusion)) {
    return "CMYK input is halftoned as ink values by --inks 4 --method diffusion only";
  }
  // In 64 bits: the resolutions come straight from the caller.
  const int64_t r1 = options.resolution1, r2 = options.resolution2;
  if (!(r1 == r2 || r1 == 2 * r2 || r2 == 2 * r1)) {
    return "--resolution: the library supports equal resolutions or a ratio of 2";
  }
  return "";
}

JobSettings MakeJobSettings(const JobOptions &options) {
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
                             options.subMode == 1 &&
                             int64_t{options.resolution2} == 2 * int64_t{options.resolution1};
  job.rowKey = ModeRowKey(options.inks, options.method == Method::kCombined, diffusionSub1);
  job.list2Index = 0;  // plain paper
  job.modeOverride = 0;
  job.colorMode = 0;
  job.greyCode = 0;
  return job;
}

HalftoneSettings MakeHalftoneSettings(const JobOptions &options, uint32_t rowWidth) {
  HalftoneSettings settings{};
  switch (options.method) {
    case Method::kThreshold:
      settings.method = 0;
      settings.methodVariant = 0;
      break;
    case Method::kMatrix:
      settings.method = 3;
      settings.methodVariant = 1;
      break;
    case Method::kCombined:
      settings.method = 3;
      settings.methodVariant = 0;
      break;
    case Method::kDiffusion:
      settings.method = 1;
      settings.methodVariant = 0;
      break;
  }
  // Colour: 4-byte pixels x, R, G, B, or four ink values.
  settings.inputFormat = options.inks == 1 ? 0 : (options.inkValues ? 4 : 3);
  settings.colorType = options.inks == 1 ? 0 : (options.inks == 6 ? 3 : 2);
  settings.resolution1 = options.resolution1;
  settings.resolution2 = options.resolution2;
  settings.subMode = options.subMode;
  settings.columnMode = 0;
  settings.rowWidth = rowWidth;
  return settings;
}

const char *KernelName(const JobOptions &options) {
  return vz::KernelName(vz::SelectKernel(MakeHalftoneSettings(options, 0)));
}

std::string DescribeResult(const char *call, int32_t result) {
  std::string text =
      std::string(call) + " answered " + std::to_string(result) + " (" + VzResultText(result) + ")";
  return text;
}

PageContexts::~PageContexts() {
  // The halftoning context goes first: the colour-matching context must
  // outlive its use of the look-up table.
  if (halftoning != nullptr) HalftoneDeleteThk(halftoning);
  if (colourMatching != nullptr) CmDeleteThk(colourMatching);
}

std::string PageContexts::Failed(int32_t result, Failure otherwise, std::string message) {
  // A block the library could not allocate is memory running out, whatever
  // the call was doing.
  failure = result == VZ_ALLOC_FAILED ? Failure::kOutOfMemory : otherwise;
  libraryResult = result;
  return message;
}

std::string PageContexts::Fetch(const ResourceSet &resources, ResourceKind kind, int id,
                                int wantNodeSize, const Bytes **bytes) {
  failure = Failure::kNone;
  libraryResult = VZ_OK;
  std::string unreadable;
  *bytes = resources.Find(kind, id, &unreadable);
  std::string name = std::string(KindName(kind)) + " " + std::to_string(id);
  if (!unreadable.empty()) {
    failure = Failure::kDamaged;
    return name + " is unusable: " + unreadable;
  }
  if (*bytes == nullptr) {
    failure = Failure::kMissing;
    return "the library asks for " + name + ", which " + resources.origin + " lacks (file " +
           ResourceFileName(kind, id) + ")";
  }
  std::string problem = CheckResource(kind, **bytes, wantNodeSize);
  if (!problem.empty()) {
    failure = Failure::kDamaged;
    return name + " (" + ResourceFileName(kind, id) + " in " + resources.origin +
           ") is unusable: " + problem;
  }
  return "";
}

std::string PageContexts::StartColourMatching(const ResourceSet &resources,
                                              const JobOptions &options, uint32_t rowWidth) {
  failure = Failure::kNone;
  libraryResult = VZ_OK;
  JobSettings job = MakeJobSettings(options);
  HalftoneSettings settings = MakeHalftoneSettings(options, rowWidth);
  // A new context with `job`, and its answer to the mode table.
  const Bytes *bytes = nullptr;
  int modeTableId = -1;
  int32_t result = VZ_OK;
  int16_t nextId = -1;
  auto select = [&]() -> std::string {
    nextId = -1;
    result = CmNewThk(&job, nullptr, nullptr, nullptr, &settings, nullptr, nullptr, &nextId,
                      &colourMatching);
    if (result != VZ_OK) {
      colourMatching = nullptr;
      return Failed(result, Failure::kLibrary,
                    "creating the colour-matching context: " + DescribeResult("CmNewThk", result));
    }
    std::string problem = Fetch(resources, ResourceKind::kModeTable, nextId, 0, &bytes);
    if (!problem.empty()) return problem;
    modeTableId = nextId;
    result = CmSetResourceSized(colourMatching, bytes->data(), bytes->size(), &nextId);
    return "";
  };
  std::string problem = select();
  if (!problem.empty()) return problem;
  if (result == VZ_NOTHING_TO_SELECT && job.rowKey != options.inks) {
    // A set without rows for the combined method's or the sub-mode 1
    // diffusion's own key (made before they had tables of their own) serves
    // them by the rows of the number of inks, as it did then.
    CmDeleteThk(colourMatching);
    colourMatching = nullptr;
    job.rowKey = options.inks;
    problem = select();
    if (!problem.empty()) return problem;
  }
  if (result == VZ_NOTHING_TO_SELECT) {
    failure = Failure::kNoFit;
    libraryResult = result;
    return "no row of mode table " + std::to_string(modeTableId) + " fits this job (" +
           std::to_string(options.inks) + " inks, method " + MethodName(options.method) + ", " +
           std::to_string(options.resolution1) + "x" + std::to_string(options.resolution2) +
           " dpi): " + DescribeResult("CmSetResourceThk", result);
  }
  if (result != VZ_OK) {
    return Failed(result, Failure::kDamaged,
                  "mode table " + std::to_string(modeTableId) + ": " +
                      DescribeResult("CmSetResourceThk", result));
  }
  const int lutId = nextId;
  problem = Fetch(resources, ResourceKind::kLut, lutId, options.inks, &bytes);
  if (!problem.empty()) return problem;
  result = CmSetResourceSized(colourMatching, bytes->data(), bytes->size(), &nextId);
  if (result == VZ_ALLOC_FAILED || result == VZ_LOCK_FAILED) {
    // Reading the table or preparing it for the job ran out of memory.
    return Failed(result, Failure::kLibrary,
                  "look-up table " + std::to_string(lutId) +
                      " (reading or preparing it for the job): " +
                      DescribeResult("CmSetResourceThk", result));
  }
  if (result != VZ_OK) {
    return Failed(result, Failure::kDamaged,
                  "look-up table " + std::to_string(lutId) + ": " +
                      DescribeResult("CmSetResourceThk", result));
  }
  nodeSize = CmGetLutThk(colourMatching)->nodeSize;
  failure = Failure::kNone;
  return "";
}

std::string PageContexts::StartHalftoning(const ResourceSet &resources, const JobOptions &options,
                                          uint32_t rowWidth) {
  failure = Failure::kNone;
  libraryResult = VZ_OK;
  HalftoneSettings settings = MakeHalftoneSettings(options, rowWidth);
  int16_t nextId = -1;
  int32_t result = HalftoneNewThk(&settings, nullptr, CmGetLutThk(colourMatching), nullptr, &nextId,
                                  &halftoning);
  if (result != VZ_OK) {
    // A context handed out together with a failure is still ours to delete.
    return Failed(result, Failure::kLibrary,
                  "creating the halftoning context: " + DescribeResult("HalftoneNewThk", result));
  }
  static constexpr ResourceKind kChain[3] = {ResourceKind::kDirectory, ResourceKind::kGrid,
                                             ResourceKind::kMatrix};
  for (int step = 0; nextId != -1; ++step) {
    if (step == 3) {
      failure = Failure::kDamaged;
      return "the halftoning context asks for a fourth resource (" + std::to_string(nextId) + ")";
    }
    const ResourceKind kind = kChain[step];
    const int id = nextId;
    const Bytes *bytes = nullptr;
    std::string problem = Fetch(resources, kind, id, 0, &bytes);
    if (!problem.empty()) return problem;
    result = HalftoneSetResourceSized(halftoning, bytes->data(), bytes->size(), &nextId);
    if (result != VZ_OK) {
      return Failed(result, Failure::kDamaged,
                    std::string(KindName(kind)) + " " + std::to_string(id) + " (" +
                        ResourceFileName(kind, id) + " in " + resources.origin +
                        "): " + DescribeResult("HalftoneSetResourceThk", result));
    }
  }
  return "";
}

}  // namespace vzt
