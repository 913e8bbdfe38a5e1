/*
 * Carries a picture row by row from its source through a driver row job into an output file, with
 * one input and one output row in memory. Each function starts its job before it opens the output,
 * so a job that cannot start leaves the output unopened. The first failure returns at once, before
 * the Finish or Commit that completes the file.
 */
#include "pipeline/picture_jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/page_job.h"
#include "driver/preview_job.h"
#include "files/atomic_file.h"

namespace vzt {
namespace {

Status Failed(std::string message) {
  return Failure(Fault::kLibrary, std::move(message));
}

// Rows count from 0, so a failure in the top row reads "row 0: ...".
std::string RowFailure(uint32_t y, const Status &row) {
  return "row " + std::to_string(y) + ": " + row.message;
}

}  // namespace

Status WritePreviewPicture(ImageSource &source, const ValidJob &job, int32_t sharpness,
                           const std::string &output) {
  PreviewJob preview;
  const Status started = preview.Start(job, sharpness, source.width, PixelFormat::kRgb);
  if (!started.ok()) {
    return Failure(started.fault, "creating the preview context: " + started.message,
                   started.libraryResult);
  }
  PngWriter writer;
  if (!writer.Open(output, source.width, source.height, false)) return Failed(writer.error);
  // Widening the width first keeps the product out of 32-bit arithmetic; `out` takes its size from
  // `in`, which must be declared before it.
  std::vector<uint8_t> in(static_cast<size_t>(source.width) * 3), out(in.size());
  for (uint32_t y = 0; y < source.height; ++y) {
    if (!source.ReadRow(in.data())) return Failed(source.error);
    if (const Status row = preview.Row(in.data(), out.data()); !row.ok()) {
      return Failure(row.fault, RowFailure(y, row), row.libraryResult);
    }
    if (!writer.WriteRow(out.data())) return Failed(writer.error);
  }
  if (!writer.Finish()) return Failed(writer.error);
  return {};
}

Status WriteInkValues(ImageSource &source, const ResourceSet &resources, const ValidJob &job,
                      const std::string &output) {
  const uint32_t width = source.width, height = source.height;
  PageJob page;
  if (Status started = page.Start(resources, job, width, PixelFormat::kXrgb, false);
      !started.ok()) {
    return started;
  }
  const int nodeSize = page.NodeSize();
  AtomicFile out;
  std::string error;
  if (!out.Open(output, &error)) return Failed(error);
  FILE *file = out.file();
  // Each name brings its own leading space, so the header's format has none after the colon.
  std::string inkList;
  for (const std::string &name : NodeInkNames(job.options.inks)) inkList += " " + name;
  std::fprintf(file,
               "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\n"
               "# ink values, 0 = no ink:%s\nENDHDR\n",
               width, height, nodeSize, nodeSize == 4 ? "CMYK" : "INK", inkList.c_str());
  // Input takes 4 bytes a pixel, as kXrgb was asked of the job, and output one byte per ink,
  // matching DEPTH and MAXVAL 255: 100 pixels in 6 inks make 600 bytes.
  std::vector<uint8_t> xrgb(static_cast<size_t>(width) * 4),
      inks(static_cast<size_t>(width) * nodeSize);
  for (uint32_t y = 0; y < height; ++y) {
    if (!source.ReadRowXrgb(xrgb.data())) return Failed(source.error);
    if (const Status row = page.Translate(xrgb.data(), inks.data()); !row.ok()) {
      return Failure(row.fault, RowFailure(y, row), row.libraryResult);
    }
    if (std::fwrite(inks.data(), 1, inks.size(), file) != inks.size()) {
      return Failed(output + ": cannot write (" + std::strerror(errno) + ")");
    }
  }
  if (!out.Commit(&error)) return Failed(error);
  return {};
}

}  // namespace vzt
