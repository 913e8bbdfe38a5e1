// Looking a pixel up in the halftoning context's 32 x 32 x 32 colour grid,
// shared by the colour, combined and six-ink kernels. There is no
// interpolation: on each axis the column's dither value picks the lower or
// the upper neighbouring grid point (DitheredCoordinates, GridNode), and the
// node's ink amounts are then smoothed with those of the previous looked-up
// column of the call when the two lie within one grid step of each other on
// every axis (WithinOneStep, AverageBytes). White columns are not looked up
// and leave the previous column alone; the first looked-up column of a call
// is never smoothed. Each kernel decides per ink whether closeness smooths
// it (some inks never are, some only under a condition).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "halftone/halftone_context.h"

namespace vz {

inline constexpr int kGridPoints = 32;
// The bytes of a grid of four-ink nodes, as the four-ink kernels read it.
inline constexpr uint32_t kFourInkGridBytes = uint32_t{kGridPoints} * kGridPoints * kGridPoints * 4;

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
// 0x80 in each byte that is not 0, 0 in the others.
constexpr uint32_t NonZeroBytes(uint32_t v) {
  return (((v & kLow7) + kLow7) | v) & kHigh1;
}

// (a + b + 1) >> 1 in each byte when `up`, else (a + b) >> 1, for words of
// four amounts and of six (in 64 bits): a + b is 2 (a & b) + (a ^ b), and the
// rounded up average exceeds the other by the low bit of a ^ b. No carry
// crosses from one byte to the next, and no branch on `up` (the parity of
// the matrix entry, which cannot be predicted).
template <typename Word>
constexpr Word AverageBytes(Word a, Word b, bool up) {
  constexpr Word kEach = ~Word{0} / 255;
  const Word odd = a ^ b;
  return (a & b) + ((odd >> 1) & (kEach * 0x7F)) + (odd & kEach & (Word{0} - Word{up}));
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

}  // namespace vz

namespace vz {

// The same look-up by tables made once per context (in the kernel plan):
// for each axis and input byte, the lower grid point both as its part of
// the node's byte offset (low 32 bits) and as a coordinate in a byte of its
// own (byte k of the high 32 bits for axis k + 1), with the step to the
// upper point likewise; the dither byte then decides, per axis, whether the
// step is added. One sum gives the node's offset and the packed coordinates,
// and closeness to the previous column is tested on all three axes at once.
struct GridAxes {
  uint64_t lower[3][256];
  uint64_t step[3];
  // The weight of the lower point minus 1: the upper point is taken when the
  // dither byte is at least the weight, that is when weight - 1 - dither is
  // negative (a sign bit to mask the step with).
  int64_t weightLess1[256];
};

inline void BuildGridAxes(const uint8_t *gridIndexTable, int nodeSize, GridAxes &axes) {
  const uint32_t strides[3] = {
      uint32_t{kGridPoints} * kGridPoints * static_cast<uint32_t>(nodeSize),
      uint32_t{kGridPoints} * static_cast<uint32_t>(nodeSize), static_cast<uint32_t>(nodeSize)};
  for (int k = 0; k < 3; ++k) {
    axes.step[k] = strides[k] | uint64_t{1} << (32 + 8 * k);
    for (int b = 0; b < 256; ++b) axes.lower[k][b] = gridIndexTable[2 * b] * axes.step[k];
  }
  for (int b = 0; b < 256; ++b) axes.weightLess1[b] = int64_t{gridIndexTable[2 * b + 1]} - 1;
}

// A looked-up node: its byte offset in the grid, and the coordinates of axes
// 1, 2 and 3 in bytes 0, 1 and 2 (0 to 31 each).
struct GridPosition {
  uint32_t offset;
  uint32_t packed;
};

// DitheredCoordinates and GridNode by the tables.
[[gnu::always_inline]] inline GridPosition FindNode(const GridAxes &axes, const uint8_t *pixel,
                                                    int32_t dither) {
  // The step masked in when the weight is at most the dither byte (C++20
  // >> on a negative value is arithmetic: all ones).
  auto axis = [&](int k) __attribute__((always_inline)) {
    const uint8_t byte = pixel[k + 1];
    const auto upper = static_cast<uint64_t>((axes.weightLess1[byte] - dither) >> 63);
    return axes.lower[k][byte] + (axes.step[k] & upper);
  };
  const uint64_t sum = axis(0) + axis(1) + axis(2);
  return {static_cast<uint32_t>(sum), static_cast<uint32_t>(sum >> 32)};
}

// Packed coordinates that no position is within one step of: the start of
// a call (a coordinate of 63 on every axis, as -2 is for GridCoordinates).
inline constexpr uint32_t kNoPosition = 0x3F3F3Fu;

// WithinOneStep on packed coordinates: 1 when every axis differs by at most
// one. Each byte of p + 0x41 - q holds 0x41 + (p - q), between 0x02 and
// 0x60 for coordinates of 0 to 31 (63 at the start), so no borrow crosses
// bytes; the axis is close when that byte is 0x40 to 0x42, that is when
// adding 0x40 sets its top bit and adding 0x3D does not.
constexpr uint32_t PackedWithinOneStep(uint32_t p, uint32_t q) {
  const uint32_t d = p + 0x414141u - q;
  return (((d + 0x404040u) ^ (d + 0x3D3D3Du)) & 0x808080u) == 0x808080u ? 1u : 0u;
}

// The same test as a mask for the kernels that select by it: all ones when
// the positions are close, else 0, with no branch (whether neighbouring
// columns are close follows the picture and cannot be predicted well).
constexpr uint32_t PackedCloseMask(uint32_t p, uint32_t q) {
  return 0u - PackedWithinOneStep(p, q);
}

}  // namespace vz
