#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
constexpr int32_t kStride = 40;  // bytes from one plane to the next
constexpr uint32_t kRowWidth = 200;
constexpr int kNodes = 32 * 32 * 32;

HalftoneSettings SixInkSettings(int32_t method, int32_t columnMode) {
  HalftoneSettings s{};
  s.method = method;
  s.colorType = 3;
  s.inputFormat = 1;
  s.columnMode = columnMode;
  s.resolution1 = s.resolution2 = 720;
  s.rowWidth = kRowWidth;
  return s;
}

// A six-ink context on the hand-made fixture: a grid of 32^3 six-byte nodes
// (all zero unless a test fills it), two error rows, input pixels and six
// output planes.
struct Rig {
  HalftoneFixture fixture;
  std::vector<uint8_t> in = std::vector<uint8_t>(4 * kRowWidth, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(6 * kStride, kFill);

  explicit Rig(int32_t method = 1, int32_t columnMode = 0, int errorRows = 2)
      : fixture(SixInkSettings(method, columnMode), errorRows) {
    fixture.grid.assign(kNodes * 6, 0);
  }
  HalftoneContext &Context() { return fixture.context; }
  void FillNodes(std::initializer_list<uint8_t> node) {
    for (int n = 0; n < kNodes; ++n) std::copy(node.begin(), node.end(), &fixture.grid[n * 6]);
  }
  void SetMatrix(std::initializer_list<int16_t> values) {
    auto &m = fixture.matrix;
    for (size_t i = 0; i < m.size(); ++i) m[i] = values.begin()[i % values.size()];
  }
  void SetPixel(int index, uint8_t c1, uint8_t c2, uint8_t c3) {
    uint8_t *p = &in[4 * index];
    p[0] = 0x5A, p[1] = c1, p[2] = c2, p[3] = c3;
  }
  void SetWhite(int index) { SetPixel(index, 255, 255, 255); }
  RowCall Call(uint16_t start, uint16_t count, int16_t bitOffset = 0, uint16_t row = 0,
               int16_t flag = 0) {
    return RowCall{in.data(), out.data(), kStride, bitOffset, count, start, 0, row, flag, nullptr};
  }
  int32_t Run(const RowCall &call) {
    fixture.Attach();
    return SixInk(fixture.context, call);
  }
  bool Bit(int plane, int column) const {
    return (out[plane * kStride + column / 8] & (0x80 >> (column % 8))) != 0;
  }
};

// ---------------------------------------------------------------------------
// A literal, column-by-column model of both kernels, compared with them on
// random rows.

struct Model {
  const HalftoneFixture &f;
  std::vector<int16_t> rows[2];  // cell of column c at c + 30
  uint32_t lastRow = 0;
  uint32_t lastEnd = 0;

  explicit Model(const HalftoneFixture &fixture) : f(fixture) {
    rows[0].assign(kRowWidth + 60, 0);
    rows[1].assign(kRowWidth + 60, 0);
  }
  int16_t &Cell(int r, int64_t column) { return rows[r][static_cast<size_t>(column + 30)]; }
  static int16_t Wrap(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
  void Add(int r, int64_t column, int64_t v) { Cell(r, column) = Wrap(Cell(r, column) + v); }

  int32_t MatrixAt(uint32_t mrow, uint32_t column) const {
    return f.matrix[(mrow % f.context.matrixHeight) * f.context.matrixWidth +
                    (column & (f.context.matrixWidth - 1))];
  }
  const uint8_t *Node(const uint8_t *pixel, int32_t d, int32_t g[3]) const {
    for (int k = 0; k < 3; ++k) {
      const uint8_t *pair = &f.gridIndexTable[2 * pixel[k + 1]];
      g[k] = pair[0] + (pair[1] <= d ? 1 : 0);
    }
    return &f.grid[static_cast<size_t>(((g[0] * 32) + g[1]) * 32 + g[2]) * 6];
  }

  // The pixels of the run's columns by the pair rule; the tail reads on.
  std::vector<const uint8_t *> Pixels(const RowCall &call) const {
    std::vector<const uint8_t *> pixels;
    const uint8_t *in = call.in;
    const int paired = call.count & ~1;
    for (int i = 0; i < paired; i += 2) {
      if (f.context.settings.columnMode == 1) {
        pixels.push_back(in);
        pixels.push_back(in);
        in += 4;
      } else {
        pixels.push_back(in);
        pixels.push_back(in + 4);
        in += 8;
      }
    }
    if (call.count & 1) pixels.push_back(in);
    return pixels;
  }

  // Bits into six planes as the packing rules say.
  static void Pack(const std::vector<std::array<bool, 6>> &dots, const RowCall &call,
                   std::vector<uint8_t> &out) {
    const int bits = call.bitOffset + static_cast<int>(dots.size());
    const int bytes = (bits + 7) / 8;
    for (int p = 0; p < 6; ++p) {
      uint8_t *plane = &out[p * kStride];
      for (int b = 0; b < bytes; ++b) {
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
          const int position = b * 8 + bit;
          if (position < call.bitOffset) {
            value |= plane[b] & (0x80 >> bit);
          } else if (position < bits && dots[position - call.bitOffset][p]) {
            value |= 0x80 >> bit;
          }
        }
        plane[b] = value;
      }
    }
  }

  void Continuity(const RowCall &call) {
    const uint32_t w = kRowWidth;
    const uint32_t prevRow = lastRow;
    uint32_t prevEnd = lastEnd;
    const uint32_t row = call.row, start = call.start;
    lastRow = row;
    lastEnd = start + call.count;
    if (prevEnd == w) prevEnd = 0;
    auto clear = [&](uint32_t from, uint32_t to) {
      for (uint32_t c = from; c < to; ++c) Cell(0, c) = Cell(1, c) = 0;
    };
    if (prevRow + 1 < row) {
      clear(0, w);
    } else if (row == prevRow + 1 && row % 16 == 15 && start > 0) {
      clear(0, start);
    } else if (row == prevRow && row % 16 == 15 && prevEnd < start) {
      clear(prevEnd, start);
    } else if (row == prevRow && prevEnd < start) {
      Cell(0, prevEnd) = Cell(1, prevEnd) = 0;
      Cell(0, int64_t{start} - 1) = Cell(1, int64_t{start} - 1) = 0;
    } else if (row == prevRow + 1 && row % 16 == 0 && prevEnd > 0) {
      clear(prevEnd, w);
    }
  }

  // The four filter classes, written out from the table of weights.
  static void Weights(int cls, bool mOdd, int cur[16], int next[16]) {
    // next[i] is the weight of offset i - 8 (x-8 .. x+1 used)
    std::fill(cur, cur + 16, 0);
    std::fill(next, next + 16, 0);
    auto n = [&](int offset, int w) { next[offset + 8] = w; };
    switch (cls) {
      case 1:
        cur[1] = 8, cur[2] = 4;
        n(-2, 4), n(-1, 4), n(0, 8), n(1, 4);
        break;
      case 2:
        cur[1] = 8, cur[2] = 4;
        n(-2, 4), n(-1, 8), n(0, 8), n(1, 0);
        break;
      case 3:
        cur[1] = 4, cur[2] = 4, cur[3] = 2, cur[4] = 2, cur[5] = mOdd ? 0 : 2;
        n(-4, 2), n(-3, 2), n(-2, 2), n(-1, 4), n(0, mOdd ? 6 : 4), n(1, 4);
        break;
      default:
        cur[1] = cur[2] = cur[3] = 3;
        cur[4] = cur[5] = cur[6] = cur[7] = 1;
        n(-7, 1), n(-6, 1), n(-5, 2), n(-4, 2), n(-3, 2), n(-2, 2), n(-1, 3), n(0, 3), n(1, 3);
        break;
    }
  }

  void Diffuse(const RowCall &call, std::vector<uint8_t> &out) {
    Continuity(call);
    const auto &c = f.context;
    const uint32_t mrow = call.row % c.matrixHeight;
    int s = 0;
    for (uint32_t n = (c.matrixCells + 1) >> 9; n != 0; n /= 2) ++s;
    const int32_t T = static_cast<int32_t>(c.matrixCells) - 1;
    int32_t hist[2] = {31, 31};
    int64_t carry[2] = {0, 0};
    bool havePrev = false;
    int32_t prevG[3] = {0, 0, 0};
    int32_t prevA[6] = {0, 0, 0, 0, 0, 0};
    std::vector<std::array<bool, 6>> dots;
    const auto pixels = Pixels(call);
    const int paired = call.count & ~1;
    for (int i = 0; i < paired; ++i) {
      const uint32_t x = call.start + i;
      const uint8_t *px = pixels[i];
      std::array<bool, 6> dot{};
      if (px[1] + px[2] + px[3] == 765) {
        Cell(0, x) = Cell(1, x) = 0;
        carry[0] = carry[1] = 0;
        dots.push_back(dot);
        continue;
      }
      const int32_t m = MatrixAt(mrow, x);
      const int32_t m48 = MatrixAt(mrow, x + 48);
      const int32_t d = (MatrixAt(mrow, x + 24) >> s) & 0xFE;
      const int32_t t = d < 8 ? 24 : d <= 128 ? 20 : d <= 246 ? -20 : -24;
      int32_t g[3];
      const uint8_t *node = Node(px, d, g);
      hist[0] = (hist[0] >> 1) + (node[1] != 0 ? 16 : 0);
      hist[1] = (hist[1] >> 1) + (node[3] != 0 ? 16 : 0);
      const bool close = havePrev && std::abs(g[0] - prevG[0]) <= 1 &&
                         std::abs(g[1] - prevG[1]) <= 1 && std::abs(g[2] - prevG[2]) <= 1;
      const int32_t r = (m % 2 == 0) ? 1 : 0;
      int32_t a[6];
      for (int k = 0; k < 6; ++k) {
        const bool smooth = close && (k != 4 || prevA[4] < 12);
        a[k] = smooth ? (node[k] + prevA[k] + r) >> 1 : node[k];
      }
      std::copy(a, a + 6, prevA);
      std::copy(g, g + 3, prevG);
      havePrev = true;
      int32_t L[6];
      for (int k = 0; k < 6; ++k) L[k] = f.levelTable[a[k]];
      dot[2] = L[4] > m48;
      if (m < L[5]) {
        dot[3] = true;
      } else {
        dot[0] = m < L[5] + L[0];
        if (L[5] + L[0] + L[2] > T) {
          dot[1] = T - m < L[2];
        } else {
          dot[1] = m < L[5] + L[0] + L[2] && !dot[0];
        }
      }
      for (int k = 0; k < 2; ++k) {
        const int plane = 4 + k;
        const int32_t first = k == 0 ? a[0] : a[2];
        const int32_t second = k == 0 ? a[1] : a[3];
        const bool partner = k == 0 ? dot[0] : dot[1];
        if (hist[k] == 0) {
          Cell(k, x) = Wrap(carry[k]);
          carry[k] = 0;
          continue;
        }
        const int32_t acc = (Cell(k, x) >> 5) + first + second;
        Cell(k, x) = 0;
        int32_t err;
        bool fired = false;
        if (partner) {
          err = acc - 254;
        } else {
          const int32_t index = std::min(2 * (a[5] + first) + second, 511);
          const int32_t th = f.thresholdTable[index] + (k == 0 ? t : -t);
          fired = second != 0 && acc >= th;
          err = fired ? acc - 254 : acc;
        }
        dot[plane] = fired;
        const int cls = second > c.spreadLimit1 ? 1 : !fired ? 2 : second > c.spreadLimit2 ? 3 : 4;
        int cur[16], next[16];
        Weights(cls, m % 2 != 0, cur, next);
        for (int o = 1; o < 16; ++o) Add(k, int64_t{x} + o, int64_t{cur[o]} * err);
        for (int o = -8; o < 0; ++o) Add(k, int64_t{x} + o, int64_t{next[o + 8]} * err);
        Cell(k, x) = Wrap(int64_t{next[8]} * err + carry[k]);
        carry[k] = int64_t{next[9]} * err;
      }
      dots.push_back(dot);
    }
    if (call.count & 1) {
      const uint32_t x = call.start + paired;
      std::array<bool, 6> dot{};
      int32_t g[3];
      const uint8_t *node = Node(pixels.back(), 128, g);
      int32_t L[6];
      for (int k = 0; k < 6; ++k) L[k] = f.levelTable[node[k] < 32 ? 0 : node[k]];
      const int32_t m = MatrixAt(mrow, x);
      const int32_t m48 = MatrixAt(mrow, x + 48);
      dot[4] = m48 < 2 * L[1];
      dot[5] = T - m48 < 2 * L[3];
      if (m < L[5]) {
        dot[3] = true;
      } else if (m < L[5] + L[0]) {
        dot[0] = true;
      }
      if (L[2] > T - m) {
        dot[1] = true;
      } else if (L[2] + L[4] > T - m) {
        dot[2] = true;
      }
      dots.push_back(dot);
    }
    Pack(dots, call, out);
  }

  void Matrix(const RowCall &call, std::vector<uint8_t> &out) const {
    const auto &c = f.context;
    const uint32_t H = c.matrixHeight, W = c.matrixWidth;
    const uint32_t rowA = call.row % H, rowB = (call.row + H / 2) % H;
    const int32_t T = static_cast<int32_t>(c.matrixCells) - 1;
    bool havePrev = false;
    int32_t prevG[3] = {0, 0, 0};
    int32_t prevA[6] = {0, 0, 0, 0, 0, 0};
    std::vector<std::array<bool, 6>> dots;
    const auto pixels = Pixels(call);
    const int paired = call.count & ~1;
    for (int i = 0; i < paired; ++i) {
      const uint32_t x = call.start + i;
      const uint8_t *px = pixels[i];
      std::array<bool, 6> dot{};
      if (px[1] + px[2] + px[3] == 765) {
        dots.push_back(dot);
        continue;
      }
      const int32_t m = MatrixAt(rowA, x);
      const int32_t mB = MatrixAt(rowB, x + W / 2);
      const int32_t mC = MatrixAt(rowA, x + (3 * W) / 4);
      int32_t g[3];
      const uint8_t *node = Node(px, m & 0xFE, g);
      const bool close = havePrev && std::abs(g[0] - prevG[0]) <= 1 &&
                         std::abs(g[1] - prevG[1]) <= 1 && std::abs(g[2] - prevG[2]) <= 1;
      const int32_t r = (m % 2 == 0) ? 1 : 0;
      int32_t a[6];
      for (int k = 0; k < 6; ++k) a[k] = close ? (node[k] + prevA[k] + r) >> 1 : node[k];
      std::copy(a, a + 6, prevA);
      std::copy(g, g + 3, prevG);
      havePrev = true;
      int32_t L[6];
      for (int k = 0; k < 6; ++k) L[k] = f.levelTable[a[k]];
      dot[3] = L[5] > m;
      dot[0] = L[5] + L[0] > T ? T - m < L[0] : !dot[3] && m < L[5] + L[0];
      dot[4] = L[5] + L[0] + L[1] > T ? T - m < L[1] : !dot[0] && !dot[3] && m < L[5] + L[0] + L[1];
      dot[1] = L[2] > mB;
      dot[5] = L[2] + L[3] > T ? T - mB < L[3] : !dot[1] && mB < L[2] + L[3];
      dot[2] = L[4] > mC;
      dots.push_back(dot);
    }
    if (call.count & 1) {
      const uint32_t x = call.start + paired;
      std::array<bool, 6> dot{};
      int32_t g[3];
      const uint8_t *node = Node(pixels.back(), 128, g);
      int32_t L[6];
      for (int k = 0; k < 6; ++k) L[k] = f.levelTable[node[k]];
      const int32_t m = MatrixAt(rowA, x);
      const int32_t mB = MatrixAt(rowB, x + W / 2);
      const int32_t mC = MatrixAt(rowA, x + (3 * W) / 4);
      if (L[5] > m) {
        dot[3] = true;
      } else if (L[0] + L[5] > m) {
        dot[0] = true;
      } else if (L[0] + L[1] + L[5] > m) {
        dot[4] = true;
      }
      if (L[2] > mB) {
        dot[1] = true;
      } else if (L[2] + L[3] > mB) {
        dot[5] = true;
      }
      dot[2] = L[4] > mC;
      dots.push_back(dot);
    }
    Pack(dots, call, out);
  }
  // Method 0: the corner of the two-point grid (the grid's first eight
  // nodes) by each pixel's bits, then the matrix placement's rules.
  void Threshold(const RowCall &call, std::vector<uint8_t> &out) const {
    const auto &c = f.context;
    const uint32_t H = c.matrixHeight, W = c.matrixWidth;
    const uint32_t rowA = call.row % H, rowB = (call.row + H / 2) % H;
    const int32_t T = static_cast<int32_t>(c.matrixCells) - 1;
    std::vector<std::array<bool, 6>> dots;
    const auto pixels = Pixels(call);
    const int paired = call.count & ~1;
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i) {
      const uint32_t x = call.start + i;
      const uint8_t *px = pixels[i];
      const int point = (px[1] > 128) * 4 + (px[2] > 128) * 2 + (px[3] > 128);
      std::array<bool, 6> dot{};
      const bool tail = i == paired;
      if (point == 7 && !tail) {
        dots.push_back(dot);
        continue;
      }
      int32_t L[6];
      for (int k = 0; k < 6; ++k) L[k] = f.levelTable[f.grid[point * 6 + k]];
      const int32_t m = MatrixAt(rowA, x);
      const int32_t mB = MatrixAt(rowB, x + W / 2);
      const int32_t mC = MatrixAt(rowA, x + (3 * W) / 4);
      if (tail) {
        dot[3] = L[5] > m;
        dot[0] = !dot[3] && L[0] + L[5] > m;
        dot[4] = !dot[3] && !dot[0] && L[0] + L[1] + L[5] > m;
        dot[1] = L[2] > mB;
        dot[5] = !dot[1] && L[2] + L[3] > mB;
      } else {
        dot[3] = L[5] > m;
        dot[0] = L[5] + L[0] > T ? T - m < L[0] : !dot[3] && m < L[5] + L[0];
        dot[4] =
            L[5] + L[0] + L[1] > T ? T - m < L[1] : !dot[0] && !dot[3] && m < L[5] + L[0] + L[1];
        dot[1] = L[2] > mB;
        dot[5] = L[2] + L[3] > T ? T - mB < L[3] : !dot[1] && mB < L[2] + L[3];
      }
      dot[2] = L[4] > mC;
      dots.push_back(dot);
    }
    Pack(dots, call, out);
  }
};

// Random tables: a matrix of `cells` values (a power of two), a level table
// spread over the cells, a 512-entry threshold table whose upper half repeats
// entry 255, and a grid whose bytes are often 0 (so histories run out) and
// that varies slowly (so neighbouring nodes smooth).
void Randomise(Rig &rig, uint32_t width, uint32_t height, std::mt19937 &random) {
  auto &f = rig.fixture;
  auto &c = f.context;
  c.matrixWidth = width;
  c.matrixHeight = height;
  c.matrixCells = width * height;
  f.matrix.resize(c.matrixCells);
  for (size_t i = 0; i < f.matrix.size(); ++i) f.matrix[i] = static_cast<int16_t>(i);
  std::shuffle(f.matrix.begin(), f.matrix.end(), random);
  for (int j = 0; j < 256; ++j) {
    f.levelTable[j] = static_cast<int16_t>(static_cast<uint32_t>(j) * c.matrixCells / 256);
  }
  std::uniform_int_distribution<int> threshold(60, 200);
  for (int j = 0; j < 256; ++j) f.thresholdTable[j] = static_cast<int16_t>(threshold(random));
  for (int j = 256; j < 512; ++j) f.thresholdTable[j] = f.thresholdTable[255];
  c.spreadLimit1 = 40;
  c.spreadLimit2 = 12;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < kNodes; ++n) {
    for (int k = 0; k < 6; ++k) {
      const int v = byte(random);
      f.grid[n * 6 + k] = static_cast<uint8_t>(v < 100 ? 0 : v < 120 ? v - 100 : v);
    }
  }
  for (int e = 0; e < 2; ++e) {
    for (uint32_t col = 0; col < kRowWidth; ++col) {
      f.Cell(e, static_cast<int>(col)) = static_cast<int16_t>(byte(random) * 64 - 8192);
    }
  }
}

// Pixels drifting slowly, with white ones, runs of white (margins, longer
// than a byte of columns) and jumps.
void RandomPixels(Rig &rig, std::mt19937 &random) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> nudge(-6, 6);
  std::uniform_int_distribution<int> runOfWhite(3, 22);
  uint8_t c[3] = {100, 100, 100};
  int whiteLeft = 0;
  for (uint32_t i = 0; i < kRowWidth; ++i) {
    const int k = kind(random);
    if (k == 9 && byte(random) < 32) whiteLeft = runOfWhite(random);
    if (k == 0 || whiteLeft > 0) {
      whiteLeft = std::max(whiteLeft - 1, 0);
      rig.SetWhite(static_cast<int>(i));
      continue;
    }
    for (auto &v : c) {
      v = static_cast<uint8_t>(k == 1 ? byte(random) : std::clamp(v + nudge(random), 0, 254));
    }
    rig.SetPixel(static_cast<int>(i), c[0], c[1], c[2]);
  }
}

struct RandomCase {
  int32_t method;
  int32_t columnMode;
  uint32_t width, height;
  // false: the kernels' baseline forms, also on a processor with AVX2.
  bool avx2 = true;
};

class SixInkVsModel : public ::testing::TestWithParam<RandomCase> {};

std::string CaseName(const ::testing::TestParamInfo<RandomCase> &info) {
  const RandomCase &c = info.param;
  return "method" + std::to_string(c.method) + "_mode" + std::to_string(c.columnMode + 1) +
         "_cells" + std::to_string(c.width * c.height) + (c.avx2 ? "" : "_baseline");
}

// Several calls in sequence (next rows, a repeated row in two runs with a
// gap, a sixteenth row, a skipped row), with random starts, counts and bit
// offsets: the output and both error rows must match the model after each.
TEST_P(SixInkVsModel, MatchesTheLiteralRules) {
  const RandomCase rc = GetParam();
  const testing::Avx2Forms forms(rc.avx2);
  std::mt19937 random(rc.width * 7 + rc.height + static_cast<uint32_t>(rc.method * 100) +
                      static_cast<uint32_t>(rc.columnMode * 1000));
  Rig rig(rc.method, rc.columnMode);
  Randomise(rig, rc.width, rc.height, random);
  Model model(rig.fixture);
  for (int e = 0; e < 2; ++e) {
    for (uint32_t col = 0; col < kRowWidth; ++col) model.Cell(e, col) = rig.fixture.Cell(e, col);
  }
  struct Step {
    uint16_t row, start, count;
  };
  const Step steps[] = {{0, 0, 200}, {1, 3, 150},  {2, 0, 77},   {2, 90, 61},  {3, 0, 1},
                        {14, 5, 99}, {15, 7, 64},  {15, 80, 31}, {16, 0, 120}, {16, 120, 80},
                        {17, 40, 0}, {18, 1, 199}, {18, 50, 2},  {40, 11, 189}};
  std::uniform_int_distribution<int> offset(0, 7);
  for (const Step &step : steps) {
    RandomPixels(rig, random);
    const RowCall call =
        rig.Call(step.start, step.count, static_cast<int16_t>(offset(random)), step.row);
    std::fill(rig.out.begin(), rig.out.end(), kFill);
    std::vector<uint8_t> expected = rig.out;
    if (rc.method == 0) {
      model.Threshold(call, expected);
    } else if (rc.method == 3) {
      model.Matrix(call, expected);
    } else {
      model.Diffuse(call, expected);
    }
    ASSERT_EQ(rig.Run(call), VZ_OK);
    ASSERT_EQ(rig.out, expected) << "row " << step.row << " start " << step.start;
    for (int e = 0; e < 2; ++e) {
      for (uint32_t col = 0; col < kRowWidth; ++col) {
        ASSERT_EQ(rig.fixture.Cell(e, static_cast<int>(col)), model.Cell(e, col))
            << "row " << step.row << " error row " << e << " column " << col;
      }
    }
    if (rc.method != 3) {
      EXPECT_EQ(rig.Context().lastRow, step.row);
    }
    if (rc.method == 1 || rc.method == 2) {
      EXPECT_EQ(rig.Context().lastEnd, uint32_t{step.start} + step.count);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SixInkVsModel,
                         ::testing::Values(RandomCase{1, 0, 16, 16}, RandomCase{1, 1, 16, 16},
                                           RandomCase{2, 0, 32, 32}, RandomCase{1, 1, 64, 64},
                                           RandomCase{1, -1, 32, 8}, RandomCase{3, 0, 16, 16},
                                           RandomCase{3, 1, 32, 32}, RandomCase{3, 0, 64, 64},
                                           RandomCase{0, 0, 16, 16}, RandomCase{0, 1, 64, 64}),
                         CaseName);

// The baseline forms of the matrix kernel and the error diffusion, on the
// cases above.
INSTANTIATE_TEST_SUITE_P(
    Baseline, SixInkVsModel,
    ::testing::Values(RandomCase{3, 0, 16, 16, false}, RandomCase{3, 1, 32, 32, false},
                      RandomCase{3, 0, 64, 64, false}, RandomCase{1, 0, 16, 16, false},
                      RandomCase{1, 1, 16, 16, false}, RandomCase{2, 0, 32, 32, false},
                      RandomCase{1, 1, 64, 64, false}, RandomCase{1, -1, 32, 8, false}),
    CaseName);

// ---------------------------------------------------------------------------

TEST(SixInk, RefusesBeforeChangingAnything) {
  for (int32_t method : {0, 1, 3}) {
    for (int32_t subMode : {0, 1}) {
      Rig rig(method);
      rig.Context().settings.subMode = subMode;
      rig.Context().lastRow = 9;
      // Past the row wins over the flag.
      EXPECT_EQ(rig.Run(rig.Call(150, 51, 0, 40, 1)), VZ_RUN_PAST_ROW);
      EXPECT_EQ(rig.Run(rig.Call(0, 8, 0, 40, 1)), VZ_FLAG_NOT_ALLOWED);
      EXPECT_EQ(rig.Run(rig.Call(0, 8, 8, 40)), VZ_UNSUPPORTED_ARGUMENT);
      EXPECT_EQ(rig.Context().lastRow, 9u);
      EXPECT_TRUE(
          std::all_of(rig.out.begin(), rig.out.end(), [](uint8_t b) { return b == kFill; }));
    }
  }
}

TEST(SixInk, DiffusionWithoutErrorRowsIsRefused) {
  Rig rig(2, 0, /*errorRows=*/1);
  EXPECT_EQ(rig.Run(rig.Call(0, 8, 3)), VZ_BAD_SETTINGS);
  EXPECT_TRUE(std::all_of(rig.out.begin(), rig.out.end(), [](uint8_t b) { return b == kFill; }));
  EXPECT_EQ(rig.Context().lastEnd, 0u);
}

// Method 0 on a grid whose eight corners each hold one ink: the light inks
// print too, and nothing is read past the 48 bytes of the two-point grid.
TEST(SixInk, MethodZeroPrintsEachCornersInks) {
  Rig rig(0);
  rig.fixture.grid.assign(48, 0);
  // Corner 4 R + 2 G + B: 0 (black) holds ink 5, 3 (cyan) ink 1 (light
  // cyan), 5 (magenta) ink 3 (light magenta), 6 (yellow) ink 4.
  rig.fixture.grid[0 * 6 + 5] = 255;
  rig.fixture.grid[3 * 6 + 1] = 255;
  rig.fixture.grid[5 * 6 + 3] = 255;
  rig.fixture.grid[6 * 6 + 4] = 255;
  rig.SetMatrix({0});
  for (int i = 0; i < 8; ++i) rig.SetPixel(i, 0, 0, 0);
  for (int i = 8; i < 16; ++i) rig.SetPixel(i, 0, 200, 200);
  for (int i = 16; i < 24; ++i) rig.SetPixel(i, 200, 0, 200);
  for (int i = 24; i < 32; ++i) rig.SetPixel(i, 200, 200, 0);
  for (int i = 32; i < 40; ++i) rig.SetWhite(i);
  for (int i = 0; i < 40; ++i) rig.fixture.levelTable[i] = static_cast<int16_t>(i);
  rig.fixture.levelTable[255] = 1000;
  ASSERT_EQ(rig.Run(rig.Call(0, 40, 0, 3)), VZ_OK);
  // plane: black 3, light cyan 4, light magenta 5, yellow 2; byte = 8 columns
  const int planeOf[5] = {3, 4, 5, 2, -1};
  for (int group = 0; group < 5; ++group) {
    for (int plane = 0; plane < 6; ++plane) {
      EXPECT_EQ(rig.out[plane * kStride + group], plane == planeOf[group] ? 0xFF : 0x00)
          << "group " << group << " plane " << plane;
    }
  }
  EXPECT_EQ(rig.Context().lastRow, 3u);
  rig.fixture.grid.resize(40);
  EXPECT_EQ(rig.Run(rig.Call(0, 8)), VZ_BAD_SETTINGS);
}

TEST(SixInk, HalftoneRowSendsSixInkContextsHere) {
  Rig rig(1);
  rig.fixture.Attach();
  // The row call's own checks would let a flag through with subMode 1.
  rig.Context().settings.subMode = 1;
  EXPECT_EQ(HalftoneRow(&rig.Context(), rig.Call(0, 8, 0, 0, 1)), VZ_FLAG_NOT_ALLOWED);
  EXPECT_EQ(HalftoneRow(&rig.Context(), rig.Call(0, 8)), VZ_OK);
}

// White pixels set no dot; in the diffusion they leave 0 in both error cells
// of their column and drop both carries, so the column after a white one
// gets no next-row share from before it.
TEST(SixInk, WhiteColumnsClearTheirCellsAndCarries) {
  for (int32_t method : {1, 3}) {
    Rig rig(method);
    rig.FillNodes({0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 10; ++i) rig.SetWhite(i);
    for (int col = 0; col < 40; ++col) {
      rig.fixture.Cell(0, col) = 1000;
      rig.fixture.Cell(1, col) = -1000;
    }
    ASSERT_EQ(rig.Run(rig.Call(4, 10, 0, 1)), VZ_OK);
    for (int p = 0; p < 6; ++p) {
      EXPECT_EQ(rig.out[p * kStride], 0) << p;
      EXPECT_EQ(rig.out[p * kStride + 1], 0) << p;
    }
    for (int col = 0; col < 40; ++col) {
      const bool inRun = col >= 4 && col < 14 && method == 1;
      EXPECT_EQ(rig.fixture.Cell(0, col), inRun ? 0 : 1000) << col;
      EXPECT_EQ(rig.fixture.Cell(1, col), inRun ? 0 : -1000) << col;
    }
  }
}

// One pixel serves a pair under columnMode 1, yet each column uses its own
// matrix value: half-level black-ink a5 fires on a low entry only.
TEST(SixInk, EqualPixelsOfAPairUseTheirOwnMatrixValues) {
  for (int32_t method : {1, 3}) {
    Rig rig(method, 1);
    rig.FillNodes({0, 0, 0, 0, 0, 128});
    rig.SetMatrix({10, 200});
    rig.SetPixel(0, 50, 50, 50);
    ASSERT_EQ(rig.Run(rig.Call(0, 2)), VZ_OK);
    EXPECT_TRUE(rig.Bit(3, 0));
    EXPECT_FALSE(rig.Bit(3, 1));
  }
}

// Pairs count from start: an odd start pairs (3, 4) and (5, 6). With
// columnMode 1, 7 columns read four pixels: three pairs and the tail.
TEST(SixInk, PairsCountFromStartAndTheTailReadsOn) {
  for (int32_t method : {1, 3}) {
    Rig rig(method, 1);
    rig.FillNodes({0, 0, 0, 0, 0, 255});  // any non-white pixel fires plane 3
    rig.SetMatrix({0});
    // Pixels white, ink, white, ink: columns 3-4 white, 5-6 ink, 7-8 white,
    // tail 9 ink; run bits 3 to 9.
    rig.SetWhite(0);
    rig.SetPixel(1, 10, 10, 10);
    rig.SetWhite(2);
    rig.SetPixel(3, 10, 10, 10);
    std::vector<uint8_t> exact(rig.in.begin(), rig.in.begin() + 16);  // no byte beyond
    RowCall call = rig.Call(3, 7, 3);
    call.in = exact.data();
    ASSERT_EQ(rig.Run(call), VZ_OK);
    // Plane 3: the top three bits of kFill, then 00110 | 01 and zeros.
    EXPECT_EQ(rig.out[3 * kStride], 0xC0 | 0x06) << method;
    EXPECT_EQ(rig.out[3 * kStride + 1], 0x40) << method;
    EXPECT_EQ(rig.out[3 * kStride + 2], kFill) << method;
  }
}

// bitOffset 3: every plane keeps its top three bits; the bits after the
// last column come out 0; nothing past the last touched byte is written.
TEST(SixInk, BitOffsetKeepsLeadingBitsAndClearsTrailingOnes) {
  for (int32_t method : {1, 3}) {
    for (uint16_t count : {0, 1, 2, 4}) {
      Rig rig(method);
      rig.FillNodes({0, 0, 0, 0, 0, 0});
      ASSERT_EQ(rig.Run(rig.Call(0, count, 3)), VZ_OK);
      for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(rig.out[p * kStride], kFill & 0xE0) << p;
        EXPECT_EQ(rig.out[p * kStride + 1], kFill) << p;
      }
    }
  }
}

// count 1: only the tail column, whose node bytes below 32 count as 0 in the
// diffusion; error rows change only by the continuity rules.
TEST(SixInk, CountOneComputesOnlyTheTail) {
  Rig rig(1);
  rig.FillNodes({0, 0, 0, 0, 0, 31});
  rig.SetMatrix({0});
  rig.SetPixel(0, 50, 50, 50);
  for (int col = 0; col < 40; ++col) rig.fixture.Cell(0, col) = rig.fixture.Cell(1, col) = 77;
  ASSERT_EQ(rig.Run(rig.Call(5, 1, 0, 1)), VZ_OK);
  EXPECT_FALSE(rig.Bit(3, 0));  // 31 counts as 0
  for (int col = 0; col < 40; ++col) {
    EXPECT_EQ(rig.fixture.Cell(0, col), 77);
    EXPECT_EQ(rig.fixture.Cell(1, col), 77);
  }
  rig.FillNodes({0, 0, 0, 0, 0, 32});
  ASSERT_EQ(rig.Run(rig.Call(5, 1, 0, 1)), VZ_OK);
  EXPECT_TRUE(rig.Bit(3, 0));
  EXPECT_EQ(rig.Context().lastEnd, 6u);
}

// A dot of the matrix-placed a0 (plane 0) keeps the diffused a1 (plane 4)
// from firing, yet discharges the pair's error by 254; the class is then the
// one for "no dot" (here class 1, since a1 = 50 > spreadLimit1 = 32).
TEST(SixInk, PartnerDotDischargesThePairError) {
  Rig rig(1);
  rig.FillNodes({255, 50, 0, 0, 0, 0});
  rig.SetMatrix({100});
  rig.fixture.thresholdTable.assign(512, 0);  // plane 4 would fire on its own
  rig.SetPixel(0, 50, 50, 50);
  rig.SetWhite(1);
  ASSERT_EQ(rig.Run(rig.Call(4, 2)), VZ_OK);
  EXPECT_TRUE(rig.Bit(0, 0));
  EXPECT_FALSE(rig.Bit(4, 0));
  const int16_t err = 255 + 50 - 254;
  EXPECT_EQ(rig.fixture.Cell(0, 2), 4 * err);
  EXPECT_EQ(rig.fixture.Cell(0, 3), 4 * err);
  EXPECT_EQ(rig.fixture.Cell(0, 4), 8 * err);
  EXPECT_EQ(rig.fixture.Cell(0, 5), 0);  // white: its share and carry dropped
  EXPECT_EQ(rig.fixture.Cell(0, 6), 4 * err);
}

// On a repeated row that is not a sixteenth row, a gap between two runs
// clears only the cells at its two ends, in both rows; a previous end equal
// to rowWidth is taken as 0 first.
TEST(SixInk, GapBetweenRunsOfARowClearsItsEnds) {
  struct Case {
    uint32_t prevEnd;
    uint16_t start;
    int cleared0, cleared1;
  };
  for (const Case &c : {Case{10, 18, 10, 17}, Case{kRowWidth, 6, 0, 5}}) {
    Rig rig(1);
    for (int col = 0; col < 40; ++col) rig.fixture.Cell(0, col) = rig.fixture.Cell(1, col) = 5;
    rig.Context().lastRow = 20;
    rig.Context().lastEnd = c.prevEnd;
    ASSERT_EQ(rig.Run(rig.Call(c.start, 0, 0, 20)), VZ_OK);
    for (int col = 0; col < 40; ++col) {
      const int expected = col == c.cleared0 || col == c.cleared1 ? 0 : 5;
      EXPECT_EQ(rig.fixture.Cell(0, col), expected) << col;
      EXPECT_EQ(rig.fixture.Cell(1, col), expected) << col;
    }
  }
}

}  // namespace
}  // namespace vz
