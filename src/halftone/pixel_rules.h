// What the colour kernels read in a pixel of four bytes (byte 0 not read,
// bytes 1 to 3 red, green and blue), each rule written once: white paper,
// two pixels of one colour, and the pixel's corner of the two-point grid.
// The word forms take the pixel's four bytes loaded as one word in memory
// order (LoadBytes), for kernels that test whole words.
#pragma once

#include <bit>
#include <cstdint>

namespace vz {

// Bytes 1 to 3 of a pixel's word, wherever the processor puts them.
inline constexpr uint32_t kColourChannels =
    std::endian::native == std::endian::little ? 0xFFFFFF00u : 0x00FFFFFFu;

// White paper: all three channels 255. Such a column prints nothing and is
// not looked up.
inline bool IsWhite(const uint8_t *pixel) {
  return (pixel[1] & pixel[2] & pixel[3]) == 255;
}
constexpr bool IsWhiteWord(uint32_t word) {
  return (word & kColourChannels) == kColourChannels;
}

// Two pixels of one colour: a pair's second column then needs no look-up of
// its own.
inline bool SameColour(const uint8_t *a, const uint8_t *b) {
  return a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
constexpr bool SameColourWords(uint32_t a, uint32_t b) {
  return ((a ^ b) & kColourChannels) == 0;
}

// The pixel's corner of the two-point grid, 4 R + 2 G + B with each channel
// 1 above 128 (the middle input 128 still counts as 0).
inline uint32_t TwoPointCornerOf(const uint8_t *pixel) {
  return (static_cast<uint32_t>(pixel[1] > 128) << 2) |
         (static_cast<uint32_t>(pixel[2] > 128) << 1) | static_cast<uint32_t>(pixel[3] > 128);
}
// The corner of white paper.
inline constexpr uint32_t kWhiteCorner = 7;

}  // namespace vz
