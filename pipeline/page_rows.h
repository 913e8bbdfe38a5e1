// A page's rows through their stages, over the threads of the pool the
// caller runs in: decoding (with the source's colour conversion and
// resampling), halftoning, writing the planes and the simulated print.
// Rows travel in batches. Decoding, writing and the print take the batches
// one at a time in row order; halftoning takes them in parallel, each with a
// page job of its own, when the job's rows stand alone (RowsStandAlone), and
// one at a time in row order through one page job otherwise. The stages of
// different batches overlap either way, and the planes are the same bytes
// whichever thread made which batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/job_rules.h"
#include "driver/page_job.h"
#include "driver/resource_set.h"
#include "pipeline/image_io.h"
#include "pipeline/plane_files.h"
#include "pipeline/print_preview.h"
#include "pipeline/progress.h"

namespace vzt {

// What the rows of a page need: the source at its first row, the job's
// first page job (started for the page; further ones are started alike from
// `resources`), the open plane writers and, if not null, the preview.
struct PageRows {
  ImageSource *source = nullptr;
  const ResourceSet *resources = nullptr;
  const ValidJob *job = nullptr;
  PageJob *firstJob = nullptr;
  PixelFormat format = PixelFormat::kRgb;  // kRgb, or kCmyk for a page of ink values
  std::vector<PlaneWriter> *writers = nullptr;
  PrintPreview *preview = nullptr;
  unsigned threads = 0;      // the pool's threads the page counts on (0: all)
  bool previewFile = false;  // the preview's file is open (OpenFile): its rows go into it
  Progress *progress = nullptr;
  std::string label;  // the page, for a failure of the row calls
};

struct PageRowsDone {
  std::string error;           // the first failure in row order; empty on success
  std::vector<uint64_t> dots;  // dots set per plane
  double decodeSeconds = 0;    // each stage's CPU time, summed over threads
  double halftoneSeconds = 0;
  double writeSeconds = 0;
  double previewSeconds = 0;
};

// Runs every row of the page. Memory running out throws std::bad_alloc.
PageRowsDone RunPageRows(const PageRows &page);

// Rows a batch holds: large enough that handing a batch on costs little
// beside its rows, small enough that the batches in flight stay small.
inline constexpr uint32_t kBatchRows = 16;

}  // namespace vzt
