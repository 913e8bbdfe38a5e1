// TIFF input through libtiff: 1-, 8- and 16-bit grey, 8- and 16-bit RGB
// (either with alpha) and CMYK, in strips or tiles, any compression libtiff
// decodes. Strips are read a row at a time; tiles a row of tiles at a time.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "pipeline/image_formats.h"
#include "pipeline/tiff_support.h"

namespace vzt {
namespace {

uint8_t OverWhite(uint32_t value, uint32_t alpha, bool associated) {
  if (associated) return static_cast<uint8_t>(std::min<uint32_t>(255, value + 255 - alpha));
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

class TiffSource : public ImageSource {
 public:
  ~TiffSource() override {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  bool Open(std::unique_ptr<InputStream> input, const ImageLimits &limits) {
    input_ = std::move(input);
    name = input_->Name();
    FILE *file = input_->Seekable(&error);
    if (file == nullptr) return false;
    // No single allocation beyond the budget for images decoded whole.
    tiff_ = OpenTiffOver(file, name, "rm", &message_, static_cast<tmsize_t>(limits.WholeBytes()));
    if (tiff_ == nullptr) return Fail("not a readable TIFF");
    limits_ = limits;
    directories_ = TIFFNumberOfDirectories(tiff_);
    return StartDirectory();
  }
  // Every directory (image file directory) is a page: a multi-page TIFF
  // such as a scanned document or a fax.
  bool MultiPage() const override { return directories_ > 1; }
  bool MorePagesFollow() const override { return page_ < directories_; }
  bool NextPage() override {
    if (page_ >= directories_) return false;
    message_.clear();
    if (!TIFFReadDirectory(tiff_)) {
      ++page_;
      return Fail("has a page that cannot be read");
    }
    ++page_;
    return StartDirectory();
  }

  bool ReadRow(uint8_t *rgb) override {
    if (cmyk) {
      error = name + ": CMYK ink values cannot be read as RGB";
      return false;
    }
    const uint8_t *row = NextRow();
    if (row == nullptr) return false;
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
      uint8_t pixel[4] = {0, 0, 0, 0};
      Pixel(row, x, pixel);
      if (colours_ == 1) {
        uint8_t grey = alpha_ ? OverWhite(pixel[0], pixel[1], associated_) : pixel[0];
        rgb[0] = rgb[1] = rgb[2] = grey;
      } else {
        for (int c = 0; c < 3; ++c)
          rgb[c] = alpha_ ? OverWhite(pixel[c], pixel[3], associated_) : pixel[c];
      }
    }
    return true;
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    if (!cmyk) return ImageSource::ReadRowXrgb(xrgb);
    const uint8_t *row = NextRow();
    if (row == nullptr) return false;
    for (uint32_t x = 0; x < width; ++x) Pixel(row, x, xrgb + 4 * x);
    return true;
  }

 private:
  std::string PageName() const {
    return directories_ <= 1 ? name : name + " page " + std::to_string(page_);
  }
  // Reads the current directory's fields and gets ready for its rows.
  bool StartDirectory() {
    const ImageLimits &limits = limits_;
    width = height = 0;
    bits_ = 8;
    colours_ = samples_ = 1;
    invert_ = alpha_ = associated_ = cmyk = false;
    tileWidth_ = tileHeight_ = 0;
    tileStride_ = 0;
    iccProfile.clear();
    scanline_.clear();
    tile_.clear();
    band_.clear();
    memory_.reset();
    row_ = 0;
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK, compression = 1;
    TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) {
      return Fail("has no photometric interpretation");
    }
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_INKSET, &inkSet);
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

    error = CheckImageSize(PageName(), w, h, limits);
    if (!error.empty()) return false;
    width = w;
    height = h;
    bits_ = bits;

    int colours = 0;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
      // libtiff's JPEG codec converts to RGB itself.
      TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    switch (photometric) {
      case PHOTOMETRIC_MINISWHITE: invert_ = true; [[fallthrough]];
      case PHOTOMETRIC_MINISBLACK: colours = 1; break;
      case PHOTOMETRIC_RGB: colours = 3; break;
      case PHOTOMETRIC_SEPARATED:
        if (inkSet != INKSET_CMYK) return Fail("has inks other than cyan, magenta, yellow, black");
        colours = 4;
        cmyk = true;
        break;
      default:
        return Fail("has photometric interpretation " + std::to_string(photometric) +
                    "; grey, RGB and CMYK are read");
    }
    if (sampleFormat != SAMPLEFORMAT_UINT) return Fail("has samples that are not whole numbers");
    if (!(bits == 8 || bits == 16 || (bits == 1 && colours == 1))) {
      return Fail("has " + std::to_string(bits) +
                  "-bit samples; 8 and 16 are read (and 1 for grey)");
    }
    if (samples != colours + extraCount || extraCount > 1 || (extraCount == 1 && cmyk)) {
      return Fail("has " + std::to_string(samples) + " samples a pixel");
    }
    if (planar != PLANARCONFIG_CONTIG) return Fail("has its samples in separate planes");
    if (extraCount == 1 &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
      alpha_ = true;
      associated_ = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    colours_ = colours;
    samples_ = samples;

    uint32_t iccSize = 0;
    void *icc = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc != nullptr) {
      const auto *bytes = static_cast<const uint8_t *>(icc);
      iccProfile.assign(bytes, bytes + iccSize);
    }

    if (TIFFIsTiled(tiff_)) {
      uint32_t tileWidth = 0, tileHeight = 0;
      TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
      TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
      if (tileWidth == 0 || tileHeight == 0) return Fail("has tiles of no size");
      // A row of tiles is held at once; a tile taller than the budget for
      // whole images allows is refused.
      const uint64_t tilesAcross = (uint64_t{width} + tileWidth - 1) / tileWidth;
      if (tilesAcross * tileWidth * tileHeight > limits.maxWholePixels) {
        return Fail("has tiles of " + std::to_string(tileWidth) + " x " +
                    std::to_string(tileHeight) +
                    " pixels; a row of them is more than the budget of " +
                    std::to_string(limits.maxWholePixels) + " pixels (--max-pixels raises it)");
      }
      // 1-bit tiles are copied into the band a byte at a time: their width
      // must fill whole bytes (the format asks for a multiple of 16).
      if (bits_ == 1 && tileWidth % 8 != 0) {
        return Fail("has 1-bit tiles " + std::to_string(tileWidth) +
                    " pixels wide; a multiple of 8 is read");
      }
      tileWidth_ = tileWidth;
      tileHeight_ = tileHeight;
      // libtiff decodes a tile into TIFFTileSize() bytes, its rows
      // TIFFTileRowSize() apart; every row we copy out must lie inside.
      const tmsize_t tileSize = TIFFTileSize(tiff_), tileStride = TIFFTileRowSize(tiff_);
      const uint64_t rowBytes = RowBytes(tileWidth);
      if (tileSize <= 0 || tileStride <= 0 || static_cast<uint64_t>(tileStride) < rowBytes ||
          static_cast<uint64_t>(tileSize) <
              uint64_t{tileHeight - 1} * static_cast<uint64_t>(tileStride) + rowBytes) {
        return Fail("has tiles smaller than their size and samples need");
      }
      tileStride_ = static_cast<size_t>(tileStride);
      // What a row of tiles holds in real bytes: the tile libtiff decodes
      // into and the band of decoded rows (eight bytes a pixel for 16-bit
      // RGBA), within the budget for memory.
      const uint64_t bandBytes =
          RowBytes(static_cast<uint32_t>(tilesAcross * tileWidth)) * uint64_t{tileHeight};
      const uint64_t bytes = static_cast<uint64_t>(tileSize) + bandBytes;
      error = CheckWholeBytes(
          PageName(),
          "a row of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) + " tiles",
          bytes, limits);
      if (!error.empty()) return false;
      memory_.emplace().Reserve(bytes, limits);
      tile_.resize(static_cast<size_t>(tileSize));
      band_.resize(static_cast<size_t>(bandBytes));
    } else {
      const tmsize_t lineSize = TIFFScanlineSize(tiff_);
      if (lineSize <= 0 || static_cast<uint64_t>(lineSize) < RowBytes(width)) {
        return Fail("has rows shorter than their width and samples need");
      }
      scanline_.resize(static_cast<size_t>(lineSize));
    }
    return true;
  }

  bool Fail(const std::string &why) {
    error = PageName() + ": " + why + (message_.empty() ? "" : " (" + message_ + ")");
    return false;
  }
  // Bytes of `pixels` decoded pixels: whole bytes for 8 and 16 bits, packed
  // bits for 1-bit grey.
  size_t RowBytes(uint32_t pixels) const {
    return (static_cast<size_t>(pixels) * samples_ * bits_ + 7) / 8;
  }
  // The samples of pixel x of a decoded row, to 8 bits (grey: one, and alpha).
  void Pixel(const uint8_t *row, uint32_t x, uint8_t *out) const {
    if (bits_ == 1) {
      bool set = (row[x / 8] >> (7 - x % 8)) & 1;
      out[0] = set != invert_ ? 255 : 0;
      return;
    }
    // At most four samples (checked on opening); saying so here lets GCC
    // see that `out` (four bytes) holds them.
    const int samples = std::min(samples_, 4);
    for (int s = 0; s < samples; ++s) {
      uint8_t v;
      if (bits_ == 16) {
        uint16_t wide;
        std::memcpy(&wide, row + 2 * (static_cast<size_t>(x) * samples_ + s), 2);
        v = ScaleSample(wide, 65535);
      } else {
        v = row[static_cast<size_t>(x) * samples_ + s];
      }
      out[s] = invert_ && s == 0 ? static_cast<uint8_t>(255 - v) : v;
    }
  }
  // The next row as libtiff decodes it; nullptr on failure.
  const uint8_t *NextRow() {
    if (row_ >= height) {
      error = PageName() + ": read past the last row";
      return nullptr;
    }
    const uint32_t y = row_++;
    if (tileHeight_ == 0) {
      if (TIFFReadScanline(tiff_, scanline_.data(), y, 0) < 0) {
        Fail("damaged or truncated at row " + std::to_string(y));
        return nullptr;
      }
      return scanline_.data();
    }
    const size_t bandRowBytes = band_.size() / tileHeight_;
    if (y % tileHeight_ == 0) {
      // Decode the next row of tiles into the band. A tile's rows are
      // TIFFTileRowSize() bytes apart; we copy the bytes of its pixels.
      const size_t tileRowBytes = RowBytes(tileWidth_);
      for (uint32_t x = 0; x < width; x += tileWidth_) {
        if (TIFFReadTile(tiff_, tile_.data(), x, y, 0, 0) < 0) {
          Fail("damaged or truncated in the tile at " + std::to_string(x) + ", " +
               std::to_string(y));
          return nullptr;
        }
        for (uint32_t r = 0; r < tileHeight_; ++r) {
          std::memcpy(&band_[r * bandRowBytes + RowBytes(x)], &tile_[r * tileStride_],
                      tileRowBytes);
        }
      }
    }
    return &band_[(y % tileHeight_) * bandRowBytes];
  }

  std::unique_ptr<InputStream> input_;
  TIFF *tiff_ = nullptr;
  ImageLimits limits_;
  tdir_t directories_ = 1;
  tdir_t page_ = 1;
  std::string message_;
  int bits_ = 8, colours_ = 1, samples_ = 1;
  bool invert_ = false, alpha_ = false, associated_ = false;
  uint32_t tileWidth_ = 0, tileHeight_ = 0;
  size_t tileStride_ = 0;
  std::optional<WholeDecodeMemory> memory_;  // for tile_ and band_
  std::vector<uint8_t> scanline_, tile_, band_;
  uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageSource> OpenTiff(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                      std::string *error) {
  auto source = std::make_unique<TiffSource>();
  if (!source->Open(std::move(input), limits)) {
    *error = source->error;
    return nullptr;
  }
  return source;
}

}  // namespace vzt
