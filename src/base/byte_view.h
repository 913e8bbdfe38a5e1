// A read-only view of resource bytes handed in by the caller. Every reader of
// outside bytes goes through it, so that nothing is read past the resource.
// The unsized entry points pass kUnknownSize: the caller then vouches for the
// resource, as the unsized forms always did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vz {

inline constexpr size_t kUnknownSize = SIZE_MAX;

struct ByteView {
  const uint8_t *data = nullptr;
  size_t size = 0;

  // True when bytes [offset, offset + count) lie inside the view.
  bool Has(size_t offset, size_t count) const {
    return data != nullptr && offset <= size && count <= size - offset;
  }
  uint8_t At(size_t offset) const { return data[offset]; }
  int16_t BigEndian16(size_t offset) const {
    return static_cast<int16_t>((data[offset] << 8) | data[offset + 1]);
  }
  uint16_t LittleEndian16(size_t offset) const {
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
  }
};

}  // namespace vz
