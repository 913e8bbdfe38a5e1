#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "halftone/avx2_forms_guard.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

using testing::HalftoneFixture;

constexpr uint8_t kFill = 0xC3;  // what output bytes hold before a call
constexpr int32_t kStride = 48;  // bytes from one plane to the next
constexpr uint32_t kRowWidth = 300;
constexpr int kNodes = 32 * 32 * 32;

enum class Kind { kCombined, kRatio2, kMatrix };

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kCombined: return "CombinedColor";
    case Kind::kRatio2: return "CombinedColorRatio2";
    case Kind::kMatrix: return "MatrixColor";
  }
  return "";
}

// Settings that make HalftoneRow choose the kernel. The combined kernel and
// the matrix kernel get subMode 2, so that a flag is accepted (and ignored).
HalftoneSettings SettingsOf(Kind kind, int32_t columnMode, int32_t inputFormat) {
  HalftoneSettings s{};
  s.method = 3;
  s.methodVariant = kind == Kind::kMatrix ? 1 : 0;
  s.colorType = 2;
  s.inputFormat = inputFormat;
  s.columnMode = columnMode;
  s.resolution1 = 720;
  s.resolution2 = kind == Kind::kRatio2 ? 1440 : 720;
  s.subMode = kind == Kind::kRatio2 ? 1 : 2;
  s.rowWidth = kRowWidth;
  return s;
}

int16_t MatrixAt(const HalftoneContext &c, uint32_t row, uint32_t column) {
  return Matrix(c)[(row % c.matrixHeight) * c.matrixWidth + (column & (c.matrixWidth - 1))];
}

// ---------------------------------------------------------------------------
// The kernels' rules as written, one step at a time: the oracle.

struct Share {
  int offset;
  int weight;
};
using Shares = std::vector<Share>;

void AddRun(Shares &shares, int from, int to, int weight) {
  for (int k = from; k <= to; ++k) shares.push_back({k, weight});
}

// CombinedColor's classes 1 to 6: this row's shares, then the next row's.
void CombinedShares(int cls, int p, Shares &now, Shares &next) {
  switch (cls) {
    case 1:
      now = {{1, 8}, {2, 4}};
      next = {{-2, 4}, {-1, 4}, {0, 8}, {1, 4}};
      break;
    case 2:
      now = {{1, 8}, {2, 4}};
      next = {{-2, 4}, {-1, 8}, {0, 8}, {1, 0}};
      break;
    case 3:
      now = {{1, 4}, {2, 4}, {3, 2}, {4, 2}};
      if (p == 0) now.push_back({5, 2});
      AddRun(next, -4, -2, 2);
      next.push_back({-1, 4});
      next.push_back({0, p == 1 ? 6 : 4});
      next.push_back({1, 4});
      break;
    case 4:
      AddRun(now, 1, 3, 3);
      AddRun(now, 4, 7, 1);
      AddRun(next, -7, -6, 1);
      AddRun(next, -5, -2, 2);
      AddRun(next, -1, 1, 3);
      break;
    case 5:
      AddRun(now, 1, 4, 2);
      AddRun(now, 5, 9, 1);
      now.push_back({p == 0 ? 10 : 11, 1});
      AddRun(next, -10, -5, 1);
      AddRun(next, -4, -1, 2);
      next.push_back({0, 2});
      next.push_back({1, 2});
      break;
    default:
      AddRun(now, 1, 14, 1);
      next.push_back({p == 0 ? -15 : -14, 1});
      AddRun(next, -13, 1, 1);
      break;
  }
}

// CombinedColorRatio2's classes 1 to 8, in 32nds of err: the new cur and
// next (beyond `next` and c2), this row's shares from x + 3, the next row's
// shares and the first value of cell x + 2 + o.
struct Ratio2Class {
  int cur, next;
  Shares now, nextRow;
  int setCell;
};

Ratio2Class Ratio2Shares(int cls, int p) {
  Ratio2Class c{};
  switch (cls) {
    case 1: c = {8, 0, {}, {{-1, 4}, {0, 12}, {1, 8}}, 0}; break;
    case 2: c = {4, 4, {}, {{-1, p == 1 ? 8 : 4}, {0, p == 0 ? 12 : 8}, {1, 8}}, 0}; break;
    case 3: c = {p == 0 ? 8 : 4, 4, {}, {{-1, p == 1 ? 8 : 4}, {0, 8}, {1, 8}}, 0}; break;
    case 4: c = {4, 0, {}, {{-1, 4}, {0, 12}, {1, 12}}, 0}; break;
    case 5: c = {4, 2, {}, {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}}, 4}; break;
    case 6: c = {4, 2, {{3, 2}}, {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}}, 0}; break;
    case 7:
      c = {2, 2, {}, {}, 1};
      AddRun(c.now, 3, 5, 1);
      AddRun(c.nextRow, -5, -4, 1);
      AddRun(c.nextRow, -3, -1, 2);
      c.nextRow.push_back({0, 8});
      c.nextRow.push_back({1, 8});
      break;
    default:
      c = {1, 1, {}, {}, 0};
      AddRun(c.now, 3, 6, 1);
      AddRun(c.nextRow, -7, -4, 1);
      AddRun(c.nextRow, -3, -1, 2);
      c.nextRow.push_back({0, 8});
      c.nextRow.push_back({1, 8});
      break;
  }
  return c;
}

int16_t Wrap(int32_t value) {
  return static_cast<int16_t>(value);
}

// Runs `kind` over `call` on copies: `out` is the output buffer (planes
// kStride apart) and `cells` the cell of column 0 of error row 0.
void Model(Kind kind, const HalftoneContext &c, const RowCall &call, std::vector<uint8_t> &out,
           int16_t *cells) {
  const uint8_t *grid = InputGrid(c);
  const uint8_t *pairs = GridIndexTable(c);
  const int16_t *levelTable = LevelTable(c);
  const int16_t *thresholdTable = ThresholdTable(c);
  const int16_t *dotValueTable = DotValueTable(c);
  const int32_t T = static_cast<int16_t>(c.matrixCells - 1);
  const int32_t limit1 = c.spreadLimit1, limit2 = c.spreadLimit2, limit3 = c.spreadLimit3,
                limit4 = c.spreadLimit4;

  // Bits.
  uint8_t mask = static_cast<uint8_t>(0x80 >> call.bitOffset);
  uint8_t acc[4] = {};
  if (call.bitOffset != 0) {
    for (int k = 0; k < 4; ++k) {
      acc[k] = static_cast<uint8_t>(out[k * kStride] & (0xff00 >> call.bitOffset));
    }
  }
  size_t position = 0;
  auto store = [&] {
    for (int k = 0; k < 4; ++k) out[k * kStride + position] = acc[k];
  };
  auto moveOn = [&] {
    mask = static_cast<uint8_t>(mask >> 1);
    if (mask == 0) {
      store();
      ++position;
      std::fill(std::begin(acc), std::end(acc), 0);
      mask = 0x80;
    }
  };

  // Ink 1's state.
  int32_t carry = 0, cur = 0, next = 0;
  const int o = call.flag == 0 ? -1 : 0;
  if (kind == Kind::kRatio2) {
    cur = cells[call.start];
    next = cells[call.start + 1];
    cells[call.start] = 0;
    cells[call.start + 1] = 0;
  }

  // The previous looked-up column, and the current column's inks.
  int prevG[3] = {-2, -2, -2};
  int32_t prevB[4] = {};
  bool white = false;
  int32_t L[4] = {}, a = 0, t = 0, p = 0;

  auto lookUp = [&](const uint8_t *pixel, int16_t m) {
    white = pixel[1] + pixel[2] + pixel[3] == 765;
    if (white) return;
    const int d = m & 0xFE;
    p = (m & 4) == 0 ? 0 : 1;
    const int r = 1 - p;
    if (kind == Kind::kRatio2) {
      t = d <= 128 ? 40 : -40;
    } else {
      t = d < 8 ? 24 : d <= 128 ? 20 : d <= 246 ? -20 : -24;
    }
    int g[3];
    for (int k = 0; k < 3; ++k) {
      const int index = pairs[2 * pixel[k + 1]], weight = pairs[2 * pixel[k + 1] + 1];
      g[k] = index + (weight <= d ? 1 : 0);
    }
    const uint8_t *node = grid + ((g[0] * 32 + g[1]) * 32 + g[2]) * 4;
    int32_t b[4] = {node[0], node[1], node[2], node[3]};
    bool close = true;
    for (int k = 0; k < 3; ++k) close = close && std::abs(g[k] - prevG[k]) <= 1;
    if (close) {
      for (int k : {0, 1, 3}) b[k] = (b[k] + prevB[k] + r) >> 1;
    }
    std::copy(std::begin(g), std::end(g), prevG);
    std::copy(std::begin(b), std::end(b), prevB);
    for (int k = 0; k < 4; ++k) L[k] = levelTable[b[k]];
    a = b[1];
  };

  auto diffuseCombined = [&](int x) {
    if (white || a == 0) {
      cells[x] = 0;
      carry = 0;
      return;
    }
    const int32_t e = cells[x];
    const int32_t sum = (e >> 5) + a;
    cells[x] = 0;
    const bool fired = sum >= thresholdTable[a] - t;
    if (fired) acc[1] |= mask;
    const int32_t err = fired ? sum - dotValueTable[a] : sum;
    const int cls = a > limit1   ? 1
                    : !fired     ? 2
                    : a > limit2 ? 3
                    : a > limit3 ? 4
                    : a > limit4 ? 5
                                 : 6;
    Shares now, nextRow;
    CombinedShares(cls, p, now, nextRow);
    for (const Share &s : now) cells[x + s.offset] = Wrap(cells[x + s.offset] + s.weight * err);
    int32_t ownShare = 0, rightShare = 0;
    for (const Share &s : nextRow) {
      if (s.offset == 0) {
        ownShare += s.weight;
      } else if (s.offset == 1) {
        rightShare += s.weight;
      } else {
        cells[x + s.offset] = Wrap(cells[x + s.offset] + s.weight * err);
      }
    }
    cells[x] = Wrap(ownShare * err + carry);
    carry = rightShare * err;
  };

  auto diffuseRatio2 = [&](int x) {
    if (white || a == 0) {
      cur = next;
      next = cells[x + 2];
      cells[x + 2 + o] = 0;
      return;
    }
    const int32_t sum = (cur >> 5) + a;
    const bool fired = sum >= thresholdTable[a] - t;
    if (fired) acc[1] |= mask;
    const int32_t err = fired ? sum - dotValueTable[a] : sum;
    const int32_t c2 = cells[x + 2];
    int cls;
    if (!fired) {
      cls = a > limit3 ? 1 : a > limit4 ? 2 : 3;
    } else {
      cls = a > limit1 ? 4 : a > limit2 ? 5 : a > limit3 ? 6 : a > limit4 ? 7 : 8;
    }
    const Ratio2Class rule = Ratio2Shares(cls, p);
    const int32_t newCur = next + rule.cur * err;
    const int32_t newNext = c2 + rule.next * err;
    cur = newCur;
    next = newNext;
    for (const Share &s : rule.now)
      cells[x + s.offset] = Wrap(cells[x + s.offset] + s.weight * err);
    for (const Share &s : rule.nextRow) {
      cells[x + s.offset + o] = Wrap(cells[x + s.offset + o] + s.weight * err);
    }
    cells[x + 2 + o] = Wrap(rule.setCell * err);
  };

  auto column = [&](uint32_t x, int16_t m) {
    if (!white) {
      if (L[3] + L[0] <= T) {
        if (m < L[3]) {
          acc[3] |= mask;
        } else if (m < L[3] + L[0]) {
          acc[0] |= mask;
        }
      } else {
        if (m < L[3]) acc[3] |= mask;
        if (T - m < L[0]) acc[0] |= mask;
      }
      if (T - m < L[2]) acc[2] |= mask;
      if (kind == Kind::kMatrix && T - m < L[1]) acc[1] |= mask;
    }
    // Signed, so that x plus a negative offset is a column left of x.
    if (kind == Kind::kCombined) diffuseCombined(static_cast<int>(x));
    if (kind == Kind::kRatio2) diffuseRatio2(static_cast<int>(x));
    moveOn();
  };

  const uint8_t *in = call.in;
  const uint32_t pairsEnd = call.count - call.count % 2;
  for (uint32_t i = 0; i < pairsEnd; i += 2) {
    const uint32_t x = call.start + i;
    const uint8_t *first = in;
    const uint8_t *second = in;
    in += 4;
    if (c.settings.columnMode != 1) {
      second = in;
      in += 4;
    }
    const bool differs = first[1] != second[1] || first[2] != second[2] || first[3] != second[3];
    const int16_t m = MatrixAt(c, call.row, x);
    lookUp(first, m);
    column(x, m);
    const int16_t m2 = MatrixAt(c, call.row, x + 1);
    if (differs) lookUp(second, m2);
    column(x + 1, m2);
  }
  if (call.count % 2 == 1) {
    const uint32_t x = call.start + call.count - 1;
    const int16_t m = MatrixAt(c, call.row, x);
    int32_t level[4];
    if (c.settings.inputFormat == 4) {
      for (int k = 0; k < 4; ++k) level[k] = in[k];
    } else {
      const int d = m & 0xFE;
      int g[3];
      for (int k = 0; k < 3; ++k) {
        g[k] = pairs[2 * in[k + 1]] + (pairs[2 * in[k + 1] + 1] <= d ? 1 : 0);
      }
      const uint8_t *node = grid + ((g[0] * 32 + g[1]) * 32 + g[2]) * 4;
      for (int k = 0; k < 4; ++k) level[k] = levelTable[node[k]];
    }
    const int32_t fromTop = static_cast<int32_t>(c.matrixCells) - 1 - m;
    if (level[3] > m) {
      acc[3] |= mask;
    } else if (level[0] + level[3] > m) {
      acc[0] |= mask;
    }
    if (level[1] > fromTop) {
      acc[1] |= mask;
    } else if (level[1] + level[2] > fromTop) {
      acc[2] |= mask;
    }
  }
  if (mask != 0x80 || call.count % 2 == 1) store();
}

// ---------------------------------------------------------------------------

struct Rig {
  Kind kind;
  HalftoneFixture fixture;
  std::vector<uint8_t> in = std::vector<uint8_t>(4 * kRowWidth, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(4 * kStride, kFill);

  // MatrixColor gets no error row: it must not need one.
  explicit Rig(Kind k, int32_t columnMode = 0, int32_t inputFormat = 3)
      : kind(k), fixture(SettingsOf(k, columnMode, inputFormat), k == Kind::kMatrix ? 0 : 1) {
    fixture.grid.assign(4 * kNodes, 0);
    fixture.Attach();
  }

  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 0, uint16_t row = 0,
               int16_t flag = 0) {
    return RowCall{in.data(), out.data(), kStride, bitOffset, count, start, 0, row, flag, nullptr};
  }
  int32_t Run(const RowCall &call) { return HalftoneRow(&fixture.context, call); }

  void SetPixel(int index, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t *p = in.data() + 4 * index;
    p[0] = 0x5A, p[1] = r, p[2] = g, p[3] = b;
  }
  // The node at grid coordinates (g1, g2, g3).
  uint8_t *Node(int g1, int g2, int g3) { return &fixture.grid[((g1 * 32 + g2) * 32 + g3) * 4]; }
  void SetAllNodes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    for (int n = 0; n < kNodes; ++n) {
      uint8_t *node = &fixture.grid[4 * n];
      node[0] = b0, node[1] = b1, node[2] = b2, node[3] = b3;
    }
  }
  uint8_t Plane(int plane, int byte = 0) const { return out[plane * kStride + byte]; }
  std::vector<uint8_t> &ErrorRow() { return fixture.errorRows[0]; }
  int16_t &Cell(int column) { return fixture.Cell(0, column); }
  void RandomErrorRow(std::mt19937 &random) {
    for (int x = -30; x < static_cast<int>(kRowWidth) + 30; ++x) {
      Cell(x) = static_cast<int16_t>(random());
    }
  }
};

// ---- against the oracle ----

class CombinedVsOracle : public ::testing::TestWithParam<std::tuple<Kind, int, int>> {};

// Pixels drifting slowly (so that neighbours are often smoothed), with white
// pixels and runs of them (margins, longer than a byte of columns), repeated
// pixels (equal pairs) and jumps; random tables, wrapping error cells, and a
// sequence of calls on one context so that each call starts from what the
// calls before it left.
void CheckAgainstTheOracle(Kind kind, int columnMode, int inputFormat) {
  Rig rig(kind, columnMode, inputFormat);
  auto &f = rig.fixture;
  std::mt19937 random(
      static_cast<uint32_t>(static_cast<int>(kind) * 100 + columnMode * 10 + inputFormat + 7));
  for (auto &b : f.grid) b = static_cast<uint8_t>(random());
  // Some nodes without ink 1, so that a = 0 columns occur.
  for (int n = 0; n < kNodes; n += 1 + static_cast<int>(random() % 5)) f.grid[4 * n + 1] = 0;
  for (auto &l : f.levelTable) l = static_cast<int16_t>(random() % 257);
  for (auto &t : f.thresholdTable) t = static_cast<int16_t>(20 + random() % 220);
  for (auto &d : f.dotValueTable) d = static_cast<int16_t>(255 + random() % 400);
  std::shuffle(f.matrix.begin(), f.matrix.end(), random);
  f.context.spreadLimit1 = 120;
  f.context.spreadLimit2 = 60;
  f.context.spreadLimit3 = 25;
  f.context.spreadLimit4 = 10;
  if (kind != Kind::kMatrix) rig.RandomErrorRow(random);
  f.context.lastEnd = 4321;

  int base[3] = {128, 64, 200};
  uint32_t whiteRun = 0;
  for (size_t i = 0; i < rig.in.size(); i += 4) {
    uint8_t *pixel = &rig.in[i];
    pixel[0] = static_cast<uint8_t>(random());
    const uint32_t pick = random() % 20;
    if (pick == 19 && random() % 4 == 0) whiteRun = 3 + random() % 20;
    if (whiteRun > 0) {
      --whiteRun;
      pixel[1] = pixel[2] = pixel[3] = 255;
    } else if (pick == 0) {
      pixel[1] = pixel[2] = pixel[3] = 255;
    } else if (pick < 5 && i >= 4) {
      std::memcpy(pixel + 1, pixel - 3, 3);
    } else {
      for (int k = 0; k < 3; ++k) {
        base[k] = pick == 5 ? static_cast<int>(random() % 256)
                            : std::clamp(base[k] + static_cast<int>(random() % 13) - 6, 0, 255);
        pixel[k + 1] = static_cast<uint8_t>(base[k]);
      }
    }
  }

  const uint16_t counts[] = {0, 1, 2, 3, 7, 16, 33, 64, 130, 299};
  for (int round = 0; round < 30; ++round) {
    const uint16_t count = counts[random() % std::size(counts)];
    const uint16_t start = static_cast<uint16_t>(random() % (kRowWidth - count + 1));
    const int16_t bitOffset = static_cast<int16_t>(random() % 8);
    const uint16_t row = static_cast<uint16_t>(random() % 40);
    const int16_t flag = static_cast<int16_t>(random() % 2);
    for (auto &b : rig.out) b = static_cast<uint8_t>(random());
    RowCall call = rig.Call(start, count, bitOffset, row, flag);
    // Calls start anywhere in the input buffer.
    call.in = rig.in.data() + 4 * (random() % (kRowWidth - count + 1));

    std::vector<uint8_t> expectedOut = rig.out;
    std::vector<uint8_t> expectedRow =
        kind == Kind::kMatrix ? std::vector<uint8_t>{} : rig.ErrorRow();
    Model(kind, f.context, call, expectedOut,
          expectedRow.empty() ? nullptr : reinterpret_cast<int16_t *>(expectedRow.data() + 60));

    ASSERT_EQ(rig.Run(call), VZ_OK);
    ASSERT_EQ(rig.out, expectedOut)
        << "round " << round << " start " << start << " count " << count;
    if (kind != Kind::kMatrix) {
      ASSERT_EQ(rig.ErrorRow(), expectedRow) << "round " << round;
    }
    EXPECT_EQ(f.context.lastRow, row);
    EXPECT_EQ(f.context.lastEnd, 4321u);
  }
}

TEST_P(CombinedVsOracle, MatchesTheStepByStepForm) {
  auto [kind, columnMode, inputFormat] = GetParam();
  CheckAgainstTheOracle(kind, columnMode, inputFormat);
}

std::string OracleCaseName(const ::testing::TestParamInfo<std::tuple<Kind, int, int>> &info) {
  auto [kind, columnMode, inputFormat] = info.param;
  return KindName(kind) + "_mode" + (columnMode < 0 ? "Minus1" : std::to_string(columnMode)) +
         "_format" + std::to_string(inputFormat);
}

INSTANTIATE_TEST_SUITE_P(Cases, CombinedVsOracle,
                         ::testing::Combine(::testing::Values(Kind::kCombined, Kind::kRatio2,
                                                              Kind::kMatrix),
                                            ::testing::Values(0, 1, -1), ::testing::Values(3, 4)),
                         OracleCaseName);

// MatrixColor's baseline form (the form for processors without AVX2), on
// the same cases.
class MatrixColorBaselineVsOracle : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MatrixColorBaselineVsOracle, MatchesTheStepByStepForm) {
  const testing::Avx2Forms forms(false);
  auto [columnMode, inputFormat] = GetParam();
  CheckAgainstTheOracle(Kind::kMatrix, columnMode, inputFormat);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixColorBaselineVsOracle,
                         ::testing::Combine(::testing::Values(0, 1, -1), ::testing::Values(3, 4)));

// ---- the pair rule ----

// Two pixels that reach the same node at every dither byte, differing in
// byte 1 only: byte 100 and byte 101 are both grid point 12, byte 50 is
// point 6.
void SameNodePixels(Rig &rig) {
  auto &pairs = rig.fixture.gridIndexTable;
  pairs[2 * 100] = 12, pairs[2 * 100 + 1] = 255;
  pairs[2 * 101] = 12, pairs[2 * 101 + 1] = 255;
  pairs[2 * 50] = 6, pairs[2 * 50 + 1] = 255;
}

// Column 0 has a dither byte below 8 (steps +24 and +40), column 1 one of
// 248 and above (-24 and -40). Ink 1 (amount 100, threshold 110, an error of
// 0 when it fires) then fires on column 1 only with column 0's step. Ink 3
// (level 100) fires on column 0 only: each column has its own matrix value.
TEST(CombinedPairs, AnEqualSecondPixelTakesTheFirstColumnsStepWithItsOwnMatrixValue) {
  for (Kind kind : {Kind::kCombined, Kind::kRatio2}) {
    for (bool equal : {true, false}) {
      Rig rig(kind);
      SameNodePixels(rig);
      rig.fixture.matrix[0] = 2;
      rig.fixture.matrix[1] = 250;
      rig.fixture.thresholdTable[100] = 110;
      rig.fixture.dotValueTable[100] = 100;
      rig.Node(12, 6, 6)[1] = 100;
      rig.Node(12, 6, 6)[3] = 100;
      rig.SetPixel(0, 100, 50, 50);
      rig.SetPixel(1, equal ? 100 : 101, 50, 50);
      ASSERT_EQ(rig.Run(rig.Call(0, 2)), VZ_OK);
      EXPECT_EQ(rig.Plane(1), equal ? 0b11000000 : 0b10000000) << KindName(kind) << equal;
      EXPECT_EQ(rig.Plane(3), 0b10000000) << KindName(kind) << equal;
    }
  }
}

TEST(CombinedPairs, ColumnMode1SharesOnePixelAndTheFirstColumnsStep) {
  Rig rig(Kind::kCombined, 1);
  SameNodePixels(rig);
  rig.fixture.matrix[0] = 2;
  rig.fixture.matrix[1] = 250;
  rig.fixture.thresholdTable[100] = 110;
  rig.fixture.dotValueTable[100] = 100;
  rig.Node(12, 6, 6)[1] = 100;
  rig.SetPixel(0, 100, 50, 50);
  rig.SetPixel(1, 255, 255, 255);  // would be the next pair's pixel
  ASSERT_EQ(rig.Run(rig.Call(0, 2)), VZ_OK);
  EXPECT_EQ(rig.Plane(1), 0b11000000);
}

// ---- CombinedColor's classes ----

struct ClassCase {
  int cls;
  uint8_t amount;
  bool fires;
  int rightShare;  // the next-row share of x + 1, which the carry takes
  int passedOn;    // 32nds of the error passed on in all
};

// One diffused column (after a white one) at the end of a call, on a clean
// row: its cells receive all it passes on but the share in the carry, which
// the end of the call drops. Class 6 passes on 30/32 only.
TEST(CombinedColorClasses, PassOnTheirShareOfTheError) {
  const ClassCase cases[] = {
      {1, 40, true, 4, 32}, {2, 20, false, 0, 32}, {3, 20, true, 4, 32},
      {4, 6, true, 3, 32},  {5, 3, true, 2, 32},   {6, 2, true, 1, 30},
  };
  for (const ClassCase &c : cases) {
    Rig rig(Kind::kCombined);
    rig.SetAllNodes(0, c.amount, 0, 0);
    rig.fixture.thresholdTable[c.amount] = c.fires ? -1000 : 1000;
    rig.fixture.dotValueTable[c.amount] = static_cast<int16_t>(c.amount - 64);
    const int32_t err = c.fires ? 64 : c.amount;  // the cells start at 0
    rig.SetPixel(0, 255, 255, 255);
    rig.SetPixel(1, 10, 20, 30);
    ASSERT_EQ(rig.Run(rig.Call(100, 2)), VZ_OK);
    EXPECT_EQ(rig.Plane(1), c.fires ? 0b01000000 : 0) << "class " << c.cls;
    int32_t sum = 0;
    for (int x = -30; x < static_cast<int>(kRowWidth) + 30; ++x) sum += rig.Cell(x);
    EXPECT_EQ(sum + c.rightShare * err, c.passedOn * err) << "class " << c.cls;
  }
}

// ---- a = 0 ----

// A column without ink 1 does to the error row what a white column does:
// its cell (or, in CombinedColorRatio2, the next-row cell x + 2 + o) is
// cleared and no share is passed on. It is the last column of the call, so
// that its look-up (a white column has none) cannot change later columns.
TEST(CombinedZeroAmount, IsHandledLikeAWhiteColumn) {
  for (Kind kind : {Kind::kCombined, Kind::kRatio2}) {
    std::vector<uint8_t> rows[2], planes[2];
    for (int asWhite = 0; asWhite < 2; ++asWhite) {
      Rig rig(kind);
      std::mt19937 random(5);
      for (auto &b : rig.fixture.grid) b = static_cast<uint8_t>(1 + random() % 255);
      *reinterpret_cast<uint32_t *>(rig.Node(0, 0, 0)) = 0;
      rig.RandomErrorRow(random);
      for (int i = 0; i < 40; ++i) {
        rig.SetPixel(i, static_cast<uint8_t>(8 + random() % 200),
                     static_cast<uint8_t>(8 + random() % 200),
                     static_cast<uint8_t>(8 + random() % 200));
      }
      if (asWhite) {
        rig.SetPixel(39, 255, 255, 255);
      } else {
        rig.SetPixel(39, 0, 0, 0);  // node (0, 0, 0) at every dither byte
      }
      ASSERT_EQ(rig.Run(rig.Call(50, 40, 0, 3, 1)), VZ_OK);
      if (kind == Kind::kCombined) {
        EXPECT_EQ(rig.Cell(89), 0);
      }
      rows[asWhite] = rig.ErrorRow();
      planes[asWhite] = rig.out;
    }
    EXPECT_EQ(rows[0], rows[1]) << KindName(kind);
    EXPECT_EQ(planes[0], planes[1]) << KindName(kind);
  }
}

// ---- CombinedColorRatio2's flag ----

// flag 0 puts every next-row share one cell further left than flag 1; the
// dots of the row are the same.
TEST(CombinedColorRatio2Flag, MovesNextRowSharesOneCellLeftAndKeepsTheDots) {
  const uint16_t start = 20, count = 200;
  std::vector<uint8_t> planes[2];
  std::vector<int16_t> cells[2];
  for (int16_t flag = 0; flag < 2; ++flag) {
    Rig rig(Kind::kRatio2);
    std::mt19937 random(11);
    for (auto &b : rig.fixture.grid) b = static_cast<uint8_t>(random());
    for (auto &t : rig.fixture.thresholdTable) t = static_cast<int16_t>(20 + random() % 220);
    for (auto &d : rig.fixture.dotValueTable) d = static_cast<int16_t>(255 + random() % 400);
    rig.RandomErrorRow(random);
    for (int i = 0; i < count; ++i) {
      rig.SetPixel(i, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                   static_cast<uint8_t>(random() % 200));
    }
    ASSERT_EQ(rig.Run(rig.Call(start, count, 0, 7, flag)), VZ_OK);
    planes[flag] = rig.out;
    for (int x = 0; x < static_cast<int>(kRowWidth); ++x) cells[flag].push_back(rig.Cell(x));
  }
  EXPECT_EQ(planes[0], planes[1]);
  // Cells from start + 1 to 7 columns before the end receive all their
  // next-row shares within the call; further right, error spread past the
  // end lands in the same cells for both.
  int nonZero = 0;
  for (int x = start + 1; x <= start + count - 1 - 7; ++x) {
    EXPECT_EQ(cells[0][x - 1], cells[1][x]) << x;
    nonZero += cells[1][x] != 0;
  }
  EXPECT_GT(nonZero, 100);
}

// ---- no continuity rules ----

// Row 12 after row 10 starts from the row exactly as row 10 left it, the
// same as a context that comes to row 12 from row 11 with that row.
TEST(CombinedRows, ASkippedRowClearsNothing) {
  for (Kind kind : {Kind::kCombined, Kind::kRatio2}) {
    auto prepare = [](Rig &rig) {
      std::mt19937 random(3);
      for (auto &b : rig.fixture.grid) b = static_cast<uint8_t>(random());
      for (int i = 0; i < static_cast<int>(kRowWidth); ++i) {
        rig.SetPixel(i, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                     static_cast<uint8_t>(random()));
      }
    };
    Rig skipping(kind), following(kind);
    prepare(skipping);
    prepare(following);
    skipping.fixture.context.lastEnd = 77;
    ASSERT_EQ(skipping.Run(skipping.Call(0, kRowWidth, 0, 10)), VZ_OK);
    const std::vector<uint8_t> left = skipping.ErrorRow();
    EXPECT_NE(left, std::vector<uint8_t>(left.size(), 0));

    std::copy(left.begin(), left.end(), following.ErrorRow().begin());
    following.fixture.context.lastRow = 11;
    ASSERT_EQ(skipping.Run(skipping.Call(0, kRowWidth, 0, 12)), VZ_OK);
    ASSERT_EQ(following.Run(following.Call(0, kRowWidth, 0, 12)), VZ_OK);
    EXPECT_EQ(skipping.out, following.out) << KindName(kind);
    EXPECT_EQ(skipping.ErrorRow(), following.ErrorRow()) << KindName(kind);
    EXPECT_EQ(skipping.fixture.context.lastRow, 12u);
    EXPECT_EQ(skipping.fixture.context.lastEnd, 77u);
  }
}

// ---- MatrixColor ----

TEST(MatrixColor, EqualLevelsOfInks1And2FireOnTheSameColumns) {
  Rig rig(Kind::kMatrix);
  std::mt19937 random(9);
  for (int n = 0; n < kNodes; ++n) {
    uint8_t *node = &rig.fixture.grid[4 * n];
    node[0] = static_cast<uint8_t>(random()), node[3] = static_cast<uint8_t>(random());
    node[1] = node[2] = 150;
  }
  for (int i = 0; i < 64; ++i) {
    rig.SetPixel(i, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint8_t>(random()));
  }
  ASSERT_EQ(rig.Run(rig.Call(0, 64)), VZ_OK);
  int dots = 0;
  for (int byte = 0; byte < 8; ++byte) {
    EXPECT_EQ(rig.Plane(1, byte), rig.Plane(2, byte)) << byte;
    dots += std::popcount(rig.Plane(1, byte));
  }
  EXPECT_GT(dots, 16);
  EXPECT_LT(dots, 48);
}

// ---- the tail column ----

struct TailCase {
  const char *name;
  int inputFormat;
  uint8_t pixel[4];  // bytes 0 to 3
  uint8_t node[4];   // the node the pixel reaches
  uint8_t planes;    // plane k fires when bit k is set
};

// The tail column at start 5 (matrix value 120, 255 - 120 = 135 from the
// top), at bit offset 2: ink 3 fires when its level is above 120, else ink 0
// when both reach above it; ink 1 when its level is above 135, else ink 2
// when both reach above it. With inputFormat 4 the pixel's bytes are the
// levels; the node is not read.
TEST(CombinedTail, PlacesAllFourInksByTheMatrix) {
  const TailCase cases[] = {
      {"inks3And1", 3, {0, 16, 16, 16}, {0, 136, 255, 121}, 0b1010},
      {"inks0And2", 3, {0, 16, 16, 16}, {21, 100, 36, 100}, 0b0101},
      {"justShort", 3, {0, 16, 16, 16}, {20, 100, 35, 100}, 0b0000},
      {"whiteIsPlacedToo", 3, {0, 255, 255, 255}, {200, 200, 0, 0}, 0b0011},
      {"pixelLevels", 4, {21, 100, 36, 100}, {0, 255, 255, 255}, 0b0101},
      {"pixelLevels3And1", 4, {0, 136, 0, 121}, {0, 0, 0, 0}, 0b1010},
  };
  for (Kind kind : {Kind::kCombined, Kind::kRatio2, Kind::kMatrix}) {
    for (const TailCase &c : cases) {
      Rig rig(kind, 0, c.inputFormat);
      const bool white = c.pixel[1] == 255;
      std::memcpy(white ? rig.Node(31, 31, 31) : rig.Node(2, 2, 2), c.node, 4);
      std::memcpy(rig.in.data(), c.pixel, 4);
      std::mt19937 random(1);
      if (kind != Kind::kMatrix) rig.RandomErrorRow(random);
      std::vector<uint8_t> row = kind != Kind::kMatrix ? rig.ErrorRow() : std::vector<uint8_t>{};
      ASSERT_EQ(rig.Run(rig.Call(5, 1, 2)), VZ_OK);
      for (int p = 0; p < 4; ++p) {
        const uint8_t expected = static_cast<uint8_t>(0xC0 | (((c.planes >> p) & 1) << 5));
        EXPECT_EQ(rig.Plane(p), expected) << KindName(kind) << " " << c.name << " plane " << p;
        EXPECT_EQ(rig.Plane(p, 1), kFill);
      }
      if (kind == Kind::kMatrix) continue;
      // The error row is not touched; CombinedColorRatio2 took its pending
      // values from cells 5 and 6 and cleared them.
      if (kind == Kind::kRatio2) std::memset(row.data() + 60 + 2 * 5, 0, 4);
      EXPECT_EQ(rig.ErrorRow(), row) << KindName(kind) << " " << c.name;
    }
  }
}

// ---- runs of no columns ----

TEST(CombinedKernels, NoColumnsAtBitOffset5KeepTheTopFiveBitsOfEachPlane) {
  for (Kind kind : {Kind::kCombined, Kind::kRatio2, Kind::kMatrix}) {
    Rig rig(kind);
    std::mt19937 random(2);
    if (kind != Kind::kMatrix) rig.RandomErrorRow(random);
    std::vector<uint8_t> row = kind != Kind::kMatrix ? rig.ErrorRow() : std::vector<uint8_t>{};
    ASSERT_EQ(rig.Run(rig.Call(10, 0, 5, 4)), VZ_OK);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(rig.Plane(p), kFill & 0xF8) << KindName(kind);
      EXPECT_EQ(rig.Plane(p, 1), kFill) << KindName(kind);
    }
    EXPECT_EQ(rig.fixture.context.lastRow, 4u);
    if (kind == Kind::kMatrix) continue;
    // CombinedColorRatio2 takes its pending values at the start of every
    // call, one of no columns included.
    if (kind == Kind::kRatio2) std::memset(row.data() + 60 + 2 * 10, 0, 4);
    EXPECT_EQ(rig.ErrorRow(), row) << KindName(kind);
  }
}

// ---- refusals ----

TEST(CombinedKernels, RefuseBeforeWritingAnything) {
  for (Kind kind : {Kind::kCombined, Kind::kRatio2, Kind::kMatrix}) {
    Rig rig(kind);
    std::mt19937 random(4);
    if (kind != Kind::kMatrix) rig.RandomErrorRow(random);
    const std::vector<uint8_t> row =
        kind != Kind::kMatrix ? rig.ErrorRow() : std::vector<uint8_t>{};
    Kernel kernel = kind == Kind::kCombined ? CombinedColor
                    : kind == Kind::kRatio2 ? CombinedColorRatio2
                                            : MatrixColor;
    HalftoneContext &c = rig.fixture.context;
    auto unchanged = [&](const char *what) {
      EXPECT_EQ(rig.out, std::vector<uint8_t>(4 * kStride, kFill)) << KindName(kind) << what;
      EXPECT_EQ(c.lastRow, 0u) << KindName(kind) << what;
      if (kind != Kind::kMatrix) {
        EXPECT_EQ(rig.ErrorRow(), row) << KindName(kind) << what;
      }
    };

    EXPECT_EQ(kernel(c, rig.Call(static_cast<uint16_t>(kRowWidth - 3), 4, 3, 9)), VZ_RUN_PAST_ROW);
    unchanged(" past the row");
    c.settings.subMode = 0;
    EXPECT_EQ(kernel(c, rig.Call(0, 4, 3, 9, 1)), VZ_FLAG_NOT_ALLOWED);
    unchanged(" flag");
    EXPECT_EQ(kernel(c, rig.Call(0, 4, 8, 9)), VZ_UNSUPPORTED_ARGUMENT);
    unchanged(" bit offset");

    // A grid smaller than 32 points per axis of four-byte nodes.
    c.buffers[kInputTableSlot].size = 4 * kNodes - 1;
    EXPECT_EQ(kernel(c, rig.Call(0, 4, 3, 9)), VZ_BAD_SETTINGS);
    unchanged(" small grid");
    c.buffers[kInputTableSlot].size = 4 * kNodes;

    if (kind != Kind::kMatrix) {
      // An error row too small for the row width.
      c.buffers[kErrorRowSlot].size -= 2;
      EXPECT_EQ(kernel(c, rig.Call(0, 4, 3, 9)), VZ_BAD_SETTINGS);
      unchanged(" small error row");
      c.buffers[kErrorRowSlot] = BufferSlot{};
      EXPECT_EQ(kernel(c, rig.Call(0, 4, 3, 9)), VZ_BAD_SETTINGS);
      unchanged(" no error row");
    }
    // The run may end at the last column of the row.
    rig.fixture.Attach();
    EXPECT_EQ(kernel(c, rig.Call(static_cast<uint16_t>(kRowWidth - 4), 4, 0, 9)), VZ_OK);
    EXPECT_EQ(c.lastRow, 9u);
  }
}

}  // namespace
}  // namespace vz
