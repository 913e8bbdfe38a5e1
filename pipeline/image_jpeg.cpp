// JPEG input through libjpeg-turbo: grey, YCbCr/RGB and CMYK (Adobe's
// inverted form, as every CMYK JPEG writer stores it), a row at a time.
// Progressive JPEGs hold every coefficient until the last scan: they are
// decoded within the budgets for whole images, of memory (two bytes a
// coefficient) and of work (each scan passes over the whole picture, so a
// small file of many scans would cost minutes).
#include <csetjmp>
#include <cstring>
#include <vector>

// jpeglib.h uses FILE and size_t without declaring them, and jerror.h
// (libjpeg's message codes) needs jpeglib.h first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "pipeline/image_formats.h"

namespace vzt {
namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp of the small function that made the call. Those
// functions hold nothing with a destructor.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
  // libjpeg pads data that ends early with grey and only warns; a short
  // file is damaged all the same.
  bool cutShort = false;
};

// Counts the decoding work as libjpeg goes: it reports progress at every
// row of coefficients it takes in, and counts the scans it has begun.
struct JpegWork {
  jpeg_progress_mgr manager{};
  JpegErrors *errors = nullptr;
  uint64_t pixels = 0;  // of the picture: what every scan passes over
  uint64_t budget = 0;  // pixels times scans
  bool overBudget = false;
};
void OnJpegProgress(j_common_ptr info) {
  auto *work = reinterpret_cast<JpegWork *>(info->progress);
  const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (static_cast<uint64_t>(decompress->input_scan_number) * work->pixels > work->budget) {
    work->overBudget = true;
    std::longjmp(work->errors->jump, 1);
  }
}

// The bytes libjpeg holds for the coefficients of a picture read whole.
uint64_t CoefficientBytes(const jpeg_decompress_struct &info) {
  uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    blocks += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  }
  return blocks * DCTSIZE2 * sizeof(JCOEF);
}
void OnJpegError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->jump, 1);
}
void OnJpegMessage(j_common_ptr info, int level) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !errors->cutShort) {
    errors->cutShort = true;
    (*info->err->format_message)(info, errors->text);
  }
}

bool ReadJpegHeader(jpeg_decompress_struct *info, JpegErrors *errors, FILE *file) {
  if (setjmp(errors->jump)) return false;
  jpeg_stdio_src(info, file);
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
  jpeg_read_header(info, TRUE);
  return true;
}
bool ReadJpegIcc(jpeg_decompress_struct *info, JpegErrors *errors, JOCTET **data, unsigned *size) {
  if (setjmp(errors->jump)) return false;
  return jpeg_read_icc_profile(info, data, size) != 0;
}
bool StartJpeg(jpeg_decompress_struct *info, JpegErrors *errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(info);
  return true;
}
bool ReadJpegRow(jpeg_decompress_struct *info, JpegErrors *errors, uint8_t *row) {
  if (setjmp(errors->jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(info, rows, 1) == 1;
}

class JpegSource : public ImageSource {
 public:
  ~JpegSource() override {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  bool Open(std::unique_ptr<InputStream> input, const ImageLimits &limits) {
    input_ = std::move(input);
    name = input_->Name();
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = OnJpegError;
    errors_.manager.emit_message = OnJpegMessage;
    jpeg_create_decompress(&info_);
    created_ = true;
    if (!ReadJpegHeader(&info_, &errors_, input_->Stream())) {
      return Fail("not a readable JPEG");
    }
    const bool wholeImage = jpeg_has_multiple_scans(&info_);
    error = CheckImageSize(name, info_.image_width, info_.image_height, limits,
                           wholeImage ? "a progressive JPEG" : nullptr);
    if (!error.empty()) return false;
    if (wholeImage) {
      const std::string what = "a progressive JPEG of " + std::to_string(info_.image_width) +
                               " x " + std::to_string(info_.image_height) + " pixels";
      const uint64_t bytes = CoefficientBytes(info_);
      error = CheckWholeBytes(name, what, bytes, limits);
      if (!error.empty()) return false;
      memory_.Reserve(bytes, limits);
      // libjpeg fails rather than go much beyond (the rest of what it holds
      // is a few rows).
      info_.mem->max_memory_to_use = static_cast<long>(bytes + (16 << 20));
      work_.errors = &errors_;
      work_.pixels = uint64_t{info_.image_width} * info_.image_height;
      work_.budget = limits.MaxWork();
      work_.manager.progress_monitor = OnJpegProgress;
      info_.progress = &work_.manager;
    }
    JOCTET *icc = nullptr;
    unsigned iccSize = 0;
    if (ReadJpegIcc(&info_, &errors_, &icc, &iccSize) && icc != nullptr) {
      iccProfile.assign(icc, icc + iccSize);
      std::free(icc);
    }
    switch (info_.jpeg_color_space) {
      case JCS_GRAYSCALE: info_.out_color_space = JCS_GRAYSCALE; break;
      case JCS_CMYK:
      case JCS_YCCK:
        info_.out_color_space = JCS_CMYK;
        cmyk = true;
        // Adobe's writers store CMYK inverted (0 = full ink), and mark it.
        inverted_ = info_.saw_Adobe_marker;
        break;
      default: info_.out_color_space = JCS_RGB; break;
    }
    if (!StartJpeg(&info_, &errors_)) {
      if (work_.overBudget) return FailOverWork(limits);
      return Fail("not a readable JPEG");
    }
    width = info_.output_width;
    height = info_.output_height;
    row_.resize(static_cast<size_t>(width) * info_.output_components);
    return true;
  }
  bool ReadRow(uint8_t *rgb) override {
    if (cmyk) {
      error = name + ": CMYK ink values cannot be read as RGB";
      return false;
    }
    if (info_.output_components == 3) return Next(rgb);
    if (!Next(row_.data())) return false;
    for (uint32_t x = 0; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = row_[x];
    return true;
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    if (!cmyk) return ImageSource::ReadRowXrgb(xrgb);
    if (!Next(xrgb)) return false;
    if (inverted_) {
      for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i) xrgb[i] = 255 - xrgb[i];
    }
    return true;
  }

 private:
  bool Fail(const std::string &why) {
    error =
        name + ": " + why + (errors_.text[0] != '\0' ? " (" + std::string(errors_.text) + ")" : "");
    return false;
  }
  bool FailOverWork(const ImageLimits &limits) {
    error = name + ": a progressive JPEG of " + std::to_string(info_.image_width) + " x " +
            std::to_string(info_.image_height) + " pixels in more than " +
            std::to_string(info_.input_scan_number - 1) +
            " scans: decoding it passes over more than the budget of " +
            std::to_string(limits.MaxWork()) +
            " pixels (the whole picture once a scan; --max-pixels raises it)";
    return false;
  }
  bool Next(uint8_t *target) {
    if (failed_ || rows_ >= height) {
      if (error.empty()) error = name + ": read past the last row";
      return false;
    }
    if (!ReadJpegRow(&info_, &errors_, target)) {
      failed_ = true;
      return Fail("damaged or truncated at row " + std::to_string(rows_));
    }
    if (errors_.cutShort) {
      failed_ = true;
      return Fail("damaged or truncated at row " + std::to_string(rows_));
    }
    ++rows_;
    return true;
  }

  std::unique_ptr<InputStream> input_;
  jpeg_decompress_struct info_{};
  JpegErrors errors_;
  JpegWork work_;
  WholeDecodeMemory memory_;
  bool created_ = false;
  bool inverted_ = false;
  bool failed_ = false;
  uint32_t rows_ = 0;
  std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenJpeg(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                      std::string *error) {
  auto source = std::make_unique<JpegSource>();
  if (!source->Open(std::move(input), limits)) {
    *error = source->error;
    return nullptr;
  }
  return source;
}

}  // namespace vzt
