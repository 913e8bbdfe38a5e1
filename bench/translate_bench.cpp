// Colour translation, RGB to four inks, against Little CMS as peer: an 8-bit
// RGB -> CMYK device link whose only stage is a 3-D CLUT holding the same
// node values, with default optimisation. Both run single-threaded over the
// same 4096 x 4096 images, one row per call.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "measure.h"
#include "support/lut_builder.h"
#include "virudozi/virudozi.h"

namespace {

// Times the translation of whole RGB images to four inks, once through CmTranslateColorsThk and
// once through a Little CMS transform. Both benchmarks take their pixels from ImageOf and their
// node values from TableOf, so a pair with the same grid count does the same work. Each builds its
// context or transform and its output buffer first, keeps a MeasuredRegion alive only around the
// loop, then sets the counters and releases what it made.
constexpr int kWidth = 4096;
// Fewer rows when VIRUDOZI_BENCH_ROWS asks for a short run (measure.h).
const int kHeight = static_cast<int>(vz::bench::RowsOf(4096));
constexpr int kInks = 4;

enum class Image { kRandom, kSmooth };

// RGB (layout 1) images, made once.
const std::vector<uint8_t> &ImageOf(Image kind) {
  // Both images are built on the first call, whichever kind is asked for, and kept until the
  // program ends. At full height each takes 4096 x 4096 x 3 bytes, 48 MiB. The benchmarks call
  // this before their loops, so the building is not timed.
  static const std::vector<uint8_t> random = [] {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
    // A fixed seed gives the same pixels in every run.
    std::mt19937 generator(1);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const uint32_t bits = generator();
      // One 32-bit draw fills four bytes; the second condition stops the last draw at the end of
      // the buffer when the size is not a multiple of four.
      for (size_t b = 0; b < 4 && i + b < pixels.size(); ++b)
        pixels[i + b] = uint8_t(bits >> (8 * b));
    }
    return pixels;
  }();
  // Slow colour fields, as in a photograph of sky, skin and shade: a level
  // changes every few pixels, so neighbouring pixels are often equal.
  static const std::vector<uint8_t> smooth = [] {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
    uint8_t *p = pixels.data();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x, p += 3) {
        // Both coordinates are divided by the full 4096 and not by kHeight, so a short run gets
        // the top rows of the same picture, not a squeezed copy.
        const double u = x / 4096.0, v = y / 4096.0;
        const double r = 128 + 90 * std::sin(5.1 * u + 2.3 * v) + 30 * std::sin(13.0 * v);
        const double g = 120 + 80 * std::sin(3.7 * u - 4.1 * v + 1.0) + 25 * std::cos(11.0 * u);
        const double b = 110 + 100 * std::cos(2.9 * u + 6.2 * v * u);
        // With these amplitudes red stays within 8 to 248, green within 15 to 225 and blue within
        // 10 to 210. The clamp matters only if they are raised: a value outside 0 to 255 would
        // wrap in the cast.
        p[0] = uint8_t(std::lround(std::fmin(255, std::fmax(0, r))));
        p[1] = uint8_t(std::lround(std::fmin(255, std::fmax(0, g))));
        p[2] = uint8_t(std::lround(std::fmin(255, std::fmax(0, b))));
      }
    }
    return pixels;
  }();
  return kind == Image::kRandom ? random : smooth;
}

vz::testing::LutResource TableOf(int gridCount) {
  vz::testing::LutResource recipe;
  recipe.gridCount = gridCount;
  recipe.nodeSize = kInks;
  // The argument depends only on the grid count, so both translators ask for the same nodes at 17
  // points, and again at 32.
  recipe.RandomNodes(static_cast<uint32_t>(gridCount));
  return recipe;
}

// Call after the loop, when the iteration count is final. "pixels" is a plain total, while
// "Mpixel/s" is divided by the elapsed time; one full-height iteration adds 16.78 million pixels
// to either.
void SetCounters(benchmark::State &state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["pixels"] =
      static_cast<double>(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}

void TranslateVirudozi(benchmark::State &state, Image image) {
  const int gridCount = static_cast<int>(state.range(0));
  const std::vector<uint8_t> &in = ImageOf(image);
  JobSettings job{};
  job.colorMode = 1;
  HalftoneSettings settings{};
  settings.method = 1;
  settings.inputFormat = 1;  // R, G, B
  settings.colorType = 2;
  CmContext *context = vz::testing::NewCmContextForLut(job, settings);
  // The null test comes first, so no table is set on a missing context.
  if (context == nullptr ||
      vz::testing::SetLutResource(context, MakeLutResource(TableOf(gridCount))) != VZ_OK) {
    state.SkipWithError("no context");
    return;
  }
  // The vector zeroes its bytes, so the output memory is already touched before the timing starts.
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * kInks);
  // The measured region is the loop alone.
  std::optional<vz::bench::MeasuredRegion> measured(std::in_place);
  for (auto _ : state) {
    // One row per call: 4096 pixels, 12288 bytes in, 16384 out, within the
    // call's 16-bit count and offsets.
    for (int y = 0; y < kHeight; ++y) {
      CmTranslateColorsThk(context, kWidth, in.data() + static_cast<size_t>(y) * kWidth * 3,
                           out.data() + static_cast<size_t>(y) * kWidth * kInks, 0, nullptr);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Ends the region here and not at the end of the function, which keeps the counters and the
  // clean-up out of the instruction count.
  measured.reset();
  SetCounters(state);
  CmDeleteThk(context);
}

void TranslateLcms(benchmark::State &state, Image image) {
  const int gridCount = static_cast<int>(state.range(0));
  const std::vector<uint8_t> &in = ImageOf(image);
  const vz::testing::LutResource recipe = TableOf(gridCount);
  std::vector<uint8_t> nodes = recipe.nodes;
  std::vector<cmsUInt16Number> table(nodes.size());
  // Widens 8 bits to 16 over the full range: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
  for (size_t i = 0; i < nodes.size(); ++i) table[i] = cmsUInt16Number(nodes[i] * 257);

  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  // In a device link this field names the output colour space, not a connection space.
  cmsSetPCS(link, cmsSigCmykData);
  cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 3, kInks);
  cmsStage *clut =
      cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(gridCount), 3, kInks, table.data());
  cmsHTRANSFORM transform = nullptr;
  // The conditions run in order and stop at the first failure, leaving transform null for the
  // single check below. Once inserted, the stage belongs to the pipeline and is freed with it.
  if (pipeline != nullptr && clut != nullptr &&
      cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut) &&
      cmsWriteTag(link, cmsSigAToB0Tag, pipeline)) {
    // A device link already holds both ends of the conversion, so the output profile is null.
    // Flags of 0 leave the default optimisation on.
    transform = cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  }
  // cmsWriteTag stored its own copy in the profile, so the pipeline can go before the transform is
  // used.
  if (pipeline != nullptr) cmsPipelineFree(pipeline);
  if (transform == nullptr) {
    cmsCloseProfile(link);
    state.SkipWithError("no transform");
    return;
  }
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * kInks);
  // The measured region is the loop alone.
  std::optional<vz::bench::MeasuredRegion> measured(std::in_place);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      // The size argument counts pixels, not bytes.
      cmsDoTransform(transform, in.data() + static_cast<size_t>(y) * kWidth * 3,
                     out.data() + static_cast<size_t>(y) * kWidth * kInks, kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  measured.reset();
  SetCounters(state);
  cmsDeleteTransform(transform);
  cmsCloseProfile(link);
}

// The names share family and case and differ in the middle part, so each result has its peer; the
// arguments are the grid counts.
BENCHMARK_CAPTURE(TranslateVirudozi, random, Image::kRandom)
    ->Name("Translate/virudozi/random")
    ->Arg(17)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateLcms, random, Image::kRandom)
    ->Name("Translate/lcms/random")
    ->Arg(17)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateVirudozi, smooth, Image::kSmooth)
    ->Name("Translate/virudozi/smooth")
    ->Arg(17)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateLcms, smooth, Image::kSmooth)
    ->Name("Translate/lcms/smooth")
    ->Arg(17)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);

}  // namespace
