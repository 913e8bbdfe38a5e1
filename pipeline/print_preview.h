// A simulated print: each dot position in the colour the print model gives
// its set of inks, the dots averaged in linear light (CIE XYZ) into a picture
// of screen size with the page's physical proportions. Only the averaged
// colours are mapped to sRGB, and those outside it are clipped there: a set
// of inks outside sRGB (solid cyan) still adds its own colour to the mean,
// as it does in the print model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/print_model.h"

namespace vzt {

class PrintPreview {
 public:
  // `resolution1`, `resolution2`: horizontal and vertical dpi of the dots.
  // The picture's longer side is at most `maxSide` pixels, and it is never
  // finer than the dots.
  void Start(uint32_t width, uint32_t height, const PrintModel &model, int resolution1,
             int resolution2, uint32_t maxSide);
  // Adds the next dot row: `inks` planes of packed bits, `planeStride` apart.
  void AddRow(const uint8_t *planes, size_t planeStride);
  bool Write(const std::string &path, std::string *error, const std::string &shownAs = "") const;
  // The picture, previewWidth x previewHeight RGB pixels, once every row
  // was added.
  const std::vector<uint8_t> &Pixels() const { return pixels_; }
  // Dots of plane `k` (bits set, padding bits included) so far.
  uint64_t Dots(int k) const { return dots_[k]; }

  uint32_t previewWidth = 0;
  uint32_t previewHeight = 0;

 private:
  void FoldColumns();
  void FinishPreviewRow();

  uint32_t width_ = 0, height_ = 0;
  int inks_ = 0;
  uint32_t row_ = 0;
  uint32_t previewRow_ = 0;
  std::vector<uint32_t> binOfColumn_;
  std::vector<uint32_t> columnsInBin_;
  std::vector<uint32_t> firstRowOfPreviewRow_;
  // By set of inks (bit k: ink k), the absorbance of X, Y and Z against
  // the paper's (0 = paper, 4095 = no light) in fields of kFieldBits bits,
  // so that one addition adds all three.
  uint64_t packedAbsorbance_[64] = {};
  double paper_[3] = {};               // X, Y, Z of bare paper
  double xyzToLinearSrgb_[3][3] = {};  // rows: linear red, green, blue
  uint64_t dots_[6] = {};
  // Per dot column, the packed sums of the rows since the last fold; with
  // one ink, the dot counts of eight columns per word instead.
  std::vector<uint64_t> columns_;
  uint32_t rowsInColumns_ = 0;
  std::vector<uint64_t> sums_;   // per preview pixel of the current row, 3 channels
  std::vector<uint8_t> pixels_;  // the finished picture, RGB
};

}  // namespace vzt
