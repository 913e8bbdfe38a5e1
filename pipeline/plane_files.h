// The files a page's dot planes are written to: 1-bit PBM (the default), or
// 1-bit TIFF separations, one file per ink, with the printer's resolution
// and the ink's name in their tags, as prepress tools exchange halftoned
// separations. Both hold the same rows: eight dots a byte, the first in the
// high bit, a set bit a dot of ink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vzt {

enum class PlaneFormat { kPbm, kTiff };

// "pbm" or "tiff"; nullptr when `name` is neither.
const PlaneFormat *PlaneFormatNamed(const std::string &name);

// The file of an ink's plane: "cyan.pbm", "cyan.tif".
std::string PlaneFileName(const std::string &ink, PlaneFormat format);

// Every file name a plane of any job may have, in any format.
std::vector<std::string> EveryPlaneFileName();

// What a plane file says about itself.
struct PlaneHeader {
  int index = 0;    // its place among the page's planes
  std::string ink;  // "cyan"
  uint32_t width = 0, height = 0;
  int dotsPerInchX = 720, dotsPerInchY = 720;
  std::string source;  // the page it was made from, for the TIFF's document name
};

// Writes one plane row by row into a file opened for it (an AtomicFile's),
// which it does not close.
class PlaneWriter {
 public:
  PlaneWriter() = default;
  ~PlaneWriter();
  PlaneWriter(const PlaneWriter &) = delete;
  PlaneWriter &operator=(const PlaneWriter &) = delete;

  // `shownAs` names the file in messages. False with the reason in `error`.
  bool Start(FILE *file, const std::string &shownAs, PlaneFormat format, const PlaneHeader &header,
             std::string *error);
  // One row of (width + 7) / 8 bytes.
  bool WriteRow(const uint8_t *row, std::string *error);
  // Completes the file (a TIFF's directory); the caller commits it.
  bool Finish(std::string *error);

 private:
  FILE *file_ = nullptr;
  std::string shownAs_;
  PlaneFormat format_ = PlaneFormat::kPbm;
  size_t rowBytes_ = 0;
  uint32_t row_ = 0;
  void *tiff_ = nullptr;  // TIFF *, kept out of this header
  std::string message_;   // libtiff's first complaint
};

}  // namespace vzt
