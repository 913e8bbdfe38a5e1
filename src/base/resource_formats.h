// The byte layouts of the five resources a caller hands in: the mode table
// (text), the colour look-up table (16-bit numbers big-endian) and the three
// halftone resources, directory, grid and threshold matrix (16-bit numbers
// little-endian). Each format has its layout as named offsets, one decoder
// and one writer here: the library's readers and the driver's checks decode
// through the same functions, and the default set, the tests and the fuzz
// seeds write through the same writers, so that no copy of a layout can
// drift from the others.
//
// The decoders read only inside their view and allocate nothing; what a
// decoded value must be is each reader's own policy. The writers, for the
// callers' side, write exactly what they are given, so that malformed
// resources are written the same way as good ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/byte_view.h"

namespace vz {

// ---- Byte helpers of the writers -------------------------------------------

// Copies `part` into its `room` bytes at `offset`: a shorter part leaves the
// rest of its room as it was, a longer one is cut.
inline void PutPart(std::vector<uint8_t> &bytes, size_t offset, size_t room,
                    std::span<const uint8_t> part) {
  for (size_t i = 0; i < room && i < part.size(); ++i) bytes[offset + i] = part[i];
}

inline void PutBigEndian16(std::vector<uint8_t> &bytes, size_t offset, int16_t value) {
  bytes[offset] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void AppendLittleEndian16(std::vector<uint8_t> &bytes, int32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8));
}

// ---- Mode table -------------------------------------------------------------

// Begins the marker line (anything before it is ignored) and the line that
// ends the rows.
inline constexpr char kModeTableMarker = '/';

// One row: the two identifiers, the three names with the resolutions between
// them, and the row key.
struct ModeTableRow {
  int32_t lutId = 0;
  int32_t halftoneId = 0;
  std::string name1, name2;
  int32_t resolution1 = 0, resolution2 = 0;
  std::string name3;
  int32_t key8 = 0;
};

struct ModeTableText {
  std::string beforeMarker;  // ignored by the reader
  std::string comment;       // the rest of the marker line: its first character
                             // goes unread even when it ends the line
  std::string heading;       // the line after it, skipped unread
  std::vector<ModeTableRow> rows;
  std::string endComment;             // the rest of the line that ends the rows
  std::vector<std::string> lists[3];  // the names of lists 1, 2 and 3
  char separator = '\t';              // between the fields of a row
  std::string lineEnd = "\n";
};

inline std::string WriteModeTable(const ModeTableText &table) {
  const std::string marker(1, kModeTableMarker);
  std::string text = table.beforeMarker + marker + table.comment + table.lineEnd;
  text += table.heading + table.lineEnd;
  const std::string separator(1, table.separator);
  for (const ModeTableRow &row : table.rows) {
    text += std::to_string(row.lutId) + separator + std::to_string(row.halftoneId) + separator +
            row.name1 + separator + row.name2 + separator + std::to_string(row.resolution1) +
            separator + std::to_string(row.resolution2) + separator + row.name3 + separator +
            std::to_string(row.key8) + table.lineEnd;
  }
  text += marker + table.endComment + table.lineEnd;
  for (const std::vector<std::string> &names : table.lists) {
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : " ") + names[i];
    text += table.lineEnd;
  }
  return text;
}

// ---- Colour look-up table ---------------------------------------------------

inline constexpr size_t kLutGreyCodeOffset = 15;
inline constexpr size_t kLutKindOffset = 24;
inline constexpr size_t kLutDominantOffset = 32;  // 3 unsigned bytes
inline constexpr size_t kLutHueOffset = 36;       // 3 signed bytes
inline constexpr size_t kLutSaturationBoostOffset = 39;
inline constexpr size_t kLutSecondaryOffset = 42;  // 3 signed bytes
inline constexpr size_t kLutLightPercentOffset = 48;
inline constexpr size_t kLutDarkPercentOffset = 50;
inline constexpr size_t kLutCountsOffset = 72;  // red, green, blue
inline constexpr size_t kLutNodeSizeOffset = 75;
inline constexpr size_t kLutHeaderBytes = 76;

// The header's fields as stored: table kind 2 is not yet read as 1, and
// nothing is checked.
struct LutFields {
  uint8_t greyCode = 0;
  uint8_t tableKind = 0;
  uint8_t dominantParams[3] = {};
  int8_t hueParams[3] = {};
  int8_t saturationBoost = 0;
  int8_t secondaryParams[3] = {};
  int16_t lightDotPercent = 0;
  int16_t darkDotPercent = 0;
  uint8_t gridCounts[3] = {};  // all three equal in a well-formed table
  uint8_t nodeSize = 0;
};

// Where the parts after the header lie. Every part is laid out by the first
// count N (all three point lists are read with it): N points per axis, N^3
// nodes, N grey values, N composite grey nodes. With byte-sized counts the
// total stays below 2^32, so no size overflows.
struct LutLayout {
  size_t pointsOffsets[3];
  size_t nodesOffset, nodeBytes;
  size_t greyValuesOffset;
  size_t compositeOffset, compositeBytes;
  size_t totalBytes;
};

constexpr LutLayout LutLayoutOf(size_t n, size_t nodeSize) {
  LutLayout layout{};
  for (size_t axis = 0; axis < 3; ++axis) layout.pointsOffsets[axis] = kLutHeaderBytes + axis * n;
  layout.nodesOffset = kLutHeaderBytes + 3 * n;
  layout.nodeBytes = n * n * n * nodeSize;
  layout.greyValuesOffset = layout.nodesOffset + layout.nodeBytes;
  layout.compositeOffset = layout.greyValuesOffset + n;
  layout.compositeBytes = n * nodeSize;
  layout.totalBytes = layout.compositeOffset + layout.compositeBytes;
  return layout;
}

static_assert(LutLayoutOf(255, 255).totalBytes <= UINT32_MAX);

struct LutHeader {
  LutFields fields;
  LutLayout layout;
};

// False when the view is shorter than the header.
inline bool DecodeLutHeader(ByteView data, LutHeader *header) {
  if (!data.Has(0, kLutHeaderBytes)) return false;
  LutFields &f = header->fields;
  f.greyCode = data.At(kLutGreyCodeOffset);
  f.tableKind = data.At(kLutKindOffset);
  for (size_t c = 0; c < 3; ++c) {
    f.dominantParams[c] = data.At(kLutDominantOffset + c);
    f.hueParams[c] = static_cast<int8_t>(data.At(kLutHueOffset + c));
    f.secondaryParams[c] = static_cast<int8_t>(data.At(kLutSecondaryOffset + c));
    f.gridCounts[c] = data.At(kLutCountsOffset + c);
  }
  f.saturationBoost = static_cast<int8_t>(data.At(kLutSaturationBoostOffset));
  f.lightDotPercent = data.BigEndian16(kLutLightPercentOffset);
  f.darkDotPercent = data.BigEndian16(kLutDarkPercentOffset);
  f.nodeSize = data.At(kLutNodeSizeOffset);
  header->layout = LutLayoutOf(f.gridCounts[0], f.nodeSize);
  return true;
}

// The parts after the header, each written into its place of the layout:
// a shorter part leaves the rest of its place 0, a longer one is cut.
struct LutParts {
  std::span<const uint8_t> points[3];
  std::span<const uint8_t> nodes;  // blue fastest, red slowest
  std::span<const uint8_t> greyValues;
  std::span<const uint8_t> compositeGrey;
};

inline std::vector<uint8_t> WriteLutResource(const LutFields &fields, const LutParts &parts) {
  const LutLayout layout = LutLayoutOf(fields.gridCounts[0], fields.nodeSize);
  std::vector<uint8_t> bytes(layout.totalBytes);
  bytes[kLutGreyCodeOffset] = fields.greyCode;
  bytes[kLutKindOffset] = fields.tableKind;
  for (size_t c = 0; c < 3; ++c) {
    bytes[kLutDominantOffset + c] = fields.dominantParams[c];
    bytes[kLutHueOffset + c] = static_cast<uint8_t>(fields.hueParams[c]);
    bytes[kLutSecondaryOffset + c] = static_cast<uint8_t>(fields.secondaryParams[c]);
    bytes[kLutCountsOffset + c] = fields.gridCounts[c];
  }
  bytes[kLutSaturationBoostOffset] = static_cast<uint8_t>(fields.saturationBoost);
  PutBigEndian16(bytes, kLutLightPercentOffset, fields.lightDotPercent);
  PutBigEndian16(bytes, kLutDarkPercentOffset, fields.darkDotPercent);
  bytes[kLutNodeSizeOffset] = fields.nodeSize;
  const size_t n = fields.gridCounts[0];
  for (size_t axis = 0; axis < 3; ++axis) {
    PutPart(bytes, layout.pointsOffsets[axis], n, parts.points[axis]);
  }
  PutPart(bytes, layout.nodesOffset, layout.nodeBytes, parts.nodes);
  PutPart(bytes, layout.greyValuesOffset, n, parts.greyValues);
  PutPart(bytes, layout.compositeOffset, layout.compositeBytes, parts.compositeGrey);
  return bytes;
}

// ---- Halftone resource directory --------------------------------------------

// 16-bit identifiers, at most kDirectoryMaxIds of them before kDirectoryEnd.
inline constexpr int16_t kDirectoryEnd = -1;
inline constexpr int kDirectoryMaxIds = 15;
// The entries a job reads: the grid, the matrix for jobs whose first
// resolution is twice the second, the matrix for every other job.
inline constexpr int kDirectoryGridEntry = 0;
inline constexpr int kDirectoryFirstDoubledMatrixEntry = 2;
inline constexpr int kDirectoryMatrixEntry = 3;

// Identifier `index`; the view must hold it.
inline int16_t DirectoryId(ByteView data, int index) {
  return static_cast<int16_t>(data.LittleEndian16(2 * static_cast<size_t>(index)));
}

// The number of identifiers before the end, or -1 when the view ends, or
// kDirectoryMaxIds identifiers pass, without it.
inline int DirectoryLength(ByteView data) {
  for (int count = 0; count <= kDirectoryMaxIds; ++count) {
    if (!data.Has(2 * static_cast<size_t>(count), 2)) return -1;
    if (DirectoryId(data, count) == kDirectoryEnd) return count;
  }
  return -1;
}

// The identifiers, then the end.
inline std::vector<uint8_t> WriteDirectoryResource(std::span<const int16_t> ids) {
  std::vector<uint8_t> bytes;
  for (int16_t id : ids) AppendLittleEndian16(bytes, id);
  AppendLittleEndian16(bytes, kDirectoryEnd);
  return bytes;
}

// ---- Grid -------------------------------------------------------------------

inline constexpr size_t kGridCountOffset = 0;  // uint16
inline constexpr size_t kGridPointsOffset = 2;
// The only count the library takes.
inline constexpr int kGridPointCount = 32;
inline constexpr size_t kGridResourceBytes = kGridPointsOffset + kGridPointCount;

struct GridFields {
  uint16_t count;
  const uint8_t *points;  // kGridPointCount of them
};

// False when the view is shorter than a grid of kGridPointCount points.
inline bool DecodeGrid(ByteView data, GridFields *grid) {
  if (!data.Has(0, kGridResourceBytes)) return false;
  grid->count = data.LittleEndian16(kGridCountOffset);
  grid->points = data.data + kGridPointsOffset;
  return true;
}

// `count`, then the points.
inline std::vector<uint8_t> WriteGridResource(uint16_t count, std::span<const uint8_t> points) {
  std::vector<uint8_t> bytes;
  AppendLittleEndian16(bytes, count);
  bytes.insert(bytes.end(), points.begin(), points.end());
  return bytes;
}

// ---- Threshold matrix -------------------------------------------------------

inline constexpr size_t kMatrixWidthOffset = 0;
inline constexpr size_t kMatrixHeightOffset = 1;
inline constexpr size_t kMatrixElementSizeOffset = 2;
inline constexpr size_t kMatrixEntriesOffset = 4;  // byte 3 is not read
// The entries are int16, row after row.
inline constexpr uint8_t kMatrixElementSize = 2;

struct MatrixHeader {
  uint32_t width, height, elementSize;
  uint32_t cells;       // width x height
  size_t entriesBytes;  // of int16 entries
};

// False when the view is shorter than the header.
inline bool DecodeMatrixHeader(ByteView data, MatrixHeader *header) {
  if (!data.Has(0, kMatrixEntriesOffset)) return false;
  header->width = data.At(kMatrixWidthOffset);
  header->height = data.At(kMatrixHeightOffset);
  header->elementSize = data.At(kMatrixElementSizeOffset);
  header->cells = header->width * header->height;
  header->entriesBytes = size_t{kMatrixElementSize} * header->cells;
  return true;
}

// Entry `index`; the view must hold it.
inline int16_t MatrixEntry(ByteView data, uint32_t index) {
  return static_cast<int16_t>(
      data.LittleEndian16(kMatrixEntriesOffset + kMatrixElementSize * size_t{index}));
}

inline std::vector<uint8_t> WriteMatrixResource(uint8_t width, uint8_t height,
                                                std::span<const int16_t> entries,
                                                uint8_t elementSize = kMatrixElementSize) {
  std::vector<uint8_t> bytes(kMatrixEntriesOffset);
  bytes[kMatrixWidthOffset] = width;
  bytes[kMatrixHeightOffset] = height;
  bytes[kMatrixElementSizeOffset] = elementSize;
  for (int16_t entry : entries) AppendLittleEndian16(bytes, entry);
  return bytes;
}

}  // namespace vz
