/*
 * Reads PNG and PNM images as rows of 8-bit RGB or xRGB, resizes them on the way and writes RGB
 * PNGs. OpenImage picks the reader from the first bytes of the file; ResampleImage may wrap it in
 * another source that pulls rows from it, so callers see one interface either way. Rows come from
 * top to bottom, once each, and after a false return the message is in error. PngWriter goes the
 * other way: Open, one WriteRow per row, then Finish. libpng errors jump back into small wrapper
 * functions that turn them into a false or zero result.
 */
#include "image_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace vzt {
namespace {

// ---- PNG input ------------------------------------------------------------

// libpng reports errors by longjmp. Every libpng call that can fail runs in a
// small function whose frame holds nothing with a destructor, so the jump
// skips nothing.
struct PngMessage {
  // Filled by OnPngError, which cuts a longer message at 199 characters. libpng keeps a pointer to
  // this struct, so its owner must not move while the libpng state lives.
  char text[200] = "";
};
// libpng requires an error handler that does not return. The message is saved first, then the jump
// lands in the setjmp of the wrapper that made the call, which is why each wrapper sets its own:
// jumping into a function that has already returned is undefined.
void OnPngError(png_structp png, png_const_charp message) {
  auto *out = static_cast<PngMessage *>(png_get_error_ptr(png));
  std::snprintf(out->text, sizeof out->text, "%s", message);
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Reads the header and sets up the transforms to 8-bit RGBA. Returns the
// number of interlace passes, or 0 on failure.
int ReadPngHeader(png_structp png, png_infop info, FILE *file) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, file);
  // OpenImage has already read the 8 signature bytes, so libpng must not look for them again.
  png_set_sig_bytes(png, 8);
  // Our own size limits are checked after the header; keep libpng's from
  // refusing first with a less helpful message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
#ifdef PNG_IGNORE_ADLER32
  // Every chunk's CRC already guards the compressed bytes; the zlib stream's
  // own checksum over the inflated rows costs a sixth of the decoding.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (width > kMaxImageSide || height > kMaxImageSide) return -1;
  int colorType = png_get_color_type(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Rounds to 8 bits rather than dropping the low byte: 255 of 65535 becomes 1, not 0.
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // Opaque images come as 0, R, G, B, ready for the colour row calls; the
  // others as RGBA, laid over white paper row by row.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
  }
  int passes = png_set_interlace_handling(png);
  // From here on info describes the transformed rows; Open reads the channel count and the alpha
  // flag from it.
  png_read_update_info(png, info);
  return passes;
}

bool ReadPngRow(png_structp png, uint8_t *row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// RGBA over white paper to RGB.
void ComposeOverWhite(const uint8_t *rgba, uint8_t *rgb, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    unsigned alpha = rgba[3];
    if (alpha == 255) {
      std::memcpy(rgb, rgba, 3);
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // The 127 rounds to the nearest value. A sample of 100 at alpha 128 gives (12800 + 32385 +
      // 127) / 255 = 177; alpha 0 gives 255, the paper.
      rgb[c] = static_cast<uint8_t>((rgba[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
}

// Decodes row by row, except for interlaced images, which Open decodes whole. It owns the file and
// the libpng state from the moment Open has them, so the destructor also cleans up after a failed
// Open.
class PngSource : public ImageSource {
 public:
  ~PngSource() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string &path, FILE *file) {
    file_ = file;
    path_ = path;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error = path + ": out of memory";
      return false;
    }
    int passes = ReadPngHeader(png_, info_, file_);
    if (passes == -1) {
      error = path + ": image is " + std::to_string(png_get_image_width(png_, info_)) + " x " +
              std::to_string(png_get_image_height(png_, info_)) + " pixels; at most " +
              std::to_string(kMaxImageSide) + " per side fit the 16-bit row calls";
      return false;
    }
    if (passes == 0) {
      error = path + ": not a readable PNG (" + message_.text + ")";
      return false;
    }
    width = png_get_image_width(png_, info_);
    height = png_get_image_height(png_, info_);
    // xRGB, or RGBA when the image has alpha (laid over white per row).
    hasAlpha_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0;
    // The row buffers are width * 4 bytes, so any other layout must be refused before a row is
    // decoded.
    if (png_get_channels(png_, info_) != 4) {
      error = path + ": unexpected PNG layout";
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    own_.resize(rowBytes);
    if (passes > 1) {
      // Interlaced: the passes fill the whole image before any row is done.
      whole_.resize(rowBytes * height);
      for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
          // Each pass goes over all rows and libpng fills in only that pass's pixels, so a row
          // must be given the same buffer every time.
          if (!ReadPngRow(png_, &whole_[y * rowBytes])) {
            error = path_ + ": damaged or truncated (" + message_.text + ")";
            failed_ = true;
            return true;  // reported by the first ReadRow
          }
        }
      }
    }
    return true;
  }
  bool ReadRow(uint8_t *rgb) override {
    if (!ReadRaw(own_.data())) return false;
    if (hasAlpha_) {
      ComposeOverWhite(own_.data(), rgb, width);
    } else {
      const uint8_t *xrgb = own_.data();
      for (uint32_t x = 0; x < width; ++x) std::memcpy(rgb + 3 * x, xrgb + 4 * x + 1, 3);
    }
    return true;
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    // Pixels with alpha have to be laid over white first, which the base version gets by calling
    // ReadRow; opaque rows already have the wanted layout and go straight into the caller's
    // buffer.
    if (hasAlpha_) return ImageSource::ReadRowXrgb(xrgb);
    return ReadRaw(xrgb);
  }

 private:
  // The next row as libpng gives it (xRGB or RGBA) into `target`.
  bool ReadRaw(uint8_t *target) {
    if (failed_ || row_ >= height) {
      // A message set by a failed interlaced pass or an earlier damaged row is kept.
      if (error.empty()) error = path_ + ": read past the last row";
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!whole_.empty()) {
      std::memcpy(target, &whole_[row_ * rowBytes], rowBytes);
    } else if (!ReadPngRow(png_, target)) {
      error = path_ + ": damaged or truncated at row " + std::to_string(row_) + " (" +
              message_.text + ")";
      failed_ = true;
      return false;
    }
    ++row_;
    return true;
  }

  FILE *file_ = nullptr;
  std::string path_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngMessage message_;
  std::vector<uint8_t> own_;
  std::vector<uint8_t> whole_;
  uint32_t row_ = 0;
  bool hasAlpha_ = false;
  bool failed_ = false;
};

// ---- PNM input ------------------------------------------------------------

class PnmSource : public ImageSource {
 public:
  ~PnmSource() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string &path, FILE *file) {
    file_ = file;
    path_ = path;
    int magic0 = std::fgetc(file_), magic1 = std::fgetc(file_);
    if (magic0 != 'P' || magic1 < '1' || magic1 > '6') {
      error = path + ": not a PNG or PNM file";
      return false;
    }
    kind_ = magic1 - '0';
    long w = 0, h = 0, maxval = 1;
    // Bitmap kinds 1 and 4 have no maximum value in their header, so maxval stays 1.
    if (!ReadNumber(&w) || !ReadNumber(&h) || (kind_ != 1 && kind_ != 4 && !ReadNumber(&maxval))) {
      error = path + ": damaged PNM header";
      return false;
    }
    if (w <= 0 || h <= 0) {
      error = path + ": image has no pixels";
      return false;
    }
    if (w > static_cast<long>(kMaxImageSide) || h > static_cast<long>(kMaxImageSide)) {
      error = path + ": image is " + std::to_string(w) + " x " + std::to_string(h) +
              " pixels; at most " + std::to_string(kMaxImageSide) +
              " per side fit the 16-bit row calls";
      return false;
    }
    if (maxval < 1 || maxval > 65535) {
      error = path + ": maximum value " + std::to_string(maxval) + " is outside 1..65535";
      return false;
    }
    // ReadNumber took the single white space that ends the header.
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    maxval_ = static_cast<uint32_t>(maxval);
    channels_ = (kind_ == 3 || kind_ == 6) ? 3 : 1;
    size_t sampleBytes = maxval_ > 255 ? 2 : 1;
    // Holds one binary row: kind 4 packs eight pixels in a byte and pads the last one, so 10
    // pixels take 2 bytes; 10 RGB pixels with a maximum of 65535 take 60.
    raw_.resize(kind_ == 4 ? (width + 7) / 8 : width * channels_ * sampleBytes);
    return true;
  }
  bool ReadRow(uint8_t *rgb) override {
    if (row_ >= height) {
      error = path_ + ": read past the last row";
      return false;
    }
    bool ok = kind_ <= 3 ? ReadAsciiRow(rgb) : ReadBinaryRow(rgb);
    if (!ok) {
      error = path_ + ": truncated or damaged at row " + std::to_string(row_);
      return false;
    }
    ++row_;
    return true;
  }

 private:
  // Skips white space and '#' comments, then reads a decimal number.
  bool ReadNumber(long *value) {
    int c = std::fgetc(file_);
    for (;;) {
      while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file_);
      if (c != '#') break;
      while (c != EOF && c != '\n') c = std::fgetc(file_);
    }
    if (c < '0' || c > '9') return false;
    long v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > 1000000000) return false;
      c = std::fgetc(file_);
    }
    *value = v;
    return true;
  }
  // Maps 0..maxval_ to 0..255, rounding to nearest, and treats larger samples as the maximum. With
  // a maximum of 15, 7 gives (1785 + 7) / 15 = 119. The largest product, 65535 * 255, fits in 32
  // bits.
  uint8_t Scale(uint32_t v) const {
    if (v > maxval_) v = maxval_;
    return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
  }
  void Put(uint8_t *rgb, uint32_t x, const uint8_t *samples) const {
    if (channels_ == 3) {
      std::memcpy(rgb + 3 * x, samples, 3);
    } else {
      rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = samples[0];
    }
  }
  bool ReadAsciiRow(uint8_t *rgb) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t samples[3];
      for (int c = 0; c < channels_; ++c) {
        long v = 0;
        if (kind_ == 1) {
          // Kind 1 digits may stand without spaces between them, so 1011 is four pixels;
          // ReadNumber would take it as one number. 1 is black.
          int ch = std::fgetc(file_);
          while (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') ch = std::fgetc(file_);
          if (ch != '0' && ch != '1') return false;
          samples[c] = ch == '1' ? 0 : 255;
          continue;
        }
        if (!ReadNumber(&v)) return false;
        samples[c] = Scale(static_cast<uint32_t>(v));
      }
      Put(rgb, x, samples);
    }
    return true;
  }
  bool ReadBinaryRow(uint8_t *rgb) {
    if (std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size()) return false;
    if (kind_ == 4) {
      for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit and a set bit is black: pixel 10 tests 0x20 of the
        // second byte.
        uint8_t v = (raw_[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = v;
      }
      return true;
    }
    const bool wide = maxval_ > 255;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t samples[3];
      for (int c = 0; c < channels_; ++c) {
        size_t i = static_cast<size_t>(x) * channels_ + c;
        uint32_t v = wide ? (raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
        samples[c] = maxval_ == 255 ? static_cast<uint8_t>(v) : Scale(v);
      }
      Put(rgb, x, samples);
    }
    return true;
  }

  FILE *file_ = nullptr;
  std::string path_;
  int kind_ = 0;
  int channels_ = 1;
  uint32_t maxval_ = 255;
  uint32_t row_ = 0;
  std::vector<uint8_t> raw_;
};

// ---- Resampling -----------------------------------------------------------

// For each output coordinate, the source indices and weights (in 1/65536)
// that make it: area average when shrinking, linear when enlarging.
struct Taps {
  std::vector<uint32_t> first;   // per output: first source index
  std::vector<uint32_t> count;   // per output: number of taps
  std::vector<uint32_t> offset;  // per output: where its weights start
  std::vector<uint32_t> weight;
};

Taps MakeTaps(uint32_t from, uint32_t to) {
  Taps taps;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.offset.resize(to);
  const double scale = static_cast<double>(from) / to;
  for (uint32_t o = 0; o < to; ++o) {
    std::vector<double> w;
    uint32_t first = 0;
    if (scale > 1) {
      // The output covers a..b in source pixels and each source pixel counts by its overlap. From
      // 5 to 2, output 0 covers 0..2.5: pixels 0, 1 and 2 weigh 1, 1 and 0.5, which become 26214,
      // 26214 and 13108.
      double a = o * scale, b = (o + 1) * scale;
      first = static_cast<uint32_t>(a);
      uint32_t last = std::min(from - 1, static_cast<uint32_t>(std::ceil(b)) - 1);
      for (uint32_t s = first; s <= last; ++s) {
        double lo = std::max<double>(a, s), hi = std::min<double>(b, s + 1.0);
        w.push_back(std::max(0.0, hi - lo));
      }
    } else {
      // Lines up pixel centres. From 2 to 4, output 1 lies at 0.25 and takes 0.75 of pixel 0 and
      // 0.25 of pixel 1. Output 0 would lie at -0.25 and is held at 0.
      double centre = (o + 0.5) * scale - 0.5;
      if (centre < 0) centre = 0;
      first = std::min(from - 1, static_cast<uint32_t>(centre));
      double frac = centre - first;
      w.push_back(1 - frac);
      if (first + 1 < from) w.push_back(frac);
    }
    double total = 0;
    for (double v : w) total += v;
    taps.first[o] = first;
    taps.count[o] = static_cast<uint32_t>(w.size());
    taps.offset[o] = static_cast<uint32_t>(taps.weight.size());
    uint32_t given = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      // The last tap takes what the rounded ones leave of 65536, so that rounding does not change
      // the brightness of a flat area.
      uint32_t q = i + 1 == w.size() ? 65536 - given
                                     : static_cast<uint32_t>(std::lround(w[i] / total * 65536));
      given += q;
      taps.weight.push_back(q);
    }
  }
  return taps;
}

// Resizes in two steps: a source row is resampled across its width when it is read, and the
// window's rows are then mixed for one output row. The window keeps the source rows the current
// output row needs, so the whole image is not held here.
class ResampledSource : public ImageSource {
 public:
  ResampledSource(std::unique_ptr<ImageSource> source, uint32_t w, uint32_t h)
      : source_(std::move(source)) {
    width = w;
    height = h;
    columns_ = MakeTaps(source_->width, w);
    rows_ = MakeTaps(source_->height, h);
    input_.resize(static_cast<size_t>(source_->width) * 3);
  }
  bool ReadRow(uint8_t *rgb) override {
    uint32_t first = rows_.first[row_], count = rows_.count[row_];
    // Drop source rows no longer needed, then read up to the last one needed.
    while (!window_.empty() && windowFirst_ < first) {
      window_.erase(window_.begin());
      ++windowFirst_;
    }
    if (window_.empty()) windowFirst_ = std::max(windowFirst_, first);
    // Rows still in the window are reused. Enlarging 2 rows to 4, outputs 0 to 2 use source rows 0
    // and 1, and output 3 only row 1, so nothing more is read after the first output.
    while (windowFirst_ + window_.size() < first + count) {
      if (!source_->ReadRow(input_.data())) {
        error = source_->error;
        return false;
      }
      if (read_++ < windowFirst_) continue;  // a source row that no output uses
      std::vector<uint32_t> resampled(static_cast<size_t>(width) * 3);
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t acc[3] = {0, 0, 0};
        const uint32_t *w = &columns_.weight[columns_.offset[x]];
        for (uint32_t t = 0; t < columns_.count[x]; ++t) {
          const uint8_t *p = &input_[(columns_.first[x] + t) * 3];
          for (int c = 0; c < 3; ++c) acc[c] += p[c] * w[t];
        }
        // The weights carry 16 fraction bits and 8 are kept, so 200 is stored as 51200.
        for (int c = 0; c < 3; ++c) resampled[3 * x + c] = acc[c] >> 8;  // 8.8 fixed point
      }
      window_.push_back(std::move(resampled));
    }
    const uint32_t *w = &rows_.weight[rows_.offset[row_]];
    for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) {
      uint64_t acc = 0;
      for (uint32_t t = 0; t < count; ++t) acc += static_cast<uint64_t>(window_[t][i]) * w[t];
      // 8 fraction bits from the window and 16 from the weights make 24; adding half of that unit
      // rounds to nearest.
      rgb[i] = static_cast<uint8_t>(std::min<uint64_t>(255, (acc + (1u << 23)) >> 24));
    }
    ++row_;
    return true;
  }

 private:
  std::unique_ptr<ImageSource> source_;
  Taps columns_, rows_;
  std::vector<uint8_t> input_;
  // Source rows already resampled to the output width, in order; the first is source row
  // windowFirst_.
  std::vector<std::vector<uint32_t>> window_;
  uint32_t windowFirst_ = 0;
  uint32_t read_ = 0;
  uint32_t row_ = 0;
};

}  // namespace

bool ImageSource::ReadRowXrgb(uint8_t *xrgb) {
  // Read as RGB into the last three quarters, then spread out from the front.
  uint8_t *rgb = xrgb + width;
  if (!ReadRow(rgb)) return false;
  // Pixel x fills bytes 4x to 4x + 3, while the next unread one starts at width + 3x + 3, which is
  // always further on: with width 4 and x = 2, bytes 8 to 11 against 13. The pixel's own bytes may
  // overlap, so it is copied out first.
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    xrgb[4 * x] = 0;
    xrgb[4 * x + 1] = r;
    xrgb[4 * x + 2] = g;
    xrgb[4 * x + 3] = b;
  }
  return true;
}

// On failure the caller gets null and a message. The file passes to the reader that Open is called
// on, so it is closed here only when no reader took it.
std::unique_ptr<ImageSource> OpenImage(const std::string &path, std::string *error) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return nullptr;
  }
  uint8_t signature[8] = {};
  size_t got = std::fread(signature, 1, 8, file);
  if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) {
    auto source = std::make_unique<PngSource>();
    if (!source->Open(path, file)) {
      *error = source->error;
      return nullptr;
    }
    return source;
  }
  if (got >= 2 && signature[0] == 'P') {
    std::rewind(file);
    auto source = std::make_unique<PnmSource>();
    if (!source->Open(path, file)) {
      *error = source->error;
      return nullptr;
    }
    return source;
  }
  std::fclose(file);
  *error = path + (got == 0 ? ": file is empty" : ": not a PNG or PNM file");
  return nullptr;
}

std::unique_ptr<ImageSource> ResampleImage(std::unique_ptr<ImageSource> source, uint32_t width,
                                           uint32_t height) {
  if (source->width == width && source->height == height) return source;
  return std::make_unique<ResampledSource>(std::move(source), width, height);
}

// ---- PNG output -----------------------------------------------------------

struct PngWriter::State {
  FILE *file = nullptr;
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
  if (state_->file != nullptr) std::fclose(state_->file);
  delete state_;
}

// Call once per writer, before any row. On failure state_ stays set, and the destructor releases
// what was made.
bool PngWriter::Open(const std::string &path, uint32_t width, uint32_t height, bool fast) {
  state_ = new State;
  state_->path = path;
  state_->file = std::fopen(path.c_str(), "wb");
  if (state_->file == nullptr) {
    error = path + ": cannot create (" + std::strerror(errno) + ")";
    return false;
  }
  state_->png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_->message, OnPngError, OnPngWarning);
  if (state_->png != nullptr) state_->info = png_create_info_struct(state_->png);
  if (state_->info == nullptr ||
      !WritePngHeader(state_->png, state_->info, state_->file, width, height, fast)) {
    error = path + ": cannot write PNG (" + state_->message.text + ")";
    return false;
  }
  return true;
}

// Takes width * 3 bytes; call it height times, top to bottom, before Finish.
bool PngWriter::WriteRow(const uint8_t *rgb) {
  if (!WritePngRow(state_->png, rgb)) {
    error = state_->path + ": cannot write PNG (" + state_->message.text + ")";
    return false;
  }
  return true;
}

// Writes the closing chunk and closes the file, so an image is complete only after this returns
// true.
bool PngWriter::Finish() {
  if (!WritePngEnd(state_->png, state_->info)) {
    error = state_->path + ": cannot write PNG (" + state_->message.text + ")";
    return false;
  }
  FILE *file = state_->file;
  // Cleared so that the destructor does not close the file again; fclose is checked because
  // buffered bytes may fail to be written only then.
  state_->file = nullptr;
  if (std::fclose(file) != 0) {
    error = state_->path + ": cannot write (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace vzt
