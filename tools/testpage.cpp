#include "testpage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pipeline/image_io.h"

namespace vzt {
namespace {

// 5 x 7 capitals, digits and a little punctuation; bit 4 is the left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
};

const uint8_t *GlyphRows(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph &g : kFont) {
    if (g.c == c) return g.rows;
  }
  return nullptr;
}

// Is the pixel (x, y) of a text line starting at (x0, y0), `scale` pixels per
// font dot, inked?
bool TextDot(const char *text, int64_t x0, int64_t y0, int scale, int64_t x, int64_t y) {
  if (x < x0 || y < y0) return false;
  int64_t fx = (x - x0) / scale, fy = (y - y0) / scale;
  if (fy >= 7) return false;
  int64_t index = fx / 6, column = fx % 6;
  if (index >= static_cast<int64_t>(std::strlen(text)) || column == 5) return false;
  const uint8_t *rows = GlyphRows(text[index]);
  return rows != nullptr && (rows[fy] & (0x10 >> column));
}

// Smooth value noise on a lattice, for the photo-like scene.
double Hash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}
double Noise(double x, double y) {
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  double fx = x - ix, fy = y - iy;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = Hash(ix, iy), b = Hash(ix + 1, iy), c = Hash(ix, iy + 1), d = Hash(ix + 1, iy + 1);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

struct Colour {
  double r, g, b;  // 0..1
};
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour Hue(double h) {  // h in 0..1, full saturation
  double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
  double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
  double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
  return {r, g, b};
}

constexpr Colour kWhite = {1, 1, 1};
constexpr Colour kRampEnds[8] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 0},
                                 {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}};
constexpr const char *kRampNames[8] = {"CYAN", "MAGENTA", "YELLOW", "BLACK",
                                       "RED",  "GREEN",   "BLUE",   "GREY 50"};
constexpr Colour kSkin[8] = {{1.00, 0.87, 0.77}, {0.96, 0.80, 0.69}, {0.92, 0.73, 0.60},
                             {0.84, 0.63, 0.49}, {0.76, 0.55, 0.41}, {0.63, 0.44, 0.31},
                             {0.49, 0.33, 0.23}, {0.36, 0.24, 0.17}};
constexpr const char *kSampleText =
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. 0123456789 - VIRUDOZI: "
    "COLOUR MATCHING, ORDERED DITHER AND ERROR DIFFUSION / ";

// The scene: sky, sun, two ranges of hills, a lake, and a shaded ball.
// u and v run 0..1 across the scene's box, which is `aspect` times as wide
// as it is high.
Colour Scene(double u, double v, double aspect) {
  Colour sky = Mix({0.30, 0.52, 0.85}, {0.95, 0.80, 0.65}, std::pow(v / 0.55, 1.5));
  double sun = std::hypot((u - 0.72) * aspect, v - 0.30) / 3;
  Colour c = Mix(sky, {1.0, 0.97, 0.85}, std::clamp(1 - (sun - 0.04) / 0.12, 0.0, 1.0));
  if (sun < 0.045) c = {1.0, 0.98, 0.90};
  double far = 0.45 - 0.08 * Noise(u * 6, 1.5) - 0.03 * Noise(u * 23, 7.0);
  if (v > far) c = Mix({0.45, 0.50, 0.62}, {0.35, 0.42, 0.45}, (v - far) * 4);
  double near = 0.58 - 0.10 * Noise(u * 4 + 10, 3.0) - 0.02 * Noise(u * 40, 9.0);
  if (v > near) {
    double grass = Noise(u * 60, v * 60) * 0.5 + Noise(u * 200, v * 200) * 0.2;
    c = Mix({0.20, 0.42, 0.12}, {0.55, 0.50, 0.22}, std::clamp(grass + (v - near), 0.0, 1.0));
  }
  if (v > 0.80) {
    Colour water = Mix({0.18, 0.35, 0.55}, {0.10, 0.20, 0.35}, (v - 0.8) * 5);
    c = Mix(water, Scene(u, 1.6 - v, aspect), 0.25 + 0.05 * Noise(u * 80, v * 400));
  }
  double ball = std::hypot((u - 0.25) * aspect, v - 0.60);
  if (ball < 0.16) {
    double light =
        std::clamp(1.1 - std::hypot((u - 0.24) * aspect + 0.05, v - 0.55) / 0.18, 0.1, 1.0);
    c = Mix({0.20, 0.05, 0.05}, {0.95, 0.35, 0.30}, light);
  }
  return c;
}

}  // namespace

void TestPageRow(uint32_t width, uint32_t height, uint32_t y, uint8_t *rgb) {
  const double v = (y + 0.5) / height;
  const int64_t margin = std::max<int64_t>(2, width / 40);
  const int titleScale = std::max<int>(1, static_cast<int>(width / 400));
  const int labelScale = std::max<int>(1, static_cast<int>(width / 1200));
  const int64_t yi = y;
  for (uint32_t x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    Colour c = kWhite;
    const int64_t xi = x;
    if (xi < margin || xi >= static_cast<int64_t>(width) - margin) {
      // paper margin
    } else if (v < 0.06) {
      const int64_t top = static_cast<int64_t>(0.015 * height);
      if (TextDot("VIRUDOZI TEST PAGE", margin, top, titleScale, xi, yi)) c = {0, 0, 0};
    } else if (v < 0.30) {
      // Eight ramps, white to full, each with its name on the left.
      int band = std::min(7, static_cast<int>((v - 0.06) / 0.03));
      double inBand = (v - 0.06) / 0.03 - band;
      const int64_t labelWidth = 6 * 8 * labelScale + margin / 2;
      const int64_t bandTop = static_cast<int64_t>((0.06 + band * 0.03) * height);
      if (inBand > 0.85) {
        // gap between ramps
      } else if (xi < margin + labelWidth) {
        if (TextDot(kRampNames[band], margin, bandTop + 2, labelScale, xi, yi)) c = {0, 0, 0};
      } else {
        double t = static_cast<double>(xi - margin - labelWidth) /
                   static_cast<double>(width - 2 * margin - labelWidth);
        // Step wedge in the lower part of each ramp: 5 % steps.
        if (inBand > 0.55) t = std::floor(t * 20 + 0.5) / 20;
        c = Mix(kWhite, kRampEnds[band], t);
      }
    } else if (v < 0.50) {
      // Hue across, white at the top through full colour to black below.
      double t = (v - 0.30) / 0.20;
      Colour hue = Hue(u);
      c = t < 0.5 ? Mix(kWhite, hue, t * 2) : Mix(hue, {0, 0, 0}, (t - 0.5) * 2);
    } else if (v < 0.58) {
      // Skin tones: patches above, a smooth blend of them below.
      double t = (u * width - margin) / (width - 2.0 * margin) * 8;
      int patch = std::clamp(static_cast<int>(t), 0, 7);
      if (v < 0.545) {
        if (t - patch > 0.06) c = kSkin[patch];
      } else {
        double s = std::clamp(t - 0.5, 0.0, 7.0);
        int i = std::min(6, static_cast<int>(s));
        c = Mix(kSkin[i], kSkin[i + 1], s - i);
      }
    } else if (v < 0.74) {
      const int64_t top = static_cast<int64_t>(0.59 * height);
      const int64_t half = width / 2;
      if (xi < half) {
        // Fine lines: gratings of 1 to 4 pixels, vertical then horizontal,
        // then small text at one, two and three pixels per font dot.
        // At least a pixel per group, or narrow pages would divide by zero.
        const int64_t group = std::max<int64_t>(1, (half - margin) / 4);
        int period = static_cast<int>(std::min<int64_t>(3, (xi - margin) / group)) + 1;
        double w = (v - 0.59) / 0.15;
        if (w < 0.30) {
          if ((xi / period) % 2 == 0) c = {0, 0, 0};
        } else if (w < 0.55) {
          if ((yi / period) % 2 == 0) c = {0, 0, 0};
        } else {
          int scale = w < 0.70 ? 1 : (w < 0.85 ? 2 : 3);
          int64_t lineTop = static_cast<int64_t>(
              (0.59 + 0.15 * (w < 0.70 ? 0.55 : (w < 0.85 ? 0.70 : 0.85))) * height);
          int64_t lineHeight = 9 * scale;
          int64_t line = (yi - lineTop) / lineHeight;
          const char *text = kSampleText + (line * 7) % 40;
          if (TextDot(text, margin, lineTop + line * lineHeight, scale, xi, yi)) c = {0, 0, 0};
        }
      } else {
        // A star of 48 wedges: detail down to the single pixel at its centre.
        double cx = half + (width - margin - half) / 2.0, cy = top + 0.075 * height;
        double radius = std::min(0.070 * height, (width - margin - half) / 2.0);
        double dx = xi - cx, dy = yi - cy;
        if (std::hypot(dx, dy) < radius) {
          double angle = std::atan2(dy, dx);
          if (static_cast<int>(std::floor((angle + M_PI) / (2 * M_PI) * 48)) % 2 == 0) {
            c = {0, 0, 0};
          }
        }
      }
    } else if (v < 0.97) {
      double su = (u * width - margin) / (width - 2.0 * margin);
      c = Scene(su, (v - 0.76) / 0.21, (width - 2.0 * margin) / (0.21 * height));
      if (v < 0.76) c = kWhite;
    }
    rgb[3 * x] = static_cast<uint8_t>(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
    rgb[3 * x + 1] = static_cast<uint8_t>(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
    rgb[3 * x + 2] = static_cast<uint8_t>(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
  }
}

std::string WriteTestPage(const std::string &path, uint32_t width, uint32_t height) {
  PngWriter writer;
  if (!writer.Open(path, width, height, true)) return writer.error;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    TestPageRow(width, height, y, row.data());
    if (!writer.WriteRow(row.data())) return writer.error;
  }
  if (!writer.Finish()) return writer.error;
  return "";
}

}  // namespace vzt
