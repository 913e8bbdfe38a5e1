#include "colour/grain.h"

#include <algorithm>
#include <cmath>

#include "driver/page_job.h"

namespace vzt {
namespace {

// A normalised Gaussian cut at 3 sigma: 2 * Radius() + 1 taps.
struct Gaussian {
  int radius;
  std::vector<double> taps;
  explicit Gaussian(double sigma) : radius(static_cast<int>(std::ceil(3 * sigma))) {
    taps.resize(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
      taps[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
      sum += taps[i + radius];
    }
    for (double &t : taps) t /= sum;
  }
};

// The blur of a `width` x `height` field where its window lies wholly
// inside: (width - 2 r) x (height - 2 r) values, row after row.
std::vector<double> BlurInside(const std::vector<double> &field, uint32_t width, uint32_t height,
                               const Gaussian &g) {
  const int r = g.radius;
  const uint32_t outWidth = width - 2 * r, outHeight = height - 2 * r;
  std::vector<double> across(static_cast<size_t>(outWidth) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const double *in = &field[static_cast<size_t>(y) * width];
    double *out = &across[static_cast<size_t>(y) * outWidth];
    for (uint32_t x = 0; x < outWidth; ++x) {
      double sum = 0;
      for (int i = 0; i <= 2 * r; ++i) sum += g.taps[i] * in[x + i];
      out[x] = sum;
    }
  }
  std::vector<double> blurred(static_cast<size_t>(outWidth) * outHeight, 0.0);
  for (uint32_t y = 0; y < outHeight; ++y) {
    double *out = &blurred[static_cast<size_t>(y) * outWidth];
    for (int i = 0; i <= 2 * r; ++i) {
      const double *in = &across[static_cast<size_t>(y + i) * outWidth];
      for (uint32_t x = 0; x < outWidth; ++x) out[x] += g.taps[i] * in[x];
    }
  }
  return blurred;
}

double Lightness(double y) {
  return XyzToLab({0.9642 * y, y, 0.8249 * y}).l;
}

}  // namespace

Grain MeasureGrain(const std::vector<Xyz> &colourOfSet, const std::vector<uint8_t> &sets,
                   uint32_t width, uint32_t height, const GrainOptions &options) {
  const uint32_t window = 2 * static_cast<uint32_t>(std::ceil(3 * options.chromaSigma)) + 1;
  if (width < window || height < window || sets.size() < size_t{width} * height) {
    const double none = std::nan("");
    return {none, none, {none, none, none}};
  }
  const size_t dots = static_cast<size_t>(width) * height;
  std::vector<double> field[3];
  for (std::vector<double> &f : field) f.resize(dots);
  for (size_t i = 0; i < dots; ++i) {
    const Xyz &c = colourOfSet[sets[i]];
    field[0][i] = c.x;
    field[1][i] = c.y;
    field[2][i] = c.z;
  }
  Grain grain;
  Xyz mean;
  for (size_t i = 0; i < dots; ++i) {
    mean.x += field[0][i] / dots;
    mean.y += field[1][i] / dots;
    mean.z += field[2][i] / dots;
  }
  grain.mean = XyzToLab(mean);

  // Lightness depends on Y alone.
  const std::vector<double> y =
      BlurInside(field[1], width, height, Gaussian(options.lightnessSigma));
  std::vector<double> lightness(y.size());
  double meanL = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    lightness[i] = Lightness(y[i]);
    meanL += lightness[i] / y.size();
  }
  double sumL = 0;
  for (double l : lightness) sumL += (l - meanL) * (l - meanL);
  grain.lightness = std::sqrt(sumL / lightness.size());

  const Gaussian colourBlur(options.chromaSigma);
  std::vector<double> blurred[3];
  for (int c = 0; c < 3; ++c) blurred[c] = BlurInside(field[c], width, height, colourBlur);
  const size_t n = blurred[0].size();
  std::vector<double> a(n), b(n);
  double meanA = 0, meanB = 0;
  for (size_t i = 0; i < n; ++i) {
    const Lab lab = XyzToLab({blurred[0][i], blurred[1][i], blurred[2][i]});
    a[i] = lab.a;
    b[i] = lab.b;
    meanA += a[i] / n;
    meanB += b[i] / n;
  }
  double sumC = 0;
  for (size_t i = 0; i < n; ++i) {
    sumC += (a[i] - meanA) * (a[i] - meanA) + (b[i] - meanB) * (b[i] - meanB);
  }
  grain.chroma = std::sqrt(sumC / n);
  return grain;
}

std::string MeasureTintGrain(const ResourceSet &resources, const ValidJob &job,
                             const PrintProfile &profile, const Rgb8 &colour,
                             const GrainOptions &options, Grain *grain) {
  const uint32_t side = options.side;
  const uint32_t window = 2 * static_cast<uint32_t>(std::ceil(3 * options.chromaSigma)) + 1;
  if (side < window || side > 65535) {
    return "a grain tint of " + std::to_string(side) + " dots is too small for its blur";
  }
  const int inks = job.options.inks;
  const bool oneInk = inks == 1;
  PageJob page;
  const Status started =
      page.Start(resources, job, side, oneInk ? PixelFormat::kGrey : PixelFormat::kXrgb);
  if (!started.ok()) return started.message;
  const PrintModel model(profile, inks, LightInkDensity(page));

  std::vector<uint8_t> input(static_cast<size_t>(side) * (oneInk ? 1 : 4));
  for (uint32_t x = 0; x < side; ++x) {
    if (oneInk) {
      input[x] = GreyOfSrgb(colour[0], colour[1], colour[2]);
    } else {
      input[4 * x] = 0;
      std::copy(colour.begin(), colour.end(), &input[4 * x + 1]);
    }
  }
  const size_t planeStride = page.PlaneRowBytes();
  std::vector<uint8_t> planes(planeStride * inks);
  std::vector<uint8_t> sets(static_cast<size_t>(side) * side, 0);
  for (uint32_t y = 0; y < side; ++y) {
    if (const Status row = page.Row(input.data(), planes.data(), planeStride); !row.ok()) {
      return row.message;
    }
    uint8_t *row = &sets[static_cast<size_t>(y) * side];
    for (int k = 0; k < inks; ++k) {
      const uint8_t *plane = &planes[k * planeStride];
      for (uint32_t x = 0; x < side; ++x) {
        row[x] |= static_cast<uint8_t>(((plane[x / 8] >> (7 - x % 8)) & 1u) << k);
      }
    }
  }
  std::vector<Xyz> colourOfSet(size_t{1} << inks);
  for (unsigned set = 0; set < colourOfSet.size(); ++set) colourOfSet[set] = model.Colour(set);
  *grain = MeasureGrain(colourOfSet, sets, side, side, options);
  return "";
}

const std::vector<GrainTint> &GrainTints() {
  static const std::vector<GrainTint> tints = {
      {"grey 128", {128, 128, 128}}, {"grey 60", {60, 60, 60}}, {"grey 30", {30, 30, 30}},
      {"skin", {224, 178, 150}},     {"sky", {120, 160, 210}},
  };
  return tints;
}

}  // namespace vzt
