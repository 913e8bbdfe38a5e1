// Shared pieces of the fuzz targets: a cursor that draws values from the
// fuzzer's bytes, a check that aborts (so the fuzzer reports it) when an entry
// point breaks its contract, and builders of valid resources for the parts of
// a job that a target keeps fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "virudozi/virudozi.h"

namespace vz::fuzz {

// Draws values from the front of the input. Past the end every value is 0 and
// every block empty, so a short input is still a complete case.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  size_t Remaining() const { return size_ - offset_; }

  uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
  uint16_t U16() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // Up to `count` bytes (fewer at the end of the input).
  std::span<const uint8_t> Block(size_t count) {
    if (count > Remaining()) count = Remaining();
    std::span<const uint8_t> block{data_ + offset_, count};
    offset_ += count;
    return block;
  }
  // A 16-bit little-endian length, then that many bytes.
  std::span<const uint8_t> LengthPrefixed() { return Block(U16()); }
  std::span<const uint8_t> Rest() { return Block(Remaining()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

// A copy of a byte span in a buffer of exactly its size, so that the address
// sanitizer sees any read past its end. (The fuzzer's own buffer may be
// followed by readable bytes.)
inline std::vector<uint8_t> ExactCopy(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A breach of an entry point's contract: reported as a crash.
[[noreturn]] inline void Fail(const char *what, long value) {
  std::fprintf(stderr, "contract breach: %s (%ld)\n", what, value);
  std::abort();
}
inline void Require(bool condition, const char *what, long value = 0) {
  if (!condition) Fail(what, value);
}

inline bool IsResultCode(int32_t result) {
  switch (result) {
    case VZ_OK:
    case VZ_ALLOC_FAILED:
    case VZ_LOCK_FAILED:
    case VZ_UNLOCK_FAILED:
    case VZ_RELEASE_FAILED:
    case VZ_BAD_SETTINGS:
    case VZ_BAD_SECOND_INPUT:
    case VZ_UNSUPPORTED_ARGUMENT:
    case VZ_RUN_PAST_ROW:
    case VZ_FLAG_NOT_ALLOWED:
    case VZ_EXTRA_NOT_ALLOWED:
    case VZ_NOTHING_TO_SELECT: return true;
    default: return false;
  }
}
inline void RequireResult(int32_t result, const char *call) {
  Require(IsResultCode(result), call, result);
}

// The job settings of a plain job: no adjustments, the first paper, colour
// mode 2.
inline JobSettings PlainJob() {
  JobSettings job{};
  job.colorMode = 2;
  return job;
}

// A mode table whose lists are the methods m0..m3, the paper p0 and the modes
// x0..x4, with one row for every method and mode at the given resolutions and
// key, all naming look-up table `lutId` and halftone resource `halftoneId`.
// Any job on paper 0 with those resolutions and key finds a row.
inline std::string ModeTableForAll(int lutId, int halftoneId, int resolution1, int resolution2,
                                   int key) {
  std::string text = "/* modes\r\nlut ht method paper r1 r2 mode key\r\n";
  for (int method = 0; method < 4; ++method) {
    for (int mode = 0; mode < 5; ++mode) {
      text += std::to_string(lutId) + " " + std::to_string(halftoneId) + " m" +
              std::to_string(method) + " p0 " + std::to_string(resolution1) + " " +
              std::to_string(resolution2) + " x" + std::to_string(mode) + " " +
              std::to_string(key) + "\r\n";
    }
  }
  text += "/\r\nm0 m1 m2 m3\r\np0\r\nx0 x1 x2 x3 x4\r\n";
  return text;
}

// Evenly spaced grid points from 0 to 255.
inline std::vector<uint8_t> EvenPoints(int count) {
  std::vector<uint8_t> points(count);
  for (int i = 0; i < count; ++i) points[i] = static_cast<uint8_t>(i * 255 / (count - 1));
  return points;
}

// A look-up table resource with `n` points per axis and `nodeSize` inks per
// node. Ink k of a node is a smooth function of its coordinates, so that
// every node differs.
inline std::vector<uint8_t> LutResource(int n, int nodeSize, int tableKind, int light, int dark,
                                        int greyCode) {
  std::vector<uint8_t> bytes(76);
  bytes[15] = static_cast<uint8_t>(greyCode);
  bytes[24] = static_cast<uint8_t>(tableKind);
  bytes[48] = static_cast<uint8_t>(light >> 8), bytes[49] = static_cast<uint8_t>(light);
  bytes[50] = static_cast<uint8_t>(dark >> 8), bytes[51] = static_cast<uint8_t>(dark);
  bytes[72] = bytes[73] = bytes[74] = static_cast<uint8_t>(n);
  bytes[75] = static_cast<uint8_t>(nodeSize);
  std::vector<uint8_t> points = EvenPoints(n);
  for (int axis = 0; axis < 3; ++axis) bytes.insert(bytes.end(), points.begin(), points.end());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) {
        int channel[3] = {points[i], points[j], points[k]};
        for (int ink = 0; ink < nodeSize; ++ink) {
          bytes.push_back(static_cast<uint8_t>(255 - channel[ink % 3] + ink * 7));
        }
      }
    }
  }
  for (int j = 0; j < n; ++j) bytes.push_back(static_cast<uint8_t>(255 - points[j]));
  for (int j = 0; j < n * nodeSize; ++j) bytes.push_back(static_cast<uint8_t>(j * 5));
  return bytes;
}

// A halftone resource directory: little-endian int16 identifiers, then -1.
inline std::vector<uint8_t> DirectoryResource(const std::vector<int16_t> &ids) {
  std::vector<uint8_t> bytes;
  for (int16_t id : ids) {
    bytes.push_back(static_cast<uint8_t>(id));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8));
  }
  bytes.push_back(0xff);
  bytes.push_back(0xff);
  return bytes;
}

// The grid resource: the count 32, then the points 0, 8, ..., 240, 255.
inline std::vector<uint8_t> GridResource() {
  std::vector<uint8_t> bytes = {32, 0};
  for (int k = 0; k < 31; ++k) bytes.push_back(static_cast<uint8_t>(8 * k));
  bytes.push_back(255);
  return bytes;
}

// A threshold matrix of width x height int16 entries holding every value
// 0 .. width * height - 1 once, in a scattered order.
inline std::vector<uint8_t> MatrixResource(int width, int height) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(width), static_cast<uint8_t>(height), 2, 0};
  int cells = width * height;
  // 73 and cells share no factor when cells is a power of two.
  for (int i = 0; i < cells; ++i) {
    int value = (i * 73 + 11) % cells;
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

// Identifiers the fixed directory names: the grid resource, then the matrix
// for resolution1 = 2 x resolution2 and the matrix for the other ratios.
inline constexpr int16_t kDirectoryId = 300;
inline constexpr int16_t kGridId = 310;
inline constexpr int16_t kMatrixRatio2Id = 320;
inline constexpr int16_t kMatrixId = 321;
inline std::vector<int16_t> DirectoryIds() {
  return {kGridId, 0, kMatrixRatio2Id, kMatrixId};
}

}  // namespace vz::fuzz
