// Packing of dots into bit-planes, shared by every kernel. Columns fill bits
// from the most significant down; the first column goes to bit
// (128 >> bitOffset) of each plane's first byte, whose bits above it are
// kept; a byte is stored once its last bit is decided; after the last column
// a partial byte is stored with zeros in its remaining low bits.
#pragma once

#include <cstdint>

namespace vz {

template <int Planes>
class PlaneWriter {
 public:
  PlaneWriter(uint8_t *out, int32_t planeStride, int bitOffset)
      : out_(out), stride_(planeStride), mask_(static_cast<uint8_t>(0x80u >> bitOffset)) {
    // Keep the top bitOffset bits of each plane's first byte.
    uint8_t keep = static_cast<uint8_t>(0xff00u >> bitOffset);
    for (int p = 0; p < Planes; ++p) {
      acc_[p] = bitOffset == 0 ? 0 : static_cast<uint8_t>(out_[p * stride_] & keep);
    }
  }

  void Dot(int plane) { acc_[plane] |= mask_; }
  void DotIf(int plane, bool fires) { acc_[plane] |= static_cast<uint8_t>(fires ? mask_ : 0); }

  // Moves to the next column, storing the bytes that are full.
  void Next() {
    mask_ >>= 1;
    if (mask_ == 0) {
      Store();
      ++out_;
      for (int p = 0; p < Planes; ++p) acc_[p] = 0;
      mask_ = 0x80;
    }
  }

  // Stores a partial byte (or, with `force`, the current byte whatever the
  // mask: kernels that finish on a tail column do so).
  void Finish(bool force = false) {
    if (mask_ != 0x80 || force) Store();
  }

 private:
  void Store() {
    for (int p = 0; p < Planes; ++p) out_[p * stride_] = acc_[p];
  }

  uint8_t *out_;
  int32_t stride_;
  uint8_t mask_;
  uint8_t acc_[Planes];
};

}  // namespace vz
