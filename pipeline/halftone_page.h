// Halftones one page: image rows in, colour matching and halftoning row by
// row through the page job (page_job.h), one file per plane (PBM or TIFF),
// the coverage of each ink and a simulated print out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "pipeline/cmyk_colour.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"
#include "pipeline/page_geometry.h"
#include "pipeline/plane_files.h"
#include "pipeline/progress.h"

namespace vzt {

struct PageOptions {
  // The run's job; a page that holds ink values or states its resolution
  // makes its own from it.
  ValidJob job;
  // The run's method is DefaultMethod's, not asked for: a page of ink
  // values takes the default of ink values.
  bool methodByDefault = false;
  uint32_t fitWidth = 0, fitHeight = 0;         // 0: one input pixel per dot
  PageGeometry geometry;                        // paper, placement, rotation, filter
  uint32_t previewSide = 1200;                  // 0: no preview.png
  PlaneFormat planeFormat = PlaneFormat::kPbm;  // the files of the planes
  ImageLimits limits;
  const PrintProfile *printProfile = nullptr;  // the print model's (ChoosePrintProfile); required
  const InputProfile *inputProfile = nullptr;  // --input-profile; nullptr: the embedded one
  CmykIntent cmykIntent = CmykIntent::kRelative;  // a tagged CMYK page to the printer's inks
  // The pool's threads a page counts on for its row batches: fewer when
  // several pages share the pool. 0: all of them.
  unsigned pageThreads = 0;
};

struct PageReport {
  std::string error;                     // empty on success
  std::string label;                     // the input, and the page number for a stream of pages
  std::string input;                     // the input as given ("-" for standard input)
  int pageNumber = 0;                    // its page-N folder's N; 0 for an input of one page
  int resolution1 = 0, resolution2 = 0;  // the dpi the page was printed at
  bool inkValues = false;                // a CMYK page, halftoned without colour matching
  std::string kernel;                    // the library's kernel that halftoned it
  std::string inputProfile;              // what the picture's colours were taken as
  std::string warning;                   // e.g. a damaged embedded profile
  uint32_t width = 0, height = 0;
  std::vector<std::string> planeFiles;
  std::string previewFile;
  std::vector<double> coverage;  // fraction of dots set, per plane
  double decodeSeconds = 0, halftoneSeconds = 0, writeSeconds = 0, previewSeconds = 0;
  double setupSeconds = 0;
};

// The size `source` has when fitted into fitWidth x fitHeight dots with its
// physical proportions kept at the job's resolutions.
void FitSize(uint32_t sourceWidth, uint32_t sourceHeight, const PageOptions &options,
             uint32_t *width, uint32_t *height);

// FitSize, and empty when that size is within the pixel budget, else the
// message (naming the input): --fit's size is what is halftoned and
// written, however small the picture.
std::string FitWithinBudget(const std::string &name, uint32_t sourceWidth, uint32_t sourceHeight,
                            const PageOptions &options, uint32_t *width, uint32_t *height);

// `source` as the page it makes at the job's resolution: arranged on its
// paper (options.geometry), fitted into fitWidth x fitHeight dots, or as it
// is; nullptr with the reason (naming the input) when that page is too big
// or cannot be made.
std::unique_ptr<ImageSource> SizePage(std::unique_ptr<ImageSource> source,
                                      const PageOptions &options, std::string *error);

// Halftones every page of `input` ("-" for standard input), which is
// opened once: its one page into outputDir, or, for a format that holds
// several pages (CUPS/PWG raster), each page into outputDir/page-N. A raster
// page's header picks its resolution. A failure ends that input with a
// report carrying the message; nothing is thrown.
std::vector<PageReport> HalftoneInput(const std::string &input, const std::string &outputDir,
                                      const PageOptions &options, const ResourceSet &resources,
                                      Progress *progress);

}  // namespace vzt
