// Writes one resource to standard output, through the library's own writers
// and the tests' builders, for make_seeds.py: the seeds' resources are then
// the bytes the library, the tests and the fuzz targets' fixed resources are
// made of, not a copy of their layouts in Python.
//
//   seed_resources lut N NODE_SIZE TABLE_KIND LIGHT DARK GREY_CODE [GREEN_COUNT BLUE_COUNT]
//       the smooth table of N points per axis (SmoothLut), with other counts
//       for the green and blue axes when given
//   seed_resources lut-like FILE N
//       the smooth table of N points per axis with the header fields (grey
//       code, kind, tuning, percentages: every byte before the counts; and
//       the node size) of the table in FILE
//   seed_resources directory [ID...]
//   seed_resources grid COUNT [POINT...]
//   seed_resources matrix WIDTH HEIGHT [ELEMENT_SIZE]
//       the scattered matrix (every rank once, MakeScatteredMatrix)
//   seed_resources modetable BEFORE COMMENT HEADING END_COMMENT SEPARATOR LINE_END
//                  LIST1 LIST2 LIST3 [ROW...]
//       lists of names separated by spaces; each ROW the eight fields
//       "lutId halftoneId name1 name2 resolution1 resolution2 name3 key8"
//
// Exits with 2 and a line on standard error for a request it cannot read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/resource_formats.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"

namespace {

[[noreturn]] void Usage(const std::string &problem) {
  std::fprintf(stderr, "seed_resources: %s\n", problem.c_str());
  std::exit(2);
}

int Number(const std::string &text) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used == 0 || used != text.size()) Usage("not a number: \"" + text + "\"");
  return value;
}

std::vector<std::string> Words(const std::string &text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Usage("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

// The smooth table of n points with the header fields of `table`: every
// byte before the counts, and the node size.
std::vector<uint8_t> SmoothLutLike(const std::vector<uint8_t> &table, int n) {
  vz::LutHeader header;
  if (!vz::DecodeLutHeader(vz::ByteView{table.data(), table.size()}, &header)) {
    Usage("not a look-up table: shorter than its header");
  }
  std::vector<uint8_t> bytes =
      vz::testing::MakeLutResource(vz::testing::SmoothLut(n, header.fields.nodeSize));
  std::copy(table.begin(), table.begin() + vz::kLutCountsOffset, bytes.begin());
  return bytes;
}

vz::ModeTableRow Row(const std::string &text) {
  const std::vector<std::string> f = Words(text);
  if (f.size() != 8) Usage("a row has eight fields: \"" + text + "\"");
  return {Number(f[0]), Number(f[1]), f[2], f[3], Number(f[4]), Number(f[5]), f[6], Number(f[7])};
}

std::vector<uint8_t> Resource(const std::vector<std::string> &a) {
  const std::string &kind = a[0];
  const size_t count = a.size() - 1;
  if (kind == "lut" && (count == 6 || count == 8)) {
    vz::testing::LutResource recipe = vz::testing::SmoothLut(Number(a[1]), Number(a[2]));
    recipe.tableKind = static_cast<uint8_t>(Number(a[3]));
    recipe.lightDotPercent = static_cast<int16_t>(Number(a[4]));
    recipe.darkDotPercent = static_cast<int16_t>(Number(a[5]));
    recipe.greyCode = static_cast<uint8_t>(Number(a[6]));
    if (count == 8) {
      recipe.gridCounts[1] = Number(a[7]);
      recipe.gridCounts[2] = Number(a[8]);
    }
    return vz::testing::MakeLutResource(recipe);
  }
  if (kind == "lut-like" && count == 2) {
    return SmoothLutLike(ReadFile(a[1]), Number(a[2]));
  }
  if (kind == "directory") {
    std::vector<int16_t> ids;
    for (size_t i = 1; i < a.size(); ++i) ids.push_back(static_cast<int16_t>(Number(a[i])));
    return vz::WriteDirectoryResource(ids);
  }
  if (kind == "grid" && count >= 1) {
    std::vector<uint8_t> points;
    for (size_t i = 2; i < a.size(); ++i) points.push_back(static_cast<uint8_t>(Number(a[i])));
    return vz::WriteGridResource(static_cast<uint16_t>(Number(a[1])), points);
  }
  if (kind == "matrix" && (count == 2 || count == 3)) {
    return vz::testing::MakeScatteredMatrix(Number(a[1]), Number(a[2]),
                                            count == 3 ? Number(a[3]) : 2);
  }
  if (kind == "modetable" && count >= 9) {
    vz::ModeTableText table;
    table.beforeMarker = a[1];
    table.comment = a[2];
    table.heading = a[3];
    table.endComment = a[4];
    if (a[5].size() != 1) Usage("the separator is one character");
    table.separator = a[5][0];
    table.lineEnd = a[6];
    for (int list = 0; list < 3; ++list) table.lists[list] = Words(a[7 + list]);
    for (size_t i = 10; i < a.size(); ++i) table.rows.push_back(Row(a[i]));
    const std::string text = vz::WriteModeTable(table);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  Usage("unknown request \"" + kind + "\" with " + std::to_string(count) + " arguments");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) Usage("no request (lut, directory, grid, matrix or modetable)");
  const std::vector<uint8_t> bytes = Resource(std::vector<std::string>(argv + 1, argv + argc));
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout)) {
    std::perror("seed_resources: standard output");
    return 1;
  }
  return 0;
}
