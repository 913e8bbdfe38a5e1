// Packing of dots into bit-planes, shared by every kernel. Columns fill bits
// from the most significant down; the first column goes to bit
// (128 >> bitOffset) of each plane's first byte, whose bits above it are
// kept; a byte is stored once its last bit is decided; after the last column
// a partial byte is stored with zeros in its remaining low bits. So a run
// writes only the bytes its columns touch, and a run of no columns with a
// non-zero bitOffset rewrites the first byte of each plane with its low bits
// cleared.
//
// Per column: DotIf() for each plane, then Next(). At the end: Finish().
// Kernels whose columns come eight at a time may, while AtByteStart(), hand
// over whole bytes with PutByte() and move on with NextByte() instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vz {

template <int Planes>
class PlaneWriter {
 public:
  // `bitOffset` must be 0..7 (row calls refuse any other value before a
  // kernel runs); it is taken mod 8 here so that a stray value can never make
  // the mask 0, which would store a byte per column past the caller's buffer.
  PlaneWriter(uint8_t *out, int32_t planeStride, int bitOffset)
      : out_(out), stride_(planeStride), mask_(static_cast<uint8_t>(0x80u >> (bitOffset & 7))) {
    bitOffset &= 7;
    // Keep the top bitOffset bits of each plane's first byte.
    uint8_t keep = static_cast<uint8_t>(0xff00u >> bitOffset);
    for (int p = 0; p < Planes; ++p) {
      acc_[p] = bitOffset == 0 ? 0 : static_cast<uint8_t>(out_[Offset(p)] & keep);
    }
  }

  void Dot(int plane) { acc_[plane] |= mask_; }
  void DotIf(int plane, bool fires) {
    acc_[plane] |= static_cast<uint8_t>(-static_cast<int>(fires) & mask_);
  }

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

  // True when the next column is the first bit of a fresh byte (nothing is
  // pending in the accumulators).
  bool AtByteStart() const { return mask_ == 0x80; }

  // Whole-byte path, only while AtByteStart(): `bits` are the next eight
  // columns of `plane`, the first in the most significant bit. NextByte()
  // then moves every plane one byte on.
  void PutByte(int plane, uint8_t bits) { out_[Offset(plane)] = bits; }
  void NextByte() { ++out_; }

  // Stores a partial byte (or, with `force`, the current byte whatever the
  // mask: kernels that finish on a tail column do so).
  void Finish(bool force = false) {
    if (mask_ != 0x80 || force) Store();
  }

 private:
  std::ptrdiff_t Offset(int plane) const { return static_cast<std::ptrdiff_t>(plane) * stride_; }
  void Store() {
    for (int p = 0; p < Planes; ++p) out_[Offset(p)] = acc_[p];
  }

  uint8_t *out_;
  int32_t stride_;
  uint8_t mask_;
  uint8_t acc_[Planes];
};

// The same packing for kernels that decide all planes of a column at once:
// the column's dots come as one word with plane k's dot in bit 8k, and the
// accumulators of all planes (one byte each, up to eight planes) shift
// together, so a column costs a shift and an or.
//
// Per column: Column(). At the end: Finish(). A kernel that ends on a tail
// column hands it over with Column() like any other.
template <int Planes>
class ColumnPacker {
  static_assert(Planes >= 1 && Planes <= 8);

 public:
  // `bitOffset` as for PlaneWriter: the top bitOffset bits of each plane's
  // first byte are kept, as if they were earlier columns.
  ColumnPacker(uint8_t *out, int32_t planeStride, int bitOffset)
      : out_(out), stride_(planeStride), filled_(bitOffset & 7) {
    if (filled_ == 0) return;
    for (int p = 0; p < Planes; ++p) {
      acc_ |= static_cast<uint64_t>(out_[Offset(p)] >> (8 - filled_)) << (8 * p);
    }
  }

  // Plane k's dot for one column in bit 8k of `dots`.
  static constexpr uint64_t DotOf(int plane, bool fires) {
    return static_cast<uint64_t>(fires) << (8 * plane);
  }

  void Column(uint64_t dots) {
    acc_ = (acc_ << 1) | dots;
    if (++filled_ == 8) {
      Store(acc_);
      ++out_;
      acc_ = 0;
      filled_ = 0;
    }
  }

  // Whole-byte path: while AtByteStart(), eight columns may come at once,
  // plane k's byte in bits 8k to 8k + 7 (the first column highest).
  bool AtByteStart() const { return filled_ == 0; }
  void Byte(uint64_t bytes) {
    Store(bytes);
    ++out_;
  }

  // Columns x to end - 1 (an even count) by pairs: `pair(x)` gives the dots of
  // columns x and x + 1 as TwoColumns takes them, and is called once per pair
  // in column order. Pairs go one at a time until a byte starts, then four
  // pairs to a byte.
  template <typename Pair>
  __attribute__((always_inline)) void Pairs(uint32_t x, uint32_t end, Pair &&pair) {
    for (; x < end && !AtByteStart(); x += 2) TwoColumns(pair(x));
    for (; x + 8 <= end; x += 8) {
      uint64_t bytes = pair(x) << 6;
      bytes |= pair(x + 2) << 4;
      bytes |= pair(x + 4) << 2;
      bytes |= pair(x + 6);
      Byte(bytes);
    }
    for (; x < end; x += 2) TwoColumns(pair(x));
  }

  // The two columns of a pair, plane k's first in bit 8k + 1 and its second
  // in bit 8k.
  void TwoColumns(uint64_t dots) {
    constexpr uint64_t kBit0 = 0x0101010101010101u >> (8 * (8 - Planes));
    Column((dots >> 1) & kBit0);
    Column(dots & kBit0);
  }

  // Stores a partial byte with zeros in its remaining low bits.
  void Finish() {
    if (filled_ != 0) Store(acc_ << (8 - filled_));
  }

 private:
  std::ptrdiff_t Offset(int plane) const { return static_cast<std::ptrdiff_t>(plane) * stride_; }
  void Store(uint64_t bytes) {
#pragma GCC unroll 8
    for (int p = 0; p < Planes; ++p) out_[Offset(p)] = static_cast<uint8_t>(bytes >> (8 * p));
  }

  uint8_t *out_;
  int32_t stride_;
  int filled_;
  uint64_t acc_ = 0;
};

}  // namespace vz
