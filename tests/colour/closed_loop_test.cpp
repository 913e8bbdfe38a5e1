// A printer calibrated from its own measurements, end to end: a chart made
// by ArgyllCMS's targen, printed raw (target.h), measured on a simulated
// printer, fitted (measurement_fit.h, with colprof), the tables calibrated
// through the fit, and the colour chart printed with them measured on the
// same printer.
//
// The printer is not the print model: its inks are those of an offset
// print on coated paper (the profile colprof fits to the FOGRA39L
// characterisation data of Debian's icc-profiles-free), a light ink is its
// dark ink's dye at a third of the strength, and its dots
// spread into the paper around them, by a share of each neighbour that
// carries the ink (as ink wets plain paper), so that a tint prints darker
// than its dots' share would have it, more so for scattered dots than for
// clustered ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "colour/calibrate.h"
#include "colour/colour_check.h"
#include "colour/default_resources.h"
#include "colour/measurement_fit.h"
#include "colour/measurements.h"
#include "colour/target.h"
#include "driver/page_job.h"

namespace {

using namespace vzt;

constexpr const char *kDeviceData = "/usr/share/color/icc/FOGRA39L.ti3";
// The share of a dotless position each neighbour (of four) with the ink
// covers.
constexpr double kSpread = 0.15;

// Dots of one page, a byte per dot and plane (plane order).
struct Dots {
  uint32_t width = 0, height = 0;
  int inks = 0;
  std::vector<std::vector<uint8_t>> planes;
  bool At(int plane, int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return planes[plane][static_cast<size_t>(y) * width + x] != 0;
  }
};

// Halftones `rows` (height rows of `format` pixels) through `resources`.
template <typename RowOf>
Dots Print(const ResourceSet &resources, const ValidJob &job, uint32_t width, uint32_t height,
           PixelFormat format, RowOf rowOf) {
  PageJob page;
  const Status started = page.Start(resources, job, width, format);
  EXPECT_TRUE(started.ok()) << started.message;
  Dots dots;
  dots.width = width;
  dots.height = height;
  dots.inks = job.options.inks;
  dots.planes.assign(dots.inks, std::vector<uint8_t>(size_t{width} * height));
  const size_t stride = page.PlaneRowBytes();
  std::vector<uint8_t> planes(stride * dots.inks);
  std::vector<uint8_t> pixels(size_t{width} * 4);
  for (uint32_t y = 0; y < height && started.ok(); ++y) {
    rowOf(y, pixels.data());
    const Status row = page.Row(pixels.data(), planes.data(), stride);
    EXPECT_TRUE(row.ok()) << row.message;
    for (int k = 0; k < dots.inks; ++k) {
      for (uint32_t x = 0; x < width; ++x) {
        dots.planes[k][size_t{y} * width + x] = (planes[k * stride + x / 8] >> (7 - x % 8)) & 1;
      }
    }
  }
  return dots;
}

// The simulated printer: each position's inks cover it wholly where it has
// a dot, else a share of kSpread per neighbour that has one; the position
// prints as the mean of the ink sets' colours (the device profile's solids)
// weighted by those coverages, taken as independent.
class Device {
 public:
  Device(const PrintProfile &profile, int inks) : inks_(inks), colours_(size_t{1} << inks) {
    const PrintModel darkInks(profile, inks, 1.0);
    // A light ink is its dark ink's dye at a third of the strength: where it
    // lies without its dark ink it lets through the cube root of what that
    // would let through, channel by channel of the colour.
    for (unsigned set = 0; set < colours_.size(); ++set) {
      unsigned dark = set;
      double share[2] = {0, 0};
      for (int pair = 0; inks == 6 && pair < 2; ++pair) {
        const unsigned light = 1u << (4 + pair), own = 1u << pair;
        if (!(set & light)) continue;
        dark &= ~light;
        if (!(set & own)) {
          dark |= own;
          share[pair] = 1;
        }
      }
      const Xyz with = darkInks.Colour(dark);
      unsigned without = dark;
      for (int pair = 0; pair < 2; ++pair) {
        if (share[pair] > 0) without &= ~(1u << pair);
      }
      const Xyz base = darkInks.Colour(without);
      auto through = [](double under, double over) {
        return under > 0 ? under * std::cbrt(over / under) : over;
      };
      colours_[set] = dark == without ? with
                                      : Xyz{through(base.x, with.x), through(base.y, with.y),
                                            through(base.z, with.z)};
    }
  }

  Xyz Colour(const Dots &dots, uint32_t x0, uint32_t y0, uint32_t side) const {
    Xyz sum;
    for (uint32_t y = y0; y < y0 + side; ++y) {
      for (uint32_t x = x0; x < x0 + side; ++x) {
        double cover[6];
        for (int k = 0; k < inks_; ++k) {
          const int around = dots.At(k, x - 1, y) + dots.At(k, x + 1, y) + dots.At(k, x, y - 1) +
                             dots.At(k, x, y + 1);
          cover[k] = dots.At(k, x, y) ? 1.0 : std::min(1.0, kSpread * around);
        }
        for (unsigned set = 0; set < (1u << inks_); ++set) {
          double weight = 1;
          for (int k = 0; k < inks_; ++k) weight *= (set >> k) & 1u ? cover[k] : 1 - cover[k];
          const Xyz &c = colours_[set];
          sum.x += weight * c.x;
          sum.y += weight * c.y;
          sum.z += weight * c.z;
        }
      }
    }
    const double n = static_cast<double>(side) * side;
    return {sum.x / n, sum.y / n, sum.z / n};
  }

 private:
  int inks_;
  std::vector<Xyz> colours_;  // of each set of inks
};

std::string RunShell(const std::string &command) {
  return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

bool Installed(const char *program) {
  return RunShell(std::string("command -v ") + program + " >/dev/null 2>&1").empty();
}

// The measurements of `chart` printed raw by `job` on `device`, as a .ti3.
std::string MeasureChart(const Chart &chart, const ValidJob &job, const Device &device,
                         const std::string &path) {
  TargetLayout layout;
  layout.side = 32;
  layout.columns = 32;
  TargetPage page;
  const std::string failure =
      page.Make(chart, job, CalibrationParameters(), layout, UncalibratedResources());
  if (!failure.empty()) return failure;
  const bool ink = page.inkValues();
  ValidJob printed = job;
  if (ink) {
    JobOptions options = job.options;
    options.inkValues = true;
    if (!ValidJobOf(options, &printed).ok()) return "the job takes no ink values";
  }
  const Dots dots = Print(page.resources(), printed, page.width(), page.height(),
                          ink ? PixelFormat::kCmyk : PixelFormat::kRgb,
                          [&](uint32_t y, uint8_t *pixels) { page.Row(y, pixels); });
  std::ofstream out(path);
  out << "CTI3\n\nDEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n\nNUMBER_OF_FIELDS 8\n"
      << "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z\n"
      << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << chart.patches.size() << "\nBEGIN_DATA\n";
  const uint32_t margin = 5, inner = layout.side - 2 * margin;
  for (size_t i = 0; i < chart.patches.size(); ++i) {
    const uint32_t x = static_cast<uint32_t>(i % layout.columns) * layout.side + margin;
    const uint32_t y = static_cast<uint32_t>(i / layout.columns) * layout.side + margin;
    const Xyz xyz = device.Colour(dots, x, y, inner);
    const DeviceValues &d = chart.patches[i].device;
    char line[200];
    std::snprintf(line, sizeof line, "%zu %.3f %.3f %.3f %.3f %.4f %.4f %.4f\n", i + 1, 100 * d[0],
                  100 * d[1], 100 * d[2], 100 * d[3], 100 * xyz.x, 100 * xyz.y, 100 * xyz.z);
    out << line;
  }
  out << "END_DATA\n";
  return out ? "" : path + ": cannot write";
}

// The device's profile, fitted once (low quality: two seconds).
const PrintProfile *DeviceProfile(std::string *error) {
  static std::string failure;
  static const std::unique_ptr<PrintProfile> profile = [] {
    std::unique_ptr<PrintProfile> made;
    char folder[] = "/tmp/virudozi-device-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      failure = "no temporary folder";
      return made;
    }
    const std::string base = std::string(folder) + "/device";
    failure = RunShell(std::string("cp ") + kDeviceData + " " + base + ".ti3 && cd " + folder +
                       " && colprof -ql -D device device >/dev/null");
    if (failure.empty()) made = PrintProfile::Load(base + ".icc", &failure);
    std::filesystem::remove_all(folder);
    return made;
  }();
  if (!profile) *error = failure;
  return profile.get();
}

// The colour chart printed by `job` with `resources` on `device`: its mean
// dE00 against the chart's own colours.
double ChartError(const ResourceSet &resources, const ValidJob &job, const Device &device) {
  const std::vector<ChartColour> &colours = ChartColours();
  constexpr uint32_t kSide = 64, kMargin = 8, kColumns = 6;
  const uint32_t rows = static_cast<uint32_t>((colours.size() + kColumns - 1) / kColumns);
  const Dots dots =
      Print(resources, job, kSide * kColumns, kSide * rows, PixelFormat::kRgb,
            [&](uint32_t y, uint8_t *pixels) {
              for (uint32_t x = 0; x < kSide * kColumns; ++x) {
                const size_t i = size_t{y / kSide} * kColumns + x / kSide;
                const Rgb8 rgb = i < colours.size() ? colours[i].srgb : Rgb8{255, 255, 255};
                std::copy(rgb.begin(), rgb.end(), pixels + 3 * x);
              }
            });
  double error = 0;
  for (size_t i = 0; i < colours.size(); ++i) {
    const Rgb8 &rgb = colours[i].srgb;
    const Lab wanted = SrgbToLab({1.0 * rgb[0], 1.0 * rgb[1], 1.0 * rgb[2]});
    const uint32_t x = static_cast<uint32_t>(i % kColumns) * kSide + kMargin;
    const uint32_t y = static_cast<uint32_t>(i / kColumns) * kSide + kMargin;
    error += DeltaE00(XyzToLab(device.Colour(dots, x, y, kSide - 2 * kMargin)), wanted);
  }
  return error / static_cast<double>(colours.size());
}

struct LoopCase {
  int inks;
  Method method;
};

class ClosedLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(ClosedLoopTest, TheChartPrintsAsTheDevicesOwnProfileReachesIt) {
  if (!Installed("targen") || !Installed(kProfileFitter)) {
    GTEST_SKIP() << "ArgyllCMS (Debian's argyll) is not installed";
  }
  std::string error;
  if (!std::filesystem::exists(kDeviceData)) GTEST_SKIP() << kDeviceData << " is not installed";
  const PrintProfile *deviceProfile = DeviceProfile(&error);
  ASSERT_NE(deviceProfile, nullptr) << error;
  const LoopCase c = GetParam();
  JobOptions options;
  options.inks = c.inks;
  options.method = c.method;
  ValidJob job;
  ASSERT_TRUE(ValidJobOf(options, &job).ok());
  const Device device(*deviceProfile, c.inks);

  char folder[] = "/tmp/virudozi-loop-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = std::string(folder) + "/chart";
  ASSERT_EQ(RunShell("targen -v0 -d4 -e 4 -s 5 -f 220 " + base + " >/dev/null"), "");
  Chart chart;
  ASSERT_TRUE(ReadChart(base + ".ti1", &chart, &error)) << error;
  ASSERT_EQ(MeasureChart(chart, job, device, base + ".ti3"), "");

  Measurements measurements;
  ASSERT_TRUE(ReadMeasurements(base + ".ti3", &measurements, &error)) << error;
  MeasuredPrinter printer;
  ASSERT_EQ(
      FitMeasuredPrinter(measurements, job, CalibrationParameters(), FitQuality::kLow, &printer),
      "");
  ResourceSet calibrated = UncalibratedResources();
  ASSERT_EQ(CalibrateTableOfJob(*printer.profile, CalibrationParameters(), options, &calibrated),
            "");
  std::filesystem::remove_all(folder);

  // The colour chart with the new tables, on the same device, against the
  // chart's own colours; and the device profile's own round trip of them,
  // the best any tables could do on it.
  const std::vector<ChartColour> &colours = ChartColours();
  const double printed = ChartError(calibrated, job, device);
  // Before: the default tables (made for another printer) on this one.
  const double before = ChartError(DefaultResources(), job, device);
  double reachable = 0;
  for (const ChartColour &colour : colours) {
    const Rgb8 &rgb = colour.srgb;
    const std::array<double, 3> unit = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0};
    reachable += DeltaE00(XyzToLab(deviceProfile->Colour(
                              deviceProfile->Separate(unit, RenderingIntent::kRelative, true))),
                          SrgbToLab({1.0 * rgb[0], 1.0 * rgb[1], 1.0 * rgb[2]}));
  }
  reachable /= static_cast<double>(colours.size());
  std::printf(
      "%d inks, %s: fit %.2f / %.2f dE00; the chart %.2f dE00 with the default tables, "
      "%.2f with the new ones; the device profile's round trip %.2f\n",
      c.inks, MethodName(c.method), printer.meanResidual, printer.maxResidual, before, printed,
      reachable);
  EXPECT_LT(printed, before - 2) << "the new tables print no better than the default ones";
  EXPECT_LE(printed, 3.0);
  EXPECT_LE(printed, reachable + 0.5);
}

INSTANTIATE_TEST_SUITE_P(Printers, ClosedLoopTest,
                         testing::Values(LoopCase{4, Method::kDiffusion},
                                         LoopCase{4, Method::kMatrix},
                                         LoopCase{6, Method::kDiffusion}),
                         [](const testing::TestParamInfo<LoopCase> &info) {
                           return std::to_string(info.param.inks) + "Inks" +
                                  (info.param.method == Method::kDiffusion ? "Diffusion"
                                                                           : "Matrix");
                         });

}  // namespace
