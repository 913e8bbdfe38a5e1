// Image input as a stream of 8-bit rows, resampling, and PNG output.
// Readers never hold more than a few rows unless the file forces it
// (interlaced PNG, progressive JPEG, and those only within a pixel budget);
// every failure is a message naming the file, never a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// libcups' page header (cups/raster.h), for the raster reader's callers.
struct cups_page_header2_s;

namespace vzt {

// Largest width and height the tool accepts: a row must fit the 16-bit
// column count of the row calls, and row numbers are 16-bit too.
constexpr uint32_t kMaxImageSide = 65535;

// How much an input may cost. Rows are streamed, so the pixel budget bounds
// time and output size. Pictures that must be decoded whole (interlaced
// PNG, progressive JPEG, a row of TIFF tiles) have smaller budgets, all set
// by --max-pixels through maxWholePixels: their pixels; the memory their
// decoding holds, in real bytes (four a pixel: 256 MB), which is shared by
// every page being read at once; and the decoding work, the pixels of every
// pass the decoder makes over the picture (a progressive JPEG: one a scan),
// which bounds the time a small file can cost.
struct ImageLimits {
  uint64_t maxPixels = uint64_t{1} << 30;       // A0 at 720 dpi fits
  uint64_t maxWholePixels = uint64_t{1} << 26;  // A4 at 720 dpi fits
  uint64_t WholeBytes() const { return maxWholePixels * 4; }
  uint64_t MaxWork() const { return maxWholePixels * 32; }
};

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  uint32_t width = 0;
  uint32_t height = 0;
  // Dots per inch from the page header; 0 when the format states none that
  // picks the printing resolution.
  uint32_t resolutionX = 0, resolutionY = 0;
  // Pre-separated pages: ReadRowXrgb gives cyan, magenta, yellow and black
  // ink values (0 = no ink) and ReadRow refuses.
  bool cmyk = false;
  std::vector<uint8_t> iccProfile;  // embedded ICC profile, empty when none
  // The input's name in messages ("standard input" for -).
  std::string name;

  // Reads the next row as width x 3 bytes (R, G, B); false on failure, with
  // the reason in `error`.
  virtual bool ReadRow(uint8_t *rgb) = 0;
  // The same row as width x 4 bytes (0, R, G, B), the layout of the
  // library's colour row calls; C, M, Y, K for a CMYK page.
  virtual bool ReadRowXrgb(uint8_t *xrgb);
  // Inputs of several pages (CUPS/PWG raster, multi-page TIFF, netpbm's
  // images one after the other): moves to the next page and sets its size
  // and resolution. False at the end (`error` empty) or on failure.
  virtual bool NextPage() { return false; }
  // True when each page goes to a folder of its own, known before the first
  // page is done: a raster stream always (its pages come as they are
  // made), a TIFF or netpbm file that holds more than one image.
  virtual bool MultiPage() const { return false; }
  // True when a page follows this one, as far as is known before this one
  // is read: a TIFF's next directory, netpbm's next image (a raster
  // stream's next page is known only once this one has been read).
  virtual bool MorePagesFollow() const { return false; }
  // The header of the current page of a CUPS/PWG raster stream, as libcups
  // read it (geometry, media, resolution, colour space); nullptr for other
  // formats. Valid until NextPage().
  virtual const cups_page_header2_s *RasterHeader() const { return nullptr; }
  std::string error;
};

// A source that makes each of its rows in one step, three bytes a pixel
// (R, G, B) or, for a CMYK page, four (its ink values): the wrappers that
// resample, turn or place a page.
class RowMaker : public ImageSource {
 public:
  bool ReadRow(uint8_t *rgb) override;
  bool ReadRowXrgb(uint8_t *xrgb) override;

 protected:
  virtual bool MakeRow(uint8_t *out) = 0;
};

// Opens an input once and reads it as a stream: PNG (1..16-bit grey,
// grey+alpha, RGB, RGBA, palette; alpha is composed over white paper), PNM
// (P1..P6), PAM (P7), TIFF, JPEG, CUPS/PWG raster. "-" is standard input.
std::unique_ptr<ImageSource> OpenImage(const std::string &path, const ImageLimits &limits,
                                       std::string *error);

// Moves a freshly opened `source` on to its page `page` (1 is the first);
// false with the reason in `error` when it holds fewer pages.
bool GoToPage(ImageSource *source, uint32_t page, std::string *error);

// True when `path` may hold several pages (a CUPS or PWG raster stream, a
// TIFF or a netpbm file, by its first bytes), whose pages go to page-N
// folders; standard input, a pipe or a device, which cannot be looked at
// without reading it, may.
bool MayHoldPages(const std::string &path);

// The current page of `page` (a stream's page, say) as a source of its own,
// for the wrappers that take their source (colour conversion, resampling),
// while `page` and the pages after it stay with the caller: its size, name,
// ink values and embedded profile, and its rows.
std::unique_ptr<ImageSource> ViewOfPage(ImageSource &page);

// Writes an 8-bit RGB PNG row by row, under a temporary name that Finish()
// renames into place ("-": standard output).
class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;
  // `fast`: light compression, for big pages that are read back soon.
  // `shownAs`: the name for messages, if not `path`.
  bool Open(const std::string &path, uint32_t width, uint32_t height, bool fast,
            const std::string &shownAs = "");
  bool WriteRow(const uint8_t *rgb);
  bool Finish();
  std::string error;

 private:
  struct State;
  State *state_ = nullptr;
};

}  // namespace vzt
