// PNG input through libpng, row by row. Interlaced images are decoded whole
// (every pass touches every row), within the budget for that.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "pipeline/image_formats.h"
#include "pipeline/input_profile.h"
#include "pipeline/png_support.h"

namespace vzt {
namespace {

// Reads the header only; false on failure.
bool ReadPngInfo(png_structp png, png_infop info, FILE *file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // Our own size limits are checked after the header; keep libpng's from
  // refusing first with a less helpful message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
#ifdef PNG_IGNORE_ADLER32
  // Every chunk's CRC already guards the compressed bytes; the zlib stream's
  // own checksum over the inflated rows costs a sixth of the decoding.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  return true;
}

// Sets up the transforms to 8-bit RGBA. Returns the number of interlace
// passes, or 0 on failure.
int SetPngTransforms(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return 0;
  int colorType = png_get_color_type(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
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
  png_read_update_info(png, info);
  return passes;
}

// libpng's messages, and whether it dropped an iCCP chunk it found damaged
// (it warns and goes on without it).
struct PngReadMessage : PngMessage {
  bool profileRefused = false;
};
void OnPngReadWarning(png_structp png, png_const_charp message) {
  auto *out = static_cast<PngReadMessage *>(static_cast<PngMessage *>(png_get_error_ptr(png)));
  if (std::strstr(message, "iCCP") != nullptr) out->profileRefused = true;
}

// The colour space the file states, as an ICC profile: its iCCP chunk, or
// one made from gAMA (and cHRM); empty for sRGB or when nothing is stated.
// A damaged iCCP chunk gives bytes that are no profile, so that the
// conversion warns and takes the picture as sRGB.
std::vector<uint8_t> PngColourSpace(png_structp png, png_infop info, bool profileRefused) {
  if (png_get_valid(png, info, PNG_INFO_iCCP)) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile != nullptr) {
      return std::vector<uint8_t>(profile, profile + length);
    }
  }
  if (profileRefused) return {0};
  if (png_get_valid(png, info, PNG_INFO_sRGB)) return {};
  double gamma = 0;
  if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA(png, info, &gamma)) {
    double c[8];
    const bool chromaticities =
        png_get_valid(png, info, PNG_INFO_cHRM) &&
        png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
    return ProfileFromGamma(gamma, chromaticities ? c : nullptr);
  }
  return {};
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
      rgb[c] = static_cast<uint8_t>((rgba[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
}

class PngSource : public ImageSource {
 public:
  ~PngSource() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
  }
  bool Open(std::unique_ptr<InputStream> input, const ImageLimits &limits) {
    input_ = std::move(input);
    name = input_->Name();
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngMessage *>(&message_),
                                  OnPngError, OnPngReadWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error = name + ": out of memory";
      return false;
    }
    if (!ReadPngInfo(png_, info_, input_->Stream())) {
      error = name + ": not a readable PNG (" + message_.text + ")";
      return false;
    }
    iccProfile = PngColourSpace(png_, info_, message_.profileRefused);
    const bool interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    error =
        CheckImageSize(name, png_get_image_width(png_, info_), png_get_image_height(png_, info_),
                       limits, interlaced ? "an interlaced PNG" : nullptr);
    if (!error.empty()) return false;
    int passes = SetPngTransforms(png_, info_);
    if (passes == 0) {
      error = name + ": not a readable PNG (" + message_.text + ")";
      return false;
    }
    width = png_get_image_width(png_, info_);
    height = png_get_image_height(png_, info_);
    // xRGB, or RGBA when the image has alpha (laid over white per row).
    hasAlpha_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_channels(png_, info_) != 4) {
      error = name + ": unexpected PNG layout";
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    own_.resize(rowBytes);
    if (passes > 1) {
      // Interlaced: the passes fill the whole image before any row is done.
      memory_.Reserve(uint64_t{rowBytes} * height, limits);
      whole_.resize(rowBytes * height);
      for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
          if (!ReadPngRow(png_, &whole_[y * rowBytes])) {
            error = name + ": damaged or truncated (" + message_.text + ")";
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
    if (hasAlpha_) return ImageSource::ReadRowXrgb(xrgb);
    return ReadRaw(xrgb);
  }

 private:
  // The next row as libpng gives it (xRGB or RGBA) into `target`.
  bool ReadRaw(uint8_t *target) {
    if (failed_ || row_ >= height) {
      if (error.empty()) error = name + ": read past the last row";
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!whole_.empty()) {
      std::memcpy(target, &whole_[row_ * rowBytes], rowBytes);
    } else if (!ReadPngRow(png_, target)) {
      error = name + ": damaged or truncated at row " + std::to_string(row_) + " (" +
              message_.text + ")";
      failed_ = true;
      return false;
    }
    ++row_;
    return true;
  }

  std::unique_ptr<InputStream> input_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngReadMessage message_;
  std::vector<uint8_t> own_;
  WholeDecodeMemory memory_;  // for whole_
  std::vector<uint8_t> whole_;
  uint32_t row_ = 0;
  bool hasAlpha_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ImageSource> OpenPng(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                     std::string *error) {
  auto source = std::make_unique<PngSource>();
  if (!source->Open(std::move(input), limits)) {
    *error = source->error;
    return nullptr;
  }
  return source;
}

}  // namespace vzt
