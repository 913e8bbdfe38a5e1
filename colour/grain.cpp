#include "colour/grain.h"

#include <algorithm>
#include <cmath>

#include "driver/page_job.h"

namespace vzt {
namespace {

// A normalised Gaussian cut at 3 sigma: 2 * radius + 1 taps. The blurs
// work in single precision: a tint's colours differ by far more than its
// rounding, and four values go in one vector.
struct Gaussian {
  int radius;
  std::vector<float> taps;
  explicit Gaussian(double sigma) : radius(static_cast<int>(std::ceil(3 * sigma))) {
    std::vector<double> weights(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
      weights[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
      sum += weights[i + radius];
    }
    for (double w : weights) taps.push_back(static_cast<float>(w / sum));
  }
};

// out[x] += tap * in[x] along a row, four at a time so that the compiler
// makes vector code of it (the rows do not overlap).
void AddScaled(float *__restrict out, const float *__restrict in, float tap, uint32_t n) {
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    out[x] += tap * in[x];
    out[x + 1] += tap * in[x + 1];
    out[x + 2] += tap * in[x + 2];
    out[x + 3] += tap * in[x + 3];
  }
  for (; x < n; ++x) out[x] += tap * in[x];
}

// The blur of a `width` x `height` field where its window lies wholly
// inside: (width - 2 r) x (height - 2 r) values, row after row.
std::vector<float> BlurInside(const std::vector<float> &field, uint32_t width, uint32_t height,
                              const Gaussian &g) {
  const int r = g.radius;
  const uint32_t outWidth = width - 2 * r, outHeight = height - 2 * r;
  // Both passes add one tap at a time along a whole row.
  std::vector<float> across(static_cast<size_t>(outWidth) * height, 0.0f);
  for (uint32_t y = 0; y < height; ++y) {
    const float *in = &field[static_cast<size_t>(y) * width];
    float *out = &across[static_cast<size_t>(y) * outWidth];
    for (int i = 0; i <= 2 * r; ++i) AddScaled(out, in + i, g.taps[i], outWidth);
  }
  std::vector<float> blurred(static_cast<size_t>(outWidth) * outHeight, 0.0f);
  for (uint32_t y = 0; y < outHeight; ++y) {
    float *out = &blurred[static_cast<size_t>(y) * outWidth];
    for (int i = 0; i <= 2 * r; ++i) {
      AddScaled(out, &across[static_cast<size_t>(y + i) * outWidth], g.taps[i], outWidth);
    }
  }
  return blurred;
}

// CIELAB's f of a ratio to the white.
double LabF(double t) {
  constexpr double kEdge = 216.0 / 24389;  // (6 / 29)^3
  return t > kEdge ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
}

// CIELAB of XYZ against the D50 white, as Little CMS computes it, without
// a library call per dot.
Lab LabOf(double x, double y, double z) {
  const double fx = LabF(x / 0.9642), fy = LabF(y), fz = LabF(z / 0.8249);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

}  // namespace

uint32_t GrainWindow(const GrainOptions &options) {
  return 2 * static_cast<uint32_t>(Gaussian(options.chromaSigma).radius) + 1;
}

Grain MeasureGrain(const std::vector<Xyz> &colourOfSet, const std::vector<uint8_t> &sets,
                   uint32_t width, uint32_t height, const GrainOptions &options) {
  const uint32_t window = GrainWindow(options);
  if (width < window || height < window || sets.size() < size_t{width} * height) {
    const double none = std::nan("");
    return {none, none, {none, none, none}};
  }
  const size_t dots = static_cast<size_t>(width) * height;
  std::vector<float> field[3];
  for (std::vector<float> &f : field) f.resize(dots);
  for (size_t i = 0; i < dots; ++i) {
    const Xyz &c = colourOfSet[sets[i]];
    field[0][i] = static_cast<float>(c.x);
    field[1][i] = static_cast<float>(c.y);
    field[2][i] = static_cast<float>(c.z);
  }
  Grain grain;
  // The mean from how many dots each set has, in full precision.
  std::vector<uint64_t> dotsOfSet(colourOfSet.size(), 0);
  for (size_t i = 0; i < dots; ++i) ++dotsOfSet[sets[i]];
  Xyz mean;
  for (size_t set = 0; set < colourOfSet.size(); ++set) {
    const double share = static_cast<double>(dotsOfSet[set]) / dots;
    mean.x += share * colourOfSet[set].x;
    mean.y += share * colourOfSet[set].y;
    mean.z += share * colourOfSet[set].z;
  }
  grain.mean = XyzToLab(mean);

  // Lightness depends on Y alone.
  const std::vector<float> y =
      BlurInside(field[1], width, height, Gaussian(options.lightnessSigma));
  std::vector<double> lightness(y.size());
  double meanL = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    lightness[i] = 116 * LabF(y[i]) - 16;
    meanL += lightness[i] / y.size();
  }
  double sumL = 0;
  for (double l : lightness) sumL += (l - meanL) * (l - meanL);
  grain.lightness = std::sqrt(sumL / lightness.size());

  const Gaussian colourBlur(options.chromaSigma);
  std::vector<float> blurred[3];
  for (int c = 0; c < 3; ++c) blurred[c] = BlurInside(field[c], width, height, colourBlur);
  const size_t n = blurred[0].size();
  std::vector<double> a(n), b(n);
  double meanA = 0, meanB = 0;
  for (size_t i = 0; i < n; ++i) {
    const Lab lab = LabOf(blurred[0][i], blurred[1][i], blurred[2][i]);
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

namespace {

// A row of `side` pixels of an sRGB colour in the layout a job of `inks`
// inks takes (grey for one ink).
void FillRow(const Rgb8 &colour, bool grey, uint32_t side, std::vector<uint8_t> *row) {
  row->assign(static_cast<size_t>(side) * (grey ? 1 : 4), 0);
  for (uint32_t x = 0; x < side; ++x) {
    if (grey) {
      (*row)[x] = GreyOfSrgb(colour[0], colour[1], colour[2]);
    } else {
      std::copy(colour.begin(), colour.end(), &(*row)[4 * x + 1]);
    }
  }
}

}  // namespace

std::string MeasureTintGrains(const ResourceSet &resources, const ValidJob &job,
                              const PrintProfile &profile, const std::vector<Rgb8> &colours,
                              const GrainOptions &options, std::vector<Grain> *grains) {
  grains->clear();
  const uint32_t side = options.side;
  const uint32_t window = GrainWindow(options);
  if (side < window || side > 65535) {
    return "a grain tint of " + std::to_string(side) + " dots is too small for its blur";
  }
  const int inks = job.options.inks;
  const bool grey = inks == 1;
  PageJob page;
  const Status started =
      page.Start(resources, job, side, grey ? PixelFormat::kGrey : PixelFormat::kXrgb);
  if (!started.ok()) return started.message;
  const PrintModel model(profile, inks, LightInkDensity(page));
  std::vector<Xyz> colourOfSet(size_t{1} << inks);
  for (unsigned set = 0; set < colourOfSet.size(); ++set) colourOfSet[set] = model.Colour(set);

  const size_t planeStride = page.PlaneRowBytes();
  std::vector<uint8_t> planes(planeStride * inks), white, input;
  std::vector<uint8_t> sets(static_cast<size_t>(side) * side);
  FillRow({255, 255, 255}, grey, side, &white);
  for (const Rgb8 &colour : colours) {
    // A row of white paper before each tint clears what the error
    // diffusion carried from the one before: every tint starts afresh.
    if (!grains->empty()) {
      if (const Status row = page.Row(white.data(), planes.data(), planeStride); !row.ok()) {
        return row.message;
      }
    }
    FillRow(colour, grey, side, &input);
    std::fill(sets.begin(), sets.end(), 0);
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
    grains->push_back(MeasureGrain(colourOfSet, sets, side, side, options));
  }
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
