// The colour translation rules written out literally, one pixel at a time:
// the linear cell search, the positions scaled to the red span with
// truncating division, the six tetrahedra in their order with their tie
// rules, the final truncating division. Tests compare the library's fast
// form against it.
#pragma once

#include <cstdint>

#include "virudozi/virudozi.h"

namespace vz::testing {

// Translates one pixel (red, green, blue) with `lut` into lut.nodeSize bytes.
inline void OracleTranslatePixel(const ColorLut &lut, uint8_t red, uint8_t green, uint8_t blue,
                                 uint8_t *out) {
  const uint8_t *p1 = lut.gridPoints1, *p2 = lut.gridPoints2, *p3 = lut.gridPoints3;
  int i = 1, j = 1, k = 1;
  while (p1[i] < red) ++i;
  while (p2[j] < green) ++j;
  while (p3[k] < blue) ++k;
  const int span = p1[i] - p1[i - 1];
  const int fr = red - p1[i - 1];
  const int fg = (green - p2[j - 1]) * span / (p2[j] - p2[j - 1]);
  const int fb = (blue - p3[k - 1]) * span / (p3[k] - p3[k - 1]);

  // V(a, b, c): node (i-1+a, j-1+b, k-1+c).
  auto V = [&](int a, int b, int c) {
    int index = ((i - 1 + a) * lut.gridCount2 + (j - 1 + b)) * lut.gridCount3 + (k - 1 + c);
    return lut.table + index * lut.nodeSize;
  };
  struct Corner {
    const uint8_t *node;
    int weight;
  };
  Corner c[4];
  if (fg <= fr && fb > fr) {
    c[0] = {V(0, 0, 0), span - fb}, c[1] = {V(0, 0, 1), fb - fr};
    c[2] = {V(1, 0, 1), fr - fg}, c[3] = {V(1, 1, 1), fg};
  } else if (fg <= fr && fg < fb && fb <= fr) {
    c[0] = {V(0, 0, 0), span - fr}, c[1] = {V(1, 0, 0), fr - fb};
    c[2] = {V(1, 0, 1), fb - fg}, c[3] = {V(1, 1, 1), fg};
  } else if (fg <= fr && fb <= fg) {
    c[0] = {V(0, 0, 0), span - fr}, c[1] = {V(1, 0, 0), fr - fg};
    c[2] = {V(1, 1, 0), fg - fb}, c[3] = {V(1, 1, 1), fb};
  } else if (fg > fr && fb <= fr) {
    c[0] = {V(0, 0, 0), span - fg}, c[1] = {V(0, 1, 0), fg - fr};
    c[2] = {V(1, 1, 0), fr - fb}, c[3] = {V(1, 1, 1), fb};
  } else if (fg > fr && fr < fb && fb <= fg) {
    c[0] = {V(0, 0, 0), span - fg}, c[1] = {V(0, 1, 0), fg - fb};
    c[2] = {V(0, 1, 1), fb - fr}, c[3] = {V(1, 1, 1), fr};
  } else {  // fg > fr and fb > fg
    c[0] = {V(0, 0, 0), span - fb}, c[1] = {V(0, 0, 1), fb - fg};
    c[2] = {V(0, 1, 1), fg - fr}, c[3] = {V(1, 1, 1), fr};
  }
  for (int q = 0; q < lut.nodeSize; ++q) {
    int sum = 0;
    for (const Corner &corner : c) sum += corner.node[q] * corner.weight;
    out[q] = static_cast<uint8_t>(sum / span);
  }
}

// The same over a row of `count` pixels in a layout given by bytes per pixel
// and the byte position of each channel.
inline void OracleTranslateRow(const ColorLut &lut, int count, const uint8_t *in, int pixelBytes,
                               int redPos, int greenPos, int bluePos, uint8_t *out) {
  for (int p = 0; p < count; ++p, in += pixelBytes, out += lut.nodeSize) {
    OracleTranslatePixel(lut, in[redPos], in[greenPos], in[bluePos], out);
  }
}

}  // namespace vz::testing
