// The shared resource layouts: the writers put every field and part where the
// decoders and the library's readers look for it, in the documented byte
// order (the worked examples of the resource formats' documentation).
#include "base/resource_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "colormatch/mode_table.h"
#include "virudozi/virudozi.h"

namespace vz {
namespace {

// The view borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile.
ByteView View(const std::vector<uint8_t> &bytes) {
  return ByteView{bytes.data(), bytes.size()};
}

// Copies the bytes out, so a mismatch prints as a byte list. Bounds are not checked: `offset +
// count` must not pass the end, so offsets from a decoded header are used only after the decode
// has succeeded.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t offset, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
}

// The 32 points of the default halftone grid: 0, 8, 16, 25, ..., 247, 255.
std::vector<uint8_t> GridPoints() {
  std::vector<uint8_t> points(32);
  // Adding 15 before the division by 31 rounds to the nearest value: i = 3 gives 780 / 31 = 25,
  // where 765 / 31 would be cut to 24.
  for (int i = 0; i < 32; ++i) points[i] = static_cast<uint8_t>((i * 255 + 15) / 31);
  return points;
}

TEST(LutFormatTest, WritesTheDocumentedHeaderAndSizes) {
  // Table 41 of the default set: four inks, 32 points, kind 1, 350 % / 100 %.
  LutFields fields;
  fields.tableKind = 1;
  fields.lightDotPercent = 350;
  fields.darkDotPercent = 100;
  fields.gridCounts[0] = fields.gridCounts[1] = fields.gridCounts[2] = 32;
  fields.nodeSize = 4;
  const std::vector<uint8_t> points = GridPoints();
  // Only the first two nodes are supplied; the size checked below still counts the full grid.
  const std::vector<uint8_t> nodes = {0xa8, 0x8f, 0xa3, 0xff, 0xd9, 0xa9, 0xbc, 0xfa};
  LutParts parts;
  parts.points[0] = parts.points[1] = parts.points[2] = points;
  parts.nodes = nodes;
  const std::vector<uint8_t> bytes = WriteLutResource(fields, parts);

  // 172 bytes before the nodes, 32 x 32 x 32 x 4 = 131072 of nodes, 32 grey values and 32 x 4 =
  // 128 of composite grey make 131404.
  EXPECT_EQ(bytes.size(), 131404u);
  EXPECT_EQ(bytes[0x18], 1);
  // Percentages are stored high byte first: 350 is 0x015e and 100 is 0x0064. The halftone
  // resources tested further down are low byte first.
  EXPECT_EQ(Slice(bytes, 0x30, 4), (std::vector<uint8_t>{0x01, 0x5e, 0x00, 0x64}));
  // Three grid counts and the node size take one byte each, so the red points begin at 0x4c.
  EXPECT_EQ(Slice(bytes, 0x48, 8),
            (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x04, 0x00, 0x08, 0x10, 0x19}));
  // Red's 32 points fill 0x4c to 0x6b; green follows without a gap, and blue starts at 0x8c.
  EXPECT_EQ(Slice(bytes, 0x6c, 4), (std::vector<uint8_t>{0x00, 0x08, 0x10, 0x19}));  // green
  // This slice straddles a boundary: the last four blue points (230, 239, 247, 255), then the two
  // nodes from 0xac. A gap or an overlap between the parts would show here.
  EXPECT_EQ(Slice(bytes, 0xa8, 12), (std::vector<uint8_t>{0xe6, 0xef, 0xf7, 0xff, 0xa8, 0x8f, 0xa3,
                                                          0xff, 0xd9, 0xa9, 0xbc, 0xfa}));

  LutHeader header;
  ASSERT_TRUE(DecodeLutHeader(View(bytes), &header));
  EXPECT_EQ(header.layout.nodesOffset, 0xacu);
  EXPECT_EQ(header.layout.nodeBytes, 32u * 32 * 32 * 4);
  EXPECT_EQ(header.layout.totalBytes, bytes.size());
}

TEST(LutFormatTest, EveryFieldAndPartComesBackFromItsPlace) {
  LutFields fields;
  fields.greyCode = 50;
  fields.tableKind = 2;
  fields.dominantParams[0] = 1, fields.dominantParams[1] = 200, fields.dominantParams[2] = 255;
  // Both ends of the signed byte range, while dominantParams reach 255: a reader that mixed up
  // signed and unsigned bytes would fail on one or the other.
  fields.hueParams[0] = -128, fields.hueParams[1] = -1, fields.hueParams[2] = 127;
  fields.saturationBoost = -5;
  fields.secondaryParams[0] = 3, fields.secondaryParams[1] = -70, fields.secondaryParams[2] = 9;
  fields.lightDotPercent = -300;
  // The two bytes differ, so a swapped order would read back as 0x2371.
  fields.darkDotPercent = 0x7123;
  // Counts that differ: the parts are laid out by the first.
  fields.gridCounts[0] = 3, fields.gridCounts[1] = 4, fields.gridCounts[2] = 2;
  fields.nodeSize = 2;
  // With N = 3, red fits exactly, green is one point short and blue two too long, which covers the
  // plain, padded and cut cases.
  const std::vector<uint8_t> red = {0, 100, 255}, green = {0, 255}, blue = {0, 1, 2, 3, 4};
  // The first count sizes all three axes: 27 nodes of 2 bytes, not 3 x 4 x 2 = 24 nodes.
  const std::vector<uint8_t> nodes(3 * 3 * 3 * 2, 0x77);
  const std::vector<uint8_t> greyValues = {7, 8, 9, 10, 11};  // two more than N: cut
  const std::vector<uint8_t> composite = {0xc1, 0xc2};        // four fewer than N x 2: zeros
  LutParts parts;
  parts.points[0] = red, parts.points[1] = green, parts.points[2] = blue;
  parts.nodes = nodes;
  parts.greyValues = greyValues;
  parts.compositeGrey = composite;
  const std::vector<uint8_t> bytes = WriteLutResource(fields, parts);

  LutHeader header;
  ASSERT_TRUE(DecodeLutHeader(View(bytes), &header));
  const LutFields &read = header.fields;
  EXPECT_EQ(read.greyCode, 50);
  EXPECT_EQ(read.tableKind, 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(read.dominantParams[c], fields.dominantParams[c]) << c;
    EXPECT_EQ(read.hueParams[c], fields.hueParams[c]) << c;
    EXPECT_EQ(read.secondaryParams[c], fields.secondaryParams[c]) << c;
    // The counts come back as written (3, 4, 2), although only the first shapes the layout.
    EXPECT_EQ(read.gridCounts[c], fields.gridCounts[c]) << c;
  }
  EXPECT_EQ(read.saturationBoost, -5);
  EXPECT_EQ(read.lightDotPercent, -300);
  EXPECT_EQ(read.darkDotPercent, 0x7123);
  EXPECT_EQ(read.nodeSize, 2);

  const LutLayout &layout = header.layout;
  EXPECT_EQ(Slice(bytes, layout.pointsOffsets[0], 3), red);
  EXPECT_EQ(Slice(bytes, layout.pointsOffsets[1], 3), (std::vector<uint8_t>{0, 255, 0}));
  EXPECT_EQ(Slice(bytes, layout.pointsOffsets[2], 3), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(Slice(bytes, layout.nodesOffset, layout.nodeBytes), nodes);
  EXPECT_EQ(Slice(bytes, layout.greyValuesOffset, 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(Slice(bytes, layout.compositeOffset, layout.compositeBytes),
            (std::vector<uint8_t>{0xc1, 0xc2, 0, 0, 0, 0}));
  EXPECT_EQ(layout.totalBytes, bytes.size());
}

TEST(HalftoneFormatsTest, WriteTheDocumentedBytesAndDecodeThem) {
  // The default directory 204, grid 500 and the start of matrix 600.
  const int16_t ids[] = {500, 600, 600, 600};
  const std::vector<uint8_t> directory = WriteDirectoryResource(ids);
  // Ids are stored low byte first: 500 is 0x01f4, 600 is 0x0258. The writer appends the closing ff
  // ff, which DirectoryLength does not count.
  EXPECT_EQ(directory,
            (std::vector<uint8_t>{0xf4, 0x01, 0x58, 0x02, 0x58, 0x02, 0x58, 0x02, 0xff, 0xff}));
  EXPECT_EQ(DirectoryLength(View(directory)), 4);
  EXPECT_EQ(DirectoryId(View(directory), kDirectoryGridEntry), 500);
  EXPECT_EQ(DirectoryId(View(directory), kDirectoryMatrixEntry), 600);

  const std::vector<uint8_t> points = GridPoints();
  const std::vector<uint8_t> grid = WriteGridResource(kGridPointCount, points);
  EXPECT_EQ(grid.size(), kGridResourceBytes);
  // The count takes two bytes, low byte first, and the one-byte points start at offset 2.
  EXPECT_EQ(Slice(grid, 0, 6), (std::vector<uint8_t>{0x20, 0x00, 0x00, 0x08, 0x10, 0x19}));
  GridFields decoded;
  ASSERT_TRUE(DecodeGrid(View(grid), &decoded));
  EXPECT_EQ(decoded.count, 32);
  EXPECT_EQ(std::vector<uint8_t>(decoded.points, decoded.points + 32), points);

  std::vector<int16_t> entries(64 * 64);
  // The negative value in the last cell checks both the sign and the furthest offset.
  entries[0] = 2152, entries[1] = 143, entries[2] = 2571, entries[4095] = -2;
  const std::vector<uint8_t> matrix = WriteMatrixResource(64, 64, entries);
  // A 4-byte header and 4096 entries of 2 bytes each.
  EXPECT_EQ(matrix.size(), 8196u);
  // Width, height and element size come first; then 2152 (0x0868), 143 (0x008f) and 2571 (0x0a0b),
  // each low byte first.
  EXPECT_EQ(Slice(matrix, 0, 10),
            (std::vector<uint8_t>{0x40, 0x40, 0x02, 0x00, 0x68, 0x08, 0x8f, 0x00, 0x0b, 0x0a}));
  MatrixHeader header;
  ASSERT_TRUE(DecodeMatrixHeader(View(matrix), &header));
  EXPECT_EQ(header.width, 64u);
  EXPECT_EQ(header.height, 64u);
  EXPECT_EQ(header.elementSize, 2u);
  EXPECT_EQ(header.cells, 4096u);
  EXPECT_EQ(kMatrixEntriesOffset + header.entriesBytes, matrix.size());
  EXPECT_EQ(MatrixEntry(View(matrix), 0), 2152);
  EXPECT_EQ(MatrixEntry(View(matrix), 4095), -2);
}

// The writer's text read back by the library's own parser, in the default
// set's form (TABs, LF) and in a form with text before the marker (spaces,
// CR LF).
struct ModeTableCase {
  const char *name;
  std::string beforeMarker;
  char separator;
  std::string lineEnd;
};

// GoogleTest finds this overload through the parameter's namespace, so it must stay beside
// ModeTableCase; without it, failures would not show the case by its name.
void PrintTo(const ModeTableCase &c, std::ostream *os) {
  *os << c.name;
}

class ModeTableFormatTest : public ::testing::TestWithParam<ModeTableCase> {};

TEST_P(ModeTableFormatTest, TheParserReadsBackEveryRow) {
  const ModeTableCase &c = GetParam();
  ModeTableText table;
  table.beforeMarker = c.beforeMarker;
  table.comment = " comment";
  table.heading = "lutId halftone method paper res1 res2 mode key";
  table.rows = {{41, 204, "diffusion", "plain", 720, 720, "colour", 4},
                {45, 0, "matrix", "photo", 1440, 720, "fixed", -104}};
  table.endComment = " end of rows";
  // The parser turns a row's words into positions in these lists, so their order fixes the indexes
  // expected below: "matrix" is 3 in the first, "photo" 1 in the second, "fixed" 4 in the third.
  table.lists[0] = {"none", "diffusion", "method2", "matrix"};
  table.lists[1] = {"plain", "photo"};
  table.lists[2] = {"colour", "mode1", "mode2", "mode3", "fixed"};
  table.separator = c.separator;
  table.lineEnd = c.lineEnd;
  const std::string text = WriteModeTable(table);

  // ParseModeTable is given no capacity, so the array is sized for the most rows a table may have,
  // not for the two expected.
  std::vector<ModeRow> rows(kMaxModeRows);
  int32_t count = 0;
  ASSERT_EQ(ParseModeTable(ByteView{reinterpret_cast<const uint8_t *>(text.data()), text.size()},
                           rows.data(), &count),
            VZ_OK)
      << text;
  ASSERT_EQ(count, 2);
  const ModeRow &first = rows[0], &second = rows[1];
  EXPECT_EQ(first.lutId, 41);
  EXPECT_EQ(first.halftoneId, 204);
  EXPECT_EQ(std::string(first.name1), "diffusion");
  EXPECT_EQ(first.index1, 1);
  EXPECT_EQ(first.index2, 0);
  EXPECT_EQ(first.resolution1, 720);
  EXPECT_EQ(first.index3, 0);
  EXPECT_EQ(first.key8, 4);
  EXPECT_EQ(second.halftoneId, -1);  // 0 in the table
  EXPECT_EQ(second.index1, 3);
  EXPECT_EQ(second.index2, 1);
  // Only this row has two different resolutions, so only it would reveal the two being swapped.
  EXPECT_EQ(second.resolution1, 1440);
  EXPECT_EQ(second.resolution2, 720);
  EXPECT_EQ(second.index3, 4);
  EXPECT_EQ(second.key8, -104);
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Forms, ModeTableFormatTest,
                         ::testing::Values(ModeTableCase{"TabsAndLf", "", '\t', "\n"},
                                           ModeTableCase{"SpacesAndCrLf", "ignored text ", ' ',
                                                         "\r\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vz
