#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "halftone/diffusion/error_row.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

constexpr uint32_t kRowWidth = 64;

HalftoneSettings MonoSettings(int subMode = 1, int columnMode = 0, uint32_t rowWidth = kRowWidth) {
  HalftoneSettings s{};
  s.method = 1;
  s.colorType = 0;
  s.subMode = subMode;
  s.columnMode = columnMode;
  s.rowWidth = rowWidth;
  return s;
}

// A ready monochrome context (identity input table, spread limits 32, 9, 4,
// 2, threshold 128, dot value 255) with one error row.
struct MonoContext {
  testing::HalftoneFixture fixture;
  std::vector<uint8_t> out = std::vector<uint8_t>(16, 0);

  explicit MonoContext(const HalftoneSettings &settings) : fixture(settings, 1) {
    fixture.Attach();
  }
  // Sets the matrix entry of column x in matrix row 0.
  void SetEntry(int x, int16_t m) { fixture.matrix[x & 15] = m; }
  int16_t &Cell(int x) { return fixture.Cell(0, x); }
  std::vector<int16_t> Cells() {
    const auto &row = fixture.errorRows[0];
    return {reinterpret_cast<const int16_t *>(row.data()),
            reinterpret_cast<const int16_t *>(row.data() + row.size())};
  }
  int32_t Run(Kernel kernel, const std::vector<uint8_t> &in, uint16_t start, uint16_t count,
              uint16_t row = 0, int16_t flag = 0, int16_t bitOffset = 0) {
    RowCall call{};
    call.in = in.data();
    call.out = out.data();
    call.bitOffset = bitOffset;
    call.count = count;
    call.start = start;
    call.row = row;
    call.flag = flag;
    return kernel(fixture.context, call);
  }
};

// One column (x = 20, matrix row 0) alone in its call, on a zero error row
// but for its own cell: the cells it leaves are its shares. The carry and
// the pending values are dropped at the end of the call, so the next-row
// share of x + 1 is not seen, nor (in the sub-mode kernel) the current-row
// shares of x + 1 and x + 2.
struct ClassCase {
  const char *name;
  Kernel kernel;
  int level;
  int16_t m;
  int threshold;    // thresholdTable[level]
  int16_t pending;  // the column's cell before the call
  int16_t flag;
  bool dot;
  int err;
  std::vector<std::pair<int, int>> weights;  // offset from x: weight; other cells stay 0
};

std::vector<std::pair<int, int>> Each(int from, int to, int weight,
                                      std::vector<std::pair<int, int>> more = {}) {
  for (int k = from; k <= to; ++k) more.emplace_back(k, weight);
  return more;
}

// Thresholds: 128 + t, t = +24 for the entries 2 and 3 (dither 2), -20 for
// 130, +40 in the sub-mode kernel for 2 and 3.
const std::vector<ClassCase> kClassCases = {
    // DiffuseMono
    {"Mono class 1 without a dot",
     DiffuseMono,
     100,
     2,
     128,
     0,
     0,
     false,
     100,
     {{-2, 4}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono class 1 with a dot",
     DiffuseMono,
     200,
     2,
     128,
     0,
     0,
     true,
     -55,
     {{-2, 4}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono pending error makes a dot",
     DiffuseMono,
     100,
     2,
     128,
     2048,
     0,
     true,
     -91,
     {{-2, 4}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono a cell of -1 reads as -1",
     DiffuseMono,
     152,
     2,
     128,
     -1,
     0,
     false,
     151,
     {{-2, 4}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono a dither byte of 130 lowers the threshold",
     DiffuseMono,
     140,
     130,
     128,
     0,
     0,
     true,
     -115,
     {{-2, 4}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono class 2",
     DiffuseMono,
     20,
     2,
     128,
     0,
     0,
     false,
     20,
     {{-2, 4}, {-1, 8}, {0, 8}, {1, 8}, {2, 4}}},
    {"Mono class 3 even", DiffuseMono, 20, 2, -100, 0, 0, true, -235,
     Each(-4, -2, 2, {{-1, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 2}})},
    {"Mono class 3 odd", DiffuseMono, 20, 3, -100, 0, 0, true, -235,
     Each(-4, -2, 2, {{-1, 4}, {0, 6}, {1, 4}, {2, 4}, {3, 2}, {4, 2}})},
    {"Mono class 4", DiffuseMono, 6, 2, -100, 0, 0, true, -249,
     Each(-5, -2, 2,
          {{-7, 1},
           {-6, 1},
           {-1, 3},
           {0, 3},
           {1, 3},
           {2, 3},
           {3, 3},
           {4, 1},
           {5, 1},
           {6, 1},
           {7, 1}})},
    {"Mono class 5 even", DiffuseMono, 3, 2, -100, 0, 0, true, -252,
     Each(-10, -5, 1, Each(-4, -1, 2, Each(1, 4, 2, Each(5, 10, 1, {{0, 2}}))))},
    {"Mono class 5 odd", DiffuseMono, 3, 3, -100, 0, 0, true, -252,
     Each(-10, -5, 1, Each(-4, -1, 2, Each(1, 4, 2, Each(5, 9, 1, {{0, 2}, {11, 1}}))))},
    {"Mono level 2 is class 5 on an even entry", DiffuseMono, 2, 2, -100, 0, 0, true, -253,
     Each(-10, -5, 1, Each(-4, -1, 2, Each(1, 4, 2, Each(5, 10, 1, {{0, 2}}))))},
    {"Mono level 2 is class 6 on an odd entry", DiffuseMono, 2, 3, -100, 0, 0, true, -253,
     Each(-14, 14, 1)},
    {"Mono class 6 even", DiffuseMono, 1, 2, -100, 0, 0, true, -254, Each(-13, 14, 1, {{-15, 1}})},
    // DiffuseMonoRatio2
    {"Ratio2 class 1",
     DiffuseMonoRatio2,
     100,
     2,
     128,
     0,
     0,
     false,
     100,
     {{-1, 8}, {0, 8}, {1, 4}, {2, 4}}},
    {"Ratio2 class 2",
     DiffuseMonoRatio2,
     20,
     2,
     128,
     0,
     0,
     false,
     20,
     {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}, {2, 4}}},
    {"Ratio2 class 2 with a dot",
     DiffuseMonoRatio2,
     20,
     2,
     -100,
     0,
     0,
     true,
     -235,
     {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}, {2, 4}}},
    {"Ratio2 class 3",
     DiffuseMonoRatio2,
     6,
     2,
     128,
     0,
     0,
     false,
     6,
     {{-2, 4}, {-1, 4}, {0, 16}, {1, 4}, {2, 4}}},
    {"Ratio2 class 4", DiffuseMonoRatio2, 6, 2, -100, 0, 0, true, -249,
     Each(-4, -2, 2, Each(1, 4, 2, {{-1, 4}, {0, 8}}))},
    {"Ratio2 class 5", DiffuseMonoRatio2, 3, 2, -100, 0, 0, true, -252,
     Each(-5, -2, 2,
          {{-7, 1},
           {-6, 1},
           {-1, 3},
           {0, 3},
           {1, 3},
           {2, 3},
           {3, 3},
           {4, 1},
           {5, 1},
           {6, 1},
           {7, 1}})},
    {"Ratio2 class 6 odd", DiffuseMonoRatio2, 2, 3, -100, 0, 0, true, -253,
     Each(-10, -5, 1, Each(-4, -1, 2, Each(1, 4, 2, Each(5, 9, 1, {{0, 2}, {11, 1}}))))},
    {"Ratio2 class 6 even", DiffuseMonoRatio2, 1, 2, -100, 0, 0, true, -254,
     Each(-10, -5, 1, Each(-4, -1, 2, Each(1, 4, 2, Each(5, 10, 1, {{0, 2}}))))},
    // DiffuseMonoRatio2Sub1, flag 1 (s = 0) unless said
    {"Sub1 class 1",
     DiffuseMonoRatio2Sub1,
     100,
     2,
     128,
     0,
     1,
     false,
     100,
     {{-1, 4}, {0, 12}, {1, 8}}},
    {"Sub1 class 2 even",
     DiffuseMonoRatio2Sub1,
     3,
     2,
     128,
     0,
     1,
     false,
     3,
     {{-1, 4}, {0, 12}, {1, 8}}},
    {"Sub1 class 2 odd",
     DiffuseMonoRatio2Sub1,
     3,
     3,
     128,
     0,
     1,
     false,
     3,
     {{-1, 8}, {0, 8}, {1, 8}}},
    {"Sub1 class 3 even",
     DiffuseMonoRatio2Sub1,
     2,
     2,
     128,
     0,
     1,
     false,
     2,
     {{-1, 4}, {0, 8}, {1, 8}}},
    {"Sub1 class 3 odd",
     DiffuseMonoRatio2Sub1,
     2,
     3,
     128,
     0,
     1,
     false,
     2,
     {{-1, 8}, {0, 8}, {1, 8}}},
    {"Sub1 class 4",
     DiffuseMonoRatio2Sub1,
     200,
     2,
     128,
     0,
     1,
     true,
     -55,
     {{-1, 4}, {0, 12}, {1, 12}}},
    {"Sub1 pending error makes a dot",
     DiffuseMonoRatio2Sub1,
     100,
     2,
     128,
     3200,
     1,
     true,
     -55,
     {{-1, 4}, {0, 12}, {1, 12}}},
    {"Sub1 class 4, flag 0 puts next-row shares one column left",
     DiffuseMonoRatio2Sub1,
     200,
     2,
     128,
     0,
     0,
     true,
     -55,
     {{-2, 4}, {-1, 12}, {0, 12}}},
    {"Sub1 class 5",
     DiffuseMonoRatio2Sub1,
     20,
     2,
     -100,
     0,
     1,
     true,
     -235,
     {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}},
    {"Sub1 class 6",
     DiffuseMonoRatio2Sub1,
     6,
     2,
     -100,
     0,
     1,
     true,
     -249,
     {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}, {3, 2}}},
    {"Sub1 class 7", DiffuseMonoRatio2Sub1, 3, 2, -100, 0, 1, true, -252,
     Each(-3, -1, 2, Each(3, 5, 1, {{-5, 1}, {-4, 1}, {0, 8}, {1, 8}, {2, 1}}))},
    {"Sub1 class 8", DiffuseMonoRatio2Sub1, 2, 2, -100, 0, 1, true, -253,
     Each(-7, -4, 1, Each(-3, -1, 2, Each(3, 6, 1, {{0, 8}, {1, 8}})))},
};

TEST(MonoKernelClasses, OneColumnLeavesItsSharesInTheCells) {
  constexpr int x = 20;
  for (const ClassCase &c : kClassCases) {
    SCOPED_TRACE(c.name);
    MonoContext mono(MonoSettings());
    mono.SetEntry(x, c.m);
    mono.fixture.thresholdTable[c.level] = static_cast<int16_t>(c.threshold);
    mono.Cell(x) = c.pending;
    ASSERT_EQ(mono.Run(c.kernel, {static_cast<uint8_t>(c.level)}, x, 1, 0, c.flag), VZ_OK);
    EXPECT_EQ(mono.out[0], c.dot ? 0x80 : 0x00);
    std::vector<int> want(kRowWidth + 2 * kErrorMarginCells, 0);
    for (auto [offset, weight] : c.weights) want[kErrorMarginCells + x + offset] += weight * c.err;
    const std::vector<int16_t> cells = mono.Cells();
    for (int i = 0; i < static_cast<int>(want.size()); ++i) {
      EXPECT_EQ(cells[i], want[i]) << "offset " << i - kErrorMarginCells - x;
    }
  }
}

// A level-0 column prints nothing whatever its error, leaves 0 in its cell
// and drops the next-row share the previous column sent it, while the
// current-row share sent past it stays.
TEST(MonoKernelLevelZero, DropsTheColumnsErrorInTheCarryKernels) {
  struct Case {
    Kernel kernel;
    std::vector<std::pair<int, int>> want;  // column: value
  };
  // Column 20: level 100, no dot, error 100 (class 1).
  const Case cases[] = {
      {DiffuseMono, {{18, 400}, {19, 400}, {20, 800}, {21, 0}, {22, 400}}},
      {DiffuseMonoRatio2, {{19, 800}, {20, 800}, {21, 0}, {22, 400}}},
  };
  for (const Case &c : cases) {
    MonoContext mono(MonoSettings());
    mono.SetEntry(20, 2);
    mono.Cell(21) = 20000;
    ASSERT_EQ(mono.Run(c.kernel, {100, 0}, 20, 2), VZ_OK);
    EXPECT_EQ(mono.out[0], 0x00);
    for (auto [column, value] : c.want) EXPECT_EQ(mono.Cell(column), value) << column;
  }
}

// In the sub-mode kernel a level-0 column also drops the pending error of
// the next column; it reads cell x + 2 before it clears cell x + s + 2, so
// that flag 0 and flag 1 print the same dots.
TEST(MonoKernelLevelZero, DropsTheNextColumnsPendingErrorInTheSubModeKernel) {
  for (int16_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // Every entry 2 (t = +40): a dot needs 168.
    MonoContext dropped(MonoSettings());
    dropped.fixture.matrix.assign(256, 2);
    dropped.Cell(21) = 3200;
    dropped.Cell(22) = 3200;
    ASSERT_EQ(dropped.Run(DiffuseMonoRatio2Sub1, {0, 100, 100}, 20, 3, 0, flag), VZ_OK);
    // Column 21 lost its 100; column 22 kept its own.
    EXPECT_EQ(dropped.out[0], 0x20);

    MonoContext kept(MonoSettings());
    kept.fixture.matrix.assign(256, 2);
    kept.Cell(21) = 3200;
    kept.Cell(22) = 3200;
    ASSERT_EQ(kept.Run(DiffuseMonoRatio2Sub1, {1, 100, 100}, 20, 3, 0, flag), VZ_OK);
    EXPECT_EQ(kept.out[0] & 0x40, 0x40);
  }
}

TEST(MonoKernelFlag, FlagZeroAndOnePrintTheSameDotsWithNextRowErrorOneColumnApart) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    const uint16_t start = 10;
    const uint16_t count = 40;
    std::vector<uint8_t> in(count);
    for (auto &b : in) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
    MonoContext one(MonoSettings());
    MonoContext zero(MonoSettings());
    ASSERT_EQ(one.Run(DiffuseMonoRatio2Sub1, in, start, count, 0, 1), VZ_OK);
    ASSERT_EQ(zero.Run(DiffuseMonoRatio2Sub1, in, start, count, 0, 0), VZ_OK);
    EXPECT_EQ(one.out, zero.out);
    const int end = start + count;
    for (int c = start - 7; c <= end + 1; ++c) {
      EXPECT_EQ(zero.Cell(c - 1), one.Cell(c)) << "column " << c;
    }
    // Past the run only this row's shares remain, in the same cells.
    for (int c = end + 2; c < static_cast<int>(kRowWidth) + kErrorMarginCells; ++c) {
      EXPECT_EQ(zero.Cell(c), one.Cell(c)) << "column " << c;
    }
  }
}

const Kernel kMonoKernels[] = {DiffuseMono, DiffuseMonoRatio2, DiffuseMonoRatio2Sub1};

TEST(MonoKernelInput, ColumnModeMinusOneTakesTheLargerOfTwoBytes) {
  std::mt19937 random(11);
  for (Kernel kernel : kMonoKernels) {
    std::vector<uint8_t> pairs = {10, 200};
    std::vector<uint8_t> larger = {200};
    for (int i = 0; i < 30; ++i) {
      const uint8_t a = static_cast<uint8_t>(random());
      const uint8_t b = static_cast<uint8_t>(random());
      pairs.push_back(a);
      pairs.push_back(b);
      larger.push_back(std::max(a, b));
    }
    MonoContext two(MonoSettings(1, -1));
    MonoContext one(MonoSettings(1, 0));
    ASSERT_EQ(two.Run(kernel, pairs, 3, 31), VZ_OK);
    ASSERT_EQ(one.Run(kernel, larger, 3, 31), VZ_OK);
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.Cells(), one.Cells());
  }
}

TEST(MonoKernelInput, ColumnModeOneReadsAByteForEveryTwoColumns) {
  for (Kernel kernel : kMonoKernels) {
    // start 7: bytes are read at columns 7, 9, 11 and 13 (the exact size of
    // `halves`, so an extra read would be caught by the sanitizers).
    const std::vector<uint8_t> halves = {90, 0, 250, 40};
    const std::vector<uint8_t> doubled = {90, 90, 0, 0, 250, 250, 40};
    MonoContext pairs(MonoSettings(1, 1));
    MonoContext single(MonoSettings(1, 0));
    ASSERT_EQ(pairs.Run(kernel, halves, 7, 7), VZ_OK);
    ASSERT_EQ(single.Run(kernel, doubled, 7, 7), VZ_OK);
    EXPECT_EQ(pairs.out, single.out);
    EXPECT_EQ(pairs.Cells(), single.Cells());
  }
}

// Levels outside 0..255 would index past the 256-entry tables: they are
// clamped, so 1000 acts as 255 and -7 as 0.
TEST(MonoKernelInput, LevelsOutsideTheTablesAreClamped) {
  for (Kernel kernel : kMonoKernels) {
    MonoContext wild(MonoSettings());
    wild.fixture.monoInput[5] = 1000;
    wild.fixture.monoInput[6] = -7;
    MonoContext plain(MonoSettings());
    const std::vector<uint8_t> in = {5, 6, 5, 5, 6};
    const std::vector<uint8_t> same = {255, 0, 255, 255, 0};
    ASSERT_EQ(wild.Run(kernel, in, 0, 5), VZ_OK);
    ASSERT_EQ(plain.Run(kernel, same, 0, 5), VZ_OK);
    EXPECT_EQ(wild.out, plain.out);
    EXPECT_EQ(wild.Cells(), plain.Cells());
  }
}

TEST(MonoKernelChecks, RefusedCallsChangeNothing) {
  struct Case {
    const char *name;
    int subMode;
    uint16_t start, count;
    int16_t flag;
    bool extra;
    int32_t result;
  };
  const Case cases[] = {
      {"extra first", 1, 60, 10, 1, true, VZ_EXTRA_NOT_ALLOWED},
      {"run past the row", 1, 60, 5, 0, false, VZ_RUN_PAST_ROW},
      {"flag without a sub-mode", 0, 0, 4, 1, false, VZ_FLAG_NOT_ALLOWED},
  };
  int marker = 0;
  for (Kernel kernel : kMonoKernels) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      MonoContext mono(MonoSettings(c.subMode));
      mono.fixture.context.lastRow = 9;
      mono.fixture.context.lastEnd = 3;
      mono.Cell(0) = 5;
      mono.out.assign(16, 0xA5);
      RowCall call{};
      const std::vector<uint8_t> in(16, 200);
      call.in = in.data();
      call.out = mono.out.data();
      call.start = c.start;
      call.count = c.count;
      call.row = 40;
      call.flag = c.flag;
      call.extra = c.extra ? &marker : nullptr;
      EXPECT_EQ(kernel(mono.fixture.context, call), c.result);
      EXPECT_EQ(mono.fixture.context.lastRow, 9u);
      EXPECT_EQ(mono.fixture.context.lastEnd, 3u);
      EXPECT_EQ(mono.Cell(0), 5);
      EXPECT_EQ(mono.out, std::vector<uint8_t>(16, 0xA5));
    }
  }
}

TEST(MonoKernelChecks, AContextWithoutAnErrorRowIsRefused) {
  for (Kernel kernel : kMonoKernels) {
    testing::HalftoneFixture fixture(MonoSettings(), 0);
    fixture.Attach();
    std::vector<uint8_t> out(4, 0x5A);
    const std::vector<uint8_t> in(4, 100);
    RowCall call{};
    call.in = in.data();
    call.out = out.data();
    call.count = 4;
    EXPECT_EQ(kernel(fixture.context, call), VZ_BAD_SETTINGS);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0x5A));
  }
}

TEST(MonoKernelOutput, PartialBytesKeepTheBitsBeforeTheRun) {
  for (Kernel kernel : kMonoKernels) {
    // Two dots at bitOffset 3: bits 16 and 8; the low three bits become 0
    // and the next byte is not touched.
    MonoContext mono(MonoSettings());
    mono.out = {0xFF, 0xAB};
    ASSERT_EQ(mono.Run(kernel, {255, 255}, 0, 2, 0, 0, 3), VZ_OK);
    EXPECT_EQ(mono.out, (std::vector<uint8_t>{0xF8, 0xAB}));
    // No columns at bitOffset 5: the low three bits of the first byte clear.
    mono.out = {0xFF, 0xAB};
    ASSERT_EQ(mono.Run(kernel, {}, 2, 0, 0, 0, 5), VZ_OK);
    EXPECT_EQ(mono.out, (std::vector<uint8_t>{0xF8, 0xAB}));
  }
}

// Error carries from row to row: a row of a mid level prints about the share
// of dots its level asks for over a few rows, with continuity keeping the
// rows joined.
TEST(MonoKernelRows, DotDensityFollowsTheLevel) {
  const Kernel kernels[] = {DiffuseMono, DiffuseMonoRatio2, DiffuseMonoRatio2Sub1};
  for (Kernel kernel : kernels) {
    for (int level : {32, 128, 224}) {
      MonoContext mono(MonoSettings(1, 0, 256));
      mono.out.assign(32, 0);
      int dots = 0;
      const std::vector<uint8_t> in(256, static_cast<uint8_t>(level));
      for (uint16_t row = 0; row < 32; ++row) {
        ASSERT_EQ(mono.Run(kernel, in, 0, 256, row, 1), VZ_OK);
        for (uint8_t byte : mono.out) dots += __builtin_popcount(byte);
      }
      // dot value 255: a dot is worth 255 levels.
      const double share = dots / (32.0 * 256.0);
      EXPECT_NEAR(share, level / 255.0, 0.06) << level;
    }
  }
}

}  // namespace
}  // namespace vz
