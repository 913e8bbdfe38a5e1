// A simulated print: each dot position in the colour the print model gives
// its set of inks, the dots averaged in linear light (CIE XYZ) into a picture
// of screen size with the page's physical proportions. Only the averaged
// colours are mapped to sRGB, and those outside it are clipped there: a set
// of inks outside sRGB (solid cyan) still adds its own colour to the mean,
// as it does in the print model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colour/print_model.h"
#include "pipeline/image_io.h"

namespace vzt {

// What a run of consecutive dot rows adds to the simulated print, gathered
// apart from the other rows (in parallel with them) and added to the
// picture in row order: its dots, and the sums of each preview row it
// reaches. The sums are whole numbers, so the picture comes out the same
// however the rows were split.
struct PreviewPart {
  uint32_t firstRow = 0, rows = 0;
  uint32_t firstPreviewRow = 0, previewRows = 0;
  uint64_t dots[6] = {};
  std::vector<uint64_t> columns;  // as PrintPreview's, for the rows not yet folded
  uint32_t rowsInColumns = 0;
  std::vector<uint64_t> sums;  // per preview row reached, previewWidth x 3
};

class PrintPreview {
 public:
  // `resolution1`, `resolution2`: horizontal and vertical dpi of the dots.
  // The picture's longer side is at most `maxSide` pixels, and it is never
  // finer than the dots.
  void Start(uint32_t width, uint32_t height, const PrintModel &model, int resolution1,
             int resolution2, uint32_t maxSide);
  // Adds the next dot row: `inks` planes of packed bits, `planeStride` apart.
  void AddRow(const uint8_t *planes, size_t planeStride);
  // A part for up to `rows` consecutive rows, made once and used again.
  void MakePart(uint32_t rows, PreviewPart *part) const;
  // Starts `part` at dot row `firstRow`; AddRowToPart adds the rows after
  // it one by one, and AddPart adds the part to the picture, the parts one
  // after the other in row order. Parts of different rows may be filled at
  // once (each finishes the preview rows it holds whole); AddPart takes one
  // at a time.
  void StartPart(uint32_t firstRow, PreviewPart *part) const;
  void AddRowToPart(const uint8_t *planes, size_t planeStride, PreviewPart *part);
  void AddPart(PreviewPart *part);
  // Where a part that starts at dot row `first` and holds at most `most`
  // rows best ends: after the last preview row it can hold whole, or after
  // `most` rows when the preview row at `first` is longer.
  uint32_t PartEnd(uint32_t first, uint32_t most) const;
  // The preview rows finished in order so far (by AddRow and AddPart).
  uint32_t RowsFinished() const { return previewRow_; }

  // The picture as a PNG, written while the rows come: OpenFile() before
  // the first row, WriteRowsBefore() now and then for the preview rows finished by
  // then (RowsFinished() when they were), CloseFile() once every row was
  // added, which completes the file (in place only then). WriteRowsBefore
  // may run beside AddPart.
  bool OpenFile(const std::string &path, std::string *error, const std::string &shownAs = "");
  bool WriteRowsBefore(uint32_t end, std::string *error);
  bool CloseFile(std::string *error);
  // The picture, previewWidth x previewHeight RGB pixels, once every row
  // was added.
  const std::vector<uint8_t> &Pixels() const { return pixels_; }
  // Dots of plane `k` (bits set, padding bits included) so far.
  uint64_t Dots(int k) const { return dots_[k]; }

  uint32_t previewWidth = 0;
  uint32_t previewHeight = 0;

 private:
  // The preview row of dot row `row`.
  uint32_t PreviewRowOf(uint32_t row) const;
  // Adds a dot row's ink sets to `columns` and its dots to `dots`.
  void AddToColumns(const uint8_t *planes, size_t planeStride, uint64_t *columns,
                    uint64_t *dots) const;
  // Adds `columns` into `sums` (previewWidth x 3) and clears them.
  void FoldColumns(uint64_t *columns, uint64_t *sums) const;
  uint32_t FoldRows() const;
  // The pixels of preview row `previewRow` from its sums.
  void FinishPreviewRow(uint32_t previewRow, const uint64_t *sums);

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
  std::unique_ptr<PngWriter> file_;
  uint32_t rowsInFile_ = 0;
};

}  // namespace vzt
