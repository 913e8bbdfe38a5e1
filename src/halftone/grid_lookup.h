// Looking a pixel up in the halftoning context's 32 x 32 x 32 colour grid,
// shared by the colour, combined and six-ink kernels. There is no
// interpolation: on each axis the column's dither value picks the lower or
// the upper neighbouring grid point, and the node's ink amounts are then
// smoothed with those of the previous looked-up column of the call when the
// two lie within one grid step of each other on every axis.
//
//   GridLookup<4> lookup(context);          // once per call
//   bool close;
//   const uint8_t *node = lookup.Find(pixel, dither, &close);
//   for (int k = 0; k < 4; ++k) lookup.Take(k, node[k], close, r);
//   ... lookup.amounts[k] are the column's (smoothed) amounts
//
// Each kernel decides per ink whether `close` smooths it (some inks are never
// smoothed, some only under a condition), so Take() gets the final answer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "halftone/halftone_context.h"

namespace vz {

inline constexpr int kGridPoints = 32;

struct GridCoordinates {
  int32_t g1, g2, g3;
};

// On each axis, the pixel's byte (bytes 1, 2 and 3 of the 4-byte pixel) gives
// the pair (index, weight) of gridIndexTable; the coordinate is the index,
// plus 1 when the weight is at most `dither`.
inline GridCoordinates DitheredCoordinates(const uint8_t *gridIndexTable, const uint8_t *pixel,
                                           int32_t dither) {
  auto axis = [&](int byte) {
    const uint8_t *pair = gridIndexTable + 2 * pixel[byte];
    return int32_t{pair[0]} + (int32_t{pair[1]} <= dither ? 1 : 0);
  };
  return {axis(1), axis(2), axis(3)};
}

// The look-up a column at a time for kernels that keep the four inks'
// amounts side by side in a word, as they lie in memory, and work on them
// in one go (the colour kernels also keep their activity histories and ink
// states so). Byte-wise operations keep every byte apart: no carry or borrow
// crosses from one to the next, so the order of the bytes in the word does
// not matter, except to pick one of them out (ByteShift).
inline constexpr uint32_t kEachByte = 0x01010101u;
inline constexpr uint32_t kLow7 = 0x7f7f7f7fu;
inline constexpr uint32_t kHigh1 = 0x80808080u;

inline uint32_t LoadBytes(const uint8_t *b) {
  uint32_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}
inline void StoreBytes(uint8_t *b, uint32_t v) {
  std::memcpy(b, &v, sizeof v);
}
// The shift that brings byte k of a loaded word to the low end.
constexpr int ByteShift(int k) {
  return 8 * (std::endian::native == std::endian::little ? k : 3 - k);
}
// 0x80 in each byte that is 0, 0 in the others.
constexpr uint32_t ZeroBytes(uint32_t v) {
  return ~(((v & kLow7) + kLow7) | v) & kHigh1;
}
// (a + b + 1) >> 1 in each byte when `up`, else (a + b) >> 1: the rounded
// up average exceeds the other by the low bit of a + b. No branch on `up`
// (the parity of the matrix entry, which cannot be predicted).
constexpr uint32_t AverageBytes(uint32_t a, uint32_t b, bool up) {
  const uint32_t odd = a ^ b;
  return (a & b) + ((odd >> 1) & kLow7) + (odd & kEachByte & (0u - static_cast<uint32_t>(up)));
}

// 1 when the two positions are within one grid step of each other on
// every axis, else 0; tested without short cuts (whether neighbouring columns
// are close follows the picture and cannot be predicted well).
inline uint32_t WithinOneStep(GridCoordinates a, GridCoordinates b) {
  auto near = [](int32_t p, int32_t q) { return static_cast<uint32_t>(p - q + 1) <= 2; };
  return static_cast<uint32_t>(near(a.g1, b.g1)) & static_cast<uint32_t>(near(a.g2, b.g2)) &
         static_cast<uint32_t>(near(a.g3, b.g3));
}

// The first ink byte of the node at `g` in a 32-point grid of `nodeSize`-byte
// nodes, axis 1 outermost.
inline const uint8_t *GridNode(const uint8_t *grid, GridCoordinates g, int nodeSize) {
  return grid + ((g.g1 * kGridPoints + g.g2) * kGridPoints + g.g3) * nodeSize;
}

// Smoothing of one ink: the average of the previous column's (smoothed)
// amount and this column's, rounded up when r is 1 (an even matrix entry)
// and down when r is 0.
constexpr int32_t SmoothedAmount(int32_t previous, int32_t current, int32_t r) {
  return (previous + current + r) >> 1;
}

// The per-call state of the look-up: where the previous looked-up column was
// and its (smoothed) amounts. White columns are not looked up and leave the
// state alone. Starting coordinates of -2 keep the first looked-up column of
// a call from being smoothed.
template <int Inks>
struct GridLookup {
  const uint8_t *pairs;  // gridIndexTable
  const uint8_t *grid;   // inputTable: the grid nodes
  GridCoordinates previous{-2, -2, -2};
  int32_t amounts[Inks] = {};

  explicit GridLookup(const HalftoneContext &context)
      : pairs(GridIndexTable(context)), grid(InputGrid(context)) {}

  // The node that `pixel` reaches with `dither`. `*close` tells whether it
  // lies within one grid step of the previous looked-up column on every
  // axis; the node becomes the previous position.
  const uint8_t *Find(const uint8_t *pixel, int32_t dither, bool *close) {
    GridCoordinates g = DitheredCoordinates(pairs, pixel, dither);
    // Tested without short cuts: whether neighbouring columns are close
    // follows the picture and cannot be predicted well.
    *close = (Near(g.g1, previous.g1) & Near(g.g2, previous.g2) & Near(g.g3, previous.g3)) != 0;
    previous = g;
    return GridNode(grid, g, Inks);
  }

  // Sets ink `ink`'s amount for this column: smoothed with the previous
  // column's when `smooth`, else the node's byte as it is.
  // Without a branch: whether neighbouring columns are close follows the
  // picture.
  void Take(int ink, int32_t node, bool smooth, int32_t r) {
    const int32_t smoothed = SmoothedAmount(amounts[ink], node, r);
    amounts[ink] = node ^ ((node ^ smoothed) & -static_cast<int32_t>(smooth));
  }

 private:
  // |a - b| <= 1 as one unsigned comparison.
  // (1 or 0, to be combined without short cuts).
  static uint32_t Near(int32_t a, int32_t b) { return static_cast<uint32_t>(a - b + 1) <= 2; }
};

}  // namespace vz
