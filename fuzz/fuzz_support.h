// Shared pieces of the fuzz targets: a cursor that draws values from the
// fuzzer's bytes and a check that aborts (so the fuzzer reports it) when an
// entry point breaks its contract. The valid resources for the parts of a job
// that a target keeps fixed come from the tests' builders (tests/support/),
// which write through the library's own resource writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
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

}  // namespace vz::fuzz
