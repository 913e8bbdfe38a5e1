// Floor references for the error-diffusion kernel benchmarks: bare
// Floyd-Steinberg loops with the error-row packing the kernels use (int16
// cells, 30-cell margins, 32nds read by an arithmetic shift, 16-bit wrapping
// stores, the next-row share of x + 1 in a carry) and the bit packing of the
// planes, but none of a kernel's rules: fixed threshold 128, a dot worth 255,
// weights 14, 6, 10 and 2 in 32nds (7/16, 3/16, 5/16, 1/16) over four cells.
//
// The one-plane floor keeps the current-row share sent to x + 1 in a
// register, as the one-ink kernels do, so that one column's error reaches
// the next without a store and a reload: its rate is that of the chain of
// columns itself. Several planes overlap their chains, and there holding the
// shares in registers gains nothing (the registers run out).
#pragma once

#include <cstdint>
#include <cstring>

namespace vz::bench {

namespace floor_detail {
inline void Add(int16_t &cell, int32_t share) {
  cell = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(cell) + share));
}
}  // namespace floor_detail

// One plane from one byte per pixel; `cells` is the cell of column 0 (with
// 30 margin cells on each side).
[[gnu::noinline]] inline void FloorDiffuseOnePlane(const uint8_t *in, uint8_t *out, int16_t *cells,
                                                   uint32_t width) {
  uint8_t acc = 0, mask = 0x80;
  int32_t carry = 0;
  // The share sent to the cell of x + 1, not yet added to it.
  int32_t ahead = 0;
  for (uint32_t x = 0; x < width; ++x) {
    int16_t *const cell = cells + x;
    const int32_t owed =
        static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(cell[0]) + ahead));
    const int32_t value = in[x] + (owed >> 5);
    const bool dot = value >= 128;
    const int32_t err = value - (dot ? 255 : 0);
    acc |= static_cast<uint8_t>(-static_cast<int>(dot) & mask);
    ahead = 14 * err;
    floor_detail::Add(cell[-1], 6 * err);
    cell[0] = static_cast<int16_t>(carry + 10 * err);
    carry = 2 * err;
    mask >>= 1;
    if (mask == 0) {
      *out++ = acc;
      acc = 0;
      mask = 0x80;
    }
  }
  floor_detail::Add(cells[width], ahead);
  if (mask != 0x80) *out = acc;
}

// kPlanes planes from kPlanes bytes per pixel, each channel on its own
// error row.
template <int kPlanes>
[[gnu::noinline]] void FloorDiffusePlanes(const uint8_t *in, uint8_t *out, int32_t planeStride,
                                          int16_t *const cells[kPlanes], uint32_t width) {
  uint8_t acc[kPlanes] = {}, mask = 0x80;
  int32_t carry[kPlanes] = {};
  for (uint32_t x = 0; x < width; ++x, in += kPlanes) {
    for (int k = 0; k < kPlanes; ++k) {
      int16_t *const cell = cells[k] + x;
      const int32_t value = in[k] + (cell[0] >> 5);
      const bool dot = value >= 128;
      const int32_t err = value - (dot ? 255 : 0);
      acc[k] |= static_cast<uint8_t>(-static_cast<int>(dot) & mask);
      floor_detail::Add(cell[1], 14 * err);
      floor_detail::Add(cell[-1], 6 * err);
      cell[0] = static_cast<int16_t>(carry[k] + 10 * err);
      carry[k] = 2 * err;
    }
    mask >>= 1;
    if (mask == 0) {
      for (int k = 0; k < kPlanes; ++k) out[k * planeStride] = acc[k];
      ++out;
      std::memset(acc, 0, sizeof acc);
      mask = 0x80;
    }
  }
  if (mask != 0x80) {
    for (int k = 0; k < kPlanes; ++k) out[k * planeStride] = acc[k];
  }
}

}  // namespace vz::bench
