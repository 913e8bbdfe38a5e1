#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "halftone/avx2_forms_guard.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

using testing::HalftoneFixture;

enum class Kind { kColor, kRatio2, kSub1 };

const char *NameOf(Kind kind) {
  switch (kind) {
    case Kind::kColor: return "DiffuseColor";
    case Kind::kRatio2: return "DiffuseColorRatio2";
    case Kind::kSub1: return "DiffuseColorRatio2Sub1";
  }
  return "";
}

Kernel KernelOf(Kind kind) {
  switch (kind) {
    case Kind::kColor: return DiffuseColor;
    case Kind::kRatio2: return DiffuseColorRatio2;
    case Kind::kSub1: return DiffuseColorRatio2Sub1;
  }
  return nullptr;
}

constexpr int32_t kStride = 96;  // bytes from one output plane to the next
constexpr uint8_t kFill = 0xA5;  // what output bytes hold before a call
constexpr int kGridNodes = 32 * 32 * 32;

HalftoneSettings SettingsOf(Kind kind, uint32_t rowWidth, int32_t columnMode = 0,
                            int32_t inputFormat = 1) {
  HalftoneSettings s{};
  s.method = 1;
  s.colorType = 2;
  s.inputFormat = inputFormat;
  s.columnMode = columnMode;
  s.resolution1 = 720;
  s.resolution2 = kind == Kind::kColor ? 720 : 1440;
  s.subMode = kind == Kind::kSub1 ? 1 : 0;
  s.rowWidth = rowWidth;
  return s;
}

// A colour fixture with three error rows and a 32-point grid of zero nodes.
struct ColorFixture : HalftoneFixture {
  ColorFixture(Kind kind, uint32_t rowWidth, int32_t columnMode = 0, int32_t inputFormat = 1)
      : HalftoneFixture(SettingsOf(kind, rowWidth, columnMode, inputFormat), 4), kind(kind) {
    grid.assign(kGridNodes * 4, 0);
  }
  Kind kind;
  std::vector<uint8_t> out = std::vector<uint8_t>(4 * kStride, kFill);

  uint8_t *Node(int g1, int g2, int g3) { return &grid[((g1 * 32 + g2) * 32 + g3) * 4]; }
  int16_t &MatrixEntry(uint32_t row, uint32_t column) {
    return matrix[(row % 16) * 16 + (column & 15)];
  }
  int32_t Run(const std::vector<uint8_t> &in, uint16_t start, uint16_t count, uint16_t row = 0,
              int16_t flag = 0, int16_t bitOffset = 0) {
    RowCall call{in.data(), out.data(), kStride, bitOffset, count, start, 0, row, flag, nullptr};
    return KernelOf(kind)(context, call);
  }
  // Bit `column` (counted from the first column of the call) of plane `plane`.
  bool Dot(int plane, int column, int bitOffset = 0) const {
    const int bit = bitOffset + column;
    return (out[plane * kStride + bit / 8] >> (7 - bit % 8)) & 1;
  }
};

// ---------------------------------------------------------------------------
// The kernels' rules as written, one column at a time: the oracle for the
// unrolled spreading, the lookup and the packing.

struct Share {
  int offset;
  int weight;
};
struct ModelPattern {
  std::vector<Share> current, next;
};

std::vector<Share> Each(int from, int to, int weight) {
  std::vector<Share> shares;
  for (int k = from; k <= to; ++k) shares.push_back({k, weight});
  return shares;
}
std::vector<Share> Join(std::initializer_list<std::vector<Share>> parts) {
  std::vector<Share> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The monochrome tables, classes counted from 1, with "even" meaning what
// the monochrome wording says ("when m is even"). The colour kernels ask with
// the parity exchanged.
ModelPattern Ratio2Table(int cls, bool even) {
  switch (cls) {
    case 1: return {{{1, 4}, {2, 4}}, {{-1, 8}, {0, 8}, {1, 8}}};
    case 2: return {{{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}}};
    case 3: return {{{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 16}}};
    case 4: return {Each(1, 4, 2), Join({Each(-4, -2, 2), {{-1, 4}, {0, 8}, {1, 6}}})};
    case 5:
      return {Join({Each(1, 3, 3), Each(4, 7, 1)}),
              Join({Each(-7, -6, 1), Each(-5, -2, 2), {{-1, 3}, {0, 3}, {1, 3}}})};
    default:
      return {Join({Each(1, 4, 2), Each(5, 9, 1), {{even ? 10 : 11, 1}}}),
              Join({Each(-10, -5, 1), Each(-4, -1, 2), {{0, 2}, {1, 2}}})};
  }
}

ModelPattern MonoTable(int cls, bool even) {
  switch (cls) {
    case 1: return {{{1, 8}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 8}, {1, 4}}};
    case 2: return {{{1, 8}, {2, 4}}, {{-2, 4}, {-1, 8}, {0, 8}}};
    case 3: {
      ModelPattern p{{{1, 4}, {2, 4}, {3, 2}, {4, 2}},
                     Join({Each(-4, -2, 2), {{-1, 4}, {0, even ? 4 : 6}, {1, 4}}})};
      if (even) p.current.push_back({5, 2});
      return p;
    }
    case 4: return Ratio2Table(5, even);
    case 5: return Ratio2Table(6, even);
    default:
      return {Each(1, 14, 1), Join({{{even ? -15 : -14, 1}}, Each(-13, -1, 1), {{0, 1}, {1, 1}}})};
  }
}

ModelPattern Sub1Table(int cls, bool even) {
  switch (cls) {
    case 1: return {{{1, 8}}, {{-1, 4}, {0, 12}, {1, 8}}};
    case 2: return {{{1, 4}, {2, 4}}, {{-1, even ? 4 : 8}, {0, even ? 12 : 8}, {1, 8}}};
    case 3: return {{{1, even ? 8 : 4}, {2, 4}}, {{-1, even ? 4 : 8}, {0, 8}, {1, 8}}};
    case 4: return {{{1, 4}}, {{-1, 4}, {0, 12}, {1, 12}}};
    case 5: return {{{1, 4}, {2, 2}}, {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}};
    case 6: return {{{1, 4}, {2, 2}, {3, 2}}, {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}}};
    case 7:
      return {Join({{{1, 2}, {2, 2}}, Each(3, 5, 1)}),
              Join({Each(-5, -4, 1), Each(-3, -1, 2), {{0, 8}, {1, 8}, {2, 1}}})};
    default: return {Each(1, 6, 1), Join({Each(-7, -4, 1), Each(-3, -1, 2), {{0, 8}, {1, 8}}})};
  }
}

// Class (from 1) of a column, with the limits as the tables state them.
int ModelClass(Kind kind, int32_t level, bool fired, bool mOdd, const HalftoneContext &c) {
  // L4 with odd and even exchanged: one lower on odd entries.
  const int32_t l4 = c.spreadLimit4 - (mOdd ? 1 : 0);
  switch (kind) {
    case Kind::kColor:
      if (level > c.spreadLimit1) return 1;
      if (!fired) return 2;
      if (level > c.spreadLimit2) return 3;
      if (level > c.spreadLimit3) return 4;
      if (level > l4) return 5;
      return 6;
    case Kind::kRatio2:
      if (level > c.spreadLimit1) return 1;
      if (level > c.spreadLimit2) return 2;
      if (!fired) return 3;
      if (level > c.spreadLimit3) return 4;
      if (level > l4) return 5;
      return 6;
    case Kind::kSub1:
      if (!fired) return level > c.spreadLimit3 ? 1 : level > c.spreadLimit4 ? 2 : 3;
      if (level > c.spreadLimit1) return 4;
      if (level > c.spreadLimit2) return 5;
      if (level > c.spreadLimit3) return 6;
      if (level > c.spreadLimit4) return 7;
      return 8;
  }
  return 0;
}

ModelPattern ModelTable(Kind kind, int cls, bool mOdd) {
  // The colour kernels read "m is even" as "m is odd".
  const bool even = mOdd;
  switch (kind) {
    case Kind::kColor: return MonoTable(cls, even);
    case Kind::kRatio2: return Ratio2Table(cls, even);
    case Kind::kSub1: return Sub1Table(cls, even);
  }
  return {};
}

void Add16(int16_t &cell, int32_t value) {
  cell = static_cast<int16_t>(static_cast<uint16_t>(cell + value));
}

struct Model {
  Kind kind;
  HalftoneContext &c;
  std::vector<int16_t *> rows;  // the cell of column 0 of rows 0, 1, 2

  static void Clear(int16_t *cells, uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) cells[x] = 0;
  }

  void Continuity(uint32_t row, uint32_t start, uint32_t count) {
    const uint32_t prevRow = c.lastRow, width = c.settings.rowWidth;
    uint32_t prevEnd = c.lastEnd == width ? 0 : c.lastEnd;
    c.lastRow = row;
    c.lastEnd = start + count;
    for (int16_t *cells : rows) {
      if (prevRow + 1 < row) {
        Clear(cells, 0, width);
      } else if (row == prevRow + 1 && row % 16 == 15 && start > 0) {
        Clear(cells, 0, start);
      } else if (row == prevRow && row % 16 == 15 && prevEnd < start) {
        Clear(cells, prevEnd, start);
      } else if (row == prevRow + 1 && row % 16 == 0 && prevEnd > 0) {
        Clear(cells, prevEnd, width);
      }
    }
  }

  // Runs a call; returns the expected output buffer given the one before.
  std::vector<uint8_t> Run(const uint8_t *in, std::vector<uint8_t> out, uint16_t start,
                           uint16_t count, uint16_t row, int16_t flag, int bitOffset) {
    Continuity(row, start, count);
    const int s = flag != 0 ? 0 : -1;
    int32_t p[3][2] = {};
    if (kind == Kind::kSub1) {
      for (int r = 0; r < 3; ++r) {
        p[r][0] = rows[r][start];
        p[r][1] = rows[r][start + 1];
        rows[r][start] = rows[r][start + 1] = 0;
      }
    }
    const int16_t *matrix = Matrix(c) + (row % c.matrixHeight) * c.matrixWidth;
    const int16_t *levelTable = LevelTable(c);
    const int16_t *thresholdTable = ThresholdTable(c);
    const int16_t *dotValueTable = DotValueTable(c);
    const uint8_t *pairs = GridIndexTable(c);
    const bool pixelAmounts = c.settings.inputFormat == 4;
    int32_t prevIndex[3] = {-2, -2, -2};
    int32_t prevLevel[4] = {};
    int32_t history[3] = {31, 31, 31};
    int32_t carry[3] = {};
    std::vector<std::vector<bool>> dots(4, std::vector<bool>(count));

    auto idle = [&](int r, int x) {  // white or inactive
      if (kind == Kind::kSub1) {
        const int32_t p2 = rows[r][x + 2];
        rows[r][x + s + 2] = 0;
        p[r][0] = p[r][1];
        p[r][1] = p2;
      } else {
        rows[r][x] = 0;
      }
    };
    const uint32_t paired = count & ~1u;
    const uint8_t *pixel = in;
    for (uint32_t i = 0; i < paired; ++i) {
      if (i % 2 == 0) {
        pixel = in;
        in += 4;
      } else if (c.settings.columnMode != 1) {
        pixel = in;
        in += 4;
      }
      const int x = start + static_cast<int>(i);
      if (pixel[1] + pixel[2] + pixel[3] == 765) {
        for (int r = 0; r < 3; ++r) {
          idle(r, x);
          carry[r] = 0;
        }
        continue;
      }
      const int32_t m = matrix[x & (c.matrixWidth - 1)];
      const bool mOdd = (m & 1) != 0;
      const int32_t d = m & 254;
      int32_t level[4];
      if (pixelAmounts) {
        for (int k = 0; k < 4; ++k) level[k] = pixel[k];
      } else {
        int32_t index[3];
        for (int a = 0; a < 3; ++a) {
          const uint8_t b = pixel[1 + a];
          index[a] = pairs[2 * b] + (pairs[2 * b + 1] <= d ? 1 : 0);
        }
        const uint8_t *node = InputGrid(c) + ((index[0] * 32 + index[1]) * 32 + index[2]) * 4;
        bool close = true;
        for (int a = 0; a < 3; ++a) close = close && std::abs(index[a] - prevIndex[a]) <= 1;
        const int32_t r = mOdd ? 0 : 1;
        for (int k = 0; k < 4; ++k) {
          level[k] = node[k];
          if (close && (k < 3 || node[k] != prevLevel[k])) {
            level[k] = (prevLevel[k] + node[k] + r) >> 1;
          }
          prevLevel[k] = level[k];
        }
        std::copy(index, index + 3, prevIndex);
      }
      dots[2][i] = levelTable[level[2]] > m;
      int32_t t;
      if (kind == Kind::kSub1) {
        t = d <= 128 ? 40 : -40;
      } else {
        t = d < 8 ? 24 : d <= 128 ? 20 : d <= 246 ? -20 : -24;
      }
      const int inkOfRow[3] = {0, 1, 3};
      for (int r = 0; r < 3; ++r) {
        const int ink = inkOfRow[r];
        const int32_t L = level[ink];
        history[r] = (history[r] >> 1) + (L != 0 ? 16 : 0);
        if (history[r] == 0) {
          idle(r, x);
          continue;
        }
        int16_t *cells = rows[r];
        const int32_t owed = kind == Kind::kSub1 ? p[r][0] : cells[x];
        const int32_t acc = L + (owed >> 5);
        const bool fired = acc >= thresholdTable[L] + (ink == 1 ? -t : t);
        const int32_t err = fired ? acc - dotValueTable[L] : acc;
        dots[ink][i] = fired;
        const ModelPattern pat = ModelTable(kind, ModelClass(kind, L, fired, mOdd, c), mOdd);
        auto weightAt = [](const std::vector<Share> &shares, int offset) {
          int w = 0;
          for (const Share &sh : shares) w += sh.offset == offset ? sh.weight : 0;
          return w;
        };
        if (kind == Kind::kSub1) {
          const int32_t p2 = cells[x + 2];
          for (const Share &sh : pat.next) {
            if (sh.offset <= 1) Add16(cells[x + s + sh.offset], sh.weight * err);
          }
          cells[x + s + 2] = static_cast<int16_t>(weightAt(pat.next, 2) * err);
          p[r][0] = p[r][1] + weightAt(pat.current, 1) * err;
          p[r][1] = p2 + weightAt(pat.current, 2) * err;
          for (const Share &sh : pat.current) {
            if (sh.offset >= 3) Add16(cells[x + sh.offset], sh.weight * err);
          }
        } else {
          for (const Share &sh : pat.current) Add16(cells[x + sh.offset], sh.weight * err);
          for (const Share &sh : pat.next) {
            if (sh.offset < 0) Add16(cells[x + sh.offset], sh.weight * err);
          }
          cells[x] =
              static_cast<int16_t>(static_cast<uint16_t>(carry[r] + weightAt(pat.next, 0) * err));
          carry[r] = weightAt(pat.next, 1) * err;
        }
      }
    }
    if (paired != count) {
      const uint32_t x = start + paired;
      int32_t v[4];
      if (pixelAmounts) {
        for (int k = 0; k < 4; ++k) v[k] = in[k];
      } else {
        int32_t index[3];
        for (int a = 0; a < 3; ++a) {
          const uint8_t b = in[1 + a];
          index[a] = pairs[2 * b] + (pairs[2 * b + 1] <= 128 ? 1 : 0);
        }
        const int32_t g = c.lut.gridCount1;
        const uint8_t *node = InputGrid(c) + ((index[0] * g + index[1]) * g + index[2]) * 4;
        for (int k = 0; k < 4; ++k) v[k] = levelTable[node[k] < 32 ? 0 : node[k]];
      }
      const int32_t m = matrix[x & (c.matrixWidth - 1)];
      const int32_t top = static_cast<int32_t>(c.matrixCells) - 1;
      dots[3][paired] = m < v[3];
      dots[0][paired] = !(m < v[3]) && v[0] + v[3] > m;
      dots[1][paired] = top - m < v[1];
      dots[2][paired] = !(top - m < v[1]) && v[2] + v[1] > top - m;
    }
    // Packing: bits from bitOffset on; the touched bytes are rewritten, the
    // bits before bitOffset kept and those after the last column cleared.
    const uint32_t bytes = (bitOffset + count + 7) / 8;
    for (int plane = 0; plane < 4; ++plane) {
      uint8_t *o = out.data() + plane * kStride;
      for (uint32_t b = 0; b < bytes; ++b) {
        o[b] = b == 0 ? static_cast<uint8_t>(o[0] & (0xFF00 >> bitOffset)) : 0;
      }
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bit = bitOffset + i;
        if (dots[plane][i]) o[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
    return out;
  }
};

// Rows of the fixture's three error rows, as the model reads them.
std::vector<int16_t *> RowsOf(HalftoneFixture &f) {
  return {&f.Cell(0, 0), &f.Cell(1, 0), &f.Cell(2, 0)};
}

struct ModelCase {
  Kind kind;
  int32_t columnMode;
  int32_t inputFormat;
  // Rows wider than a few hundred columns take runs over the places where
  // the kernels work in pieces.
  uint32_t width = 40;
  // Error rows 1 and 2 placed 1 and 3 cells off the alignment of row 0, so
  // that the kernels' groups of cells fall differently in each row.
  bool unevenRows = false;
  // Threshold and dot values anywhere in the int16 range, the ends often
  // (the kernels hold a threshold less its level in 16 bits, saturated).
  bool extremeTables = false;
  // false: the kernels' baseline forms, also on a processor with AVX2.
  bool avx2 = true;
};

class ColorModelTest : public ::testing::TestWithParam<ModelCase> {};

std::string ModelCaseName(const ::testing::TestParamInfo<ModelCase> &info) {
  return std::string(NameOf(info.param.kind)) + "_Mode" +
         (info.param.columnMode < 0 ? "Minus1" : std::to_string(info.param.columnMode)) +
         "_Format" + std::to_string(info.param.inputFormat) +
         (info.param.width != 40 ? "_Width" + std::to_string(info.param.width) : "") +
         (info.param.unevenRows ? "_UnevenRows" : "") +
         (info.param.extremeTables ? "_ExtremeTables" : "") + (info.param.avx2 ? "" : "_Baseline");
}

// Random grids, tables, pixels (a third of them white), error rows, runs and
// row sequences: kernel and model must agree on every output byte, every
// cell and the continuity state after every call.
TEST_P(ColorModelTest, MatchesTheRulesAsWritten) {
  const ModelCase p = GetParam();
  const testing::Avx2Forms forms(p.avx2);
  const uint32_t kWidth = p.width;
  std::mt19937 rng(1234 + static_cast<int>(p.kind) * 7 + p.columnMode * 3 + p.inputFormat);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  ColorFixture kernel(p.kind, kWidth, p.columnMode, p.inputFormat);
  // Node amounts: 0 often (to reach inactive inks), else anything.
  for (uint8_t &b : kernel.grid) b = uniform(0, 2) == 0 ? 0 : static_cast<uint8_t>(uniform(0, 255));
  for (int16_t &m : kernel.matrix) m = static_cast<int16_t>(uniform(-40, 300));
  for (int16_t &l : kernel.levelTable) l = static_cast<int16_t>(uniform(0, 280));
  for (int16_t &t : kernel.thresholdTable) t = static_cast<int16_t>(uniform(60, 200));
  for (int16_t &v : kernel.dotValueTable) v = static_cast<int16_t>(uniform(255, 700));
  if (p.extremeTables) {
    auto extreme = [&] {
      const int pick = uniform(0, 3);
      return static_cast<int16_t>(pick == 0   ? INT16_MIN
                                  : pick == 1 ? INT16_MAX
                                              : uniform(INT16_MIN, INT16_MAX));
    };
    for (int16_t &t : kernel.thresholdTable) t = extreme();
    for (int16_t &v : kernel.dotValueTable) v = extreme();
  }
  kernel.context.spreadLimit1 = 40;
  kernel.context.spreadLimit2 = 20;
  kernel.context.spreadLimit3 = 8;
  kernel.context.spreadLimit4 = 3;
  for (auto &row : kernel.errorRows) {
    for (uint8_t &b : row) b = static_cast<uint8_t>(uniform(0, 255));
  }
  kernel.Attach();

  HalftoneFixture modelFixture = kernel;  // a copy whose slots are re-pointed
  modelFixture.Attach();
  Model model{p.kind, modelFixture.context, RowsOf(modelFixture)};

  std::vector<uint8_t> uneven[3];
  if (p.unevenRows) {
    for (int r = 1; r < 3; ++r) {
      const size_t shift = r == 1 ? 2 : 6;
      uneven[r].assign(kernel.errorRows[r].size() + 16, 0);
      std::copy(kernel.errorRows[r].begin(), kernel.errorRows[r].end(), uneven[r].begin() + shift);
      kernel.context.buffers[kErrorRowSlot + r].data = uneven[r].data() + shift;
    }
  }
  // The kernel's error row r as its slot holds it.
  auto kernelRow = [&](int r) {
    const BufferSlot &slot = kernel.context.buffers[kErrorRowSlot + r];
    return std::vector<uint8_t>(slot.data, slot.data + slot.size);
  };

  uint16_t row = 0;
  for (int call = 0; call < 300; ++call) {
    // Next row mostly, sometimes the same row again, a gap or a step back.
    const int step = uniform(0, 9);
    row = static_cast<uint16_t>(step < 6 ? row + 1 : step < 8 ? row : step < 9 ? row + 3 : row / 2);
    const uint16_t start = static_cast<uint16_t>(uniform(0, kWidth));
    const uint16_t count = static_cast<uint16_t>(uniform(0, kWidth - start));
    const int16_t flag = p.kind == Kind::kSub1 ? static_cast<int16_t>(uniform(0, 1)) : 0;
    const int16_t bitOffset = static_cast<int16_t>(uniform(0, 7));
    std::vector<uint8_t> in(4 * kWidth);
    for (size_t i = 0; i < in.size(); i += 4) {
      const bool white = uniform(0, 2) == 0;
      for (int b = 0; b < 4; ++b)
        in[i + b] = white && b > 0 ? 255 : static_cast<uint8_t>(uniform(0, 255));
      if (!white && uniform(0, 1) == 0) in[i + 1] = in[i - 4 * (i > 0) + 1];  // close neighbours
    }
    std::vector<uint8_t> before(4 * kStride);
    for (uint8_t &b : before) b = static_cast<uint8_t>(uniform(0, 255));
    kernel.out = before;

    ASSERT_EQ(kernel.Run(in, start, count, row, flag, bitOffset), VZ_OK);
    const std::vector<uint8_t> expected =
        model.Run(in.data(), before, start, count, row, flag, bitOffset);
    ASSERT_EQ(kernel.out, expected) << "call " << call << " start " << start << " count " << count;
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(kernelRow(r), modelFixture.errorRows[r]) << "call " << call << " row " << r;
    }
    ASSERT_EQ(kernel.context.lastRow, modelFixture.context.lastRow);
    ASSERT_EQ(kernel.context.lastEnd, modelFixture.context.lastEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKernels, ColorModelTest,
    ::testing::Values(ModelCase{Kind::kColor, 0, 1}, ModelCase{Kind::kColor, 1, 1},
                      ModelCase{Kind::kColor, -1, 4}, ModelCase{Kind::kRatio2, 0, 1},
                      ModelCase{Kind::kRatio2, 1, 4}, ModelCase{Kind::kRatio2, -1, 1},
                      ModelCase{Kind::kSub1, 0, 1}, ModelCase{Kind::kSub1, 1, 1},
                      ModelCase{Kind::kSub1, 0, 4}, ModelCase{Kind::kColor, 0, 1, 700},
                      ModelCase{Kind::kRatio2, 1, 1, 700}, ModelCase{Kind::kSub1, 0, 1, 700},
                      ModelCase{Kind::kColor, 0, 1, 700, true},
                      ModelCase{Kind::kSub1, 1, 1, 700, true},
                      ModelCase{Kind::kColor, 0, 1, 700, false, true},
                      ModelCase{Kind::kRatio2, 0, 1, 700, false, true},
                      ModelCase{Kind::kSub1, 0, 1, 700, false, true}),
    ModelCaseName);

// The baseline forms (for processors without AVX2), on runs over the places
// where the kernels work in pieces.
INSTANTIATE_TEST_SUITE_P(Baseline, ColorModelTest,
                         ::testing::Values(ModelCase{Kind::kColor, 0, 1, 700, false, false, false},
                                           ModelCase{Kind::kColor, 1, 4, 700, true, false, false},
                                           ModelCase{Kind::kRatio2, -1, 1, 700, false, true, false},
                                           ModelCase{Kind::kSub1, 0, 1, 700, true, false, false},
                                           ModelCase{Kind::kSub1, 1, 4, 700, false, true, false}),
                         ModelCaseName);

// ---------------------------------------------------------------------------
// Facts of the rules, one behaviour at a time.

class ColorKernelTest : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(AllKernels, ColorKernelTest,
                         ::testing::Values(Kind::kColor, Kind::kRatio2, Kind::kSub1),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(NameOf(info.param));
                         });

std::vector<uint8_t> Pixels(std::initializer_list<std::array<uint8_t, 4>> pixels) {
  std::vector<uint8_t> bytes;
  for (const auto &p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}
constexpr std::array<uint8_t, 4> kWhite = {0, 255, 255, 255};

TEST_P(ColorKernelTest, RefusesBadRunsAndMissingTablesWithoutWriting) {
  struct Case {
    const char *what;
    uint16_t start, count;
    int16_t flag;
    int32_t subMode;
    int errorRows;
    int gridNodes;
    int32_t inputFormat;
    int32_t result;
  } cases[] = {
      {"run ends at the row's end", 14, 2, 0, 0, 3, kGridNodes, 1, VZ_OK},
      {"run past the row", 15, 2, 0, 0, 3, kGridNodes, 1, VZ_RUN_PAST_ROW},
      {"flag without subMode", 0, 2, 1, 0, 3, kGridNodes, 1, VZ_FLAG_NOT_ALLOWED},
      {"flag with subMode 2", 0, 2, 1, 2, 3, kGridNodes, 1, VZ_OK},
      {"two error rows", 0, 2, 0, 0, 2, kGridNodes, 1, VZ_BAD_SETTINGS},
      {"grid of eight nodes", 0, 2, 0, 0, 3, 8, 1, VZ_BAD_SETTINGS},
      {"ink amounts need no grid", 0, 3, 0, 0, 3, 8, 4, VZ_OK},
  };
  for (const Case &c : cases) {
    HalftoneSettings settings = SettingsOf(GetParam(), 16, 0, c.inputFormat);
    settings.subMode = c.subMode;
    ColorFixture f(GetParam(), 16, 0, c.inputFormat);
    f.context.settings = settings;
    f.errorRows.resize(c.errorRows);
    f.grid.assign(c.gridNodes * 4, 200);
    f.Attach();
    f.context.lastRow = 7;
    const std::vector<uint8_t> in(16 * 4, 100);
    EXPECT_EQ(f.Run(in, c.start, c.count, 8, c.flag), c.result) << c.what;
    if (c.result != VZ_OK) {
      EXPECT_EQ(f.out, std::vector<uint8_t>(4 * kStride, kFill)) << c.what;
      EXPECT_EQ(f.context.lastRow, 7u) << c.what;
    } else {
      EXPECT_EQ(f.context.lastRow, 8u) << c.what;
    }
  }
}

// Rows full of error make every ink fire; a white pixel still prints
// nothing and, in the carry kernels, leaves 0 in its three cells.
TEST_P(ColorKernelTest, WhiteColumnsPrintNothingWhateverTheRowsHold) {
  ColorFixture f(GetParam(), 24);
  for (int k = 0; k < kGridNodes; ++k) std::fill_n(&f.grid[4 * k], 4, 200);
  for (int r = 0; r < 3; ++r) {
    for (int x = -30; x < 54; ++x) f.Cell(r, x) = 32 * 300;
  }
  f.levelTable.assign(256, 300);  // ink 2 fires on every non-white column
  f.Attach();
  const std::vector<uint8_t> in = Pixels({{0, 40, 40, 40}, kWhite, {0, 40, 40, 40}, kWhite});
  ASSERT_EQ(f.Run(in, 8, 4), VZ_OK);
  for (int plane = 0; plane < 4; ++plane) {
    EXPECT_TRUE(f.Dot(plane, 0)) << plane;
    EXPECT_FALSE(f.Dot(plane, 1)) << plane;
    EXPECT_TRUE(f.Dot(plane, 2)) << plane;
    EXPECT_FALSE(f.Dot(plane, 3)) << plane;
  }
  for (int r = 0; r < 3; ++r) {
    if (GetParam() == Kind::kSub1) {
      // Pending values move on; the next-row cell x + s + 2 is cleared.
      EXPECT_EQ(f.Cell(r, 11 - 1 + 2), 0) << r;
    } else {
      EXPECT_EQ(f.Cell(r, 11), 0) << r;
    }
  }
}

// With one column only the tail runs: the rows see band continuity alone
// (and the pending-value kernel's load, which clears two cells).
TEST_P(ColorKernelTest, CountOneTouchesNoErrorRow) {
  ColorFixture f(GetParam(), 24);
  for (int r = 0; r < 3; ++r) {
    for (int x = -30; x < 54; ++x) f.Cell(r, x) = static_cast<int16_t>(100 * r + x);
  }
  f.Attach();
  const std::vector<std::vector<uint8_t>> before = f.errorRows;
  const std::vector<uint8_t> in = Pixels({{0, 40, 40, 40}});
  ASSERT_EQ(f.Run(in, 5, 1, 1), VZ_OK);
  for (int r = 0; r < 3; ++r) {
    for (int x = -30; x < 54; ++x) {
      const bool loaded = GetParam() == Kind::kSub1 && (x == 5 || x == 6);
      const int16_t expected = loaded ? 0 : static_cast<int16_t>(100 * r + x);
      EXPECT_EQ(f.Cell(r, x), expected) << r << " " << x;
    }
  }
  EXPECT_EQ(f.context.lastEnd, 6u);
}

// count 3 with columnMode 1: two pixels, the first for the pair, the second
// for the tail (the input holds exactly two, so reading a third would be
// caught by the sanitizers). columnMode -1 reads one pixel per column, as 0.
TEST_P(ColorKernelTest, PixelsPerColumnByColumnMode) {
  const std::array<uint8_t, 4> dark = {0, 0, 0, 0};
  {
    ColorFixture f(GetParam(), 24, 1);
    std::fill_n(f.Node(0, 0, 0), 4, 255);
    f.levelTable.assign(256, 1000);
    f.Attach();
    const std::vector<uint8_t> in = Pixels({kWhite, dark});
    ASSERT_EQ(f.Run(in, 0, 3), VZ_OK);
    for (int plane = 0; plane < 4; ++plane) {
      EXPECT_FALSE(f.Dot(plane, 0));
      EXPECT_FALSE(f.Dot(plane, 1));
    }
    EXPECT_TRUE(f.Dot(3, 2));  // the tail's V3 covers the whole matrix
    EXPECT_TRUE(f.Dot(1, 2));
  }
  std::mt19937 rng(5);
  std::vector<uint8_t> grid(kGridNodes * 4);
  for (uint8_t &b : grid) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> in(4 * 7);
  for (uint8_t &b : in) b = static_cast<uint8_t>(rng());
  ColorFixture one(GetParam(), 24, 0), larger(GetParam(), 24, -1);
  one.grid = larger.grid = grid;
  one.Attach();
  larger.Attach();
  ASSERT_EQ(one.Run(in, 3, 7), VZ_OK);
  ASSERT_EQ(larger.Run(in, 3, 7), VZ_OK);
  EXPECT_EQ(one.out, larger.out);
  EXPECT_EQ(one.errorRows, larger.errorRows);
}

// Ink 0 at 0 on five non-white columns in a row stops printing from the
// fifth on; until then a level of 0 is still diffused (the rows' error makes
// it fire). A white column does not count; a non-zero level wakes the ink.
TEST_P(ColorKernelTest, InkGoesInactiveAfterFiveColumnsAtZero) {
  ColorFixture f(GetParam(), 24, 0, 4);
  for (int x = -30; x < 54; ++x) f.Cell(0, x) = 32 * 300;
  f.Attach();
  const std::array<uint8_t, 4> none = {0, 0, 0, 0}, some = {9, 0, 0, 0};
  const std::vector<uint8_t> in = Pixels(
      {none, none, none, none, none, none, some, none, kWhite, none, none, none, none, none});
  ASSERT_EQ(f.Run(in, 0, 14), VZ_OK);
  const bool expected[14] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(f.Dot(0, i), expected[i]) << i;
}

// Ink 2's amount shows through the matrix: levelTable is the identity, so a
// dot appears where amount > m. Row 0 holds amount - 1 and row 1 the amount,
// so the two calls pin each amount exactly. Nodes hold ink 2 = 4 g1.
TEST_P(ColorKernelTest, SmoothsNeighboursOnlyAndNeverTheFirstColumn) {
  ColorFixture f(GetParam(), 24);
  for (int g1 = 0; g1 < 32; ++g1) {
    for (int g3 = 0; g3 < 32; ++g3) f.Node(g1, 0, g3)[2] = static_cast<uint8_t>(4 * g1);
  }
  auto pixel = [](int g1, int g3) {
    return std::array<uint8_t, 4>{0, static_cast<uint8_t>(8 * g1), 0, static_cast<uint8_t>(8 * g3)};
  };
  // First column as it is; a neighbour averaged; a jump of 2 on axis 1 as
  // it is; a white column skipped without losing the state; a jump of 2 on
  // axis 3 as it is.
  const std::vector<uint8_t> in = Pixels({pixel(10, 0), pixel(11, 0), pixel(13, 0), pixel(12, 0),
                                          kWhite, pixel(13, 0), pixel(13, 2), pixel(12, 2)});
  const int amount[8] = {40, 42, 52, 50, 0, 51, 52, 50};
  for (int x = 0; x < 8; ++x) {
    f.MatrixEntry(0, x) = static_cast<int16_t>(amount[x] - 1);
    f.MatrixEntry(1, x) = static_cast<int16_t>(amount[x]);
  }
  f.Attach();
  for (uint16_t row : {0, 1}) {
    ASSERT_EQ(f.Run(in, 0, 8, row), VZ_OK);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.Dot(2, x), row == 0 && x != 4) << row << " " << x;
  }
}

// The average rounds up on an even entry and down on an odd one: 40 and 45
// give 43 at m = 42 and 42 at m = 43 (seen through levelTable j + shift).
TEST_P(ColorKernelTest, SmoothingRoundsByTheEntryParity) {
  struct Case {
    int16_t m;
    int shift;
    bool dot;
  } cases[] = {{42, 0, true}, {44, 0, false}, {43, 1, false}, {41, 1, true}};
  for (const Case &c : cases) {
    ColorFixture f(GetParam(), 24);
    f.Node(10, 0, 0)[2] = 40;
    f.Node(11, 0, 0)[2] = 45;
    for (int j = 0; j < 256; ++j) f.levelTable[j] = static_cast<int16_t>(j + c.shift);
    f.MatrixEntry(0, 0) = 255;
    f.MatrixEntry(0, 1) = c.m;
    f.Attach();
    ASSERT_EQ(f.Run(Pixels({{0, 80, 0, 0}, {0, 88, 0, 0}}), 0, 2), VZ_OK);
    EXPECT_EQ(f.Dot(2, 1), c.dot) << c.m;
  }
}

// Ink 2 is placed by the matrix alone: the same call after other calls (and
// other error) gives the same ink-2 dots, while the diffused inks differ.
TEST_P(ColorKernelTest, InkTwoIgnoresTheErrorRows) {
  std::mt19937 rng(77);
  std::vector<uint8_t> grid(kGridNodes * 4);
  for (uint8_t &b : grid) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> in(4 * 40);
  for (uint8_t &b : in) b = static_cast<uint8_t>(rng());
  ColorFixture fresh(GetParam(), 40), used(GetParam(), 40);
  fresh.grid = used.grid = grid;
  fresh.Attach();
  used.Attach();
  for (uint16_t row = 0; row < 20; ++row) {
    std::vector<uint8_t> other(4 * 40);
    for (uint8_t &b : other) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(used.Run(other, 0, 40, row), VZ_OK);
  }
  ASSERT_EQ(fresh.Run(in, 0, 40, 20), VZ_OK);
  ASSERT_EQ(used.Run(in, 0, 40, 20), VZ_OK);
  auto plane = [](const ColorFixture &f, int p) {
    return std::vector<uint8_t>(f.out.begin() + p * kStride, f.out.begin() + p * kStride + 5);
  };
  EXPECT_EQ(plane(fresh, 2), plane(used, 2));
  EXPECT_NE(plane(fresh, 0), plane(used, 0));
}

// The tail column: node index up at weight <= 128, amounts below 32 as 0,
// then V = levelTable[amount] (here amount + 100) stacked 3 then 0 from the
// bottom of the matrix and 1 then 2 from the top (top = 255).
TEST_P(ColorKernelTest, TailColumnScreensAgainstTheMatrixAlone) {
  struct Case {
    uint8_t axis1;  // 3: weight 159, node 0; 4: weight 127, node 1
    int16_t m;
    bool planes[4];
  } cases[] = {
      {3, 110, {1, 0, 1, 0}},   // V3 = 100 (31 counts as 0): plane 0
      {4, 110, {0, 0, 1, 1}},   // V3 = 132: plane 3
      {3, 99, {0, 0, 1, 1}},    // m < V3
      {3, 200, {0, 1, 0, 0}},   // 255 - 200 < V1 = 100
      {4, 231, {1, 1, 0, 0}},   // V0 + V3 = 232 > 231
      {255, 50, {0, 0, 0, 1}},  // a white pixel is screened like any other
  };
  for (const Case &c : cases) {
    ColorFixture f(GetParam(), 24);
    f.Node(0, 0, 0)[3] = 31;
    f.Node(1, 0, 0)[3] = 32;
    for (int j = 0; j < 256; ++j) f.levelTable[j] = static_cast<int16_t>(j + 100);
    f.MatrixEntry(0, 5) = c.m;
    f.Attach();
    const uint8_t other = c.axis1 == 255 ? 255 : 0;
    ASSERT_EQ(f.Run(Pixels({{0, c.axis1, other, other}}), 5, 1, 0, 0, 6), VZ_OK);
    for (int plane = 0; plane < 4; ++plane) {
      // Bit 6 of the first byte; the top six bits kept, the last cleared.
      const uint8_t expected = static_cast<uint8_t>((kFill & 0xFC) | (c.planes[plane] ? 2 : 0));
      EXPECT_EQ(f.out[plane * kStride], expected) << int{c.axis1} << " " << c.m << " " << plane;
      EXPECT_EQ(f.out[plane * kStride + 1], kFill);
    }
  }
}

// After eight paired columns the tail goes to the top bit of the next byte,
// which is stored although the mask does not move on.
TEST_P(ColorKernelTest, TailAfterAFullByteIsStored) {
  ColorFixture f(GetParam(), 24);
  f.levelTable.assign(256, 1000);
  f.Attach();
  std::vector<uint8_t> in =
      Pixels({kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, {0, 0, 0, 0}});
  ASSERT_EQ(f.Run(in, 0, 9), VZ_OK);
  EXPECT_EQ(f.out[3 * kStride], 0);
  EXPECT_EQ(f.out[3 * kStride + 1], 0x80);  // m < V3 everywhere
  EXPECT_EQ(f.out[3 * kStride + 2], kFill);
  EXPECT_EQ(f.out[0 * kStride + 1], 0);
}

// Ink amounts in the pixel (inputFormat 4): bytes 0 to 3 are the amounts
// of every paired column, with no smoothing, and V0 to V3 of the tail, with
// neither levelTable nor the floor of 32.
TEST_P(ColorKernelTest, PixelsOfInkAmountsAreTakenAsTheyAre) {
  ColorFixture f(GetParam(), 24, 0, 4);
  for (int j = 0; j < 256; ++j) f.levelTable[j] = static_cast<int16_t>(j + 50);
  const int16_t m[3] = {139, 150, 30};
  for (int x = 0; x < 3; ++x) f.MatrixEntry(0, x) = m[x];
  f.Attach();
  // Column 0: ink 2 at 90 gives 140 > 139. Column 1: ink 2 at 101 as it is
  // gives 151 > 150 (smoothed with 90 it would not). Tail: V3 = 31 > 30,
  // where the floor of 32 would have made it 0.
  const std::vector<uint8_t> in = Pixels({{255, 0, 90, 0}, {0, 0, 101, 0}, {0, 0, 0, 31}});
  ASSERT_EQ(f.Run(in, 0, 3), VZ_OK);
  EXPECT_TRUE(f.Dot(0, 0));  // amount 255 with no error fires
  EXPECT_FALSE(f.Dot(1, 0));
  EXPECT_TRUE(f.Dot(2, 0));
  EXPECT_TRUE(f.Dot(2, 1));
  EXPECT_TRUE(f.Dot(3, 2));
  // At m = 31 the tail's V3 of 31 does not fire: levelTable (81) is not used.
  f.MatrixEntry(0, 2) = 31;
  ASSERT_EQ(f.Run(in, 0, 3, 16), VZ_OK);
  EXPECT_FALSE(f.Dot(3, 2));
}

// flag 0 and flag 1 print the same dots; the next-row error lands one
// column further left with flag 0.
TEST(ColorKernelSub1, FlagMovesNextRowErrorOneColumnLeft) {
  std::mt19937 rng(9);
  std::vector<uint8_t> grid(kGridNodes * 4);
  for (uint8_t &b : grid) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  std::vector<uint8_t> in(4 * 20);
  for (uint8_t &b : in) b = static_cast<uint8_t>(rng());
  ColorFixture shifted(Kind::kSub1, 40), straight(Kind::kSub1, 40);
  shifted.grid = straight.grid = grid;
  shifted.Attach();
  straight.Attach();
  ASSERT_EQ(shifted.Run(in, 12, 20, 0, 0), VZ_OK);
  ASSERT_EQ(straight.Run(in, 12, 20, 0, 1), VZ_OK);
  EXPECT_EQ(shifted.out, straight.out);
  int nonZero = 0;
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x <= 32; ++x) {
      EXPECT_EQ(shifted.Cell(r, x), straight.Cell(r, x + 1)) << r << " " << x;
      nonZero += shifted.Cell(r, x) != 0;
    }
  }
  EXPECT_GT(nonZero, 20);
}

// ---------------------------------------------------------------------------
// Per class: one diffused column (ink 0, amount `level`, 50 levels of error
// owed) after a white column, on a short row; the cells the call leaves must
// hold exactly the shares of the class that the tables name. The carry of
// x + 1 (and, with pending values, the shares of x + 1 and x + 2) leave with
// the call and are covered by the model test.
struct ClassCase {
  Kind kind;
  int32_t level;
  bool fired;
  bool mOdd;
  int cls;
};

class ColorClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ColorClassTest, LeavesTheSharesOfItsClass) {
  const ClassCase c = GetParam();
  ColorFixture f(c.kind, 24, 0, 4);  // limits 32, 9, 4, 2
  f.Cell(0, 9) = 32 * 50;
  f.thresholdTable[c.level] = c.fired ? -1000 : 1000;
  f.MatrixEntry(0, 9) = c.mOdd ? 101 : 100;
  f.Attach();
  ASSERT_EQ(ModelClass(c.kind, c.level, c.fired, c.mOdd, f.context), c.cls);
  ASSERT_EQ(f.Run(Pixels({kWhite, {static_cast<uint8_t>(c.level), 0, 0, 0}}), 8, 2), VZ_OK);
  EXPECT_EQ(f.Dot(0, 1), c.fired);

  const int32_t err = c.level + 50 - (c.fired ? 255 : 0);
  const ModelPattern pattern = ModelTable(c.kind, c.cls, c.mOdd);
  std::vector<int32_t> expected(24 + 60, 0);  // cells -30 .. 53
  auto at = [&](int x) -> int32_t & { return expected[x + 30]; };
  if (c.kind == Kind::kSub1) {
    for (const Share &s : pattern.next) at(9 - 1 + s.offset) += s.weight * err;
    for (const Share &s : pattern.current) {
      if (s.offset >= 3) at(9 + s.offset) += s.weight * err;
    }
  } else {
    for (const Share &s : pattern.next) {
      if (s.offset <= 0) at(9 + s.offset) += s.weight * err;
    }
    for (const Share &s : pattern.current) at(9 + s.offset) += s.weight * err;
  }
  for (int x = -30; x < 54; ++x) {
    EXPECT_EQ(f.Cell(0, x), at(x)) << "column " << x;
    EXPECT_EQ(f.Cell(1, x), 0);
    EXPECT_EQ(f.Cell(2, x), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllClasses, ColorClassTest,
    ::testing::Values(
        // DiffuseColor: level > 32; no dot; > 9; > 4; > L4; otherwise. L4 is
        // 2 on even entries and 1 on odd ones.
        ClassCase{Kind::kColor, 40, true, false, 1}, ClassCase{Kind::kColor, 40, false, true, 1},
        ClassCase{Kind::kColor, 20, false, false, 2}, ClassCase{Kind::kColor, 20, true, false, 3},
        ClassCase{Kind::kColor, 20, true, true, 3}, ClassCase{Kind::kColor, 6, true, false, 4},
        ClassCase{Kind::kColor, 3, true, false, 5}, ClassCase{Kind::kColor, 2, true, true, 5},
        ClassCase{Kind::kColor, 2, true, false, 6}, ClassCase{Kind::kColor, 1, true, true, 6},
        ClassCase{Kind::kColor, 1, true, false, 6},
        // DiffuseColorRatio2: > 32; > 9; no dot; > 4; > L4; otherwise.
        ClassCase{Kind::kRatio2, 40, false, false, 1}, ClassCase{Kind::kRatio2, 20, true, true, 2},
        ClassCase{Kind::kRatio2, 6, false, true, 3}, ClassCase{Kind::kRatio2, 6, true, false, 4},
        ClassCase{Kind::kRatio2, 3, true, true, 5}, ClassCase{Kind::kRatio2, 2, true, true, 5},
        ClassCase{Kind::kRatio2, 2, true, false, 6}, ClassCase{Kind::kRatio2, 1, true, true, 6},
        ClassCase{Kind::kRatio2, 1, true, false, 6},
        // DiffuseColorRatio2Sub1: no dot > 4, > 2, otherwise; dot > 32, > 9,
        // > 4, > 2, otherwise. spreadLimit4 itself, whatever the parity.
        ClassCase{Kind::kSub1, 6, false, false, 1}, ClassCase{Kind::kSub1, 3, false, false, 2},
        ClassCase{Kind::kSub1, 3, false, true, 2}, ClassCase{Kind::kSub1, 2, false, false, 3},
        ClassCase{Kind::kSub1, 2, false, true, 3}, ClassCase{Kind::kSub1, 40, true, false, 4},
        ClassCase{Kind::kSub1, 20, true, true, 5}, ClassCase{Kind::kSub1, 6, true, false, 6},
        ClassCase{Kind::kSub1, 3, true, true, 7}, ClassCase{Kind::kSub1, 2, true, true, 8},
        ClassCase{Kind::kSub1, 1, true, false, 8}),
    [](const ::testing::TestParamInfo<ClassCase> &info) {
      const ClassCase &c = info.param;
      return std::string(NameOf(c.kind)) + "_Class" + std::to_string(c.cls) + "_Level" +
             std::to_string(c.level) + (c.fired ? "_Dot" : "_NoDot") + (c.mOdd ? "_Odd" : "_Even");
    });

// The parity exchange spelled out on one class: DiffuseColor's third class
// adds a +5 share and keeps 4/32 at the column on an odd entry, where the
// monochrome kernel does so on an even one.
TEST(ColorKernelParity, ThirdClassOfDiffuseColorByParity) {
  for (bool odd : {false, true}) {
    ColorFixture f(Kind::kColor, 24, 0, 4);
    f.Cell(0, 9) = 32 * 50;
    f.thresholdTable[20] = -1000;
    f.MatrixEntry(0, 9) = odd ? 101 : 100;
    f.Attach();
    ASSERT_EQ(f.Run(Pixels({kWhite, {20, 0, 0, 0}}), 8, 2), VZ_OK);
    const int32_t err = 20 + 50 - 255;
    EXPECT_EQ(f.Cell(0, 9 + 5), odd ? 2 * err : 0) << odd;
    EXPECT_EQ(f.Cell(0, 9), (odd ? 4 : 6) * err) << odd;
  }
}

}  // namespace
}  // namespace vz
