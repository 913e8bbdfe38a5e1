// What the six-ink kernels share column by column: the packed node amounts
// and their smoothing, the look-up with the closeness rule, the tail column's
// levels, the three matrix values of the stacks and the packing of a column's
// six dots. Node byte k is ink k; see six_ink.cpp for which plane each ink
// prints into and how.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "halftone/grid_lookup.h"
#include "halftone/halftone_context.h"
#include "halftone/matrix.h"
#include "halftone/plane_writer.h"

namespace vz::sixink {

constexpr int kInks = 6;

// Levels of the six inks of a column, by node byte.
struct Levels {
  int32_t l[kInks];
};

inline Levels LevelsOf(const int16_t *levelTable, const int32_t *amounts) {
  Levels levels;
  for (int k = 0; k < kInks; ++k) levels.l[k] = levelTable[amounts[k]];
  return levels;
}

// A column's dots for the packer, plane k in bit 8k.
constexpr uint64_t Dots(bool p0, bool p1, bool p2, bool p3, bool p4, bool p5) {
  using Packer = ColumnPacker<kInks>;
  return Packer::DotOf(0, p0) | Packer::DotOf(1, p1) | Packer::DotOf(2, p2) | Packer::DotOf(3, p3) |
         Packer::DotOf(4, p4) | Packer::DotOf(5, p5);
}

// A column's six amounts packed one per byte, ink k in bits 8k to 8k + 7, so
// that smoothing averages all six in a few word operations.
using PackedAmounts = uint64_t;

inline int32_t AmountOf(PackedAmounts amounts, int ink) {
  return static_cast<int32_t>((amounts >> (8 * ink)) & 0xFF);
}

inline PackedAmounts PackNode(const uint8_t *node) {
  if constexpr (std::endian::native == std::endian::little) {
    // Two loads instead of six; nothing past the node's six bytes is read.
    uint32_t low;
    uint16_t high;
    std::memcpy(&low, node, 4);
    std::memcpy(&high, node + 4, 2);
    return PackedAmounts{low} | PackedAmounts{high} << 32;
  }
  PackedAmounts packed = 0;
  for (int k = 0; k < kInks; ++k) packed |= PackedAmounts{node[k]} << (8 * k);
  return packed;
}

inline Levels LevelsOf(const int16_t *levelTable, PackedAmounts amounts) {
  Levels levels;
#pragma GCC unroll 6
  for (int k = 0; k < kInks; ++k) levels.l[k] = levelTable[AmountOf(amounts, k)];
  return levels;
}

// The look-up of the six-ink kernels: the shared dithered node choice and
// closeness rule, with the amounts kept packed. White columns are not looked
// up and leave the state alone; the first looked-up column of a call is
// never close.
class SixInkLookup {
 public:
  explicit SixInkLookup(const HalftoneContext &context)
      : pairs_(GridIndexTable(context)), grid_(InputGrid(context)) {}

  // The raw node bytes that `pixel` reaches with `dither`; `*close` tells
  // whether the node lies within one grid step of the previous looked-up
  // column on every axis.
  [[gnu::always_inline]] PackedAmounts Find(const uint8_t *pixel, int32_t dither, bool *close) {
    const GridCoordinates g = DitheredCoordinates(pairs_, pixel, dither);
    *close = WithinOneStep(g, previous_) != 0;
    previous_ = g;
    return PackNode(GridNode(grid_, g, kInks));
  }

  // The previous looked-up column's (smoothed) amounts.
  PackedAmounts Previous() const { return amounts_; }
  // Sets this column's amounts; they become the previous ones.
  PackedAmounts Keep(PackedAmounts amounts) { return amounts_ = amounts; }

 private:
  const uint8_t *pairs_;
  const uint8_t *grid_;
  GridCoordinates previous_{-2, -2, -2};
  PackedAmounts amounts_ = 0;
};

// Amounts of the tail column: the node's bytes unsmoothed; the error
// diffusion counts bytes below 32 as 0.
template <bool DropSmall>
inline Levels TailLevels(const HalftoneContext &context, const uint8_t *pixel) {
  SixInkLookup lookup(context);
  bool close;
  const PackedAmounts raw = lookup.Find(pixel, 128, &close);
  int32_t amounts[kInks];
  for (int k = 0; k < kInks; ++k) {
    amounts[k] = DropSmall && AmountOf(raw, k) < 32 ? 0 : AmountOf(raw, k);
  }
  return LevelsOf(LevelTable(context), amounts);
}

// The same stacks in the last column of an odd count, with no placement from
// the top end.
inline uint64_t TailStackDots(const int32_t *l, int32_t m, int32_t mB, int32_t mC) {
  const bool p3 = l[5] > m;
  const bool p0 = !p3 && l[0] + l[5] > m;
  const bool p4 = !p3 && !p0 && l[0] + l[1] + l[5] > m;
  const bool p1 = l[2] > mB;
  const bool p5 = !p1 && l[2] + l[3] > mB;
  return Dots(p0, p1, l[4] > mC, p3, p4, p5);
}

// The matrix values of column x for the three stacks: m on row `row`, mB
// half a matrix down and half across, mC on row `row` three quarters across.
class StackMatrix {
 public:
  StackMatrix(const HalftoneContext &context, uint32_t row)
      : rowA_(MatrixRowOf(context, row)),
        rowB_(MatrixRowOf(context, row + context.matrixHeight / 2)),
        offsetB_(context.matrixWidth / 2),
        offsetC_((3 * context.matrixWidth) / 4) {}

  int16_t M(uint32_t x) const { return rowA_.At(x); }
  int32_t MB(uint32_t x) const { return rowB_.At(x + offsetB_); }
  int32_t MC(uint32_t x) const { return rowA_.At(x + offsetC_); }

 private:
  MatrixRow rowA_, rowB_;
  uint32_t offsetB_, offsetC_;
};

}  // namespace vz::sixink
