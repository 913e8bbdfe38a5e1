// CUPS and PWG raster input through libcups' raster API: a stream of pages,
// each with a header stating its size, colour space and resolution. Chunky
// pixels of 1-bit black or white, 8- or 16-bit grey, RGB or CMYK are read,
// a line at a time.
#include <cups/raster.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "pipeline/image_formats.h"
#include "pipeline/input_profile.h"

namespace vzt {
namespace {

// An enum field of the page header as the file stored it: the file may hold
// any 32-bit value, which need not be one of the enum's, and reading it as
// the enum would then be undefined.
template <typename Enum>
uint32_t RawField(const Enum &field) {
  static_assert(sizeof(Enum) == sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

class RasterSource : public ImageSource {
 public:
  ~RasterSource() override {
    if (raster_ != nullptr) cupsRasterClose(raster_);
  }
  bool Open(std::unique_ptr<InputStream> input, const ImageLimits &limits) {
    input_ = std::move(input);
    name = input_->Name();
    limits_ = limits;
    file_ = input_->Stream();
    raster_ = cupsRasterOpenIO(ReadInput, this, CUPS_RASTER_READ);
    if (raster_ == nullptr) return Fail("not a readable CUPS raster");
    if (!cupsRasterReadHeader2(raster_, &header_)) {
      if (!refused_.empty()) {
        error = refused_;
        return false;
      }
      return Fail("not a readable CUPS raster (no page header)");
    }
    return StartPage();
  }
  bool MultiPage() const override { return true; }
  const cups_page_header2_s *RasterHeader() const override { return &header_; }
  bool NextPage() override {
    // Rows the page's reader left are skipped: the next header follows them.
    while (row_ < height) {
      if (NextLine() == nullptr) return false;
    }
    error.clear();
    ++page_;
    inputEnded_ = false;
    const size_t deliveredBefore = delivered_;
    if (!cupsRasterReadHeader2(raster_, &header_)) {
      // The end of the stream, when libcups found no more bytes; a header
      // that was there and still failed (libcups refuses lines of 2 GB and
      // more, and fields that disagree), a header cut short (bytes came,
      // then the end) or a read error is this page's failure, not an end
      // that would drop it and every page after it. (A compressed stream's
      // last bytes may have come with the page before, so a header cut
      // short there still reads as the end.)
      if (inputEnded_ && delivered_ == deliveredBefore) return false;
      return Fail("has a page header that cannot be read");
    }
    return StartPage();
  }
  bool ReadRow(uint8_t *rgb) override {
    if (cmyk) {
      error = name + ": CMYK ink values cannot be read as RGB";
      return false;
    }
    const uint8_t *line = NextLine();
    if (line == nullptr) return false;
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
      if (colours_ == 1) {
        rgb[0] = rgb[1] = rgb[2] = Sample(line, x, 0);
      } else {
        for (int c = 0; c < 3; ++c) rgb[c] = Sample(line, x, c);
      }
    }
    return true;
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    if (!cmyk) return ImageSource::ReadRowXrgb(xrgb);
    const uint8_t *line = NextLine();
    if (line == nullptr) return false;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) xrgb[4 * x + c] = Sample(line, x, c);
    }
    return true;
  }

 private:
  // The first page's header as it passes to libcups: the sync word, then
  // the header.
  static constexpr size_t kFirstHeaderEnd = 4 + sizeof(cups_page_header2_t);

  static ssize_t ReadInput(void *context, unsigned char *buffer, size_t length) {
    auto *source = static_cast<RasterSource *>(context);
    size_t got = std::fread(buffer, 1, length, source->file_);
    if (got == 0 && std::ferror(source->file_)) return -1;
    if (got == 0) source->inputEnded_ = true;
    if (source->delivered_ < kFirstHeaderEnd) {
      const size_t take = std::min(got, kFirstHeaderEnd - source->delivered_);
      source->firstHeader_.insert(source->firstHeader_.end(), buffer, buffer + take);
      if (source->firstHeader_.size() == kFirstHeaderEnd && !source->FirstHeaderFits()) return -1;
    }
    source->delivered_ += got;
    return static_cast<ssize_t>(got);
  }
  // libcups allocates a line of a compressed stream's page as its header
  // states, before the header reaches us: the first page's size is checked
  // against the budget here, as the bytes pass, so that a page declaring a
  // huge line is refused rather than allocated.
  bool FirstHeaderFits() {
    const uint8_t *sync = firstHeader_.data();
    const bool bigEndian = sync[0] == 'R';
    const auto field = [&](size_t offset) {
      const uint8_t *p = firstHeader_.data() + 4 + offset;
      return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                       : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    };
    const uint32_t w = field(offsetof(cups_page_header2_t, cupsWidth));
    const uint32_t h = field(offsetof(cups_page_header2_t, cupsHeight));
    const uint32_t lineBytes = field(offsetof(cups_page_header2_t, cupsBytesPerLine));
    refused_ = CheckImageSize(name, w, h, limits_);
    // At most four 16-bit colours a pixel are read.
    if (refused_.empty() && lineBytes > uint64_t{w} * 8) {
      refused_ = name + ": has a header whose line length does not fit its width and colours";
    }
    return refused_.empty();
  }
  std::string PageName() const {
    return page_ == 1 ? name : name + " page " + std::to_string(page_);
  }
  bool Fail(const std::string &why) {
    const char *detail = cupsRasterErrorString();
    error = PageName() + ": " + why +
            (detail != nullptr && detail[0] != '\0' ? " (" + std::string(detail) + ")" : "");
    return false;
  }
  bool StartPage() {
    const cups_page_header2_t &h = header_;
    error = CheckImageSize(PageName(), h.cupsWidth, h.cupsHeight, limits_);
    if (!error.empty()) return false;
    int colours = 0;
    invert_ = false;
    cmyk = false;
    const uint32_t space = RawField(h.cupsColorSpace);
    // The header names the page's colour space; of the RGB ones only Adobe
    // RGB is not sRGB, and it goes through its profile as an embedded one
    // would.
    iccProfile.clear();
    if (space == CUPS_CSPACE_ADOBERGB) iccProfile = AdobeRgbProfile();
    switch (space) {
      case CUPS_CSPACE_K: invert_ = true; [[fallthrough]];
      case CUPS_CSPACE_W:
      case CUPS_CSPACE_SW: colours = 1; break;
      case CUPS_CSPACE_RGB:
      case CUPS_CSPACE_SRGB:
      case CUPS_CSPACE_ADOBERGB: colours = 3; break;
      case CUPS_CSPACE_CMYK:
        colours = 4;
        cmyk = true;
        break;
      default:
        return Fail("has colour space " + std::to_string(space) +
                    "; grey, black, RGB and CMYK are read");
    }
    const unsigned bits = h.cupsBitsPerColor;
    if (!(bits == 8 || bits == 16 || (bits == 1 && colours == 1))) {
      return Fail("has " + std::to_string(bits) +
                  "-bit colours; 8 and 16 are read (and 1 for grey)");
    }
    if (RawField(h.cupsColorOrder) != CUPS_ORDER_CHUNKED)
      return Fail("has its colours in separate planes");
    const uint64_t lineBytes = (uint64_t{h.cupsWidth} * colours * bits + 7) / 8;
    if (h.cupsBitsPerPixel != colours * bits || h.cupsBytesPerLine != lineBytes) {
      return Fail("has a header whose line length does not fit its width and colours");
    }
    if (h.HWResolution[0] == 0 || h.HWResolution[1] == 0) return Fail("states no resolution");
    width = h.cupsWidth;
    height = h.cupsHeight;
    resolutionX = h.HWResolution[0];
    resolutionY = h.HWResolution[1];
    colours_ = colours;
    bits_ = bits;
    row_ = 0;
    line_.resize(lineBytes);
    return true;
  }
  // The next line of the page; nullptr when it is cut short.
  const uint8_t *NextLine() {
    if (row_ >= height) {
      error = PageName() + ": read past the last row";
      return nullptr;
    }
    if (cupsRasterReadPixels(raster_, line_.data(), static_cast<unsigned>(line_.size())) !=
        line_.size()) {
      Fail("damaged or truncated at row " + std::to_string(row_));
      return nullptr;
    }
    ++row_;
    return line_.data();
  }
  // Colour c of pixel x, to 8 bits; grey and black are given as grey.
  uint8_t Sample(const uint8_t *line, uint32_t x, int c) const {
    uint8_t v;
    if (bits_ == 1) {
      v = (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    } else if (bits_ == 16) {
      // libcups hands 16-bit colours over in the host's byte order.
      uint16_t wide;
      std::memcpy(&wide, line + 2 * (static_cast<size_t>(x) * colours_ + c), 2);
      v = ScaleSample(wide, 65535);
    } else {
      v = line[static_cast<size_t>(x) * colours_ + c];
    }
    return invert_ ? static_cast<uint8_t>(255 - v) : v;
  }

  std::unique_ptr<InputStream> input_;
  FILE *file_ = nullptr;
  std::vector<uint8_t> firstHeader_;
  size_t delivered_ = 0;
  bool inputEnded_ = false;  // a read found no more bytes
  std::string refused_;      // why the first header was refused
  ImageLimits limits_;
  cups_raster_t *raster_ = nullptr;
  cups_page_header2_t header_{};
  int page_ = 1;
  int colours_ = 1;
  unsigned bits_ = 8;
  bool invert_ = false;
  uint32_t row_ = 0;
  std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenRaster(std::unique_ptr<InputStream> input,
                                        const ImageLimits &limits, std::string *error) {
  auto source = std::make_unique<RasterSource>();
  if (!source->Open(std::move(input), limits)) {
    *error = source->error;
    return nullptr;
  }
  return source;
}

}  // namespace vzt
