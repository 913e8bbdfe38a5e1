// The driver's side of the library boundary: one page's contexts, the
// resource chain (each call names the next resource by its identifier) and
// their clean-up. The job they run comes validated from job_rules.h.
#pragma once

#include <cstdint>

#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "driver/status.h"
#include "virudozi/virudozi.h"

namespace vzt {

// One page's contexts, deleted in the right order when it goes.
class PageContexts {
 public:
  PageContexts() = default;
  ~PageContexts();
  PageContexts(const PageContexts &) = delete;
  PageContexts &operator=(const PageContexts &) = delete;

  // Creates the colour-matching context for rows of `rowWidth` dots and
  // feeds it the mode table and the look-up table it asks for.
  Status StartColourMatching(const ResourceSet &resources, const ValidJob &job, uint32_t rowWidth);
  // Then the halftoning context of the same job with its directory, grid
  // and matrix.
  Status StartHalftoning(const ResourceSet &resources);

  CmContext *colourMatching = nullptr;
  HalftoneContext *halftoning = nullptr;
  int nodeSize = 0;

 private:
  // Finds and checks the resource the library named.
  Status Fetch(const ResourceSet &resources, ResourceKind kind, int id, int nodeSize,
               const Bytes **bytes);

  // The job's halftone settings with the rows' width, for both contexts.
  HalftoneSettings settings_{};
};

}  // namespace vzt
