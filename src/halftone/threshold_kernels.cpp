// The threshold kernels: every dot is a level compared with one matrix entry,
// nothing carried between columns or rows. ThresholdMono places one plane by
// a fixed threshold (method 0) or the matrix (method 3); ThresholdColor turns
// each pixel into one of eight colours of the two-point grid and places its
// four inks on the matrix, planes 3 and 0 stacked on the low matrix values,
// planes 1 and 2 from the top end.
#include <algorithm>
#include <cstdint>

#include "halftone/matrix.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

namespace {

// How input pixels map to columns: one per column, one per pair of columns,
// or (monochrome) two per column.
enum class Columns { kOne, kPairShared, kTwoPerColumn };

Columns ColumnsOf(int32_t columnMode, bool mono) {
  if (columnMode == 1) return Columns::kPairShared;
  if (columnMode == -1 && mono) return Columns::kTwoPerColumn;
  return Columns::kOne;
}

// Runs `fires(i, bit)` for the columns i = 0 .. count - 1 of the run and
// packs the dots: column by column until the writer reaches a byte boundary,
// then eight columns per call of `fires` on the whole bytes, then the rest.
// `fires(i, bit)` returns, per plane, `bit` for a dot at column i and 0
// otherwise, as an array of Planes bytes.
template <int Planes, typename Fires>
inline void PackColumns(PlaneWriter<Planes> &writer, uint32_t count, Fires fires) {
  uint32_t i = 0;
  for (; i < count && !writer.AtByteStart(); ++i) {
    auto dots = fires(i, uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Next();
  }
  for (; i + 8 <= count; i += 8) {
    uint8_t bytes[Planes] = {};
    for (uint32_t k = 0; k < 8; ++k) {
      auto dots = fires(i + k, static_cast<uint8_t>(0x80u >> k));
      for (int p = 0; p < Planes; ++p) bytes[p] |= dots[p];
    }
    for (int p = 0; p < Planes; ++p) writer.PutByte(p, bytes[p]);
    writer.NextByte();
  }
  for (; i < count; ++i) {
    auto dots = fires(i, uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Next();
  }
}

template <int Planes>
struct Dots {
  uint8_t plane[Planes];
  uint8_t operator[](int p) const { return plane[p]; }
};

// ---- ThresholdMono ----

template <Columns Mode, bool FixedThreshold>
void MonoRun(const HalftoneContext &context, const RowCall &call) {
  const int16_t *levelTable = LevelTable(context);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const uint8_t *in = call.in;
  const uint32_t start = call.start;
  // Method 0 has two levels only: the middle input 128 still counts as white.
  const int32_t levelLow = levelTable[0];
  const int32_t levelHigh = levelTable[255];

  auto fires = [&](uint32_t i, uint8_t bit) {
    uint8_t pixel;
    if constexpr (Mode == Columns::kPairShared) {
      pixel = in[i >> 1];
    } else if constexpr (Mode == Columns::kTwoPerColumn) {
      pixel = std::min(in[2 * i], in[2 * i + 1]);
    } else {
      pixel = in[i];
    }
    int32_t level;
    if constexpr (FixedThreshold) {
      level = pixel > 128 ? levelHigh : levelLow;
    } else {
      level = levelTable[pixel];
    }
    // Level 0 never fires, whatever (even negative) value the matrix holds.
    const int32_t m = matrix.At(start + i);
    const bool dot = (level != 0) & (m < level);
    return Dots<1>{{static_cast<uint8_t>(-static_cast<int>(dot) & bit)}};
  };
  PlaneWriter<1> writer(call.out, 0, call.bitOffset);
  PackColumns(writer, call.count, fires);
  writer.Finish();
}

template <Columns Mode>
void MonoRunByMethod(const HalftoneContext &context, const RowCall &call) {
  if (context.settings.method == 0) {
    MonoRun<Mode, true>(context, call);
  } else {
    MonoRun<Mode, false>(context, call);
  }
}

// ---- ThresholdColor ----

// The colour of a pixel on the two-point grid: 4 R + 2 G + B, each channel
// 1 above 128. Point 7 is white.
inline uint32_t GridPointOf(const uint8_t *pixel) {
  return (static_cast<uint32_t>(pixel[1] > 128) << 2) |
         (static_cast<uint32_t>(pixel[2] > 128) << 1) | static_cast<uint32_t>(pixel[3] > 128);
}

constexpr int kWhitePoint = 7;

// A plane fires at matrix value m when lo <= m < lo + width. Every placement
// rule of the kernel is such an interval of m, so each point's rules are
// reduced to four intervals once per call; (m - lo) compared unsigned with
// the width tests both ends at once. Bounds are clamped just outside the
// int16 range of m, which keeps them exact and the subtraction in range.
struct Interval {
  int32_t lo;
  uint32_t width;

  bool Holds(int32_t m) const { return static_cast<uint32_t>(m - lo) < width; }
};

constexpr int64_t kBelowAll = INT16_MIN - 1;
constexpr int64_t kAboveAll = INT16_MAX + 1;

// [lo, hi) of m; empty when hi <= lo.
Interval Between(int64_t lo, int64_t hi) {
  lo = std::clamp(lo, kBelowAll, kAboveAll);
  hi = std::clamp(hi, kBelowAll, kAboveAll);
  if (hi <= lo) return {0, 0};
  return {static_cast<int32_t>(lo), static_cast<uint32_t>(hi - lo)};
}

// m < level
Interval Below(int64_t level) {
  return Between(kBelowAll, level);
}
// level > top - m, that is m > top - level
Interval FromTop(int64_t top, int64_t level) {
  return Between(top - level + 1, kAboveAll);
}

struct PointRules {
  Interval plane[4];
};

struct ColorRules {
  PointRules pair[8];  // columns of a pair: white sets nothing
  PointRules tail[8];  // the last column of an odd count
};

void BuildColorRules(const HalftoneContext &context, ColorRules &rules) {
  const uint8_t *grid = InputGrid(context);
  const int16_t *levelTable = LevelTable(context);
  const int64_t top = static_cast<int64_t>(context.matrixCells) - 1;
  for (int point = 0; point < 8; ++point) {
    // Points are read as four bytes each, the ink amounts of planes 0 to 3.
    const uint8_t *amounts = grid + 4 * point;
    const int64_t l0 = levelTable[amounts[0]];
    const int64_t l1 = levelTable[amounts[1]];
    const int64_t l2 = levelTable[amounts[2]];
    const int64_t l3 = levelTable[amounts[3]];

    PointRules &pair = rules.pair[point];
    if (point == kWhitePoint) {
      pair = PointRules{};
    } else {
      // Planes 3 and 0 share the low matrix values; when together they
      // overrun the matrix, plane 0 is placed from the top end instead.
      pair.plane[3] = Below(l3);
      pair.plane[0] = l3 + l0 <= top ? Between(l3, l3 + l0) : FromTop(top, l0);
      pair.plane[1] = FromTop(top, l1);
      pair.plane[2] = FromTop(top, l2);
    }

    // The tail column stacks 3 then 0 from the bottom and 1 then 2 from the
    // top, each second ink only where the first did not fire.
    PointRules &tail = rules.tail[point];
    tail.plane[3] = Below(l3);
    tail.plane[0] = Between(l3, l3 + l0);
    tail.plane[1] = FromTop(top, l1);
    tail.plane[2] = Between(top - l1 - l2 + 1, top - l1 + 1);
  }
}

template <int Planes>
inline Dots<Planes> ColorDots(const PointRules &rules, int32_t m, uint8_t bit) {
  Dots<Planes> dots{};
  for (int p = 0; p < 4; ++p) {
    dots.plane[p] = static_cast<uint8_t>(-static_cast<int>(rules.plane[p].Holds(m)) & bit);
  }
  return dots;  // planes 4 and 5 of a six-ink context stay empty
}

template <int Planes, bool PairShared>
void ColorRun(const HalftoneContext &context, const RowCall &call) {
  ColorRules rules;
  BuildColorRules(context, rules);
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const uint8_t *in = call.in;
  const uint32_t start = call.start;

  // With pairs sharing a pixel, column i reads pixel i / 2; otherwise pixel
  // i. (A pair's second column takes the second pixel's colour when it
  // differs from the first's and the first's when it is the same: its own
  // colour either way.)
  auto pixelOf = [&](uint32_t i) { return in + 4 * (PairShared ? i >> 1 : i); };
  auto fires = [&](uint32_t i, uint8_t bit) {
    return ColorDots<Planes>(rules.pair[GridPointOf(pixelOf(i))], matrix.At(start + i), bit);
  };

  PlaneWriter<Planes> writer(call.out, call.planeStride, call.bitOffset);
  const uint32_t paired = call.count & ~1u;
  PackColumns(writer, paired, fires);
  if (paired != call.count) {
    // The tail column takes the bit at the mask without moving it on.
    const uint32_t i = paired;
    const Dots<Planes> dots =
        ColorDots<Planes>(rules.tail[GridPointOf(pixelOf(i))], matrix.At(start + i), uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Finish(true);
  } else {
    writer.Finish();
  }
}

}  // namespace

int32_t ThresholdMono(HalftoneContext &context, const RowCall &call) {
  if (int32_t refused = CheckMonoRun(context, call); refused != VZ_OK) return refused;
  context.lastRow = call.row;
  switch (ColumnsOf(context.settings.columnMode, true)) {
    case Columns::kPairShared: MonoRunByMethod<Columns::kPairShared>(context, call); break;
    case Columns::kTwoPerColumn: MonoRunByMethod<Columns::kTwoPerColumn>(context, call); break;
    case Columns::kOne: MonoRunByMethod<Columns::kOne>(context, call); break;
  }
  return VZ_OK;
}

int32_t ThresholdColor(HalftoneContext &context, const RowCall &call) {
  if (int32_t refused = CheckRun(context, call); refused != VZ_OK) return refused;
  // The eight grid points are read as 32 bytes; a grid of smaller nodes
  // (nodeSize below 4) does not hold them.
  if (context.buffers[kInputTableSlot].size < 8 * 4) return VZ_BAD_SETTINGS;
  context.lastRow = call.row;
  const bool pairShared = context.settings.columnMode == 1;
  // A six-ink context (method 0) gets its planes 0 to 3 from the first 32
  // bytes of its grid, like a four-ink one, and planes 4 and 5 are written
  // empty under the same packing rules, so none of its six planes keeps
  // stale bits.
  if (context.settings.colorType == 3) {
    pairShared ? ColorRun<6, true>(context, call) : ColorRun<6, false>(context, call);
  } else {
    pairShared ? ColorRun<4, true>(context, call) : ColorRun<4, false>(context, call);
  }
  return VZ_OK;
}

}  // namespace vz
