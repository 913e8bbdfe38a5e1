#include "pipeline/halftone_page.h"

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "colour/print_measure.h"
#include "driver/page_job.h"
#include "files/atomic_file.h"
#include "pipeline/cpu_time.h"
#include "pipeline/image_io.h"
#include "pipeline/page_rows.h"
#include "pipeline/plane_files.h"
#include "pipeline/print_preview.h"

namespace vzt {
namespace {

constexpr size_t kPlaneFileBuffer = 1 << 18;

}  // namespace

void FitSize(uint32_t sourceWidth, uint32_t sourceHeight, const PageOptions &options,
             uint32_t *width, uint32_t *height) {
  // Source pixels are square; the dots are 1/resolution1 wide and
  // 1/resolution2 high. Keep the picture's proportions on paper.
  const JobOptions &job = options.job.options;
  double scale =
      std::min(options.fitWidth / (static_cast<double>(sourceWidth) * job.resolution1),
               options.fitHeight / (static_cast<double>(sourceHeight) * job.resolution2));
  *width = std::clamp<uint32_t>(
      static_cast<uint32_t>(std::lround(sourceWidth * scale * job.resolution1)), 1,
      options.fitWidth);
  *height = std::clamp<uint32_t>(
      static_cast<uint32_t>(std::lround(sourceHeight * scale * job.resolution2)), 1,
      options.fitHeight);
}

std::string FitWithinBudget(const std::string &name, uint32_t sourceWidth, uint32_t sourceHeight,
                            const PageOptions &options, uint32_t *width, uint32_t *height) {
  FitSize(sourceWidth, sourceHeight, options, width, height);
  const uint64_t pixels = uint64_t{*width} * *height;
  if (pixels <= options.limits.maxPixels) return "";
  return name + ": --fit " + std::to_string(options.fitWidth) + "x" +
         std::to_string(options.fitHeight) + " makes it " + std::to_string(*width) + " x " +
         std::to_string(*height) + " pixels, more than the budget of " +
         std::to_string(options.limits.maxPixels) + " pixels (--max-pixels raises it)";
}

std::unique_ptr<ImageSource> SizePage(std::unique_ptr<ImageSource> source,
                                      const PageOptions &options, std::string *error) {
  const JobOptions &job = options.job.options;
  if (options.geometry.Arranges()) {
    PagePlan plan;
    *error = PlanPage(source->name, source->width, source->height, job.resolution1, job.resolution2,
                      options.geometry, options.limits, &plan);
    if (!error->empty()) return nullptr;
    return ArrangePage(std::move(source), options.geometry, plan, options.limits, error);
  }
  if (options.fitWidth != 0) {
    uint32_t w, h;
    *error = FitWithinBudget(source->name, source->width, source->height, options, &w, &h);
    if (!error->empty()) return nullptr;
    return ResampleImage(std::move(source), w, h, options.geometry.filter);
  }
  return source;
}

namespace {

// The job of a page: the run's, as ink values when `inkValues` (the page
// holds CMYK that goes to the kernels as it is) and at the page's own
// resolution when its header states one. False with the reason in `error`
// when the page cannot be printed so.
bool PageJobOf(const ImageSource &page, bool inkValues, const ValidJob &runJob,
               bool methodByDefault, ValidJob *job, std::string *error) {
  JobOptions options = runJob.options;
  options.inkValues = inkValues;
  if (methodByDefault) options.method = DefaultMethod(options.inks, options.inkValues);
  const uint32_t x = page.resolutionX, y = page.resolutionY;
  if (x != 0 || y != 0) {
    if (!IsPrinterResolution(x, y)) {
      *error = "page is " + std::to_string(x) + " x " + std::to_string(y) +
               " dpi; the printer prints at " + PrinterResolutionList() + " dpi";
      return false;
    }
    options.resolution1 = static_cast<int>(x);
    options.resolution2 = static_cast<int>(y);
  }
  if (options == runJob.options) {
    *job = runJob;
    return true;
  }
  const Status valid = ValidJobOf(options, job);
  *error = valid.message;
  return valid.ok();
}

// One page of an open source, whose size is known and whose rows come next.
PageReport HalftonePage(ImageSource &page, const std::string &label, const std::string &outputDir,
                        const PageOptions &pageOptions, const ResourceSet &resources,
                        Progress *progress) {
  PageReport report;
  report.label = label;
  auto fail = [&](std::string message) {
    report.error = label + ": " + message;
    return report;
  };
  const int64_t started = ThreadNanoseconds();
  std::string error;
  PageOptions options = pageOptions;
  // The page itself stays with the caller (a stream's next page follows
  // it); resampling reads it through a view. A CMYK page with a profile
  // prints as the RGB page of its colours, but by preserve-black.
  std::unique_ptr<ImageSource> source = ViewOfPage(page);
  const bool preserveBlack = options.cmykIntent == CmykIntent::kPreserveBlack;
  if (page.cmyk && !preserveBlack) {
    source = ConvertCmykToSrgb(std::move(source), options.inputProfile, options.cmykIntent,
                               &report.inputProfile, &report.warning, &error);
    if (!source) return fail(error);
  }
  if (!PageJobOf(page, source->cmyk, pageOptions.job, pageOptions.methodByDefault, &options.job,
                 &error)) {
    return fail(error);
  }
  const ValidJob &job = options.job;
  report.resolution1 = job.options.resolution1;
  report.resolution2 = job.options.resolution2;
  report.inkValues = job.options.inkValues;
  report.kernel = KernelName(job);
  if (page.cmyk && preserveBlack) {
    source = ConvertCmykToPrinter(std::move(source), options.inputProfile, *options.printProfile,
                                  options.cmykIntent, resources, job, &report.inputProfile,
                                  &report.warning, &error);
    if (!source) return fail(error);
  } else if (!page.cmyk && options.inputProfile != nullptr && options.inputProfile->cmyk()) {
    return fail("--input-profile " + options.inputProfile->name() +
                ": a CMYK profile, but the page holds RGB or grey colours");
  } else if (!page.cmyk) {
    source = ConvertToSrgb(std::move(source), options.inputProfile, &report.inputProfile,
                           &report.warning);
  }
  source = SizePage(std::move(source), options, &error);
  if (!source) {
    report.error = error;  // names the input
    return report;
  }
  const uint32_t width = source->width, height = source->height;
  report.width = width;
  report.height = height;
  if (progress != nullptr) progress->AddTotal(height);
  const int inks = job.options.inks;
  report.decodeSeconds += ThreadSecondsSince(started);
  const int64_t setup = ThreadNanoseconds();
  PageJob pageJob;
  // The rows' layout is turned into the library's in the row calls, which
  // may run side by side, rather than in the decoding, which cannot.
  const PixelFormat format = job.options.inkValues ? PixelFormat::kCmyk : PixelFormat::kRgb;
  const Status start = pageJob.Start(resources, job, width, format);
  if (!start.ok()) return fail(start.message);
  report.setupSeconds = ThreadSecondsSince(setup);

  // The planes and the preview are written into a temporary folder inside
  // the page's folder and moved into place together once all are complete:
  // a page that fails leaves the folder as it was.
  StagingFolder folder;
  if (!folder.Create(outputDir, &error)) return fail(error);
  const std::vector<std::string> &names = PlaneInkNames(inks);
  std::vector<std::string> fileNames;
  for (const std::string &name : names) {
    fileNames.push_back(PlaneFileName(name, options.planeFormat));
  }
  // A file of the page that cannot be replaced (a folder by a plane's
  // name) is said before the page is made; the move checks again.
  for (const std::string &name : fileNames) {
    error = CheckReplaceable(folder.Final(name));
    if (!error.empty()) return fail(error);
  }
  const bool withPreview = options.previewSide != 0;
  if (withPreview) {
    error = CheckReplaceable(folder.Final("preview.png"));
    if (!error.empty()) return fail(error);
  }
  // Each plane's file writes through a buffer of its own: given no buffer,
  // stdio keeps its small one whatever size is asked for, and a plane then
  // costs a system call every 4 KB. Declared first, it outlives the files.
  std::vector<std::vector<char>> buffers(inks, std::vector<char>(kPlaneFileBuffer));
  std::vector<AtomicFile> files(inks);
  std::vector<PlaneWriter> writers(inks);
  for (int k = 0; k < inks; ++k) {
    const std::string &name = fileNames[k];
    if (!files[k].Open(folder.Stage(name), &error, folder.Final(name))) return fail(error);
    std::setvbuf(files[k].file(), buffers[k].data(), _IOFBF, buffers[k].size());
    PlaneHeader header;
    header.index = k;
    header.ink = names[k];
    header.width = width;
    header.height = height;
    header.dotsPerInchX = job.options.resolution1;
    header.dotsPerInchY = job.options.resolution2;
    header.source = label;
    if (!writers[k].Start(files[k].file(), files[k].name(), options.planeFormat, header, &error)) {
      return fail(error);
    }
  }

  PrintPreview preview;
  if (withPreview) {
    if (options.printProfile == nullptr) return fail("no print profile for the simulated print");
    const PrintModel model(*options.printProfile, inks, LightInkDensity(pageJob));
    preview.Start(width, height, model, job.options.resolution1, job.options.resolution2,
                  options.previewSide);
    // Its rows are written as they are finished, beside the page's rows.
    if (!preview.OpenFile(folder.Stage("preview.png"), &error, folder.Final("preview.png"))) {
      return fail(error);
    }
  }
  PageRows rows;
  rows.source = source.get();
  rows.resources = &resources;
  rows.job = &job;
  rows.firstJob = &pageJob;
  rows.format = format;
  rows.writers = &writers;
  rows.preview = withPreview ? &preview : nullptr;
  rows.threads = options.pageThreads;
  rows.previewFile = withPreview;
  rows.progress = progress;
  rows.label = label;
  PageRowsDone done = RunPageRows(rows);
  report.decodeSeconds += done.decodeSeconds;
  report.halftoneSeconds += done.halftoneSeconds;
  report.writeSeconds += done.writeSeconds;
  report.previewSeconds += done.previewSeconds;
  if (!done.error.empty()) {
    report.error = done.error;  // names the file, or the page
    return report;
  }
  const std::vector<uint64_t> &dots = done.dots;

  // The files are completed side by side (each synced to the disk on its
  // own), then moved into place together.
  std::vector<std::string> errors(inks + 1);
  std::vector<double> seconds(inks + 1, 0);
  tbb::task_group finishing;
  for (int k = 0; k < inks; ++k) {
    finishing.run([&, k] {
      const int64_t begun = ThreadNanoseconds();
      if (writers[k].Finish(&errors[k])) files[k].Commit(&errors[k]);
      seconds[k] = ThreadSecondsSince(begun);
    });
  }
  if (withPreview) {
    finishing.run([&] {
      const int64_t begun = ThreadNanoseconds();
      preview.CloseFile(&errors[inks]);
      seconds[inks] = ThreadSecondsSince(begun);
    });
  }
  finishing.wait();
  for (int k = 0; k < inks; ++k) report.writeSeconds += seconds[k];
  report.previewSeconds += seconds[inks];
  for (const std::string &failure : errors) {
    if (!failure.empty()) return fail(failure);
  }
  const int64_t committing = ThreadNanoseconds();
  if (!folder.Commit(&error)) return fail(error);
  report.writeSeconds += ThreadSecondsSince(committing);
  for (int k = 0; k < inks; ++k) report.planeFiles.push_back(folder.Final(fileNames[k]));
  if (withPreview) report.previewFile = folder.Final("preview.png");
  for (int k = 0; k < inks; ++k) {
    report.coverage.push_back(static_cast<double>(dots[k]) / (static_cast<double>(width) * height));
  }
  return report;
}

std::vector<PageReport> HalftonePages(const std::string &input, const std::string &outputDir,
                                      const PageOptions &options, const ResourceSet &resources,
                                      Progress *progress) {
  std::vector<PageReport> reports;
  std::string error;
  std::unique_ptr<ImageSource> source = OpenImage(input, options.limits, &error);
  if (!source) {
    reports.emplace_back().error = error;
    reports.back().label = input;
    return reports;
  }
  if (!source->MultiPage()) {
    reports.push_back(HalftonePage(*source, source->name, outputDir, options, resources, progress));
    return reports;
  }
  for (int number = 1;; ++number) {
    const std::string folder = "page-" + std::to_string(number);
    reports.push_back(HalftonePage(*source, source->name + " page " + std::to_string(number),
                                   (std::filesystem::path(outputDir) / folder).string(), options,
                                   resources, progress));
    reports.back().pageNumber = number;
    // A page that failed may have left the stream anywhere.
    if (!reports.back().error.empty() || !source->NextPage()) break;
  }
  if (!source->error.empty() && reports.back().error.empty()) {
    reports.emplace_back().error = source->error;
    reports.back().label = source->name;
  }
  return reports;
}

}  // namespace

std::vector<PageReport> HalftoneInput(const std::string &input, const std::string &outputDir,
                                      const PageOptions &options, const ResourceSet &resources,
                                      Progress *progress) {
  // Whatever goes wrong, including memory running out, becomes this input's
  // message: other pages run on in other threads.
  try {
    std::vector<PageReport> reports = HalftonePages(input, outputDir, options, resources, progress);
    for (PageReport &report : reports) report.input = input;
    return reports;
  } catch (const std::exception &caught) {
    std::vector<PageReport> reports(1);
    reports[0].label = reports[0].input = input;
    reports[0].error =
        (input == "-" ? std::string("standard input") : input) + ": " +
        (dynamic_cast<const std::bad_alloc *>(&caught) != nullptr ? std::string("out of memory")
                                                                  : std::string(caught.what()));
    return reports;
  }
}

}  // namespace vzt
