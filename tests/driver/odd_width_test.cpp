// Rows of an odd width: their last column prints what the columns before it
// print, for every colour kernel (the kernels' own rule for an odd run's
// last column places other inks), and no dot lands past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "colour/default_resources.h"
#include "driver/page_job.h"
#include "support/job_options.h"

namespace {

using namespace vzt;

// One case is one job plus the pixel format fed to it. The format also decides whether the job
// takes ink values and which pixel table the test draws from.
struct OddWidthCase {
  int inks;
  Method method;
  int resolution1, resolution2, subMode;
  PixelFormat format;
};

// Each plane's share of dots in each column of a flat tint, after the rows
// in which error diffusion settles.
std::vector<std::vector<double>> ColumnCoverage(const OddWidthCase &c, uint32_t width,
                                                const uint8_t *pixel, bool *bitsPastTheEnd) {
  JobOptions options =
      vzt::testing::JobOptionsOf(c.inks, c.method, c.resolution1, c.resolution2, c.subMode);
  // Set before validation, because the job rules refuse ink values for some jobs, such as matrix
  // or one-ink ones.
  options.inkValues = c.format == PixelFormat::kCmyk;
  ValidJob job;
  // This helper returns a value, so the fatal ASSERT macros cannot be used here; a failed check is
  // recorded and the run goes on.
  EXPECT_TRUE(ValidJobOf(options, &job).ok());
  PageJob page;
  const ResourceSet resources = UncalibratedResources();
  EXPECT_EQ(page.Start(resources, job, width, c.format).message, "");
  const size_t bytes = PixelBytes(c.format), stride = page.PlaneRowBytes();
  // The planes lie one after another, so plane k starts at k * stride.
  std::vector<uint8_t> row(width * bytes), planes(stride * c.inks);
  for (uint32_t x = 0; x < width; ++x) std::copy(pixel, pixel + bytes, &row[x * bytes]);
  constexpr uint32_t kSettle = 64, kRows = 1024;
  std::vector<std::vector<double>> coverage(c.inks, std::vector<double>(width, 0));
  *bitsPastTheEnd = false;
  for (uint32_t y = 0; y < kSettle + kRows; ++y) {
    EXPECT_EQ(page.Row(row.data(), planes.data(), stride).message, "");
    for (int k = 0; k < c.inks; ++k) {
      const uint8_t *plane = &planes[k * stride];
      // Checked in the settling rows too. At width 129 the remainder is 1 and the mask 0x7f, so
      // only the top bit of the last byte may hold a dot. A width divisible by 8 would give 0xff
      // and flag real dots.
      if (plane[stride - 1] & (0xff >> (width % 8))) *bitsPastTheEnd = true;
      if (y < kSettle) continue;
      for (uint32_t x = 0; x < width; ++x) {
        // The leftmost column is the high bit: column 128 is bit 7 of byte 16. Each dot adds
        // 1/1024, so a column printed in every counted row reaches 1.
        coverage[k][x] += ((plane[x / 8] >> (7 - x % 8)) & 1u) / double(kRows);
      }
    }
  }
  return coverage;
}

TEST(OddWidthTest, LastColumnPrintsLikeTheRest) {
  const OddWidthCase cases[] = {
      {4, Method::kDiffusion, 720, 720, 0, PixelFormat::kRgb},
      {4, Method::kMatrix, 720, 720, 0, PixelFormat::kRgb},
      {4, Method::kCombined, 720, 720, 0, PixelFormat::kRgb},
      {4, Method::kThreshold, 720, 720, 0, PixelFormat::kRgb},
      {6, Method::kDiffusion, 720, 720, 0, PixelFormat::kRgb},
      {6, Method::kMatrix, 720, 720, 0, PixelFormat::kRgb},
      {4, Method::kDiffusion, 720, 1440, 1, PixelFormat::kRgb},
      {4, Method::kCombined, 720, 1440, 0, PixelFormat::kRgb},
      {4, Method::kDiffusion, 720, 720, 0, PixelFormat::kCmyk},
  };
  // Twice the matrix's width and one: the last column's matrix column is
  // also the first's.
  constexpr uint32_t kWidth = 129;
  // The fourth byte only gives both tables the same row type; an RGB pixel does not use it.
  const uint8_t tints[][4] = {
      {128, 128, 128, 0}, {224, 178, 150, 0}, {200, 30, 30, 0}, {40, 40, 40, 0}};
  const uint8_t inkValues[][4] = {{40, 120, 200, 10}, {0, 0, 0, 90}};
  for (const OddWidthCase &c : cases) {
    const bool cmyk = c.format == PixelFormat::kCmyk;
    const auto &pixels = cmyk
                             ? std::vector<const uint8_t *>{inkValues[0], inkValues[1]}
                             : std::vector<const uint8_t *>{tints[0], tints[1], tints[2], tints[3]};
    for (const uint8_t *pixel : pixels) {
      bool pastTheEnd = false;
      const auto coverage = ColumnCoverage(c, kWidth, pixel, &pastTheEnd);
      EXPECT_FALSE(pastTheEnd) << c.inks << " inks, " << MethodName(c.method);
      for (int k = 0; k < c.inks; ++k) {
        // Here `last` is both the final column and the excluded end of the range, so the interior
        // is columns 1 to 127.
        const auto interior = coverage[k].begin() + 1, last = coverage[k].end() - 1;
        const double low = *std::min_element(interior, last);
        const double high = *std::max_element(interior, last);
        // The slack of 0.05 is about 51 of the 1024 rows: an interior of 0.40 to 0.45 admits 0.35
        // to 0.50.
        EXPECT_GE(*last, low - 0.05) << c.inks << " inks, " << MethodName(c.method) << " at "
                                     << c.resolution1 << "x" << c.resolution2 << ", plane " << k
                                     << ", pixel " << int(pixel[0]) << " " << int(pixel[1]);
        // Without this upper bound a solid last column would pass.
        EXPECT_LE(*last, high + 0.05) << c.inks << " inks, " << MethodName(c.method) << " at "
                                      << c.resolution1 << "x" << c.resolution2 << ", plane " << k
                                      << ", pixel " << int(pixel[0]) << " " << int(pixel[1]);
      }
    }
  }
}

}  // namespace
