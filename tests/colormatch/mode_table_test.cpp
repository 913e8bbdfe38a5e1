/*
 * Feeds small hand-built texts to ParseModeTable and checks the result code, the row count and the
 * decoded fields. The text goes in as a byte view, and the rows come back in a buffer the test
 * supplies with room for kMaxModeRows entries. One parameterised suite covers accepted and refused
 * texts, and the plain tests pin down field values, repeated names and truncated input. The row
 * count is compared only after VZ_OK.
 */
#include "colormatch/mode_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/mem_checked_test.h"
#include "virudozi/virudozi.h"

namespace vz {
namespace {

// A mode table whose lists are: methods (thr, ed, x, mat), paper names
// (plain, photo) and modes (mono, c1, c2, c3, auto).
std::string MakeModeTable(const std::vector<std::string> &rows) {
  // The order matters: a line starting with a slash opens the table, one heading line follows,
  // then the rows up to the next slash line, then one line for each of the three name lists.
  std::string text = "preamble ignored\r\n/* mode table\r\nlut ht m paper r1 r2 mode key\r\n";
  for (const std::string &row : rows) text += row + "\r\n";
  text += "/ end of rows\r\nthr ed x mat\r\nplain photo\r\nmono c1 c2 c3 auto\r\n";
  return text;
}

// Nothing is copied here, so the string must outlive the view.
ByteView View(const std::string &text) {
  return ByteView{reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

struct ParseCase {
  const char *name;
  std::string text;
  int32_t result;
  int32_t rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) {
  *os << c.name;
}

class ParseModeTableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseModeTableTest, ParsesOrRefuses) {
  const ParseCase &c = GetParam();
  std::vector<ModeRow> rows(kMaxModeRows);
  // No case expects -1, so a parse that reports success without setting the count fails.
  int32_t count = -1;
  EXPECT_EQ(ParseModeTable(View(c.text), rows.data(), &count), c.result);
  if (c.result == VZ_OK) {
    EXPECT_EQ(count, c.rows);
  }
}

std::string Repeat(const std::string &row, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += row + "\n";
  return text;
}

// Limits are probed from the refusing side too: 100 rows pass and 101 do not, and 13 names in a
// list, a 12-letter name or a 272-character row are refused. The lists may be absent, but the
// closing slash line may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseModeTableTest,
    ::testing::Values(
        ParseCase{"Plain", MakeModeTable({"7 300 ed photo 720 720 auto 0"}), VZ_OK, 1},
        ParseCase{"EmptyRowSection", MakeModeTable({}), VZ_OK, 0},
        ParseCase{"LfOnlyAndBlankLines",
                  "/*x\nheading\n\n\n1 2 ed plain 1 1 c1 0\n\n/\nthr ed\n\nplain\nmono c1\n", VZ_OK,
                  1},
        ParseCase{"ListsMissingAtTheEnd", "/*x\nheading\n1 2 ed plain 1 1 c1 0\n/", VZ_OK, 1},
        ParseCase{"HundredRows", "/*x\nh\n" + Repeat("1 2 ed plain 1 1 c1 0", 100) + "/\na\nb\nc\n",
                  VZ_OK, 100},
        ParseCase{"NoSlash", "no marker at all\n1 2 3\n", VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"EndsInMarker", "/", VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"NoClosingLine", "/*x\nheading\n1 2 ed plain 1 1 c1 0\n", VZ_NOTHING_TO_SELECT,
                  0},
        ParseCase{"EndsInHeading", "/*x\nheading", VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"TooManyRows", "/*x\nh\n" + Repeat("1 2 ed plain 1 1 c1 0", 101) + "/\na\nb\nc\n",
                  VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"TooManyNames", "/*x\nh\n/\na b c d e f g h i j k l m\nb\nc\n",
                  VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"ListNameTooLong", "/*x\nh\n/\nabcdefghijkl\nb\nc\n", VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"RowNameTooLong", "/*x\nh\n1 2 abcdefghijkl plain 1 1 c1 0\n/\na\nb\nc\n",
                  VZ_NOTHING_TO_SELECT, 0},
        ParseCase{"LineTooLong",
                  "/*x\nh\n1 2 ed plain 1 1 c1 0" + std::string(250, ' ') + "9\n/\na\nb\nc\n",
                  VZ_NOTHING_TO_SELECT, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseModeTable, ReadsColumnsIndicesAndNumbers) {
  // The second row mixes a tab and a double space as separators.
  std::string text =
      MakeModeTable({"12 0 mat photo 720 1440 c3 -5", "3 301 ed\tplain  7 8 zz 1-2"});
  std::vector<ModeRow> rows(kMaxModeRows);
  int32_t count = 0;
  ASSERT_EQ(ParseModeTable(View(text), rows.data(), &count), VZ_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(rows[0].lutId, 12);
  EXPECT_EQ(rows[0].halftoneId, -1);  // 0 is held as -1
  // Indices count from 0 within their list: "mat" is 3 in "thr ed x mat", and "photo" is 1 in
  // "plain photo".
  EXPECT_EQ(rows[0].index1, 3);
  EXPECT_EQ(rows[0].index2, 1);
  EXPECT_EQ(rows[0].resolution1, 720);
  EXPECT_EQ(rows[0].resolution2, 1440);
  EXPECT_EQ(rows[0].index3, 3);
  EXPECT_EQ(rows[0].key8, -5);
  EXPECT_EQ(rows[1].halftoneId, 301);
  EXPECT_EQ(rows[1].index1, 1);
  EXPECT_EQ(rows[1].index3, 0);  // a name in no list keeps 0
  EXPECT_EQ(rows[1].key8, -12);  // a "-" anywhere makes the value negative
}

TEST(ParseModeTable, DuplicateNamesTakeTheLastPosition) {
  std::string text = "/*x\nh\n1 2 ed p 1 1 m 0\n/\ned thr ed\np\nm\n";
  std::vector<ModeRow> rows(kMaxModeRows);
  int32_t count = 0;
  ASSERT_EQ(ParseModeTable(View(text), rows.data(), &count), VZ_OK);
  // "ed" stands at 0 and 2 in "ed thr ed", and the later one wins.
  EXPECT_EQ(rows[0].index1, 2);
}

TEST(ParseModeTable, NeverReadsPastTheGivenBytes) {
  std::string text = MakeModeTable({"7 300 ed photo 720 720 auto 0"});
  std::vector<ModeRow> rows(kMaxModeRows);
  // Each proper prefix is tried, including the empty one, where the data pointer may be null.
  for (size_t size = 0; size < text.size(); ++size) {
    // A heap copy of exactly `size` bytes lets the sanitizer catch any read past it.
    std::vector<uint8_t> bytes(text.begin(), text.begin() + static_cast<long>(size));
    int32_t count = 0;
    int32_t result = ParseModeTable(ByteView{bytes.data(), bytes.size()}, rows.data(), &count);
    // Both codes are legitimate, because a prefix that reaches the closing slash line already
    // parses without its lists.
    EXPECT_TRUE(result == VZ_OK || result == VZ_NOTHING_TO_SELECT);
  }
}

}  // namespace
}  // namespace vz
