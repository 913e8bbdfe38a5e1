#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

using testing::HalftoneFixture;

constexpr uint8_t kFill = 0xC3;  // what output bytes hold before a call
constexpr int32_t kStride = 40;  // bytes from one plane to the next
constexpr uint32_t kRowWidth = 400;

HalftoneSettings MonoSettings(int32_t method, int32_t columnMode) {
  HalftoneSettings s{};
  s.method = method;
  s.colorType = 0;
  s.columnMode = columnMode;
  s.resolution1 = s.resolution2 = 720;
  s.rowWidth = kRowWidth;
  return s;
}

HalftoneSettings ColorSettings(int32_t columnMode, int32_t colorType = 2) {
  HalftoneSettings s{};
  s.method = 0;
  s.colorType = colorType;
  s.inputFormat = 1;
  s.columnMode = columnMode;
  s.resolution1 = s.resolution2 = 720;
  s.rowWidth = kRowWidth;
  return s;
}

int16_t MatrixAt(const HalftoneContext &c, uint32_t row, uint32_t column) {
  return Matrix(c)[(row % c.matrixHeight) * c.matrixWidth + (column & (c.matrixWidth - 1))];
}

// ThresholdMono's steps as written, one column at a time: the oracle for the
// kernel's whole-byte path.
std::vector<uint8_t> MonoOracle(const HalftoneContext &c, const RowCall &call,
                                std::vector<uint8_t> out) {
  const int16_t *levels = LevelTable(c);
  uint8_t mask = static_cast<uint8_t>(0x80 >> call.bitOffset);
  uint8_t acc = static_cast<uint8_t>(out[0] & (0xff00 >> call.bitOffset));
  size_t outPos = 0, inPos = 0;
  int32_t level = 0;
  for (uint32_t i = 0; i < call.count; ++i) {
    if (!(c.settings.columnMode == 1 && i % 2 == 1)) {
      uint8_t b = call.in[inPos++];
      if (c.settings.columnMode == -1) b = std::min(b, call.in[inPos++]);
      level = c.settings.method == 0 ? (b > 128 ? levels[255] : levels[0]) : levels[b];
    }
    int32_t m = MatrixAt(c, call.row, call.start + i);
    if (level != 0 && m < level) acc |= mask;
    mask >>= 1;
    if (mask == 0) {
      out[outPos++] = acc;
      acc = 0;
      mask = 0x80;
    }
  }
  if (mask != 0x80) out[outPos] = acc;
  return out;
}

int BitsOf(const uint8_t *pixel) {
  return 4 * (pixel[1] > 128) + 2 * (pixel[2] > 128) + (pixel[3] > 128);
}

// ThresholdColor's steps as written: pairs of pixels, the bit comparison at
// the second column, the white rule, both placements, the tail column.
// `planes` is 4, or 6 for a six-ink context whose planes 4 and 5 get no dots.
std::vector<uint8_t> ColorOracle(const HalftoneContext &c, const RowCall &call,
                                 std::vector<uint8_t> out, int planes) {
  const int16_t *levels = LevelTable(c);
  const uint8_t *grid = InputGrid(c);
  const int32_t top = static_cast<int32_t>(c.matrixCells) - 1;
  uint8_t mask = static_cast<uint8_t>(0x80 >> call.bitOffset);
  std::vector<uint8_t> acc(planes);
  for (int p = 0; p < planes; ++p) {
    acc[p] = static_cast<uint8_t>(out[p * call.planeStride] & (0xff00 >> call.bitOffset));
  }
  size_t outPos = 0;
  const uint8_t *in = call.in;
  auto store = [&] {
    for (int p = 0; p < planes; ++p) out[p * call.planeStride + outPos] = acc[p];
  };
  auto levelsOf = [&](int point, int32_t(&l)[4]) {
    for (int k = 0; k < 4; ++k) l[k] = levels[grid[4 * point + k]];
  };
  const uint32_t loop = call.count % 2 ? call.count - 1 : call.count;
  int first = 0, second = 0;
  for (uint32_t i = 0; i < loop; ++i) {
    int bits;
    if (i % 2 == 0) {
      first = BitsOf(in);
      in += 4;
      if (c.settings.columnMode != 1) {
        second = BitsOf(in);
        in += 4;
      }
      bits = first;
    } else {
      bits = (c.settings.columnMode != 1 && second != first) ? second : first;
    }
    if (bits != 7) {
      int32_t l[4];
      levelsOf(bits, l);
      int32_t m = MatrixAt(c, call.row, call.start + i);
      bool dot[4] = {};
      if (l[3] + l[0] <= top) {
        if (m < l[3]) {
          dot[3] = true;
        } else if (m < l[3] + l[0]) {
          dot[0] = true;
        }
      } else {
        dot[3] = m < l[3];
        dot[0] = l[0] > top - m;
      }
      dot[1] = l[1] > top - m;
      dot[2] = l[2] > top - m;
      for (int p = 0; p < 4; ++p) {
        if (dot[p]) acc[p] |= mask;
      }
    }
    mask >>= 1;
    if (mask == 0) {
      store();
      ++outPos;
      std::fill(acc.begin(), acc.end(), 0);
      mask = 0x80;
    }
  }
  if (call.count % 2) {
    int32_t l[4];
    levelsOf(BitsOf(in), l);
    int32_t m = MatrixAt(c, call.row, call.start + call.count - 1);
    int32_t x = top - m;
    if (m < l[3]) {
      acc[3] |= mask;
    } else if (m < l[3] + l[0]) {
      acc[0] |= mask;
    }
    if (l[1] > x) {
      acc[1] |= mask;
    } else if (l[1] + l[2] > x) {
      acc[2] |= mask;
    }
  }
  if (mask != 0x80 || call.count % 2) store();
  return out;
}

// ---- ThresholdMono ----

struct MonoRig {
  HalftoneFixture fixture;
  std::vector<uint8_t> in = std::vector<uint8_t>(2 * kRowWidth, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(kStride, kFill);

  explicit MonoRig(int32_t method, int32_t columnMode = 0)
      : fixture(MonoSettings(method, columnMode)) {}

  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 0, uint16_t row = 0) {
    return RowCall{in.data(), out.data(), 0, bitOffset, count, start, 0, row, 0, nullptr};
  }
  // Runs the kernel; the output as it is after the call.
  std::vector<uint8_t> Run(const RowCall &call) {
    EXPECT_EQ(HalftoneRow(&fixture.context, call), VZ_OK);
    return out;
  }
};

// Random contents across methods, column modes, offsets, counts and matrix
// shapes (negative entries and levels included), against the oracle.
class ThresholdMonoVsOracle : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(ThresholdMonoVsOracle, MatchesTheStepByStepForm) {
  auto [method, columnMode, bitOffset, matrixWidth] = GetParam();
  MonoRig rig(method, columnMode);
  std::mt19937 random(
      static_cast<uint32_t>(method * 1000 + columnMode * 100 + bitOffset * 10 + matrixWidth));
  auto &f = rig.fixture;
  f.context.matrixWidth = static_cast<uint32_t>(matrixWidth);
  f.context.matrixHeight = 5;
  f.context.matrixCells = f.context.matrixWidth * 5;
  f.matrix.resize(f.context.matrixCells);
  for (auto &m : f.matrix) m = static_cast<int16_t>(static_cast<int>(random() % 300) - 30);
  for (auto &l : f.levelTable) l = static_cast<int16_t>(static_cast<int>(random() % 300) - 20);
  f.levelTable[7] = 0;
  f.Attach();
  for (auto &b : rig.in) b = static_cast<uint8_t>(random());
  // Some runs of a level-0 input byte.
  std::fill(rig.in.begin() + 20, rig.in.begin() + 40, uint8_t{7});

  for (uint16_t count : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 130}) {
    for (uint16_t start : {0, 3, 250}) {
      std::fill(rig.out.begin(), rig.out.end(), static_cast<uint8_t>(random()));
      RowCall call = rig.Call(start, count, static_cast<int16_t>(bitOffset),
                              static_cast<uint16_t>(random() % 1000));
      std::vector<uint8_t> expected = MonoOracle(f.context, call, rig.out);
      EXPECT_EQ(rig.Run(call), expected) << "count " << count << " start " << start;
      EXPECT_EQ(f.context.lastRow, call.row);
    }
  }
}

std::string ModeName(int columnMode) {
  return columnMode < 0 ? "Minus1" : std::to_string(columnMode);
}

std::string MonoCaseName(const ::testing::TestParamInfo<std::tuple<int, int, int, int>> &info) {
  auto [method, columnMode, bitOffset, width] = info.param;
  return "method" + std::to_string(method) + "_mode" + ModeName(columnMode) + "_offset" +
         std::to_string(bitOffset) + "_width" + std::to_string(width);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdMonoVsOracle,
                         ::testing::Combine(::testing::Values(0, 3), ::testing::Values(0, 1, -1),
                                            ::testing::Range(0, 8), ::testing::Values(1, 4, 64)),
                         MonoCaseName);

// Matrix entries of 0 everywhere, so a column fires exactly when its level
// is above 0: the output spells out the levels.
TEST(ThresholdMono, Method0SplitsBetween128And129) {
  MonoRig rig(0);
  std::fill(rig.fixture.matrix.begin(), rig.fixture.matrix.end(), int16_t{0});
  rig.fixture.levelTable[0] = 0;
  rig.fixture.levelTable[255] = 1;
  rig.fixture.levelTable[128] = 1;  // never consulted by method 0
  rig.fixture.Attach();
  const uint8_t bytes[] = {128, 129, 0, 255, 127, 130, 128, 200};
  std::copy(std::begin(bytes), std::end(bytes), rig.in.begin());
  EXPECT_EQ(rig.Run(rig.Call(0, 8))[0], 0b01010101);
}

TEST(ThresholdMono, LevelZeroNeverFires) {
  MonoRig rig(3);
  // Matrix entries far below any level, negative ones included.
  for (size_t i = 0; i < rig.fixture.matrix.size(); ++i) {
    rig.fixture.matrix[i] = static_cast<int16_t>(-1 - static_cast<int>(i) * 100);
  }
  rig.fixture.levelTable[0] = 0;
  rig.fixture.levelTable[1] = -32768;  // negative: fires nowhere either
  rig.fixture.levelTable[2] = 1;
  rig.fixture.Attach();
  std::fill(rig.in.begin(), rig.in.end(), uint8_t{0});
  rig.in[5] = 2;
  rig.in[6] = 1;
  std::vector<uint8_t> out = rig.Run(rig.Call(0, 16));
  EXPECT_EQ(out[0], 0b00000100);
  EXPECT_EQ(out[1], 0);
}

TEST(ThresholdMono, ColumnModeMinus1TakesTheSmallerOfTwoBytes) {
  MonoRig rig(3, -1);
  std::fill(rig.fixture.matrix.begin(), rig.fixture.matrix.end(), int16_t{50});
  rig.fixture.Attach();  // levelTable[j] = j: fires when the byte is above 50
  const uint8_t bytes[] = {10, 200, 200, 10, 60, 200, 200, 51, 50, 255};
  std::copy(std::begin(bytes), std::end(bytes), rig.in.begin());
  EXPECT_EQ(rig.Run(rig.Call(0, 5))[0], 0b00110000);
}

TEST(ThresholdMono, ColumnMode1ReadsOnePixelPerPairCountedFromStart) {
  MonoRig rig(3, 1);
  std::fill(rig.fixture.matrix.begin(), rig.fixture.matrix.end(), int16_t{50});
  rig.fixture.Attach();
  // Pixels: dot, none, dot; the fourth byte is never read by 5 columns.
  const uint8_t bytes[] = {100, 0, 100, 100};
  std::copy(std::begin(bytes), std::end(bytes), rig.in.begin());
  // Starting at an odd column changes nothing: pairs are (start, start + 1).
  EXPECT_EQ(rig.Run(rig.Call(7, 5))[0], 0b11001000);
}

TEST(ThresholdMono, OffsetFiveCountThreeFillsTheLowBitsOfOneByte) {
  MonoRig rig(3);
  std::fill(rig.fixture.matrix.begin(), rig.fixture.matrix.end(), int16_t{0});
  rig.fixture.Attach();
  std::fill(rig.in.begin(), rig.in.end(), uint8_t{255});
  rig.out[0] = 0b10100010;
  std::vector<uint8_t> out = rig.Run(rig.Call(0, 3, 5));
  EXPECT_EQ(out[0], 0b10100111);
  EXPECT_EQ(out[1], kFill);
}

TEST(ThresholdMono, ARowInSeveralRunsEqualsOneRun) {
  MonoRig rig(3);
  std::mt19937 random(17);
  for (auto &b : rig.in) b = static_cast<uint8_t>(random());
  rig.fixture.Attach();
  const uint16_t row = 37, width = 300;
  std::vector<uint8_t> whole = rig.Run(rig.Call(0, width, 0, row));

  // Runs of uneven lengths, each starting where the previous ended: at the
  // byte and bit that the previous run's end reached.
  std::fill(rig.out.begin(), rig.out.end(), kFill);
  const uint16_t cuts[] = {0, 1, 9, 10, 31, 32, 100, 187, 240, 299, 300};
  for (size_t r = 0; r + 1 < std::size(cuts); ++r) {
    uint16_t start = cuts[r];
    RowCall call{rig.in.data() + start,
                 rig.out.data() + start / 8,
                 0,
                 static_cast<int16_t>(start % 8),
                 static_cast<uint16_t>(cuts[r + 1] - start),
                 start,
                 0,
                 row,
                 0,
                 nullptr};
    ASSERT_EQ(HalftoneRow(&rig.fixture.context, call), VZ_OK);
  }
  EXPECT_EQ(rig.out, whole);
}

TEST(ThresholdMono, RefusesBeforeWriting) {
  MonoRig rig(3);
  rig.fixture.Attach();
  int extra = 0;
  RowCall call = rig.Call(0, 8, 2, 9);
  call.extra = &extra;
  EXPECT_EQ(ThresholdMono(rig.fixture.context, call), VZ_EXTRA_NOT_ALLOWED);
  call.start = static_cast<uint16_t>(kRowWidth);  // extra is tested first
  EXPECT_EQ(ThresholdMono(rig.fixture.context, call), VZ_EXTRA_NOT_ALLOWED);
  call.extra = nullptr;
  EXPECT_EQ(ThresholdMono(rig.fixture.context, call), VZ_RUN_PAST_ROW);
  call.start = 0;
  call.flag = 1;
  EXPECT_EQ(ThresholdMono(rig.fixture.context, call), VZ_FLAG_NOT_ALLOWED);
  call.flag = 0;
  call.bitOffset = 8;
  EXPECT_EQ(ThresholdMono(rig.fixture.context, call), VZ_UNSUPPORTED_ARGUMENT);
  EXPECT_EQ(rig.out, std::vector<uint8_t>(kStride, kFill));
  EXPECT_EQ(rig.fixture.context.lastRow, 0u);
  // The last column of the row is accepted, and a flag is with a subMode.
  call = rig.Call(static_cast<uint16_t>(kRowWidth - 8), 8, 0, 9);
  call.flag = 1;
  rig.fixture.context.settings.subMode = 2;
  EXPECT_EQ(HalftoneRow(&rig.fixture.context, call), VZ_OK);
  EXPECT_EQ(rig.fixture.context.lastRow, 9u);
}

// ---- ThresholdColor ----

struct ColorRig {
  HalftoneFixture fixture;
  std::vector<uint8_t> in = std::vector<uint8_t>(4 * kRowWidth, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(6 * kStride, kFill);

  explicit ColorRig(int32_t columnMode, int32_t colorType = 2)
      : fixture(ColorSettings(columnMode, colorType)) {
    fixture.grid.assign(colorType == 3 ? 48 : 32, 0);
  }
  void SetPoint(int point, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
    uint8_t *p = fixture.grid.data() + 4 * point;
    p[0] = a0, p[1] = a1, p[2] = a2, p[3] = a3;
  }
  void SetPixel(int index, bool r, bool g, bool b) {
    uint8_t *p = in.data() + 4 * index;
    p[0] = 0x77;  // not read
    p[1] = r ? 129 : 128, p[2] = g ? 200 : 0, p[3] = b ? 255 : 100;
  }
  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 0, uint16_t row = 0) {
    return RowCall{in.data(), out.data(), kStride, bitOffset, count, start, 0, row, 0, nullptr};
  }
  // Six-ink contexts reach ThresholdColor through SixInk, which hands it
  // the call unchanged.
  std::vector<uint8_t> Run(const RowCall &call) {
    if (fixture.context.settings.colorType == 3) {
      EXPECT_EQ(ThresholdColor(fixture.context, call), VZ_OK);
    } else {
      EXPECT_EQ(HalftoneRow(&fixture.context, call), VZ_OK);
    }
    return out;
  }
  uint8_t Plane(int plane, int byte = 0) const { return out[plane * kStride + byte]; }
};

class ThresholdColorVsOracle : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ThresholdColorVsOracle, MatchesTheStepByStepForm) {
  auto [columnMode, bitOffset, colorType] = GetParam();
  ColorRig rig(columnMode, colorType);
  std::mt19937 random(static_cast<uint32_t>(columnMode * 100 + bitOffset * 10 + colorType));
  auto &f = rig.fixture;
  f.context.matrixWidth = 32;
  f.context.matrixHeight = 3;
  f.context.matrixCells = 96;
  f.matrix.resize(96);
  for (size_t i = 0; i < f.matrix.size(); ++i) f.matrix[i] = static_cast<int16_t>(i);
  std::shuffle(f.matrix.begin(), f.matrix.end(), random);
  // Levels from 0 to past the matrix, so that planes 3 and 0 overrun it at
  // some points and not at others.
  for (auto &l : f.levelTable) l = static_cast<int16_t>(random() % 110);
  for (auto &a : f.grid) a = static_cast<uint8_t>(random());
  f.Attach();
  // Pixels with channels near 128, and pairs whose second pixel often has
  // the first's colour.
  const uint8_t channels[] = {0, 127, 128, 129, 255};
  for (size_t i = 0; i < rig.in.size(); ++i) {
    rig.in[i] = (i % 8 >= 4 && random() % 2) ? rig.in[i - 4] : channels[random() % 5];
  }
  const int planes = colorType == 3 ? 6 : 4;
  for (uint16_t count : {0, 1, 2, 3, 7, 8, 9, 16, 17, 63, 130, 255, 256, 301}) {
    for (uint16_t start : {0, 5, 99}) {
      for (auto &b : rig.out) b = static_cast<uint8_t>(random());
      RowCall call = rig.Call(start, count, static_cast<int16_t>(bitOffset),
                              static_cast<uint16_t>(random() % 100));
      std::vector<uint8_t> expected = ColorOracle(f.context, call, rig.out, planes);
      EXPECT_EQ(rig.Run(call), expected) << "count " << count << " start " << start;
      EXPECT_EQ(f.context.lastRow, call.row);
    }
  }
}

std::string ColorCaseName(const ::testing::TestParamInfo<std::tuple<int, int, int>> &info) {
  auto [columnMode, bitOffset, colorType] = info.param;
  return "mode" + ModeName(columnMode) + "_offset" + std::to_string(bitOffset) +
         (colorType == 3 ? "_sixInk" : "_fourInk");
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdColorVsOracle,
                         ::testing::Combine(::testing::Values(0, 1, -1), ::testing::Range(0, 8),
                                            ::testing::Values(2, 3)),
                         ColorCaseName);

// A 1 x 8 matrix 0..7 (cells 8): planes 3 and 0 stack from the bottom,
// planes 1 and 2 each from the top, so one row of 8 columns shows each
// plane's level as a run of bits.
struct PlacementRig : ColorRig {
  explicit PlacementRig(int32_t columnMode = 0) : ColorRig(columnMode) {
    fixture.context.matrixWidth = 8;
    fixture.context.matrixHeight = 1;
    fixture.context.matrixCells = 8;
    fixture.matrix = {0, 1, 2, 3, 4, 5, 6, 7};
  }
};

TEST(ThresholdColor, StacksPlanes3And0FromTheBottomAnd1And2FromTheTop) {
  PlacementRig rig;
  rig.SetPoint(0, 3, 2, 5, 2);  // levels = amounts: L0 3, L1 2, L2 5, L3 2
  rig.fixture.Attach();
  EXPECT_EQ(rig.Run(rig.Call(0, 8))[0], 0b00111000);  // plane 0: after plane 3's 2
  EXPECT_EQ(rig.Plane(3), 0b11000000);
  EXPECT_EQ(rig.Plane(1), 0b00000011);
  EXPECT_EQ(rig.Plane(2), 0b00011111);
}

TEST(ThresholdColor, Plane0MovesToTheTopWhenTheStackOverrunsTheMatrix) {
  PlacementRig rig;
  rig.SetPoint(0, 3, 0, 0, 6);  // 6 + 3 > 7: plane 0 from the top, overlapping
  rig.fixture.Attach();
  rig.Run(rig.Call(0, 8));
  EXPECT_EQ(rig.Plane(3), 0b11111100);
  EXPECT_EQ(rig.Plane(0), 0b00000111);
}

TEST(ThresholdColor, WhiteSetsNothingExceptAsTheTailColumn) {
  PlacementRig rig;
  rig.SetPoint(7, 8, 8, 8, 8);  // the white point full of ink
  rig.fixture.Attach();
  for (int i = 0; i < 9; ++i) rig.SetPixel(i, true, true, true);
  rig.Run(rig.Call(0, 8));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(rig.Plane(p), 0) << p;
  // Seven columns: the last is the tail and places the white point's inks
  // (plane 3 first from the bottom, plane 1 first from the top).
  rig.Run(rig.Call(0, 7));
  EXPECT_EQ(rig.Plane(3), 0b00000010);
  EXPECT_EQ(rig.Plane(1), 0b00000010);
  EXPECT_EQ(rig.Plane(0), 0);
  EXPECT_EQ(rig.Plane(2), 0);
}

TEST(ThresholdColor, TailColumnStacksEachSecondInkUnderTheFirst) {
  // With count 1 only the tail runs, at matrix value 5 (column 5).
  PlacementRig rig;
  rig.fixture.Attach();
  struct Case {
    uint8_t l0, l1, l2, l3;
    uint8_t expected[4];  // planes 0..3 fire?
  } cases[] = {
      {0, 0, 0, 6, {0, 0, 0, 1}},                              // 5 < 6: plane 3
      {1, 0, 0, 5, {1, 0, 0, 0}},                              // 5 < 5 + 1: plane 0
      {9, 0, 0, 6, {0, 0, 0, 1}},                              // plane 3 wins, plane 0 not tested
      {0, 0, 0, 5, {0, 0, 0, 0}}, {0, 3, 9, 0, {0, 1, 0, 0}},  // 3 > 7 - 5: plane 1, so not plane 2
      {0, 1, 2, 0, {0, 0, 1, 0}},                              // 1 + 2 > 2: plane 2
      {0, 1, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    rig.SetPoint(0, c.l0, c.l1, c.l2, c.l3);
    std::fill(rig.out.begin(), rig.out.end(), kFill);
    rig.Run(rig.Call(5, 1, 3));
    for (int p = 0; p < 4; ++p) {
      // Bit 16 (offset 3); the top three bits of kFill kept, the rest cleared.
      uint8_t expected = static_cast<uint8_t>((kFill & 0xE0) | (c.expected[p] ? 0x10 : 0));
      EXPECT_EQ(rig.Plane(p), expected) << "plane " << p << " case l3 " << int{c.l3};
      EXPECT_EQ(rig.Plane(p, 1), kFill);
    }
  }
}

TEST(ThresholdColor, PairWithTheSameColourKeepsItsOwnMatrixValue) {
  PlacementRig rig;
  rig.SetPoint(0, 0, 0, 0, 3);  // plane 3 on matrix values 0..2
  rig.fixture.Attach();
  // Black pixels whose channel bytes differ but whose colour bits agree.
  for (int i = 0; i < 8; ++i) {
    rig.SetPixel(i, false, false, false);
    rig.in[4 * i + 1] = static_cast<uint8_t>(i * 16);
  }
  rig.Run(rig.Call(0, 8));
  EXPECT_EQ(rig.Plane(3), 0b11100000);
}

TEST(ThresholdColor, ColumnMode1SharesOnePixelPerPair) {
  PlacementRig rig(1);
  rig.SetPoint(0, 0, 0, 0, 8);  // black: plane 3 everywhere
  rig.fixture.Attach();
  // Pixels: black, white, black; white's pair sets nothing; 5 columns read
  // three pixels, the third for the tail.
  rig.SetPixel(0, false, false, false);
  rig.SetPixel(1, true, true, true);
  rig.SetPixel(2, false, false, false);
  rig.SetPixel(3, true, true, true);
  rig.Run(rig.Call(0, 5));
  EXPECT_EQ(rig.Plane(3), 0b11001000);
}

TEST(ThresholdColor, SixInkContextWritesPlanes4And5Empty) {
  ColorRig rig(0, 3);
  for (int point = 0; point < 8; ++point) rig.SetPoint(point, 255, 255, 255, 255);
  // Bytes 32..47 (the rest of the six-byte nodes) are not read.
  std::fill(rig.fixture.grid.begin() + 32, rig.fixture.grid.end(), uint8_t{255});
  rig.fixture.Attach();
  rig.Run(rig.Call(0, 12, 6));
  for (int p = 4; p < 6; ++p) {
    EXPECT_EQ(rig.Plane(p, 0), kFill & 0xFC) << p;
    EXPECT_EQ(rig.Plane(p, 1), 0) << p;
    EXPECT_EQ(rig.Plane(p, 2), 0) << p;  // two columns, then cleared
    EXPECT_EQ(rig.Plane(p, 3), kFill) << p;
  }
  EXPECT_EQ(rig.Plane(3, 1), 0xFF);  // full levels: plane 3 everywhere
}

TEST(ThresholdColor, ChecksAndIgnoresExtra) {
  ColorRig rig(0);
  rig.fixture.Attach();
  int extra = 0;
  RowCall call = rig.Call(0, 8, 0, 4);
  call.extra = &extra;
  EXPECT_EQ(HalftoneRow(&rig.fixture.context, call), VZ_OK);
  EXPECT_EQ(rig.fixture.context.lastRow, 4u);
  call.row = 5;
  call.start = static_cast<uint16_t>(kRowWidth - 7);
  EXPECT_EQ(ThresholdColor(rig.fixture.context, call), VZ_RUN_PAST_ROW);
  call.start = 0;
  call.flag = -1;
  EXPECT_EQ(ThresholdColor(rig.fixture.context, call), VZ_FLAG_NOT_ALLOWED);
  EXPECT_EQ(rig.fixture.context.lastRow, 4u);
}

TEST(ThresholdColor, RefusesAGridTooSmallForEightPoints) {
  // A look-up table of fewer than four inks per node leaves a two-point grid
  // of fewer than 32 bytes.
  ColorRig rig(0);
  rig.fixture.grid.assign(24, 0);
  rig.fixture.Attach();
  RowCall call = rig.Call(0, 8);
  EXPECT_EQ(HalftoneRow(&rig.fixture.context, call), VZ_BAD_SETTINGS);
  EXPECT_EQ(rig.out, std::vector<uint8_t>(6 * kStride, kFill));
}

}  // namespace
}  // namespace vz
