#include "pipeline/print_preview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "pipeline/image_io.h"

namespace vzt {
namespace {

// sRGB levels of linear light 0..1 in kEncodeSteps steps, made once.
constexpr int kEncodeSteps = 65535;
const std::vector<uint8_t> &SrgbEncoding() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> levels(kEncodeSteps + 1);
    for (int i = 0; i <= kEncodeSteps; ++i) {
      const double linear = static_cast<double>(i) / kEncodeSteps;
      const double v =
          linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
      levels[i] = static_cast<uint8_t>(std::lround(v * 255));
    }
    return levels;
  }();
  return table;
}

// Linear light, clipped to sRGB's range, as an 8-bit sRGB level.
uint8_t ToSrgb(double linear) {
  const double clipped = std::clamp(linear, 0.0, 1.0);
  return SrgbEncoding()[static_cast<size_t>(std::lround(clipped * kEncodeSteps))];
}

// A field holds the sum of up to kFoldRows absorbances of 0..4095.
constexpr int kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;
constexpr uint32_t kFoldRows = (1u << kFieldBits) / 4096;
// With one ink a column's dots are counted in a byte.
constexpr uint32_t kFoldRowsOneInk = 255;

// For a byte of dots, a word with byte j = 1 when dot j (bit 0x80 >> j) is set.
constexpr auto kSpread = [] {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int j = 0; j < 8; ++j) {
      if (b & (0x80 >> j)) table[b] |= uint64_t{1} << (8 * j);
    }
  }
  return table;
}();
constexpr auto kBitCount = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(std::popcount(unsigned(b)));
  return table;
}();

}  // namespace

void PrintPreview::Start(uint32_t width, uint32_t height, const PrintModel &model, int resolution1,
                         int resolution2, uint32_t maxSide) {
  const int inks = model.inks();
  width_ = width;
  height_ = height;
  inks_ = inks;
  row_ = 0;
  previewRow_ = 0;
  const double inchesWide = static_cast<double>(width) / resolution1;
  const double inchesHigh = static_cast<double>(height) / resolution2;
  double perInch = std::min({maxSide / inchesWide, maxSide / inchesHigh,
                             static_cast<double>(std::min(resolution1, resolution2))});
  previewWidth =
      std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(inchesWide * perInch)), 1, width);
  previewHeight =
      std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(inchesHigh * perInch)), 1, height);

  binOfColumn_.resize(width);
  columnsInBin_.assign(previewWidth, 0);
  for (uint32_t x = 0; x < width; ++x) {
    binOfColumn_[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * previewWidth / width);
    ++columnsInBin_[binOfColumn_[x]];
  }
  firstRowOfPreviewRow_.resize(previewHeight + 1);
  for (uint32_t p = 0; p <= previewHeight; ++p) {
    // First dot row y with y * previewHeight / height >= p.
    firstRowOfPreviewRow_[p] = static_cast<uint32_t>(
        (static_cast<uint64_t>(p) * height + previewHeight - 1) / previewHeight);
  }
  // Each set of inks as the share of the paper's X, Y and Z it absorbs: ink
  // only takes light away, so every share lies in 0..1 (a profile's rounding
  // past the paper is clipped). XYZ maps to linear sRGB by a matrix, so the
  // mean of the dots' XYZ is the mean of their unclipped sRGB colours.
  const Xyz paper = model.Colour(0);
  paper_[0] = paper.x;
  paper_[1] = paper.y;
  paper_[2] = paper.z;
  for (int set = 0; set < (1 << inks); ++set) {
    const Xyz colour = model.Colour(set);
    const double xyz[3] = {colour.x, colour.y, colour.z};
    packedAbsorbance_[set] = 0;
    for (int c = 0; c < 3; ++c) {
      const double absorbed = std::clamp(1 - xyz[c] / paper_[c], 0.0, 1.0);
      const uint64_t absorbance = static_cast<uint64_t>(std::lround(absorbed * 4095));
      packedAbsorbance_[set] |= absorbance << (kFieldBits * c);
    }
  }
  const std::array<double, 3> columns[3] = {XyzToLinearSrgb({1, 0, 0}), XyzToLinearSrgb({0, 1, 0}),
                                            XyzToLinearSrgb({0, 0, 1})};
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) xyzToLinearSrgb_[row][c] = columns[c][row];
  }
  std::fill(std::begin(dots_), std::end(dots_), 0);
  const size_t rowBytes = (width + 7) / 8;
  columns_.assign(inks == 1 ? rowBytes : rowBytes * 8, 0);
  rowsInColumns_ = 0;
  sums_.assign(static_cast<size_t>(previewWidth) * 3, 0);
  pixels_.assign(static_cast<size_t>(previewWidth) * previewHeight * 3, 255);
}

uint32_t PrintPreview::FoldRows() const {
  return inks_ == 1 ? kFoldRowsOneInk : kFoldRows;
}

void PrintPreview::AddToColumns(const uint8_t *planes, size_t planeStride, uint64_t *columns,
                                uint64_t *dots) const {
  const size_t rowBytes = (width_ + 7) / 8;
  if (inks_ == 1) {
    // One ink: count each column's dots, eight columns in a word's bytes.
    for (size_t i = 0; i < rowBytes; ++i) {
      const uint8_t byte = planes[i];
      dots[0] += kBitCount[byte];
      columns[i] += kSpread[byte];
    }
    return;
  }
  // One pass over the planes: each byte's eight dots get their ink sets at
  // once (byte j of `sets` for dot j), and each dot adds its absorbance to
  // its column.
  for (size_t i = 0; i < rowBytes; ++i) {
    uint64_t sets = 0;
    for (int k = 0; k < inks_; ++k) {
      const uint8_t byte = planes[k * planeStride + i];
      dots[k] += kBitCount[byte];
      sets |= kSpread[byte] << k;
    }
    if (sets == 0) continue;  // white paper absorbs nothing
    uint64_t *column = &columns[8 * i];
    for (int j = 0; j < 8; ++j) column[j] += packedAbsorbance_[(sets >> (8 * j)) & 0xff];
  }
}

void PrintPreview::AddRow(const uint8_t *planes, size_t planeStride) {
  AddToColumns(planes, planeStride, columns_.data(), dots_);
  ++row_;
  ++rowsInColumns_;
  if (row_ == firstRowOfPreviewRow_[previewRow_ + 1]) {
    FoldColumns(columns_.data(), sums_.data());
    rowsInColumns_ = 0;
    FinishPreviewRow(previewRow_, sums_.data());
    std::fill(sums_.begin(), sums_.end(), 0);
    ++previewRow_;
  } else if (rowsInColumns_ == FoldRows()) {
    FoldColumns(columns_.data(), sums_.data());
    rowsInColumns_ = 0;
  }
}

void PrintPreview::FoldColumns(uint64_t *columns, uint64_t *sums) const {
  // Padding dots past the last column are never folded in.
  for (uint32_t x = 0; x < width_; ++x) {
    const uint64_t packed =
        inks_ == 1 ? ((columns[x / 8] >> (8 * (x % 8))) & 0xff) * packedAbsorbance_[1] : columns[x];
    if (packed == 0) continue;
    uint64_t *sum = &sums[3 * binOfColumn_[x]];
    sum[0] += packed & kFieldMask;
    sum[1] += (packed >> kFieldBits) & kFieldMask;
    sum[2] += packed >> (2 * kFieldBits);
  }
  std::fill(columns, columns + columns_.size(), 0);
}

uint32_t PrintPreview::PreviewRowOf(uint32_t row) const {
  return static_cast<uint32_t>(static_cast<uint64_t>(row) * previewHeight / height_);
}

void PrintPreview::MakePart(uint32_t rows, PreviewPart *part) const {
  part->columns.assign(columns_.size(), 0);
  // `rows` dot rows from row f reach the preview rows from f x previewHeight
  // / height to (f + rows - 1) x previewHeight / height (rounded down): at
  // most 1 + (rows - 1) x previewHeight / height (rounded up) of them.
  const uint64_t reached =
      rows == 0 ? 0 : 1 + (uint64_t{rows - 1} * previewHeight + height_ - 1) / height_;
  part->sums.assign(std::min<uint64_t>(reached, previewHeight) * previewWidth * 3, 0);
}

void PrintPreview::StartPart(uint32_t firstRow, PreviewPart *part) const {
  part->firstRow = firstRow;
  part->rows = 0;
  part->firstPreviewRow = PreviewRowOf(firstRow);
  part->previewRows = 0;
  std::fill(std::begin(part->dots), std::end(part->dots), 0);
  // A part whose rows were never added leaves its columns behind.
  if (part->rowsInColumns != 0) std::fill(part->columns.begin(), part->columns.end(), 0);
  part->rowsInColumns = 0;
}

void PrintPreview::AddRowToPart(const uint8_t *planes, size_t planeStride, PreviewPart *part) {
  const uint32_t row = part->firstRow + part->rows;
  const uint32_t previewRow = PreviewRowOf(row);
  const size_t sumsPerRow = static_cast<size_t>(previewWidth) * 3;
  if (part->rows == 0 || previewRow != part->firstPreviewRow + part->previewRows - 1) {
    // The first row of the part in this preview row: its sums start at 0.
    std::fill_n(&part->sums[part->previewRows * sumsPerRow], sumsPerRow, 0);
    ++part->previewRows;
  }
  AddToColumns(planes, planeStride, part->columns.data(), part->dots);
  ++part->rows;
  ++part->rowsInColumns;
  uint64_t *sums = &part->sums[(part->previewRows - 1) * sumsPerRow];
  const bool endOfPreviewRow = row + 1 == firstRowOfPreviewRow_[previewRow + 1];
  if (endOfPreviewRow || part->rowsInColumns == FoldRows()) {
    FoldColumns(part->columns.data(), sums);
    part->rowsInColumns = 0;
  }
  // A preview row all of whose rows are in the part is finished here,
  // beside the other parts.
  if (endOfPreviewRow && firstRowOfPreviewRow_[previewRow] >= part->firstRow) {
    FinishPreviewRow(previewRow, sums);
  }
}

void PrintPreview::AddPart(PreviewPart *part) {
  // The part's last preview row may go on in the next part: what is not
  // folded yet is folded now, into that row's sums.
  const size_t sumsPerRow = static_cast<size_t>(previewWidth) * 3;
  if (part->rowsInColumns != 0) {
    FoldColumns(part->columns.data(), &part->sums[(part->previewRows - 1) * sumsPerRow]);
    part->rowsInColumns = 0;
  }
  for (int k = 0; k < inks_; ++k) dots_[k] += part->dots[k];
  const uint32_t end = part->firstRow + part->rows;
  for (uint32_t p = 0; p < part->previewRows; ++p) {
    const uint32_t previewRow = part->firstPreviewRow + p;
    const bool ends = firstRowOfPreviewRow_[previewRow + 1] <= end;
    if (ends && firstRowOfPreviewRow_[previewRow] >= part->firstRow) {
      ++previewRow_;  // finished in the part
      continue;
    }
    // A preview row of several parts: its sums are gathered here.
    const uint64_t *sums = &part->sums[p * sumsPerRow];
    for (size_t i = 0; i < sumsPerRow; ++i) sums_[i] += sums[i];
    if (ends) {
      FinishPreviewRow(previewRow, sums_.data());
      std::fill(sums_.begin(), sums_.end(), 0);
      ++previewRow_;
    }
  }
  row_ = end;
}

uint32_t PrintPreview::PartEnd(uint32_t first, uint32_t most) const {
  const uint32_t limit = std::min(height_, first + most);
  uint32_t end = first;
  for (uint32_t p = PreviewRowOf(first); p < previewHeight && firstRowOfPreviewRow_[p + 1] <= limit;
       ++p) {
    end = firstRowOfPreviewRow_[p + 1];
  }
  return end > first ? end : limit;
}

void PrintPreview::FinishPreviewRow(uint32_t previewRow, const uint64_t *sums) {
  const uint64_t rows = firstRowOfPreviewRow_[previewRow + 1] - firstRowOfPreviewRow_[previewRow];
  uint8_t *out = &pixels_[static_cast<size_t>(previewRow) * previewWidth * 3];
  for (uint32_t p = 0; p < previewWidth; ++p) {
    const double area = static_cast<double>(rows * columnsInBin_[p]) * 4095;
    double xyz[3];
    for (int c = 0; c < 3; ++c) xyz[c] = paper_[c] * (1 - sums[3 * p + c] / area);
    for (int row = 0; row < 3; ++row) {
      const double *m = xyzToLinearSrgb_[row];
      out[3 * p + row] = ToSrgb(m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]);
    }
  }
}

bool PrintPreview::OpenFile(const std::string &path, std::string *error,
                            const std::string &shownAs) {
  file_ = std::make_unique<PngWriter>();
  rowsInFile_ = 0;
  if (file_->Open(path, previewWidth, previewHeight, true, shownAs)) return true;
  *error = file_->error;
  return false;
}

bool PrintPreview::WriteRowsBefore(uint32_t end, std::string *error) {
  for (; rowsInFile_ < end; ++rowsInFile_) {
    if (!file_->WriteRow(&pixels_[static_cast<size_t>(rowsInFile_) * previewWidth * 3])) {
      *error = file_->error;
      return false;
    }
  }
  return true;
}

bool PrintPreview::CloseFile(std::string *error) {
  if (!WriteRowsBefore(previewHeight, error)) return false;
  if (file_->Finish()) return true;
  *error = file_->error;
  return false;
}

}  // namespace vzt
