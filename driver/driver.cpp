/*
 * Walks a chain in which each library call names, through nextId, the resource the next call must
 * bring. StartColourMatching creates the first context and feeds it a mode table, then the look-up
 * table that one leads to. StartHalftoning must follow on the same object, because it reuses
 * settings_ and the look-up table held by the colour-matching context. Fetch checks each resource
 * before the library sees it. A failed step returns its Status at once, and contexts still held in
 * the members are left to the destructor.
 */
#include "driver/driver.h"

#include <cstdint>
#include <string>

namespace vzt {

PageContexts::~PageContexts() {
  // The halftoning context goes first: the colour-matching context must
  // outlive its use of the look-up table.
  if (halftoning != nullptr) HalftoneDeleteThk(halftoning);
  if (colourMatching != nullptr) CmDeleteThk(colourMatching);
}

// Tells three failures apart, in order: a resource the set reports as unreadable, one it lacks,
// and one whose bytes fail CheckResource. The null test must come before the bytes are
// dereferenced. The callers here pass the ink count as `wantNodeSize` for a look-up table and 0
// for the other kinds.
Status PageContexts::Fetch(const ResourceSet &resources, ResourceKind kind, int id,
                           int wantNodeSize, const Bytes **bytes) {
  std::string unreadable;
  *bytes = resources.Find(kind, id, &unreadable);
  std::string name = std::string(KindName(kind)) + " " + std::to_string(id);
  if (!unreadable.empty())
    return Failure(Fault::kDamagedResource, name + " is unusable: " + unreadable);
  if (*bytes == nullptr) {
    return Failure(Fault::kMissingResource, "the library asks for " + name + ", which " +
                                                resources.origin + " lacks (file " +
                                                ResourceFileName(kind, id) + ")");
  }
  std::string problem = CheckResource(kind, **bytes, wantNodeSize);
  if (!problem.empty()) {
    return Failure(Fault::kDamagedResource, name + " (" + ResourceFileName(kind, id) + " in " +
                                                resources.origin + ") is unusable: " + problem);
  }
  return {};
}

Status PageContexts::StartColourMatching(const ResourceSet &resources, const ValidJob &job,
                                         uint32_t rowWidth) {
  const JobOptions &options = job.options;
  // A copy, since the fallback below may change rowKey while the caller's job stays const.
  JobSettings jobSettings = job.jobSettings;
  settings_ = job.halftoneSettings;
  // The validated job carries width 0, so the page's own width goes in here, before either context
  // is created from settings_.
  settings_.rowWidth = rowWidth;
  // A new context with `jobSettings`, and its answer to the mode table.
  const Bytes *bytes = nullptr;
  int modeTableId = -1;
  int32_t result = VZ_OK;
  int16_t nextId = -1;
  // Returns a failed Status only when the context or the mode table cannot be had. The library's
  // answer to the mode table stays in `result`, so that the code below can tell
  // VZ_NOTHING_TO_SELECT from other failures.
  auto select = [&]() -> Status {
    nextId = -1;
    result = CmNewThk(&jobSettings, nullptr, nullptr, nullptr, &settings_, nullptr, nullptr,
                      &nextId, &colourMatching);
    if (result != VZ_OK) {
      colourMatching = nullptr;
      return LibraryFailure(
          result, Fault::kLibrary,
          "creating the colour-matching context: " + DescribeResult("CmNewThk", result));
    }
    Status fetched = Fetch(resources, ResourceKind::kModeTable, nextId, 0, &bytes);
    if (!fetched.ok()) return fetched;
    // Kept for messages, because the next call overwrites nextId with the look-up table's
    // identifier.
    modeTableId = nextId;
    result = CmSetResourceSized(colourMatching, bytes->data(), bytes->size(), &nextId);
    return {};
  };
  Status status = select();
  if (!status.ok()) return status;
  // For example, a four-ink combined job has rowKey 104; when no row fits, the second try uses 4.
  // A job whose key already equals its ink count gets no second try.
  if (result == VZ_NOTHING_TO_SELECT && jobSettings.rowKey != options.inks) {
    // A set without rows for the combined method's or the sub-mode 1
    // diffusion's own key (made before they had tables of their own) serves
    // them by the rows of the number of inks, as it did then.
    CmDeleteThk(colourMatching);
    // Cleared at once, so that the member does not point to a deleted context while select makes
    // the next one.
    colourMatching = nullptr;
    jobSettings.rowKey = options.inks;
    status = select();
    if (!status.ok()) return status;
  }
  // Still no row after any retry: this is put down to the settings, not to a damaged resource,
  // since the table itself passed CheckResource.
  if (result == VZ_NOTHING_TO_SELECT) {
    return Failure(Fault::kBadSettings,
                   "no row of mode table " + std::to_string(modeTableId) + " fits this job (" +
                       std::to_string(options.inks) + " inks, method " +
                       MethodName(options.method) + ", " + std::to_string(options.resolution1) +
                       "x" + std::to_string(options.resolution2) +
                       " dpi): " + DescribeResult("CmSetResourceThk", result),
                   result);
  }
  if (result != VZ_OK) {
    return LibraryFailure(result, Fault::kDamagedResource,
                          "mode table " + std::to_string(modeTableId) + ": " +
                              DescribeResult("CmSetResourceThk", result));
  }
  const int lutId = nextId;
  status = Fetch(resources, ResourceKind::kLut, lutId, options.inks, &bytes);
  if (!status.ok()) return status;
  result = CmSetResourceSized(colourMatching, bytes->data(), bytes->size(), &nextId);
  if (result == VZ_ALLOC_FAILED || result == VZ_LOCK_FAILED) {
    // Reading the table or preparing it for the job ran out of memory.
    return LibraryFailure(result, Fault::kLibrary,
                          "look-up table " + std::to_string(lutId) +
                              " (reading or preparing it for the job): " +
                              DescribeResult("CmSetResourceThk", result));
  }
  if (result != VZ_OK) {
    return LibraryFailure(result, Fault::kDamagedResource,
                          "look-up table " + std::to_string(lutId) + ": " +
                              DescribeResult("CmSetResourceThk", result));
  }
  nodeSize = CmGetLutThk(colourMatching)->nodeSize;
  return {};
}

Status PageContexts::StartHalftoning(const ResourceSet &resources) {
  int16_t nextId = -1;
  int32_t result = HalftoneNewThk(&settings_, nullptr, CmGetLutThk(colourMatching), nullptr,
                                  &nextId, &halftoning);
  if (result != VZ_OK) {
    // A context handed out together with a failure is still ours to delete.
    return LibraryFailure(
        result, Fault::kLibrary,
        "creating the halftoning context: " + DescribeResult("HalftoneNewThk", result));
  }
  static constexpr ResourceKind kChain[3] = {ResourceKind::kDirectory, ResourceKind::kGrid,
                                             ResourceKind::kMatrix};
  // An identifier of -1 ends the chain, at the start or after any link. The step test comes before
  // kChain is indexed, so a fourth request fails instead of reading past the three kinds.
  for (int step = 0; nextId != -1; ++step) {
    if (step == 3) {
      return Failure(
          Fault::kDamagedResource,
          "the halftoning context asks for a fourth resource (" + std::to_string(nextId) + ")");
    }
    const ResourceKind kind = kChain[step];
    const int id = nextId;
    const Bytes *bytes = nullptr;
    Status fetched = Fetch(resources, kind, id, 0, &bytes);
    if (!fetched.ok()) return fetched;
    result = HalftoneSetResourceSized(halftoning, bytes->data(), bytes->size(), &nextId);
    if (result != VZ_OK) {
      return LibraryFailure(result, Fault::kDamagedResource,
                            std::string(KindName(kind)) + " " + std::to_string(id) + " (" +
                                ResourceFileName(kind, id) + " in " + resources.origin +
                                "): " + DescribeResult("HalftoneSetResourceThk", result));
    }
  }
  return {};
}

}  // namespace vzt
