// Where a pixel's channels lie, for colour matching and the preview alike:
// pixel layouts 1 (R, G, B), 2 (B, G, R) and 3 (x, R, G, B).
#pragma once

#include <cstdint>

namespace vz {

struct PixelLayout {
  int16_t bytes, red, green, blue;
};

// By layout number; entry 0 is no layout.
inline constexpr PixelLayout kPixelLayouts[4] = {
    {0, 0, 0, 0}, {3, 0, 1, 2}, {3, 2, 1, 0}, {4, 1, 2, 3}};

// Layout 1, 2 or 3; any other number is layout 3.
constexpr PixelLayout PixelLayoutOf(int layout) {
  return kPixelLayouts[layout == 1 || layout == 2 ? layout : 3];
}

}  // namespace vz
