// rastertovirudozi: a CUPS filter that halftones every page of a contone
// CUPS/PWG raster stream into a 1-bit raster of ink dots, through the same
// page layer as the virudozi tool (input colours, colour matching, the
// page job), for the printer's own driver filter to encode or a driver
// that takes dot planes.
//
//   rastertovirudozi job-id user title copies options [file]
//
// The raster comes from `file` or standard input, the halftoned raster goes
// to standard output; the job's options (argument 5) are marked in the
// queue's PPD ($PPD). Standard error carries CUPS's status lines: INFO:
// what is being done, ATTR: job-media-progress, PAGE: each page (when no
// printer filter follows to count them), ERROR: why the job failed, which
// then exits 1. SIGTERM (a cancelled job) stops the page within a band of
// rows and ends the stream after the last whole line.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "colour/default_resources.h"
#include "driver/page_job.h"
#include "filter/queue_options.h"
#include "filter/raster_output.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"

namespace vzt {
namespace {

constexpr int kExitFailure = 1;
// The cancel flag is looked at between bands of this many rows.
constexpr uint32_t kBandRows = 16;

volatile sig_atomic_t gStopRequested = 0;

void RequestStop(int) {
  gStopRequested = 1;
}

// SIGTERM ends the job at the next band; a reader gone away is a write
// error to report, not a silent death.
void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The queue's PPD, closed when it goes.
struct PpdCloser {
  void operator()(ppd_file_t *ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdCloser>;

// What became of a page.
enum class PageEnd { kDone, kFailed, kStopped };

struct FilterRun {
  QueueJob queue;
  const ResourceSet *resources = nullptr;
  RasterOutput output;
  int pagesDone = 0;
};

void ReportProgress(uint32_t row, uint32_t height, int *lastPercent) {
  const int percent = static_cast<int>(uint64_t{row} * 100 / height);
  if (percent / 10 == *lastPercent / 10 && row != height) return;
  *lastPercent = percent;
  std::fprintf(stderr, "ATTR: job-media-progress=%d\n", percent);
}

// The job of one page: the queue's, at the page's resolution, and ink
// values for a CMYK page. Empty string when it holds to the rules, else
// why not.
std::string PageJobOf(const FilterRun &run, const ImageSource &page, ValidJob *job) {
  JobOptions options = run.queue.job;
  options.inkValues = page.cmyk;
  if (run.queue.methodByDefault) options.method = DefaultMethod(options.inks, options.inkValues);
  if (!IsPrinterResolution(page.resolutionX, page.resolutionY)) {
    return "the page is " + std::to_string(page.resolutionX) + " x " +
           std::to_string(page.resolutionY) + " dpi; the printer prints at " +
           PrinterResolutionList() + " dpi";
  }
  options.resolution1 = static_cast<int>(page.resolutionX);
  options.resolution2 = static_cast<int>(page.resolutionY);
  return DescribeQueueRuleBreak(ValidateJob(options, job), options);
}

// Halftones the current page of `stream` into the output. `error` holds the
// reason of a failure.
PageEnd HalftonePage(FilterRun &run, ImageSource &stream, int number, std::string *error) {
  ValidJob valid;
  *error = PageJobOf(run, stream, &valid);
  if (!error->empty()) return PageEnd::kFailed;
  const JobOptions &job = valid.options;
  std::string used, warning;
  std::unique_ptr<ImageSource> page = ConvertToSrgb(ViewOfPage(stream), nullptr, &used, &warning);
  if (!warning.empty()) std::fprintf(stderr, "WARNING: page %d: %s\n", number, warning.c_str());
  const uint32_t width = page->width, height = page->height;
  PageJob pageJob;
  const Status started = pageJob.Start(*run.resources, valid, width,
                                       job.inkValues ? PixelFormat::kCmyk : PixelFormat::kXrgb);
  if (!started.ok()) {
    *error = started.message;
    return PageEnd::kFailed;
  }
  const cups_page_header2_t header =
      HalftonedHeader(*stream.RasterHeader(), job.inks, run.queue.fourInkLayout);
  if (!run.output.StartPage(header, error)) return PageEnd::kFailed;
  std::fprintf(stderr, "INFO: Halftoning page %d: %u x %u at %dx%d dpi, %d inks, %s, colours %s\n",
               number, width, height, job.resolution1, job.resolution2, job.inks,
               MethodName(job.method), used.c_str());

  std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
  const size_t planeStride = pageJob.PlaneRowBytes() + 1;
  std::vector<uint8_t> planes(planeStride * job.inks);
  int lastPercent = -10;
  for (uint32_t row = 0; row < height; ++row) {
    if (row % kBandRows == 0) {
      if (gStopRequested) return PageEnd::kStopped;
      ReportProgress(row, height, &lastPercent);
    }
    if (!page->ReadRowXrgb(pixels.data())) {
      // A read cut short by the cancel is no damage.
      if (gStopRequested) return PageEnd::kStopped;
      *error = page->error;
      return PageEnd::kFailed;
    }
    if (const Status row = pageJob.Row(pixels.data(), planes.data(), planeStride); !row.ok()) {
      *error = row.message;
      return PageEnd::kFailed;
    }
    if (!run.output.WriteRow(planes.data(), planeStride, error)) return PageEnd::kFailed;
  }
  ReportProgress(height, height, &lastPercent);
  return PageEnd::kDone;
}

// Every page of the stream; the exit status.
int HalftoneStream(FilterRun &run, const std::string &input) {
  std::string error;
  std::unique_ptr<ImageSource> stream = OpenImage(input, ImageLimits{}, &error);
  if (stream != nullptr && stream->RasterHeader() == nullptr) {
    error = stream->name + ": not a CUPS or PWG raster stream";
    stream.reset();
  }
  if (stream == nullptr) {
    std::fprintf(stderr, "ERROR: page 1: %s\n", error.c_str());
    return kExitFailure;
  }
  if (!run.output.Open(STDOUT_FILENO, &error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kExitFailure;
  }
  for (int number = 1;; ++number) {
    const PageEnd end = HalftonePage(run, *stream, number, &error);
    if (end == PageEnd::kStopped) {
      run.output.Close();
      std::fprintf(stderr, "INFO: Job cancelled on page %d\n", number);
      return 0;
    }
    if (end == PageEnd::kFailed) {
      run.output.Close();
      std::fprintf(stderr, "ERROR: page %d: %s\n", number, error.c_str());
      return kExitFailure;
    }
    ++run.pagesDone;
    if (!run.queue.printerFilterFollows) {
      const int copies = stream->RasterHeader()->NumCopies;
      std::fprintf(stderr, "PAGE: %d %d\n", number, copies > 0 ? copies : 1);
    }
    if (!stream->NextPage()) {
      if (!stream->error.empty()) {
        run.output.Close();
        std::fprintf(stderr, "ERROR: page %d: %s\n", number + 1, stream->error.c_str());
        return kExitFailure;
      }
      break;
    }
  }
  run.output.Close();
  std::fprintf(stderr, "INFO: Halftoned %d page%s\n", run.pagesDone, run.pagesDone == 1 ? "" : "s");
  return 0;
}

int Main(int argc, char **argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr,
                 "Usage: %s job-id user title copies options [file]\n"
                 "(a CUPS filter: halftones a CUPS raster stream into a 1-bit raster)\n",
                 argc > 0 ? argv[0] : "rastertovirudozi");
    return kExitFailure;
  }
  InstallSignals();
  FilterRun run;
  Ppd ppd;
  if (const char *path = std::getenv("PPD"); path != nullptr && *path != '\0') {
    ppd.reset(ppdOpenFile(path));
    if (!ppd) {
      int line = 0;
      const ppd_status_t status = ppdLastError(&line);
      std::fprintf(stderr, "ERROR: the queue's PPD %s cannot be read (%s on line %d)\n", path,
                   ppdErrorString(status), line);
      return kExitFailure;
    }
  }
  cups_option_t *options = nullptr;
  const int numOptions = cupsParseOptions(argv[5], 0, &options);
  std::string error = ReadQueueJob(ppd.get(), numOptions, options, &run.queue);
  cupsFreeOptions(numOptions, options);
  if (error.empty()) {
    // What the pages cannot change (the combined method with other than
    // four inks) is refused before any page.
    ValidJob valid;
    error = DescribeQueueRuleBreak(ValidateJob(run.queue.job, &valid), run.queue.job);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kExitFailure;
  }
  run.resources = &DefaultResources();
  return HalftoneStream(run, argc == 7 ? argv[6] : "-");
}

}  // namespace
}  // namespace vzt

int main(int argc, char **argv) {
  try {
    return vzt::Main(argc, argv);
  } catch (const std::exception &caught) {
    std::fprintf(
        stderr, "ERROR: %s\n",
        dynamic_cast<const std::bad_alloc *>(&caught) != nullptr ? "out of memory" : caught.what());
    return vzt::kExitFailure;
  }
}
