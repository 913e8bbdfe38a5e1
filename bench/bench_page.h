// Shared pieces of the kernel benchmarks: an A4 page at 1440 x 720 dpi,
// photo-like and random input rows, a 64 x 64 threshold matrix, a ready
// halftoning context made by hand, and the floor references every kernel is
// measured against in the same run: bare loops that compare one byte per
// pixel (or one byte per ink, four or six planes) with the matrix and pack
// the bits most significant first, with none of a kernel's rules.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "halftone/halftone_context.h"
#include "halftone/halftone_setup.h"
#include "measure.h"
#include "support/halftone_fixture.h"
#include "virudozi/virudozi.h"

namespace vz::bench {

// A4 at 1440 x 720 dpi; the rows run are fewer when VIRUDOZI_BENCH_ROWS asks
// for a short page (measure.h).
inline constexpr uint32_t kPageWidth = 11906;
inline constexpr uint32_t kA4Rows = 8419;
inline const uint32_t kPageHeight = RowsOf(kA4Rows);
inline constexpr uint32_t kPlaneBytes = (kPageWidth + 7) / 8;
// Distinct input rows; the page cycles through them (a full page of
// four-byte pixels would be 400 MB). A short page makes only the rows it
// runs, the first ones of the full band.
inline constexpr uint32_t kBandRows = 64;

enum class Content { kPhoto, kRandom };

inline const char *ContentName(Content content) {
  return content == Content::kPhoto ? "photo" : "random";
}

// kBandRows rows of kPageWidth pixels of `bytesPerPixel` bytes (1; 4 with
// byte 0 unused and bytes 1..3 the channels; or one per ink of a floor). Photo-like rows are smooth
// gradients with some grain, spread over the page's height; random rows are
// uniform bytes.
inline std::vector<uint8_t> MakeBand(Content content, int bytesPerPixel) {
  const uint32_t rows = std::min(kBandRows, kPageHeight);
  std::vector<uint8_t> band(static_cast<size_t>(rows) * kPageWidth * bytesPerPixel);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  size_t i = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    const double y = r * (static_cast<double>(kA4Rows) / kBandRows);
    for (uint32_t x = 0; x < kPageWidth; ++x) {
      for (int b = 0; b < bytesPerPixel; ++b, ++i) {
        if (content == Content::kRandom) {
          band[i] = static_cast<uint8_t>(next());
          continue;
        }
        const int channel = bytesPerPixel == 1 ? 0 : b - 1;
        const double wave = std::sin(x * 0.0013 + channel * 1.7) * std::cos(y * 0.0009 - channel);
        const double value = 128 + 110 * wave + static_cast<int>(next() % 13) - 6;
        band[i] =
            b == 0 && bytesPerPixel == 4 ? 0 : static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return band;
}

inline const uint8_t *BandRow(const std::vector<uint8_t> &band, uint32_t row, int bytesPerPixel) {
  return band.data() + static_cast<size_t>(row % kBandRows) * kPageWidth * bytesPerPixel;
}

// A 64 x 64 dispersed-dot matrix holding 0..4095 once each: entry (r, c) is
// the bit-reversed interleave of (r XOR c) and r.
inline std::vector<int16_t> MakeMatrix64() {
  std::vector<int16_t> matrix(64 * 64);
  for (uint32_t r = 0; r < 64; ++r) {
    for (uint32_t c = 0; c < 64; ++c) {
      uint32_t v = 0;
      const uint32_t a = r ^ c;
      for (int bit = 0; bit < 6; ++bit) {
        v = (v << 1) | ((a >> bit) & 1);
        v = (v << 1) | ((r >> bit) & 1);
      }
      matrix[r * 64 + c] = static_cast<int16_t>(v);
    }
  }
  return matrix;
}

// The same matrix scaled to bytes, for the floors.
inline std::vector<uint8_t> MakeByteMatrix64() {
  std::vector<int16_t> wide = MakeMatrix64();
  std::vector<uint8_t> bytes(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) bytes[i] = static_cast<uint8_t>(wide[i] >> 4);
  return bytes;
}

// One plane: a pixel fires when its byte is above the matrix byte. The
// floors are branch-free, so that their rate does not depend on how well the
// content's dots can be predicted.
[[gnu::noinline]] inline void FloorOnePlane(const uint8_t *in, uint8_t *out, uint32_t width,
                                            const uint8_t *matrixRow) {
  uint8_t acc = 0, mask = 0x80;
  for (uint32_t x = 0; x < width; ++x) {
    acc |= static_cast<uint8_t>(-(in[x] > matrixRow[x & 63]) & mask);
    mask >>= 1;
    if (mask == 0) {
      *out++ = acc;
      acc = 0;
      mask = 0x80;
    }
  }
  if (mask != 0x80) *out = acc;
}

// kPlanes planes: byte k of each kPlanes-byte pixel against the matrix byte.
template <int kPlanes>
[[gnu::noinline]] void FloorPlanes(const uint8_t *in, uint8_t *out, int32_t planeStride,
                                   uint32_t width, const uint8_t *matrixRow) {
  uint8_t acc[kPlanes] = {}, mask = 0x80;
  for (uint32_t x = 0; x < width; ++x, in += kPlanes) {
    const uint8_t m = matrixRow[x & 63];
    for (int k = 0; k < kPlanes; ++k) acc[k] |= static_cast<uint8_t>(-(in[k] > m) & mask);
    mask >>= 1;
    if (mask == 0) {
      for (int k = 0; k < kPlanes; ++k) out[k * planeStride] = acc[k];
      ++out;
      std::memset(acc, 0, sizeof acc);
      mask = 0x80;
    }
  }
  if (mask != 0x80) {
    for (int k = 0; k < kPlanes; ++k) out[k * planeStride] = acc[k];
  }
}

// A ready halftoning context over tables the benchmark owns (the tests'
// hand-made context, its slots views): a row of the page's width, the
// 64 x 64 matrix, levelTable[j] = 16 j (4096 at 255), and the grid given.
// Error rows, when asked for, are zero-filled and of the exact size. Do not
// move it after Attach().
struct BenchContext : testing::HalftoneFixture {
  static HalftoneSettings PageWide(HalftoneSettings settings) {
    settings.rowWidth = kPageWidth;
    return settings;
  }

  explicit BenchContext(const HalftoneSettings &settings, int errorRowCount = 0)
      : HalftoneFixture(PageWide(settings), errorRowCount) {
    matrix = MakeMatrix64();
    context.matrixWidth = 64;
    context.matrixHeight = 64;
    context.matrixCells = 4096;
    for (int j = 0; j < 256; ++j) {
      levelTable[j] = static_cast<int16_t>(j == 255 ? 4096 : 16 * j);
      monoInput[j] = levelTable[j];
    }
  }
};

// The grid points of the colour benchmarks: 0, 8, ..., 240, 255.
inline constexpr std::array<uint8_t, 32> kEvenGridPoints = [] {
  std::array<uint8_t, 32> points{};
  for (int k = 0; k < 31; ++k) points[k] = static_cast<uint8_t>(8 * k);
  points[31] = 255;
  return points;
}();

// A colour job's table description: the even grid points on all three axes,
// `nodeSize` inks per node, light dots 250 %, dark 100 %.
inline void DescribeEvenGrid(ColorLut &lut, int32_t nodeSize) {
  std::memcpy(lut.gridPoints1, kEvenGridPoints.data(), 32);
  std::memcpy(lut.gridPoints2, kEvenGridPoints.data(), 32);
  std::memcpy(lut.gridPoints3, kEvenGridPoints.data(), 32);
  lut.gridCount1 = lut.gridCount2 = lut.gridCount3 = 32;
  lut.nodeSize = nodeSize;
  lut.lightDotPercent = 250;
  lut.darkDotPercent = 100;
}

// A four-ink grid on the even grid points: cyan, magenta, yellow and black
// amounts of each point (black under the common part, half of it removed
// from the colours), so that every ink varies across the page.
inline std::vector<uint8_t> MakeFourInkGrid() {
  std::vector<uint8_t> grid(32 * 32 * 32 * 4);
  size_t i = 0;
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g) {
      for (int b = 0; b < 32; ++b) {
        const int c = 255 - kEvenGridPoints[r], m = 255 - kEvenGridPoints[g],
                  y = 255 - kEvenGridPoints[b];
        const int k = std::min({c, m, y});
        grid[i++] = static_cast<uint8_t>(c - k / 2);
        grid[i++] = static_cast<uint8_t>(m - k / 2);
        grid[i++] = static_cast<uint8_t>(y - k / 2);
        grid[i++] = static_cast<uint8_t>(k);
      }
    }
  }
  return grid;
}

// The kernel plan of a context made by hand, made as HalftoneSetResource
// makes it when a context becomes ready (once its tables are in place), for
// the life of this object.
class PlannedContext {
 public:
  explicit PlannedContext(HalftoneContext &context) : context_(context) {
    if (MakeKernelPlan(context) != VZ_OK) std::abort();
  }
  ~PlannedContext() { ReleaseKernelPlan(context_); }
  PlannedContext(const PlannedContext &) = delete;
  PlannedContext &operator=(const PlannedContext &) = delete;

 private:
  HalftoneContext &context_;
};

// Reports a page benchmark's rate in pixels per second, and the pixels of
// the measured region (for the instruction counts of bench/callgrind.py).
inline void CountPages(benchmark::State &state) {
  const int64_t pixels = static_cast<int64_t>(state.iterations()) * kPageWidth * kPageHeight;
  state.SetItemsProcessed(pixels);
  state.counters["pixels"] = static_cast<double>(pixels);
}

// The page row by row through HalftoneThk as a driver calls it, from a band
// of `bytesPerPixel`-byte pixels into `planes` planes: each row in one call,
// or (runColumns > 0) in consecutive runs of that many columns, as a driver
// that skips white margins sends them. Run lengths are multiples of 8.
inline void HalftonePages(benchmark::State &state, HalftoneContext &context,
                          const std::vector<uint8_t> &band, int bytesPerPixel, int planes,
                          uint32_t runColumns = 0) {
  std::vector<uint8_t> out(static_cast<size_t>(planes) * kPlaneBytes);
  const uint32_t run = runColumns == 0 ? kPageWidth : runColumns;
  const PlannedContext planned(context);
  const MeasuredRegion measured;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kPageHeight; ++row) {
      const uint8_t *in = BandRow(band, row, bytesPerPixel);
      for (uint32_t start = 0; start < kPageWidth; start += run) {
        const uint32_t count = std::min(run, kPageWidth - start);
        const int32_t result =
            HalftoneThk(&context, in + size_t{start} * bytesPerPixel, out.data() + start / 8,
                        kPlaneBytes, 0, static_cast<uint16_t>(count), static_cast<uint16_t>(start),
                        0, static_cast<uint16_t>(row), 0, nullptr);
        if (result != VZ_OK) {
          state.SkipWithError("the kernel refused the row");
          return;
        }
      }
      benchmark::ClobberMemory();
    }
  }
  CountPages(state);
}

}  // namespace vz::bench
