// The simulated print shows what the print model computes: each preview
// pixel, taken back from sRGB, lies close to the mean colour the model
// gives the dots it stands for, also where some of those dots carry a set of
// inks outside sRGB (solid cyan has a negative linear red).
#include "pipeline/print_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/colour_check.h"
#include "colour/default_resources.h"
#include "colour/print_measure.h"
#include "driver/page_job.h"

namespace {

using namespace vzt;

struct PreviewCase {
  int inks;
  Method method;
};

TEST(PrintPreviewTest, ChartPixelsShowThePrintModelsColours) {
  std::string error;
  const PrintProfile *profile = DefaultPrintProfile(&error);
  if (profile == nullptr) GTEST_SKIP() << error;
  const ResourceSet resources = UncalibratedResources();
  const std::vector<ChartColour> &chart = ChartColours();
  constexpr uint32_t kPatch = 64, kBin = 8, kPerRow = 6;
  const uint32_t width = kPerRow * kPatch, height = 4 * kPatch;
  for (const PreviewCase c : {PreviewCase{4, Method::kDiffusion}, PreviewCase{4, Method::kMatrix},
                              PreviewCase{6, Method::kDiffusion}}) {
    JobOptions options;
    options.inks = c.inks;
    options.method = c.method;
    ValidJob job;
    ASSERT_TRUE(ValidJobOf(options, &job).ok());
    PageJob page;
    ASSERT_EQ(page.Start(resources, job, width, PixelFormat::kRgb).message, "");
    const PrintModel model(*profile, c.inks, LightInkDensity(page));
    PrintPreview preview;
    // One preview pixel per kBin x kBin dots.
    preview.Start(width, height, model, 720, 720, width / kBin);
    ASSERT_EQ(preview.previewWidth, width / kBin);
    const size_t stride = page.PlaneRowBytes();
    std::vector<uint8_t> row(width * 3), planes(stride * c.inks);
    // Dots per set of inks in each preview pixel.
    std::vector<uint64_t> counts(size_t{width / kBin} * (height / kBin) << c.inks, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const Rgb8 &srgb = chart[(y / kPatch) * kPerRow + x / kPatch].srgb;
        std::copy(srgb.begin(), srgb.end(), &row[3 * x]);
      }
      ASSERT_EQ(page.Row(row.data(), planes.data(), stride).message, "");
      preview.AddRow(planes.data(), stride);
      for (uint32_t x = 0; x < width; ++x) {
        unsigned set = 0;
        for (int k = 0; k < c.inks; ++k)
          set |= ((planes[k * stride + x / 8] >> (7 - x % 8)) & 1u) << k;
        ++counts[((size_t{y / kBin} * (width / kBin) + x / kBin) << c.inks) + set];
      }
    }
    double sum = 0;
    size_t pixels = 0;
    for (uint32_t py = 0; py < height / kBin; ++py) {
      for (uint32_t px = 0; px < width / kBin; ++px) {
        const Xyz want =
            model.Mean(&counts[(size_t{py} * (width / kBin) + px) << c.inks], kBin * kBin);
        const uint8_t *shown = &preview.Pixels()[(size_t{py} * preview.previewWidth + px) * 3];
        sum +=
            DeltaE00(XyzToLab(want), SrgbToLab({1.0 * shown[0], 1.0 * shown[1], 1.0 * shown[2]}));
        ++pixels;
      }
    }
    EXPECT_LE(sum / pixels, 0.3) << c.inks << " inks, " << MethodName(c.method);
  }
}

}  // namespace
