/*
 * Writes one chart into a folder in dependent steps: the chart text, the picture with its
 * companion file, then the dot planes. WriteTarget asks the page whether it holds ink values,
 * which selects either a CMYK picture and a raster, or an RGB picture and exported resources. The
 * picture and raster writers pull the page row by row, top down, through a one-row buffer. An
 * empty string means success throughout, and the first message stops the sequence without removing
 * what earlier steps wrote. The planes are made by reading the picture back, so it must be
 * finished first.
 */
#include "target_outputs.h"

#include <cups/raster.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/atomic_file.h"
#include "pipeline/halftone_page.h"
#include "pipeline/image_io.h"
#include "pipeline/progress.h"

namespace vzt {
namespace {

std::string WriteText(const std::string &path, const std::string &text) {
  AtomicFile file;
  std::string error;
  if (!file.Open(path, &error)) return error;
  if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size()) {
    return path + ": cannot write (" + std::strerror(errno) + ")";
  }
  return file.Commit(&error) ? "" : error;
}

// Row is given no buffer size, so the three bytes per pixel here suit only a page without ink
// values; WriteTarget makes that choice.
std::string WritePng(const TargetPage &page, const std::string &path) {
  PngWriter writer;
  if (!writer.Open(path, page.width(), page.height(), false)) return writer.error;
  std::vector<uint8_t> row(static_cast<size_t>(page.width()) * 3);
  for (uint32_t y = 0; y < page.height(); ++y) {
    page.Row(y, row.data());
    if (!writer.WriteRow(row.data())) return writer.error;
  }
  return writer.Finish() ? "" : writer.error;
}

// A PAM of tuple type CMYK: the tool's readers take it as ink values.
std::string WriteCmykPam(const TargetPage &page, const std::string &path) {
  AtomicFile file;
  std::string error;
  if (!file.Open(path, &error)) return error;
  std::fprintf(file.file(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
               page.width(), page.height());
  // Four bytes per pixel, matching DEPTH 4 in the header; the cast widens the width before
  // multiplying.
  std::vector<uint8_t> row(static_cast<size_t>(page.width()) * 4);
  for (uint32_t y = 0; y < page.height(); ++y) {
    page.Row(y, row.data());
    if (std::fwrite(row.data(), 1, row.size(), file.file()) != row.size()) {
      return path + ": cannot write (" + std::strerror(errno) + ")";
    }
  }
  return file.Commit(&error) ? "" : error;
}

// One page of 8-bit chunked CMYK at the job's resolution: the queues' filter
// halftones such a page as ink values, by four-ink error diffusion.
std::string WriteCmykRaster(const TargetPage &page, const ValidJob &job, const std::string &path) {
  AtomicFile file;
  std::string error;
  if (!file.Open(path, &error)) return error;
  // CUPS writes through the descriptor, past the stdio buffer, so anything buffered must go out
  // first to keep the bytes in order.
  std::fflush(file.file());
  cups_raster_t *raster = cupsRasterOpen(fileno(file.file()), CUPS_RASTER_WRITE);
  if (raster == nullptr) return path + ": cannot write a raster stream";
  cups_page_header2_t header{};
  const int horizontal = job.options.resolution1, vertical = job.options.resolution2;
  header.HWResolution[0] = static_cast<unsigned>(horizontal);
  header.HWResolution[1] = static_cast<unsigned>(vertical);
  header.cupsWidth = page.width();
  header.cupsHeight = page.height();
  // Points, rounded up so that the page is never smaller than its pixels: 1001 pixels at 300 dpi
  // are 240.24 points and give 241. The product is 64-bit so that it cannot wrap.
  header.PageSize[0] =
      static_cast<unsigned>((uint64_t{page.width()} * 72 + horizontal - 1) / horizontal);
  header.PageSize[1] =
      static_cast<unsigned>((uint64_t{page.height()} * 72 + vertical - 1) / vertical);
  // These sizes must agree: four 8-bit inks make 32 bits, hence four bytes per pixel in each line.
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = 32;
  header.cupsBytesPerLine = page.width() * 4;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = CUPS_CSPACE_CMYK;
  header.cupsNumColors = 4;
  header.NumCopies = 1;
  // The header starts zeroed and the copy stops one byte short, so the name stays terminated.
  std::strncpy(header.MediaType, "Plain", sizeof header.MediaType - 1);
  bool written = cupsRasterWriteHeader2(raster, &header) != 0;
  std::vector<uint8_t> row(header.cupsBytesPerLine);
  for (uint32_t y = 0; written && y < page.height(); ++y) {
    page.Row(y, row.data());
    written = cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine) ==
              header.cupsBytesPerLine;
  }
  // Closed on success and failure alike, and before Commit. This ends the raster stream but leaves
  // the descriptor to the AtomicFile.
  cupsRasterClose(raster);
  if (!written) return path + ": cannot write (" + std::strerror(errno) + ")";
  return file.Commit(&error) ? "" : error;
}

}  // namespace

std::string WriteTarget(const Chart &chart, const TargetPage &page, const TargetLayout &layout,
                        const ValidJob &job, const PrintProfile &printProfile,
                        const std::string &dir, TargetFiles *files) {
  namespace fs = std::filesystem;
  // With an error code the call reports failure instead of throwing; a folder that already exists
  // is no error.
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) return dir + ": cannot create the folder (" + made.message() + ")";
  const fs::path folder(dir);
  *files = TargetFiles();
  // Paths are stored before their files are written, so after a failure `files` may name one that
  // was not completed.
  files->chart = (folder / "target.ti1").string();
  std::string failure = WriteText(files->chart, ChartText(chart, layout));
  if (!failure.empty()) return failure;
  if (page.inkValues()) {
    files->picture = (folder / "target.pam").string();
    failure = WriteCmykPam(page, files->picture);
    if (failure.empty()) {
      files->raster = (folder / "target.ras").string();
      failure = WriteCmykRaster(page, job, files->raster);
    }
  } else {
    files->picture = (folder / "target.png").string();
    failure = WritePng(page, files->picture);
    if (failure.empty()) {
      files->resources = (folder / "resources").string();
      failure = ExportResources(page.resources(), files->resources,
                                "The default set with look-up tables that print the chart "
                                "target.png raw: each patch's colour is a node holding the "
                                "patch's ink amounts (made by 'virudozi target').");
    }
  }
  if (!failure.empty()) return failure;
  // The planes, as 'virudozi halftone' of the picture prints them.
  PageOptions options;
  options.job = job;
  options.printProfile = &printProfile;
  Progress quiet(false);
  // The page's own resources are used, the same set that is exported beside an RGB picture.
  const std::vector<PageReport> reports = HalftoneInput(
      files->picture, (folder / "planes").string(), options, page.resources(), &quiet);
  for (const PageReport &report : reports) {
    // Planes of earlier reports are already in the list when a later one fails.
    if (!report.error.empty()) return report.error;
    files->planes.insert(files->planes.end(), report.planeFiles.begin(), report.planeFiles.end());
  }
  return "";
}

}  // namespace vzt
