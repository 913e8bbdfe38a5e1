/*
 * Halftones flat patches through PageJob row by row, counts the printed dots and turns the counts
 * into colours or ink shares. CountPatchSets does the shared work for sRGB patches: it lays out
 * the chart, feeds the rows and tallies which set of inks each dot inside the margins carries.
 * MeasurePatches hands these tallies to a PrintModel, while MeasurePlaneShares splits them by
 * plane. MeasureInkValueCoverage runs a chart of its own, since it feeds raw CMYK values. Failures
 * come back as text, an empty string meaning success.
 */
#include "colour/print_measure.h"

#include <algorithm>
#include <cmath>

namespace vzt {
namespace {

// Both directions of the sRGB curve as tables. Level 128 has a linear value of about 0.216, which
// is entry 14146 of `encode`, and that gives 128 again. The fine steps of `encode` are needed near
// black, where neighbouring levels lie only about 20 entries apart.
struct GreyTables {
  double linear[256];
  uint8_t encode[65536];  // sRGB level of a luminance in 65535ths
  GreyTables() {
    for (int v = 0; v < 256; ++v) {
      const double s = v / 255.0;
      linear[v] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    for (int i = 0; i < 65536; ++i) {
      const double y = i / 65535.0;
      const double s = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
      encode[i] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
    }
  }
};
const GreyTables &Grey() {
  // Built on first use; C++ makes the initialisation of a local static safe when several threads
  // arrive together.
  static const GreyTables tables;
  return tables;
}

}  // namespace

double LightInkDensity(const PageJob &page) {
  return LightDensity(page.NodeSize(), page.LightDotPercent(), page.DarkDotPercent());
}

uint8_t GreyOfSrgb(uint8_t r, uint8_t g, uint8_t b) {
  const GreyTables &t = Grey();
  // The luminance weights of the sRGB primaries.
  const double y = 0.2126 * t.linear[r] + 0.7152 * t.linear[g] + 0.0722 * t.linear[b];
  // The weights add up to 1, so a neutral colour keeps its own level. The clamp keeps a rounding
  // excess from indexing past the table's end.
  return t.encode[static_cast<int>(std::lround(std::clamp(y, 0.0, 1.0) * 65535))];
}

std::string MeasurePatches(const ResourceSet &resources, const JobOptions &options,
                           const PrintProfile &profile, const std::vector<Rgb8> &colours,
                           const PatchLayout &layout, std::vector<Xyz> *measured) {
  ValidJob job;
  const Status valid = ValidJobOf(options, &job);
  // The result is cleared here too, because the overload that normally clears it is not reached
  // when the options break a rule.
  if (!valid.ok()) {
    measured->clear();
    return valid.message;
  }
  return MeasurePatches(resources, job, profile, colours, layout, measured);
}

namespace {

// The dots of each set of inks in each patch's measured square (index
// patch * sets + set), that square's size, and the light inks' density
// (LightInkDensity).
struct PatchCounts {
  std::vector<uint64_t> counts;
  uint64_t dots = 0;
  double density = 1;
};

// Prints `colours` as patches and counts their dots.
std::string CountPatchSets(const ResourceSet &resources, const ValidJob &job,
                           const std::vector<Rgb8> &colours, const PatchLayout &layout,
                           PatchCounts *counted) {
  std::vector<uint64_t> *patchCounts = &counted->counts;
  patchCounts->clear();
  if (colours.empty()) return "";
  // With fewer colours than a full row the chart narrows to fit them. The row count rounds up: 100
  // colours at 16 per row need (100 + 15) / 16 = 7 rows, the last with 12 unused places.
  const uint32_t perRow = std::min<uint32_t>(layout.perRow, static_cast<uint32_t>(colours.size()));
  const uint32_t patchRows = static_cast<uint32_t>((colours.size() + perRow - 1) / perRow);
  // Multiplied in 64 bits so that an oversized chart is caught by the check below rather than
  // wrapping to a small size.
  const uint64_t width64 = uint64_t{perRow} * layout.side;
  const uint64_t height64 = uint64_t{patchRows} * layout.side;
  if (width64 > 65535 || height64 > 65535) return "too many patches for one chart";
  if (2 * layout.margin >= layout.side) return "patch margins leave nothing to measure";
  const uint32_t width = static_cast<uint32_t>(width64), height = static_cast<uint32_t>(height64);

  const int inks = job.options.inks;
  // The patches' rows are made in the layout the library takes.
  PageJob page;
  Status started =
      page.Start(resources, job, width, inks == 1 ? PixelFormat::kGrey : PixelFormat::kXrgb);
  if (!started.ok()) return started.message;
  // Taken from the page once it has started, since the density derives from the node size and dot
  // percentages the page reports.
  counted->density = LightInkDensity(page);
  const unsigned sets = 1u << inks;

  const size_t rowBytes = (width + 7) / 8;
  const size_t planeStride = rowBytes;
  std::vector<uint8_t> planes(planeStride * inks);
  std::vector<uint8_t> input(static_cast<size_t>(width) * 4);
  std::vector<uint64_t> &counts = *patchCounts;
  // Each patch has one counter for every combination of inks, so with four inks patch 2 starts at
  // index 32.
  counts.assign(colours.size() * sets, 0);
  std::vector<uint8_t> greys(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    greys[i] = GreyOfSrgb(colours[i][0], colours[i][1], colours[i][2]);
  }
  const uint32_t inner0 = layout.margin, inner1 = layout.side - layout.margin;
  // Per column: its patch within a chart row, and whether it is measured.
  std::vector<uint32_t> patchOfColumn(width);
  std::vector<uint8_t> measuredColumn(width);
  for (uint32_t x = 0; x < width; ++x) {
    patchOfColumn[x] = x / layout.side;
    const uint32_t inPatch = x % layout.side;
    measuredColumn[x] = inPatch >= inner0 && inPatch < inner1;
  }

  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t patchRow = y / layout.side;
    const size_t firstPatch = size_t{patchRow} * perRow;
    // All rows of a patch are alike, so the input is rebuilt only where a new row of patches
    // begins. Places after the last colour are fed as white.
    if (y % layout.side == 0) {
      for (uint32_t x = 0; x < width; ++x) {
        const size_t patch = firstPatch + patchOfColumn[x];
        const bool real = patch < colours.size();
        if (inks == 1) {
          input[x] = real ? greys[patch] : 255;
        } else {
          const Rgb8 colour = real ? colours[patch] : Rgb8{255, 255, 255};
          input[4 * x] = 0;
          input[4 * x + 1] = colour[0];
          input[4 * x + 2] = colour[1];
          input[4 * x + 3] = colour[2];
        }
      }
    }
    // Margin rows go through the kernel as well, in order; only the counting below skips them.
    if (Status row = page.Row(input.data(), planes.data(), planeStride); !row.ok()) {
      return row.message;
    }
    const uint32_t inPatchY = y % layout.side;
    if (inPatchY < inner0 || inPatchY >= inner1) continue;
    for (uint32_t x = 0; x < width; ++x) {
      if (!measuredColumn[x]) continue;
      const size_t patch = firstPatch + patchOfColumn[x];
      if (patch >= colours.size()) continue;
      unsigned set = 0;
      const size_t byte = x / 8;
      const unsigned shift = 7 - x % 8;
      // The leftmost dot sits in a byte's highest bit: column 10 is byte 1, shift 5. Plane k
      // supplies bit k, so a dot with planes 0 and 2 set counts under set 5.
      for (int k = 0; k < inks; ++k) set |= ((planes[k * planeStride + byte] >> shift) & 1u) << k;
      ++counts[patch * sets + set];
    }
  }
  // The same for every patch: side 64 with margin 8 leaves 48 * 48 = 2304 dots.
  counted->dots = uint64_t{inner1 - inner0} * (inner1 - inner0);
  return "";
}

}  // namespace

std::string MeasurePatches(const ResourceSet &resources, const ValidJob &job,
                           const PrintProfile &profile, const std::vector<Rgb8> &colours,
                           const PatchLayout &layout, std::vector<Xyz> *measured) {
  measured->clear();
  PatchCounts counted;
  std::string failure = CountPatchSets(resources, job, colours, layout, &counted);
  if (!failure.empty()) return failure;
  const int inks = job.options.inks;
  // The density found while printing goes to the model, so the light inks are weighed as this
  // job's table states them.
  const PrintModel model(profile, inks, counted.density);
  const size_t sets = size_t{1} << inks;
  measured->resize(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    (*measured)[i] = model.Mean(&counted.counts[i * sets], counted.dots);
  }
  return "";
}

std::string MeasurePlaneShares(const ResourceSet &resources, const ValidJob &job,
                               const std::vector<Rgb8> &colours, const PatchLayout &layout,
                               std::vector<double> *shares) {
  shares->clear();
  PatchCounts counted;
  std::string failure = CountPatchSets(resources, job, colours, layout, &counted);
  if (!failure.empty()) return failure;
  const int inks = job.options.inks;
  const size_t sets = size_t{1} << inks;
  shares->assign(colours.size() * inks, 0.0);
  for (size_t i = 0; i < colours.size(); ++i) {
    for (size_t set = 0; set < sets; ++set) {
      for (int plane = 0; plane < inks; ++plane) {
        // A dot counts for each ink in its set, so a patch's shares can add up to more than 1. If
        // 576 of 2304 dots carry set 5, planes 0 and 2 each gain 0.25.
        if (set >> plane & 1u) {
          (*shares)[i * inks + plane] +=
              static_cast<double>(counted.counts[i * sets + set]) / counted.dots;
        }
      }
    }
  }
  return "";
}

std::string MeasureInkValueCoverage(const ResourceSet &resources, const ValidJob &job,
                                    std::array<std::array<double, 256>, 4> *coverage) {
  // A band of patches per channel, one patch per value, side by side (a
  // ramp: the diffused error of one patch goes to one of nearly its value).
  constexpr uint32_t kSide = 32, kMargin = 6;
  const uint32_t width = 256 * kSide, height = 4 * kSide;
  PageJob page;
  if (Status started = page.Start(resources, job, width, PixelFormat::kCmyk); !started.ok()) {
    return started.message;
  }
  const int inks = job.options.inks;
  const double density = LightInkDensity(page);
  const size_t planeStride = (width + 7) / 8;
  std::vector<uint8_t> planes(planeStride * inks);
  std::vector<uint8_t> input(size_t{width} * 4, 0);
  // The dots of each channel's own planes in its band (six inks: the light
  // ink's counted apart; one ink: its plane prints black).
  std::array<std::array<uint64_t, 256>, 4> dark{}, light{};
  for (uint32_t y = 0; y < height; ++y) {
    const int channel = static_cast<int>(y / kSide);
    if (y % kSide == 0) {
      // Clears the previous band's channel, so that each band prints one ink value alone.
      std::fill(input.begin(), input.end(), 0);
      for (uint32_t x = 0; x < width; ++x) input[4 * x + channel] = static_cast<uint8_t>(x / kSide);
    }
    if (Status row = page.Row(input.data(), planes.data(), planeStride); !row.ok()) {
      return row.message;
    }
    if (y % kSide < kMargin || y % kSide >= kSide - kMargin) continue;
    // A one-ink job has only plane 0, which is read for the black band; -1 makes `dot` report
    // nothing for the other bands. With six inks, cyan and magenta also have light planes, 4 and
    // 5.
    const int darkPlane = inks == 1 ? (channel == 3 ? 0 : -1) : channel;
    const int lightPlane = inks == 6 && channel < 2 ? channel + 4 : -1;
    auto dot = [&](int plane, uint32_t x) {
      return plane >= 0 && ((planes[plane * planeStride + x / 8] >> (7 - x % 8)) & 1u);
    };
    for (uint32_t x = 0; x < width; ++x) {
      if (x % kSide < kMargin || x % kSide >= kSide - kMargin) continue;
      dark[channel][x / kSide] += dot(darkPlane, x);
      light[channel][x / kSide] += dot(lightPlane, x);
    }
  }
  // 20 * 20 = 400 dots per value. With 100 dark dots, 200 light ones and a density of 0.3 the
  // coverage is (100 + 60) / 400 = 0.4.
  const double area = double{kSide - 2 * kMargin} * (kSide - 2 * kMargin);
  for (int channel = 0; channel < 4; ++channel) {
    for (int value = 0; value < 256; ++value) {
      (*coverage)[channel][value] = (dark[channel][value] + density * light[channel][value]) / area;
    }
  }
  return "";
}

}  // namespace vzt
