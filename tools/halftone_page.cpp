/*
 * Turns one image file into a halftoned page on disk. HalftonePage opens the image, fits it to the
 * paper through FitSize if asked, and starts the library's contexts; then each row is decoded,
 * halftoned into one packed bit row per ink, written to that ink's PBM file and passed to the
 * preview. The first failure ends the page and comes back in the report's error, while PlaneFile
 * closes the files still open.
 */
#include "halftone_page.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "image_io.h"
#include "print_preview.h"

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
    // Counts the calling thread only, so both ends of a measurement must be taken on the same
    // thread. 2 s and 5 ns become 2000000005; the cast makes the product 64-bit.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};
using Clock = CpuClock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One PBM file per plane, written row by row through a large buffer.
struct PlaneFile {
  FILE *file = nullptr;
  std::string path;
  // Closes the file on an early return of HalftonePage. The struct owns its FILE, so it must not
  // be copied; the vector there is made at its full size and does not grow.
  ~PlaneFile() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

// The smaller ratio wins, so both sides fit. A 1000 x 500 picture at 1440 x 720 dpi going into
// 8000 x 8000 dots has the ratios 0.00556 and 0.0222; the first gives 8000 x 2000 dots, which is
// 5.56 by 2.78 inches, still 2:1. A side gets at least 1 dot, however narrow the picture, and both
// fit sizes must be at least 1 for the clamp to be defined.
void FitSize(uint32_t sourceWidth, uint32_t sourceHeight, const PageOptions &options,
             uint32_t *width, uint32_t *height) {
  // Source pixels are square; the dots are 1/resolution1 wide and
  // 1/resolution2 high. Keep the picture's proportions on paper.
  double scale =
      std::min(options.fitWidth / (static_cast<double>(sourceWidth) * options.job.resolution1),
               options.fitHeight / (static_cast<double>(sourceHeight) * options.job.resolution2));
  *width = std::clamp<uint32_t>(
      static_cast<uint32_t>(std::lround(sourceWidth * scale * options.job.resolution1)), 1,
      options.fitWidth);
  *height = std::clamp<uint32_t>(
      static_cast<uint32_t>(std::lround(sourceHeight * scale * options.job.resolution2)), 1,
      options.fitHeight);
}

PageReport HalftonePage(const std::string &input, const std::string &outputDir,
                        const PageOptions &options, const ResourceSet &resources,
                        Progress *progress) {
  PageReport report;
  auto fail = [&](std::string message) {
    report.error = input + ": " + message;
    return report;
  };
  auto started = Clock::now();
  std::string error;
  std::unique_ptr<ImageSource> source = OpenImage(input, &error);
  if (!source) {
    report.error = error;
    return report;
  }
  if (options.fitWidth != 0) {
    uint32_t w, h;
    FitSize(source->width, source->height, options, &w, &h);
    source = ResampleImage(std::move(source), w, h);
  }
  const uint32_t width = source->width, height = source->height;
  report.width = width;
  report.height = height;
  const JobOptions &job = options.job;
  const int inks = job.inks;
  report.decodeSeconds += Since(started);

  auto setup = Clock::now();
  PageContexts contexts;
  std::string failure = contexts.StartColourMatching(resources, job, width);
  if (failure.empty()) failure = contexts.StartHalftoning(resources, job, width);
  if (!failure.empty()) return fail(failure);
  report.setupSeconds = Since(setup);

  // Nothing is created on disk until the image has opened and the contexts have started, so a
  // refused job leaves no empty files.
  std::error_code fsError;
  std::filesystem::create_directories(outputDir, fsError);
  if (fsError) return fail("cannot create " + outputDir + ": " + fsError.message());
  const std::vector<std::string> &names = PlaneInkNames(inks);
  std::vector<PlaneFile> files(inks);
  const size_t rowBytes = (width + 7) / 8;
  for (int k = 0; k < inks; ++k) {
    files[k].path = (std::filesystem::path(outputDir) / (names[k] + ".pbm")).string();
    files[k].file = std::fopen(files[k].path.c_str(), "wb");
    if (files[k].file == nullptr) {
      return fail("cannot create " + files[k].path + " (" + std::strerror(errno) + ")");
    }
    // The buffer has to be set before the first write to the stream, here the header.
    std::setvbuf(files[k].file, nullptr, _IOFBF, 1 << 20);
    std::fprintf(files[k].file, "P4\n# virudozi plane %d: %s\n%u %u\n", k, names[k].c_str(), width,
                 height);
    report.planeFiles.push_back(files[k].path);
  }

  PrintPreview preview;
  preview.Start(width, height, inks, job.resolution1, job.resolution2, options.previewSide);

  std::vector<uint8_t> xrgb(inks == 1 ? static_cast<size_t>(width) * 4 : 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * (inks == 1 ? 1 : 4));
  // One plane after the other; a spare byte keeps the last partial byte of a
  // plane clear of the next plane's first one.
  const size_t planeStride = rowBytes + 1;
  std::vector<uint8_t> planes(planeStride * inks, 0);
  std::vector<uint64_t> dots(inks, 0);
  uint64_t progressRows = 0;

  for (uint32_t y = 0; y < height; ++y) {
    auto t0 = Clock::now();
    if (inks == 1) {
      // Grey by the luminance weights the library's preview uses.
      if (!source->ReadRowXrgb(xrgb.data())) return fail(source->error);
      for (uint32_t x = 0; x < width; ++x) {
        // Skips the unused first byte of the xRGB pixel. The weights add up to 100, so white stays
        // 255; 200, 100, 50 gives 12450 / 100 = 124.
        const uint8_t *p = &xrgb[4 * x + 1];
        pixels[x] = static_cast<uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
      }
    } else if (!source->ReadRowXrgb(pixels.data())) {
      return fail(source->error);
    }
    auto t1 = Clock::now();
    // A row is at most 65535 columns (checked when the image was opened), so
    // it goes to the library in one run.
    int32_t result = HalftoneThk(contexts.halftoning, pixels.data(), planes.data(),
                                 static_cast<int32_t>(planeStride), 0, static_cast<uint16_t>(width),
                                 0, 0, static_cast<uint16_t>(y), 0, nullptr);
    auto t2 = Clock::now();
    if (result != VZ_OK) {
      std::string call = std::string("HalftoneThk (kernel ") + KernelName(job) + ", row " +
                         std::to_string(y) + ")";
      bool documented = result == VZ_RUN_PAST_ROW || result == VZ_FLAG_NOT_ALLOWED ||
                        result == VZ_EXTRA_NOT_ALLOWED;
      return fail(DescribeResult(call.c_str(), result, documented));
    }
    for (int k = 0; k < inks; ++k) {
      const uint8_t *plane = &planes[k * planeStride];
      if (std::fwrite(plane, 1, rowBytes, files[k].file) != rowBytes) {
        return fail("cannot write " + files[k].path + " (" + std::strerror(errno) + ")");
      }
      uint64_t count = 0;
      // Whole bytes are counted, so the padding bits after the last pixel have to be 0: with a
      // width of 10, six bits of the second byte.
      for (size_t i = 0; i < rowBytes; ++i) count += std::popcount(plane[i]);
      dots[k] += count;
    }
    auto t3 = Clock::now();
    preview.AddRow(planes.data(), planeStride);
    auto t4 = Clock::now();
    report.decodeSeconds += std::chrono::duration<double>(t1 - t0).count();
    report.halftoneSeconds += std::chrono::duration<double>(t2 - t1).count();
    report.writeSeconds += std::chrono::duration<double>(t3 - t2).count();
    report.previewSeconds += std::chrono::duration<double>(t4 - t3).count();
    // Progress is added in blocks of 64 rows, and the last row hands over the rest: 100 rows are
    // reported as 64 and 36.
    if (progress != nullptr && (++progressRows == 64 || y + 1 == height)) {
      progress->AddDone(progressRows);
      progressRows = 0;
    }
  }

  auto t5 = Clock::now();
  for (int k = 0; k < inks; ++k) {
    FILE *file = files[k].file;
    // Cleared first so that PlaneFile does not close the file a second time. The close is checked
    // because buffered rows may reach the disk only here, and a full disk then shows up as its
    // failure.
    files[k].file = nullptr;
    if (std::fclose(file) != 0) {
      return fail("cannot write " + files[k].path + " (" + std::strerror(errno) + ")");
    }
  }
  report.writeSeconds += Since(t5);
  auto t6 = Clock::now();
  report.previewFile = (std::filesystem::path(outputDir) / "preview.png").string();
  if (!preview.Write(report.previewFile, &error)) return fail(error);
  report.previewSeconds += Since(t6);
  for (int k = 0; k < inks; ++k) {
    report.coverage.push_back(static_cast<double>(dots[k]) / (static_cast<double>(width) * height));
  }
  return report;
}

}  // namespace vzt
