// The filter's output: halftoned pages as a 1-bit CUPS raster stream,
// written by libcups. Each page keeps the header of the page it was made
// from (size, media, margins, resolution, copies, ...) with the colour
// fields of the planes it now holds:
//   one ink     K, one bit a pixel
//   four inks   KCMY banded (each line: the black, cyan, magenta and yellow
//               planes one after the other) or CMYK chunked (two pixels a
//               byte, C M Y K from the high bit)
//   six inks    KCMYcm chunked (a byte a pixel: 0 0 K C M Y c m)
// A set bit is a dot of ink.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/queue_options.h"

namespace vzt {

// The header of a halftoned page made from `input` with `inks` planes.
cups_page_header2_t HalftonedHeader(const cups_page_header2_t &input, int inks,
                                    FourInkLayout fourInkLayout);

// Lays one row of planes out as a line of `header`'s layout. The planes are
// the page job's (plane k at planes + k * planeStride, in the ink order of
// PlaneInkNames, bits past the width 0); `line` holds cupsBytesPerLine bytes.
void LayOutLine(const cups_page_header2_t &header, const uint8_t *planes, size_t planeStride,
                uint8_t *line);

class RasterOutput {
 public:
  RasterOutput() = default;
  ~RasterOutput();
  RasterOutput(const RasterOutput &) = delete;
  RasterOutput &operator=(const RasterOutput &) = delete;

  // Writes to file descriptor `fd` (left open). False with the reason in
  // `error`.
  bool Open(int fd, std::string *error);
  bool StartPage(const cups_page_header2_t &header, std::string *error);
  // The next line of the page, from the page job's planes.
  bool WriteRow(const uint8_t *planes, size_t planeStride, std::string *error);
  // Ends the stream after the last whole line written.
  void Close();

 private:
  cups_raster_t *raster_ = nullptr;
  cups_page_header2_t header_{};
  std::vector<uint8_t> line_;
};

}  // namespace vzt
