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
  // The space has no glyph either; TextDot takes null as blank, so unknown characters still keep
  // their width.
  return nullptr;
}

// Is the pixel (x, y) of a text line starting at (x0, y0), `scale` pixels per
// font dot, inked?
bool TextDot(const char *text, int64_t x0, int64_t y0, int scale, int64_t x, int64_t y) {
  // Must come before the division, which truncates towards zero: pixels just left of or above the
  // text would otherwise count as font dot 0.
  if (x < x0 || y < y0) return false;
  int64_t fx = (x - x0) / scale, fy = (y - y0) / scale;
  if (fy >= 7) return false;
  // A character's cell is six dots wide, five of glyph and one of gap. At scale 2, a pixel 15
  // right of x0 is font dot 7: character 1, column 1, mask 0x08.
  int64_t index = fx / 6, column = fx % 6;
  if (index >= static_cast<int64_t>(std::strlen(text)) || column == 5) return false;
  const uint8_t *rows = GlyphRows(text[index]);
  return rows != nullptr && (rows[fy] & (0x10 >> column));
}

// Smooth value noise on a lattice, for the photo-like scene.
double Hash(int x, int y) {
  // Unsigned arithmetic wraps, so large products are well defined. A lattice point gives the same
  // value, 0..1, on every call, which makes neighbouring cells agree along their shared edge.
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}
double Noise(double x, double y) {
  // floor, unlike a plain cast, keeps the fractions in 0..1 for negative coordinates too.
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  double fx = x - ix, fy = y - iy;
  // Eases the fraction so the slope is zero at both ends and no creases show at the lattice lines;
  // 0.25 becomes 0.15625.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = Hash(ix, iy), b = Hash(ix + 1, iy), c = Hash(ix, iy + 1), d = Hash(ix + 1, iy + 1);
  // Blends along x on the cell's upper and lower edges, then between those two results along y.
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

struct Colour {
  double r, g, b;  // 0..1
};
// t is not limited here: a value outside 0..1 runs past the two end colours.
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour Hue(double h) {  // h in 0..1, full saturation
  // Three clamped tents, a third of the circle apart: h = 0 is red, 1/3 green, 2/3 blue. At 1/6
  // red and green are both 1 and blue is 0, giving yellow.
  double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
  double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
  double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
  return {r, g, b};
}

constexpr Colour kWhite = {1, 1, 1};
// Parallel to kRampNames: one band index picks both the colour and its label, so keep the order
// the same.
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
  // Painted back to front, each later layer replacing what lies behind it, so the order of these
  // steps is the depth order.
  Colour sky = Mix({0.30, 0.52, 0.85}, {0.95, 0.80, 0.65}, std::pow(v / 0.55, 1.5));
  // Scaling the horizontal distance by aspect keeps the sun round. After the division by 3, the
  // disc's limit of 0.045 means a radius of 0.135 scene heights, and the glow fades out at 0.48.
  double sun = std::hypot((u - 0.72) * aspect, v - 0.30) / 3;
  Colour c = Mix(sky, {1.0, 0.97, 0.85}, std::clamp(1 - (sun - 0.04) / 0.12, 0.0, 1.0));
  if (sun < 0.045) c = {1.0, 0.98, 0.90};
  // With the second noise coordinate fixed, the ridge depends on u alone. It stays within
  // 0.34..0.45 and the nearer one within 0.46..0.58, so the two never cross.
  double far = 0.45 - 0.08 * Noise(u * 6, 1.5) - 0.03 * Noise(u * 23, 7.0);
  if (v > far) c = Mix({0.45, 0.50, 0.62}, {0.35, 0.42, 0.45}, (v - far) * 4);
  double near = 0.58 - 0.10 * Noise(u * 4 + 10, 3.0) - 0.02 * Noise(u * 40, 9.0);
  if (v > near) {
    double grass = Noise(u * 60, v * 60) * 0.5 + Noise(u * 200, v * 200) * 0.2;
    c = Mix({0.20, 0.42, 0.12}, {0.55, 0.50, 0.22}, std::clamp(grass + (v - near), 0.0, 1.0));
  }
  if (v > 0.80) {
    Colour water = Mix({0.18, 0.35, 0.55}, {0.10, 0.20, 0.35}, (v - 0.8) * 5);
    // Mirrors the scene about the shore at 0.8: v = 0.9 shows what is at 0.7. The mirrored v is
    // below 0.8, so the call does not recurse again.
    c = Mix(water, Scene(u, 1.6 - v, aspect), 0.25 + 0.05 * Noise(u * 80, v * 400));
  }
  double ball = std::hypot((u - 0.25) * aspect, v - 0.60);
  if (ball < 0.16) {
    // The brightest point sits up and to the left of the ball's centre; the lower limit of 0.1
    // keeps the far side from going fully dark.
    double light =
        std::clamp(1.1 - std::hypot((u - 0.24) * aspect + 0.05, v - 0.55) / 0.18, 0.1, 1.0);
    c = Mix({0.20, 0.05, 0.05}, {0.95, 0.35, 0.30}, light);
  }
  return c;
}

constexpr Colour kBlack = {0, 0, 0};

Colour Ink(bool inked) {
  return inked ? kBlack : kWhite;
}

// One row of the chart and what each band of it is drawn from.
struct ChartRow {
  uint32_t width, height;
  int64_t y;
  double v;                    // 0..1 down the page, at the row's centre
  int64_t margin;              // blank paper on either side
  int titleScale, labelScale;  // pixels per font dot
};

// Each band draws the pixel at column x (u: 0..1 across the page, at the
// pixel's centre) of its rows.
using Band = Colour (*)(const ChartRow &row, int64_t x, double u);

Colour Title(const ChartRow &row, int64_t x, double) {
  const int64_t top = static_cast<int64_t>(0.015 * row.height);
  return Ink(TextDot("VIRUDOZI TEST PAGE", row.margin, top, row.titleScale, x, row.y));
}

// Eight ramps, white to full, each with its name on the left and a step
// wedge of 5 % steps in its lower part.
Colour Ramps(const ChartRow &row, int64_t x, double) {
  int ramp = std::min(7, static_cast<int>((row.v - 0.06) / 0.03));
  double inRamp = (row.v - 0.06) / 0.03 - ramp;
  const int64_t labelWidth = 6 * 8 * row.labelScale + row.margin / 2;
  const int64_t rampTop = static_cast<int64_t>((0.06 + ramp * 0.03) * row.height);
  if (inRamp > 0.85) return kWhite;  // gap between ramps
  if (x < row.margin + labelWidth) {
    return Ink(TextDot(kRampNames[ramp], row.margin, rampTop + 2, row.labelScale, x, row.y));
  }
  double t = static_cast<double>(x - row.margin - labelWidth) /
             static_cast<double>(row.width - 2 * row.margin - labelWidth);
  if (inRamp > 0.55) t = std::floor(t * 20 + 0.5) / 20;
  return Mix(kWhite, kRampEnds[ramp], t);
}

// Hue across, white at the top through full colour to black below.
Colour Hues(const ChartRow &row, int64_t, double u) {
  double t = (row.v - 0.30) / 0.20;
  Colour hue = Hue(u);
  return t < 0.5 ? Mix(kWhite, hue, t * 2) : Mix(hue, kBlack, (t - 0.5) * 2);
}

// Skin tones: patches above, a smooth blend of them below.
Colour SkinTones(const ChartRow &row, int64_t, double u) {
  double t = (u * row.width - row.margin) / (row.width - 2.0 * row.margin) * 8;
  int patch = std::clamp(static_cast<int>(t), 0, 7);
  if (row.v < 0.545) return t - patch > 0.06 ? kSkin[patch] : kWhite;
  double s = std::clamp(t - 0.5, 0.0, 7.0);
  int i = std::min(6, static_cast<int>(s));
  return Mix(kSkin[i], kSkin[i + 1], s - i);
}

// Fine lines in the left half of the detail band: gratings of 1 to 4
// pixels, vertical then horizontal, then small text at one, two and three
// pixels per font dot.
Colour FineLines(const ChartRow &row, int64_t x, int64_t half) {
  // At least a pixel per group, or narrow pages would divide by zero.
  const int64_t group = std::max<int64_t>(1, (half - row.margin) / 4);
  int period = static_cast<int>(std::min<int64_t>(3, (x - row.margin) / group)) + 1;
  double w = (row.v - 0.59) / 0.15;
  if (w < 0.30) return Ink((x / period) % 2 == 0);
  if (w < 0.55) return Ink((row.y / period) % 2 == 0);
  int scale = w < 0.70 ? 1 : (w < 0.85 ? 2 : 3);
  int64_t lineTop = static_cast<int64_t>(
      (0.59 + 0.15 * (w < 0.70 ? 0.55 : (w < 0.85 ? 0.70 : 0.85))) * row.height);
  int64_t lineHeight = 9 * scale;
  int64_t line = (row.y - lineTop) / lineHeight;
  const char *text = kSampleText + (line * 7) % 40;
  return Ink(TextDot(text, row.margin, lineTop + line * lineHeight, scale, x, row.y));
}

// A star of 48 wedges in the right half of the detail band: detail down to
// the single pixel at its centre.
Colour Star(const ChartRow &row, int64_t x, int64_t half) {
  const int64_t top = static_cast<int64_t>(0.59 * row.height);
  double cx = half + (row.width - row.margin - half) / 2.0, cy = top + 0.075 * row.height;
  double radius = std::min(0.070 * row.height, (row.width - row.margin - half) / 2.0);
  double dx = x - cx, dy = row.y - cy;
  if (std::hypot(dx, dy) >= radius) return kWhite;
  double angle = std::atan2(dy, dx);
  return Ink(static_cast<int>(std::floor((angle + M_PI) / (2 * M_PI) * 48)) % 2 == 0);
}

Colour Detail(const ChartRow &row, int64_t x, double) {
  const int64_t half = row.width / 2;
  return x < half ? FineLines(row, x, half) : Star(row, x, half);
}

// The photo-like scene below a strip of white.
Colour SceneBand(const ChartRow &row, int64_t, double u) {
  if (row.v < 0.76) return kWhite;
  double su = (u * row.width - row.margin) / (row.width - 2.0 * row.margin);
  return Scene(su, (row.v - 0.76) / 0.21, (row.width - 2.0 * row.margin) / (0.21 * row.height));
}

Colour Blank(const ChartRow &, int64_t, double) {
  return kWhite;
}

Band BandOf(double v) {
  if (v < 0.06) return Title;
  if (v < 0.30) return Ramps;
  if (v < 0.50) return Hues;
  if (v < 0.58) return SkinTones;
  if (v < 0.74) return Detail;
  if (v < 0.97) return SceneBand;
  return Blank;
}

uint8_t ByteOf(double channel) {
  return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255));
}

}  // namespace

void TestPageRow(uint32_t width, uint32_t height, uint32_t y, uint8_t *rgb) {
  ChartRow row;
  row.width = width;
  row.height = height;
  row.y = y;
  row.v = (y + 0.5) / height;
  row.margin = std::max<int64_t>(2, width / 40);
  row.titleScale = std::max<int>(1, static_cast<int>(width / 400));
  row.labelScale = std::max<int>(1, static_cast<int>(width / 1200));
  const Band band = BandOf(row.v);
  for (uint32_t x = 0; x < width; ++x) {
    const int64_t column = x;
    const bool paperMargin =
        column < row.margin || column >= static_cast<int64_t>(width) - row.margin;
    const Colour c = paperMargin ? kWhite : band(row, column, (x + 0.5) / width);
    rgb[3 * x] = ByteOf(c.r);
    rgb[3 * x + 1] = ByteOf(c.g);
    rgb[3 * x + 2] = ByteOf(c.b);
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
  // Finishing can fail as well, so success is reported after it.
  if (!writer.Finish()) return writer.error;
  return "";
}

}  // namespace vzt
