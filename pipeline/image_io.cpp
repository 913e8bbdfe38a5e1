#include "pipeline/image_io.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "files/atomic_file.h"
#include "pipeline/image_formats.h"
#include "pipeline/png_support.h"

namespace vzt {
namespace {

// A page read through a view: the stream stays with its owner.
class PageView : public ImageSource {
 public:
  explicit PageView(ImageSource &page) : page_(page) {
    width = page.width;
    height = page.height;
    name = page.name;
    cmyk = page.cmyk;
    iccProfile = page.iccProfile;
  }
  bool ReadRow(uint8_t *rgb) override { return Forward(page_.ReadRow(rgb)); }
  bool ReadRowXrgb(uint8_t *xrgb) override { return Forward(page_.ReadRowXrgb(xrgb)); }

 private:
  bool Forward(bool ok) {
    if (!ok) error = page_.error;
    return ok;
  }
  ImageSource &page_;
};

}  // namespace

std::unique_ptr<ImageSource> ViewOfPage(ImageSource &page) {
  return std::make_unique<PageView>(page);
}

bool RowMaker::ReadRow(uint8_t *rgb) {
  if (cmyk) {
    error = name + ": CMYK ink values cannot be read as RGB";
    return false;
  }
  return MakeRow(rgb);
}

bool RowMaker::ReadRowXrgb(uint8_t *xrgb) {
  return cmyk ? MakeRow(xrgb) : ImageSource::ReadRowXrgb(xrgb);
}

bool ImageSource::ReadRowXrgb(uint8_t *xrgb) {
  // Read as RGB into the last three quarters, then spread out from the front.
  uint8_t *rgb = xrgb + width;
  if (!ReadRow(rgb)) return false;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    xrgb[4 * x] = 0;
    xrgb[4 * x + 1] = r;
    xrgb[4 * x + 2] = g;
    xrgb[4 * x + 3] = b;
  }
  return true;
}

namespace {
// The sync words of CUPS raster versions 1 to 3 (PWG raster is version 2),
// in either byte order.
constexpr const char *kRasterSyncWords[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
}  // namespace

bool GoToPage(ImageSource *source, uint32_t page, std::string *error) {
  for (uint32_t at = 1; at < page; ++at) {
    if (!source->NextPage()) {
      *error = !source->error.empty()
                   ? source->error
                   : source->name + ": holds " + std::to_string(at) + " page" +
                         (at == 1 ? "" : "s") + ", no page " + std::to_string(page);
      return false;
    }
  }
  return true;
}

bool MayHoldPages(const std::string &path) {
  // A pipe or a device is read once, by the page.
  struct stat info;
  if (path == "-" || (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) return true;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char start[4] = {};
  const bool read = std::fread(start, 1, 4, file) == 4;
  std::fclose(file);
  if (!read) return false;
  // TIFF (classic and big) and netpbm streams may hold several images.
  if (start[0] == 'P' && start[1] >= '1' && start[1] <= '7') return true;
  for (const char *tiff : {"II*\0", "MM\0*", "II+\0", "MM\0+"}) {
    if (std::memcmp(start, tiff, 4) == 0) return true;
  }
  for (const char *sync : kRasterSyncWords) {
    if (std::memcmp(start, sync, 4) == 0) return true;
  }
  return false;
}

std::unique_ptr<ImageSource> OpenImage(const std::string &path, const ImageLimits &limits,
                                       std::string *error) {
  std::unique_ptr<InputStream> input = InputStream::Open(path, error);
  if (!input) return nullptr;
  const uint8_t *peeked = input->Peeked();
  const size_t size = input->PeekedSize();
  auto starts = [&](const char *signature, size_t length) {
    return size >= length && std::memcmp(peeked, signature, length) == 0;
  };
  if (size == 8 && png_sig_cmp(peeked, 0, 8) == 0) return OpenPng(std::move(input), limits, error);
  if (size >= 2 && peeked[0] == 'P' && peeked[1] >= '1' && peeked[1] <= '7') {
    return OpenPnm(std::move(input), limits, error);
  }
  // Classic and big TIFF, in either byte order.
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
    return OpenTiff(std::move(input), limits, error);
  }
  if (starts("\xff\xd8\xff", 3)) return OpenJpeg(std::move(input), limits, error);
  for (const char *sync : kRasterSyncWords) {
    if (starts(sync, 4)) return OpenRaster(std::move(input), limits, error);
  }
  *error = input->Name() + (size == 0 ? ": file is empty"
                                      : ": not a PNG, PNM, PAM, TIFF, JPEG or CUPS raster file");
  return nullptr;
}

// ---- PNG output -----------------------------------------------------------

struct PngWriter::State {
  AtomicFile out;  // in place only once complete
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngMessage message;
  std::string path;
};

namespace {
bool WritePngHeader(png_structp png, png_infop info, FILE *file, uint32_t width, uint32_t height,
                    bool fast) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (fast) {
    // No row filter and light compression: big pages write and read fast.
    // Undoing a filter is a byte-serial loop in the reader that costs as
    // much as inflating; unfiltered, an A4 test page is half as big again
    // and decodes in two thirds of the time.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
  }
  png_write_info(png, info);
  return true;
}
bool WritePngRow(png_structp png, const uint8_t *row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}
bool WritePngEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}
}  // namespace

PngWriter::~PngWriter() {
  if (state_ == nullptr) return;
  if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
  delete state_;  // an unfinished file goes with it
}

bool PngWriter::Open(const std::string &path, uint32_t width, uint32_t height, bool fast,
                     const std::string &shownAs) {
  state_ = new State;
  state_->path = shownAs.empty() ? path : shownAs;
  if (!state_->out.Open(path, &error, shownAs)) return false;
  state_->png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_->message, OnPngError, OnPngWarning);
  if (state_->png != nullptr) state_->info = png_create_info_struct(state_->png);
  if (state_->info == nullptr ||
      !WritePngHeader(state_->png, state_->info, state_->out.file(), width, height, fast)) {
    error = state_->path + ": cannot write PNG (" + state_->message.text + ")";
    return false;
  }
  return true;
}

namespace {
// A failed write names the system's reason (a full disk) where there is one.
std::string PngWriteFailure(const std::string &path, FILE *file, const std::string &message) {
  if (file != nullptr && std::ferror(file) && errno != 0) {
    return path + ": cannot write (" + std::strerror(errno) + ")";
  }
  return path + ": cannot write PNG (" + message + ")";
}
}  // namespace

bool PngWriter::WriteRow(const uint8_t *rgb) {
  errno = 0;
  if (!WritePngRow(state_->png, rgb)) {
    error = PngWriteFailure(state_->path, state_->out.file(), state_->message.text);
    return false;
  }
  return true;
}

bool PngWriter::Finish() {
  errno = 0;
  if (!WritePngEnd(state_->png, state_->info)) {
    error = PngWriteFailure(state_->path, state_->out.file(), state_->message.text);
    return false;
  }
  return state_->out.Commit(&error);
}

}  // namespace vzt
