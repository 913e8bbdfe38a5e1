// The grain measure: the blurs have the sigmas they claim (checked against
// the Fourier series of stripes, which the spatial blur does not use), the
// lightness and colour parts see only their own differences, and texture
// finer than the blur is not grain.
#include "colour/grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "colour/default_resources.h"

namespace {

using namespace vzt;

// rms about the mean of one period of `samples` blurred by a Gaussian of
// `sigma`, from its discrete Fourier series.
double BlurredRms(const std::vector<double> &samples, double sigma) {
  const size_t n = samples.size();
  double power = 0;
  for (size_t k = 1; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t x = 0; x < n; ++x) {
      sum += samples[x] * std::polar(1.0, -2 * std::numbers::pi * double(k * x) / double(n));
    }
    const double f = std::min(k, n - k) / double(n);  // cycles per dot
    const double gain = std::exp(-2 * std::numbers::pi * std::numbers::pi * sigma * sigma * f * f);
    power += std::norm(sum) * gain * gain;
  }
  return std::sqrt(power) / double(n);
}

// Vertical stripes of set 0 and set 1, `period` dots wide in all, on a
// side that holds a whole number of periods inside the blur's margin.
std::vector<uint8_t> Stripes(uint32_t side, uint32_t period) {
  std::vector<uint8_t> sets(size_t{side} * side);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) sets[size_t{y} * side + x] = x % period < period / 2;
  }
  return sets;
}

std::vector<double> StripePeriod(uint32_t period, double first, double second) {
  std::vector<double> samples(period);
  for (uint32_t x = 0; x < period; ++x) samples[x] = x % period < period / 2 ? second : first;
  return samples;
}

TEST(GrainTest, StripesMeasureAsTheirFourierSeriesPredicts) {
  const GrainOptions options;
  // Two greys 0.02 apart in Y: L* follows Y linearly that closely.
  const double y0 = 0.50, y1 = 0.52;
  const std::vector<Xyz> greys = {{0.9642 * y0, y0, 0.8249 * y0}, {0.9642 * y1, y1, 0.8249 * y1}};
  struct Case {
    uint32_t period;
  };
  for (const Case c : {Case{8}, Case{16}, Case{32}}) {
    const uint32_t side = 18 + 12 * c.period;  // whole periods inside the 9-dot margin
    const Grain grain = MeasureGrain(greys, Stripes(side, c.period), side, side, options);
    const double slope = 116.0 / 3 * std::pow((y0 + y1) / 2, -2.0 / 3);  // dL*/dY
    const double want = slope * BlurredRms(StripePeriod(c.period, y0, y1), options.lightnessSigma);
    EXPECT_NEAR(grain.lightness, want, 0.03 * want) << "period " << c.period;
    EXPECT_LT(grain.chroma, 1e-3) << "period " << c.period;
  }
  // Two colours of one lightness, a* 4 apart: only the colour part sees them.
  const std::vector<Xyz> hues = {LabToXyz({60, -2, 0}), LabToXyz({60, 2, 0})};
  for (const Case c : {Case{32}, Case{64}}) {
    const uint32_t side = 48 + 6 * c.period;  // whole periods inside the 24-dot margin
    const Grain grain = MeasureGrain(hues, Stripes(side, c.period), side, side, options);
    const double want = BlurredRms(StripePeriod(c.period, -2, 2), options.chromaSigma);
    EXPECT_NEAR(grain.chroma, want, 0.05 * want) << "period " << c.period;
    EXPECT_LT(grain.lightness, 1e-6) << "period " << c.period;
    EXPECT_NEAR(grain.mean.l, 60, 0.01);
  }
}

TEST(GrainTest, TextureFinerThanTheBlurIsNoGrain) {
  const std::vector<Xyz> blackAndWhite = {{0.9642, 1, 0.8249}, {0.0241, 0.025, 0.0206}};
  const uint32_t side = 128;
  std::vector<uint8_t> checkerboard(size_t{side} * side), flat(size_t{side} * side, 1);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) checkerboard[size_t{y} * side + x] = (x + y) % 2;
  }
  const Grain fine = MeasureGrain(blackAndWhite, checkerboard, side, side, GrainOptions());
  EXPECT_LT(fine.lightness, 0.01);
  const Grain none = MeasureGrain(blackAndWhite, flat, side, side, GrainOptions());
  EXPECT_NEAR(none.lightness, 0, 1e-9);
  EXPECT_NEAR(none.chroma, 0, 1e-9);
  EXPECT_NEAR(none.mean.l, XyzToLab(blackAndWhite[1]).l, 1e-9);
}

TEST(GrainTest, TintsPrintThroughTheKernels) {
  std::string error;
  const PrintProfile *profile = DefaultPrintProfile(&error);
  if (profile == nullptr) GTEST_SKIP() << error;
  const ResourceSet resources = UncalibratedResources();
  GrainOptions options;
  options.side = 96;
  JobOptions matrix;
  matrix.method = Method::kMatrix;
  ValidJob job;
  ASSERT_TRUE(ValidJobOf(matrix, &job).ok());
  // White paper has no grain; a mid grey has some, the same after another
  // tint as on its own.
  std::vector<Grain> grains, alone;
  ASSERT_EQ(MeasureTintGrains(resources, job, *profile, {{255, 255, 255}, {128, 128, 128}}, options,
                              &grains),
            "");
  ASSERT_EQ(grains.size(), 2u);
  EXPECT_NEAR(grains[0].lightness, 0, 1e-9);
  EXPECT_NEAR(grains[0].chroma, 0, 1e-9);
  EXPECT_GT(grains[1].lightness, 0.05);
  EXPECT_LT(grains[1].mean.l, 95);
  ASSERT_EQ(MeasureTintGrains(resources, job, *profile, {{128, 128, 128}}, options, &alone), "");
  EXPECT_NEAR(grains[1].lightness, alone[0].lightness, 0.2 * alone[0].lightness);
  // A tint too small for the colour blur's window is refused.
  options.side = 40;
  EXPECT_NE(MeasureTintGrains(resources, job, *profile, {{128, 128, 128}}, options, &alone), "");
}

}  // namespace
