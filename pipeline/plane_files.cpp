#include "pipeline/plane_files.h"

#include <fcntl.h>
#include <tiffio.h>

#include <cerrno>
#include <cstring>

#include "driver/resource_set.h"
#include "pipeline/tiff_support.h"
#include "virudozi/virudozi.h"

namespace vzt {
namespace {

constexpr PlaneFormat kPbm = PlaneFormat::kPbm, kTiff = PlaneFormat::kTiff;

std::string WriteFailure(const std::string &shownAs) {
  return shownAs + ": cannot write (" + std::strerror(errno) + ")";
}

}  // namespace

const PlaneFormat *PlaneFormatNamed(const std::string &name) {
  if (name == "pbm") return &kPbm;
  if (name == "tiff") return &kTiff;
  return nullptr;
}

std::string PlaneFileName(const std::string &ink, PlaneFormat format) {
  return ink + (format == PlaneFormat::kTiff ? ".tif" : ".pbm");
}

std::vector<std::string> EveryPlaneFileName() {
  std::vector<std::string> names;
  for (PlaneFormat format : {kPbm, kTiff}) {
    for (const std::string &ink : PlaneInkNames(6)) names.push_back(PlaneFileName(ink, format));
  }
  return names;
}

namespace {

// Rows of a plane between two starts of its writing to the disk: the rows
// so far go to the disk while the page goes on, and the sync of the
// complete file has little left to wait for (four A4 planes synced side by
// side at the end took 6 ms, the page's last on four cores).
constexpr uint32_t kRowsBetweenWritebacks = 1024;

// Starts writing what `file` has handed to the system so far to the disk,
// without waiting for it; a pipe or a device has nothing to write and says
// so by failing, which changes nothing.
void StartWriteback(FILE *file) {
  ::sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

PlaneWriter::~PlaneWriter() {
  if (tiff_ != nullptr) TIFFCleanup(static_cast<TIFF *>(tiff_));
}

bool PlaneWriter::Start(FILE *file, const std::string &shownAs, PlaneFormat format,
                        const PlaneHeader &header, std::string *error) {
  file_ = file;
  shownAs_ = shownAs;
  format_ = format;
  rowBytes_ = (static_cast<size_t>(header.width) + 7) / 8;
  if (format == PlaneFormat::kPbm) {
    if (std::fprintf(file, "P4\n# virudozi plane %d: %s\n%u %u\n", header.index, header.ink.c_str(),
                     header.width, header.height) < 0) {
      *error = WriteFailure(shownAs);
      return false;
    }
    return true;
  }
  TIFF *tiff = OpenTiffOver(file, shownAs, "w", &message_);
  if (tiff == nullptr) {
    *error = shownAs + ": cannot write TIFF (" + message_ + ")";
    return false;
  }
  tiff_ = tiff;
  // A bilevel image whose set bits are black: a dot of the ink on white
  // paper, so every TIFF reader shows the separation as it prints.
  const std::string description =
      header.ink + " separation, " + std::to_string(header.dotsPerInchX) + "x" +
      std::to_string(header.dotsPerInchY) + " dpi, a set bit is a dot of ink";
  const std::string software = std::string("virudozi ") + VIRUDOZI_VERSION_STRING;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, header.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, header.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(header.dotsPerInchX));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(header.dotsPerInchY));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_PAGENAME, header.ink.c_str());
  TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  if (!header.source.empty()) TIFFSetField(tiff, TIFFTAG_DOCUMENTNAME, header.source.c_str());
  TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str());
  return true;
}

bool PlaneWriter::WriteRow(const uint8_t *row, std::string *error) {
  if (format_ == PlaneFormat::kPbm) {
    if (std::fwrite(row, 1, rowBytes_, file_) != rowBytes_) {
      *error = WriteFailure(shownAs_);
      return false;
    }
    if (++row_ % kRowsBetweenWritebacks == 0) StartWriteback(file_);
    return true;
  }
  errno = 0;
  // libtiff takes the row as its own buffer's bytes; it does not change it.
  if (TIFFWriteScanline(static_cast<TIFF *>(tiff_), const_cast<uint8_t *>(row), row_++, 0) < 0) {
    *error =
        errno != 0 ? WriteFailure(shownAs_) : shownAs_ + ": cannot write TIFF (" + message_ + ")";
    return false;
  }
  if (row_ % kRowsBetweenWritebacks == 0) StartWriteback(file_);
  return true;
}

bool PlaneWriter::Finish(std::string *error) {
  if (format_ == PlaneFormat::kPbm) return true;
  TIFF *tiff = static_cast<TIFF *>(tiff_);
  errno = 0;
  const bool written = TIFFFlush(tiff) == 1;
  TIFFCleanup(tiff);
  tiff_ = nullptr;
  if (!written || std::ferror(file_)) {
    *error =
        errno != 0 ? WriteFailure(shownAs_) : shownAs_ + ": cannot write TIFF (" + message_ + ")";
    return false;
  }
  return true;
}

}  // namespace vzt
