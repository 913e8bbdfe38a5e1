#include "pipeline/halftone_page.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "colour/print_measure.h"
#include "driver/page_job.h"
#include "files/atomic_file.h"
#include "pipeline/image_io.h"
#include "pipeline/plane_files.h"
#include "pipeline/print_preview.h"

namespace vzt {
namespace {

// Stages are timed in this thread's CPU time: pages run in parallel and
// other programs share the cores, so wall time would blame a stage for
// waiting its turn.
struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CpuClock>;
  static time_point now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};
using Clock = CpuClock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows handed over in batches: the stages are timed per batch, not per row
// (reading a thread's CPU clock is a system call).
constexpr uint32_t kBatchRows = 16;
// Batches the decoding thread may run ahead of the halftoning.
constexpr uint32_t kBatchSlots = 4;

// Decodes the page in a thread of its own, so that decoding overlaps the
// halftoning, into a small ring of row batches of 4-byte pixels: x, R, G, B,
// or the ink amounts of a CMYK page.
class RowDecoder {
 public:
  explicit RowDecoder(ImageSource *source)
      : source_(source), rowBytes_(static_cast<size_t>(source->width) * 4) {
    for (auto &slot : slots_) slot.resize(rowBytes_ * kBatchRows);
    thread_ = std::thread([this] { Run(); });
  }
  ~RowDecoder() { Stop(); }
  RowDecoder(const RowDecoder &) = delete;
  RowDecoder &operator=(const RowDecoder &) = delete;

  // Waits for batch `batch` (rows batch * kBatchRows ...); nullptr when the
  // source failed before its end, with the reason in `error`.
  const uint8_t *Take(uint32_t batch, std::string *error) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return ready_ > batch || finished_; });
    if (ready_ <= batch) {
      *error = error_;
      return nullptr;
    }
    return slots_[batch % kBatchSlots].data();
  }
  // The batch taken last is done with; its slot can be filled again.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++released_;
    }
    wake_.notify_all();
  }
  size_t RowBytes() const { return rowBytes_; }
  // Stops the thread (at once if it is still decoding) and returns its CPU
  // time.
  double Stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
    return seconds_;
  }

 private:
  void Run() {
    auto started = Clock::now();
    std::string failure;
    try {
      Decode(&failure);
    } catch (const std::exception &caught) {
      failure = source_->name + ": " + caught.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = failure;
    finished_ = true;  // no more batches come, whatever the reason
    seconds_ = Since(started);
    wake_.notify_all();
  }

  void Decode(std::string *failureOut) {
    std::string &failure = *failureOut;
    const uint32_t height = source_->height;
    for (uint32_t batch = 0; batch * kBatchRows < height; ++batch) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || batch - released_ < kBatchSlots; });
        if (stopping_) break;
      }
      // The slot is ours alone until it is published below.
      uint8_t *slot = slots_[batch % kBatchSlots].data();
      const uint32_t rows = std::min(kBatchRows, height - batch * kBatchRows);
      for (uint32_t r = 0; r < rows && failure.empty(); ++r) {
        if (!source_->ReadRowXrgb(slot + r * rowBytes_)) failure = source_->error;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure.empty()) break;
      ready_ = batch + 1;
      wake_.notify_all();
    }
  }

  ImageSource *source_;
  const size_t rowBytes_;
  std::vector<uint8_t> slots_[kBatchSlots];
  std::mutex mutex_;
  std::condition_variable wake_;
  uint32_t ready_ = 0;     // batches decoded
  uint32_t released_ = 0;  // batches done with
  bool finished_ = false;
  bool stopping_ = false;
  std::string error_;
  double seconds_ = 0;
  std::thread thread_;
};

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

// The job of a page: the run's, as ink values when the page holds CMYK and
// at the page's own resolution when its header states one. False with the
// reason in `error` when the page cannot be printed so.
bool PageJobOf(const ImageSource &page, const ValidJob &runJob, bool methodByDefault, ValidJob *job,
               std::string *error) {
  JobOptions options = runJob.options;
  options.inkValues = page.cmyk;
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
  auto started = Clock::now();
  std::string error;
  PageOptions options = pageOptions;
  if (!PageJobOf(page, pageOptions.job, pageOptions.methodByDefault, &options.job, &error)) {
    return fail(error);
  }
  const ValidJob &job = options.job;
  report.resolution1 = job.options.resolution1;
  report.resolution2 = job.options.resolution2;
  report.inkValues = job.options.inkValues;
  report.kernel = KernelName(job);
  // The page itself stays with the caller (a stream's next page follows
  // it); resampling reads it through a view.
  std::unique_ptr<ImageSource> source = ViewOfPage(page);
  if (page.cmyk && options.inputProfile != nullptr) {
    return fail("--input-profile: the page holds CMYK ink values, which are not converted");
  }
  source =
      ConvertToSrgb(std::move(source), options.inputProfile, &report.inputProfile, &report.warning);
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
  report.decodeSeconds += Since(started);
  // Decoding runs ahead from here on, through the set-up too.
  RowDecoder decoder(source.get());

  auto setup = Clock::now();
  PageJob pageJob;
  const Status start = pageJob.Start(
      resources, job, width, job.options.inkValues ? PixelFormat::kCmyk : PixelFormat::kXrgb);
  if (!start.ok()) return fail(start.message);
  report.setupSeconds = Since(setup);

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
  std::vector<AtomicFile> files(inks);
  std::vector<PlaneWriter> writers(inks);
  for (int k = 0; k < inks; ++k) {
    const std::string &name = fileNames[k];
    if (!files[k].Open(folder.Stage(name), &error, folder.Final(name))) return fail(error);
    std::setvbuf(files[k].file(), nullptr, _IOFBF, 1 << 20);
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
  }
  // The dots of each plane (the row calls clear the bits past the last
  // column).
  std::vector<uint64_t> dots(inks, 0);
  const size_t rowBytes = (width + 7) / 8;

  // One plane after the other per row, the rows of a batch one after the
  // other; a spare byte keeps the last partial byte of a plane clear of the
  // next plane's first one.
  const size_t planeStride = (width + 7) / 8 + 1;
  const size_t rowPlanesBytes = planeStride * inks;
  std::vector<uint8_t> planes(rowPlanesBytes * kBatchRows, 0);

  for (uint32_t batch = 0; batch * kBatchRows < height; ++batch) {
    const uint8_t *rows = decoder.Take(batch, &error);
    if (rows == nullptr) {
      report.error = error;  // the reader's message names the file
      return report;
    }
    const uint32_t first = batch * kBatchRows;
    const uint32_t count = std::min(kBatchRows, height - first);
    auto t1 = Clock::now();
    for (uint32_t r = 0; r < count; ++r) {
      const Status row =
          pageJob.Row(rows + r * decoder.RowBytes(), &planes[r * rowPlanesBytes], planeStride);
      if (!row.ok()) return fail(row.message);
    }
    decoder.Release();
    auto t2 = Clock::now();
    for (uint32_t r = 0; r < count; ++r) {
      for (int k = 0; k < inks; ++k) {
        const uint8_t *plane = &planes[r * rowPlanesBytes + k * planeStride];
        if (!writers[k].WriteRow(plane, &error)) {
          report.error = error;  // names the file
          return report;
        }
        for (size_t i = 0; i < rowBytes; ++i) dots[k] += std::popcount(plane[i]);
      }
    }
    auto t3 = Clock::now();
    if (withPreview) {
      for (uint32_t r = 0; r < count; ++r) {
        preview.AddRow(&planes[r * rowPlanesBytes], planeStride);
      }
    }
    auto t4 = Clock::now();
    report.halftoneSeconds += std::chrono::duration<double>(t2 - t1).count();
    report.writeSeconds += std::chrono::duration<double>(t3 - t2).count();
    report.previewSeconds += std::chrono::duration<double>(t4 - t3).count();
    if (progress != nullptr) progress->AddDone(count);
  }
  report.decodeSeconds += decoder.Stop();

  auto t5 = Clock::now();
  for (int k = 0; k < inks; ++k) {
    if (!writers[k].Finish(&error) || !files[k].Commit(&error)) return fail(error);
  }
  report.writeSeconds += Since(t5);
  auto t6 = Clock::now();
  if (withPreview &&
      !preview.Write(folder.Stage("preview.png"), &error, folder.Final("preview.png"))) {
    return fail(error);
  }
  if (!folder.Commit(&error)) return fail(error);
  report.previewSeconds += Since(t6);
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
