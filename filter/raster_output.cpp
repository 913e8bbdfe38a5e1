/*
 * Turns rows of one-bit ink planes into the lines of a CUPS raster page and writes them out. The
 * header built from the input page fixes the colour space and line length, and the layout step
 * later picks its packing from that same colour space, so the two must agree on bytes per line.
 * The writer keeps the page's header and one line buffer between calls: open the stream, start a
 * page, write its rows, then start the next page or close. Failures of libcups come back as false
 * with a reason in the caller's string.
 */
#include "filter/raster_output.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace vzt {
namespace {

// The page job's planes: one ink black; four inks cyan, magenta, yellow,
// black; six inks those and light cyan, light magenta.
constexpr int kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3, kLightCyan = 4, kLightMagenta = 5;

// Each bit of a plane byte (eight pixels, the first in the high bit) moved
// to the low bit of its pixel's nibble: the bits of two pixels in each of
// four bytes, pixel 0 in the high nibble of byte 0.
constexpr std::array<uint32_t, 256> MakeNibbleSpread() {
  std::array<uint32_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    uint32_t spread = 0;
    for (int pixel = 0; pixel < 8; ++pixel) {
      if ((value >> (7 - pixel)) & 1) {
        // Pixel 0 (value 0x80) lands at bit 4 of byte 0, giving 0x10; pixel 7 (value 0x01) lands
        // at bit 24, giving 0x01000000.
        const int byte = pixel / 2, shift = pixel % 2 == 0 ? 4 : 0;
        spread |= uint32_t{1} << (8 * byte + shift);
      }
    }
    table[value] = spread;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kNibbleSpread = MakeNibbleSpread();

// Two pixels a byte: C M Y K from the high bit.
void ChunkedCmykLine(const uint8_t *planes, size_t stride, uint32_t width, uint8_t *line) {
  const uint32_t lineBytes = (width + 1) / 2;
  for (uint32_t i = 0; i * 8 < width; ++i) {
    // Each spread bit sits at the bottom of its nibble, so shifts of up to 3 stay inside it and
    // the four inks never collide: cyan and black on pixel 0 make byte 0 0x90.
    const uint32_t bits = kNibbleSpread[planes[kCyan * stride + i]] << 3 |
                          kNibbleSpread[planes[kMagenta * stride + i]] << 2 |
                          kNibbleSpread[planes[kYellow * stride + i]] << 1 |
                          kNibbleSpread[planes[kBlack * stride + i]];
    // A plane byte yields four output bytes, but the last may be cut short: at width 9 a line has
    // 5 bytes, so the second plane byte writes one.
    for (uint32_t b = 0; b < 4 && 4 * i + b < lineBytes; ++b) {
      line[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
  }
}

// A byte a pixel: 0 0 K C M Y c m.
void ChunkedSixInkLine(const uint8_t *planes, size_t stride, uint32_t width, uint8_t *line) {
  static constexpr int kBitOfPlane[6][2] = {{kBlack, 5},  {kCyan, 4},      {kMagenta, 3},
                                            {kYellow, 2}, {kLightCyan, 1}, {kLightMagenta, 0}};
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t byte = x / 8, shift = 7 - x % 8;
    uint8_t pixel = 0;
    for (const auto &[plane, bit] : kBitOfPlane) {
      pixel |= static_cast<uint8_t>(((planes[plane * stride + byte] >> shift) & 1) << bit);
    }
    line[x] = pixel;
  }
}

}  // namespace

// Line lengths for a width of 13: 2 bytes for one ink, 8 for KCMY, 7 for CMYK and 13 for six inks.
// Any ink count other than 1 or 4 takes the six-ink form.
cups_page_header2_t HalftonedHeader(const cups_page_header2_t &input, int inks,
                                    FourInkLayout fourInkLayout) {
  cups_page_header2_t header = input;
  const uint32_t planeBytes = (input.cupsWidth + 7) / 8;
  header.cupsBitsPerColor = 1;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  if (inks == 1) {
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsBitsPerPixel = 1;
    header.cupsNumColors = 1;
    header.cupsBytesPerLine = planeBytes;
  } else if (inks == 4 && fourInkLayout == FourInkLayout::kBandedKcmy) {
    header.cupsColorSpace = CUPS_CSPACE_KCMY;
    header.cupsColorOrder = CUPS_ORDER_BANDED;
    // In banded order a pixel's bits are counted within one band, hence 1 here and not 4.
    header.cupsBitsPerPixel = 1;
    header.cupsNumColors = 4;
    header.cupsBytesPerLine = 4 * planeBytes;
  } else if (inks == 4) {
    header.cupsColorSpace = CUPS_CSPACE_CMYK;
    header.cupsBitsPerPixel = 4;
    header.cupsNumColors = 4;
    header.cupsBytesPerLine = (input.cupsWidth + 1) / 2;
  } else {
    header.cupsColorSpace = CUPS_CSPACE_KCMYcm;
    header.cupsBitsPerPixel = 8;
    header.cupsNumColors = 6;
    header.cupsBytesPerLine = input.cupsWidth;
  }
  return header;
}

void LayOutLine(const cups_page_header2_t &header, const uint8_t *planes, size_t planeStride,
                uint8_t *line) {
  const uint32_t width = header.cupsWidth;
  const size_t planeBytes = (width + 7) / 8;
  switch (header.cupsColorSpace) {
    case CUPS_CSPACE_K: std::memcpy(line, planes, planeBytes); break;
    case CUPS_CSPACE_KCMY: {
      const int bands[4] = {kBlack, kCyan, kMagenta, kYellow};
      for (int band = 0; band < 4; ++band) {
        // Bands are packed at planeBytes apart, while the source planes may lie further apart at
        // planeStride.
        std::memcpy(line + band * planeBytes, planes + bands[band] * planeStride, planeBytes);
      }
      break;
    }
    case CUPS_CSPACE_CMYK: ChunkedCmykLine(planes, planeStride, width, line); break;
    default: ChunkedSixInkLine(planes, planeStride, width, line); break;
  }
}

RasterOutput::~RasterOutput() {
  Close();
}

bool RasterOutput::Open(int fd, std::string *error) {
  raster_ = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
  if (raster_ == nullptr) {
    *error = std::string("cannot write the raster (") + cupsRasterErrorString() + ")";
    return false;
  }
  return true;
}

bool RasterOutput::StartPage(const cups_page_header2_t &header, std::string *error) {
  header_ = header;
  // Sized once for the page; WriteRow hands over exactly this many bytes per row.
  line_.assign(header_.cupsBytesPerLine, 0);
  if (!cupsRasterWriteHeader2(raster_, &header_)) {
    *error = std::string("cannot write the page header (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool RasterOutput::WriteRow(const uint8_t *planes, size_t planeStride, std::string *error) {
  LayOutLine(header_, planes, planeStride, line_.data());
  if (cupsRasterWritePixels(raster_, line_.data(), static_cast<unsigned>(line_.size())) !=
      line_.size()) {
    *error = std::string("cannot write the raster (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

void RasterOutput::Close() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
  // Clearing the pointer lets the destructor run after an explicit Close without closing the
  // stream twice.
  raster_ = nullptr;
}

}  // namespace vzt
