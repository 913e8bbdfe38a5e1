// A page split into bands, each halftoned from its first row by a page job
// of its own, gives the planes of one job that halftones every row, for
// every job whose rows stand alone; and the jobs said to stand alone are
// those of the kernels with no error rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colour/default_resources.h"
#include "driver/page_job.h"
#include "support/job_options.h"

namespace {

using namespace vzt;

struct BandCase {
  int inks;
  Method method;
  int resolution1, resolution2, subMode;
  const char *kernel;
  bool standAlone;
};

constexpr BandCase kCases[] = {
    {1, Method::kThreshold, 720, 720, 0, "ThresholdMono", true},
    {1, Method::kMatrix, 720, 1440, 0, "ThresholdMono", true},
    {4, Method::kThreshold, 720, 720, 0, "ThresholdColor", true},
    {4, Method::kMatrix, 720, 720, 0, "MatrixColor", true},
    {4, Method::kMatrix, 1440, 720, 1, "MatrixColor", true},
    {6, Method::kThreshold, 720, 720, 0, "SixInk, two-point threshold", true},
    {6, Method::kMatrix, 720, 1440, 1, "SixInkMatrix", true},
    {1, Method::kDiffusion, 720, 720, 0, "DiffuseMono", false},
    {4, Method::kDiffusion, 720, 1440, 1, "DiffuseColorRatio2Sub1", false},
    {4, Method::kCombined, 720, 720, 0, "CombinedColor", false},
    {6, Method::kDiffusion, 720, 720, 0, "SixInk", false},
};

ValidJob JobOf(const BandCase &c) {
  const JobOptions options =
      vzt::testing::JobOptionsOf(c.inks, c.method, c.resolution1, c.resolution2, c.subMode);
  ValidJob job;
  EXPECT_EQ(ValidJobOf(options, &job).message, "");
  return job;
}

// Every row of a `width` x `height` picture (RGB) halftoned in `bands`
// bands of about equal height, each by a job started for it: the planes of
// all rows, row after row.
std::vector<uint8_t> PlanesInBands(const ResourceSet &resources, const ValidJob &job,
                                   const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                                   uint32_t bands) {
  std::vector<uint8_t> planes;
  for (uint32_t band = 0; band < bands; ++band) {
    const uint32_t first = height * band / bands, end = height * (band + 1) / bands;
    PageJob page;
    EXPECT_EQ(page.Start(resources, job, width, PixelFormat::kRgb).message, "");
    page.MoveToRow(first);
    const size_t stride = page.PlaneRowBytes();
    std::vector<uint8_t> row(stride * job.options.inks);
    for (uint32_t y = first; y < end; ++y) {
      EXPECT_EQ(page.Row(&rgb[size_t{y} * width * 3], row.data(), stride).message, "");
      planes.insert(planes.end(), row.begin(), row.end());
    }
  }
  return planes;
}

TEST(PageBandsTest, BandsOfJobsWhoseRowsStandAloneGiveTheSamePlanes) {
  // An odd width (the white column), smooth ramps with a flat patch and
  // white paper, more rows than the matrices have.
  constexpr uint32_t kWidth = 93, kHeight = 150;
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &rgb[(size_t{y} * kWidth + x) * 3];
      const bool white = x > 80 && y > 120, flat = x < 20 && y < 40;
      p[0] = white ? 255 : flat ? 90 : static_cast<uint8_t>(x * 255 / kWidth);
      p[1] = white ? 255 : flat ? 140 : static_cast<uint8_t>(y * 255 / kHeight);
      p[2] = white ? 255 : flat ? 200 : static_cast<uint8_t>((x * 7 + y * 3) % 256);
    }
  }
  const ResourceSet resources = UncalibratedResources();
  for (const BandCase &c : kCases) {
    const ValidJob job = JobOf(c);
    SCOPED_TRACE(c.kernel);
    ASSERT_STREQ(KernelName(job), c.kernel);
    EXPECT_EQ(RowsStandAlone(job), c.standAlone);
    if (!c.standAlone) continue;
    const std::vector<uint8_t> whole = PlanesInBands(resources, job, rgb, kWidth, kHeight, 1);
    for (uint32_t bands : {2u, 3u, 4u, 8u, 150u}) {
      EXPECT_EQ(PlanesInBands(resources, job, rgb, kWidth, kHeight, bands), whole)
          << bands << " bands";
    }
  }
}

}  // namespace
