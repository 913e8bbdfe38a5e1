// Image input (PNG, PNM) as a stream of 8-bit RGB rows, resampling, and PNG
// output. Readers never hold more than a row or two unless the file forces
// it (interlaced PNG); every failure is a message, never a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vzt {

// Largest width and height the tool accepts: a row must fit the 16-bit
// column count of the row calls, and row numbers are 16-bit too.
constexpr uint32_t kMaxImageSide = 65535;

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  uint32_t width = 0;
  uint32_t height = 0;
  // Reads the next row as width x 3 bytes (R, G, B); false on failure, with
  // the reason in `error`.
  virtual bool ReadRow(uint8_t *rgb) = 0;
  // The same row as width x 4 bytes (0, R, G, B), the layout of the
  // library's colour row calls.
  virtual bool ReadRowXrgb(uint8_t *xrgb);
  std::string error;
};

// Opens a PNG (1..16-bit grey, grey+alpha, RGB, RGBA, palette; alpha is
// composed over white paper) or PNM (P1..P6) file.
std::unique_ptr<ImageSource> OpenImage(const std::string &path, std::string *error);

// Resamples `source` to width x height (area average when shrinking, linear
// when enlarging), streaming row by row.
std::unique_ptr<ImageSource> ResampleImage(std::unique_ptr<ImageSource> source, uint32_t width,
                                           uint32_t height);

// Writes an 8-bit RGB PNG row by row.
class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;
  // `fast`: light compression, for big pages that are read back soon.
  bool Open(const std::string &path, uint32_t width, uint32_t height, bool fast);
  bool WriteRow(const uint8_t *rgb);
  bool Finish();
  std::string error;

 private:
  struct State;
  State *state_ = nullptr;
};

}  // namespace vzt
