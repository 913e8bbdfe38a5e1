// The page API through its shared library: pages come out as the driver's
// own row loop makes them, whatever the pixel format or the way rows are
// handed in; every refused argument names itself and leaves the job usable;
// resource folders round-trip and damaged ones are refused at opening; jobs
// run side by side; a failed allocation anywhere is a status, not a crash or
// a leak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "colour/default_resources.h"
#include "driver/driver.h"
#include "driver/resource_set.h"
#include "virudozi/page.h"
#include "virudozi/virudozi.h"

// ---- Allocation failure ----------------------------------------------------
//
// The test program's operator new is the one the page library uses too, so
// it can make the n-th allocation after arming fail.

namespace {
std::atomic<long> gFailAt{0};  // 0: never
std::atomic<long> gCount{0};
// Blocks handed out by Allocate and not yet given back to Release. Its absolute value means
// little, since the test framework holds memory too; the leak check compares it before and after a
// pass.
std::atomic<long> gLive{0};

void *Allocate(std::size_t size) {
  // The left test short-circuits, so gCount stands still while gFailAt is 0. Equality rather than
  // "at least" makes exactly one allocation fail: with gFailAt at 3, the first two succeed, the
  // third throws and the fourth succeeds again, so the code that handles the failure may itself
  // allocate.
  if (gFailAt.load() != 0 && ++gCount == gFailAt.load()) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for exhausted memory, while operator
  // new has to return a usable pointer for size 0. Asking for one byte avoids that.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++gLive;
  return p;
}
void Release(void *p) noexcept {
  // Deleting null is legal and was not counted by Allocate, so it must leave before gLive goes
  // down, or the balance would drift below the true number of blocks.
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}
}  // namespace

// Each replaced form of new ends in Allocate and each replaced form of delete in Release, so a
// block taken by one form and freed by another of them still balances in gLive, and malloc is
// matched by free.
void *operator new(std::size_t size) {
  return Allocate(size);
}
void *operator new[](std::size_t size) {
  return Allocate(size);
}
// The nothrow forms must turn the injected bad_alloc into null here: an exception leaving a
// noexcept function would end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void *p) noexcept {
  Release(p);
}
void operator delete[](void *p) noexcept {
  Release(p);
}
// Compilers may call the sized forms instead of the plain ones. The size is not needed, but
// without these overloads the test would depend on the library's sized delete passing the block
// on.
void operator delete(void *p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  Release(p);
}

namespace {

namespace fs = std::filesystem;

// 37 columns take 5 bytes, (37 + 7) / 8, of which 3 bits are spare. The width is also odd, which
// brings in the additional column that ThroughDriver feeds to the colour kernels.
constexpr int kWidth = 37;  // not a multiple of 8: the last byte's spare bits show
constexpr int kHeight = 23;

// A picture with every kind of content: ramps in each channel, white, black.
std::vector<uint8_t> Picture(int width, int height) {
  // Width and height must both be at least 2, as the ramps below divide by width - 1 and height -
  // 1.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The red ramp runs from 0 in the first column to 255 in the last: at width 37, x = 18 gives
      // 18 * 255 / 36 = 127. Green does the same down the rows.
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      // Blue climbs by 7 a column and 13 a row and wraps at 256, so neighbouring rows differ and a
      // row handed over at the wrong place changes the page.
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
      // The white and black rows overwrite the ramps, so these two tests have to follow the three
      // assignments above.
      if (y < 3) p[0] = p[1] = p[2] = 255;
      if (y == height - 1) p[0] = p[1] = p[2] = 0;
    }
  }
  return rgb;
}

VzpJobSettings Settings(int inks, int method, int resolution) {
  VzpJobSettings s;
  // The defaults go in first, so that fields not set here, such as structSize and the pixel
  // format, hold accepted values. Calling it after the assignments could wipe them out.
  VzpJobSettingsInit(&s);
  s.inks = inks;
  s.method = method;
  s.resolution = resolution;
  s.width = kWidth;
  s.height = kHeight;
  return s;
}

struct Resources {
  VzpResources *handle = nullptr;
  ~Resources() { VzpResourcesClose(handle); }
};

// Opens the default set on the first call and keeps the handle until the process ends. The null
// check on the handle is not synchronised, so a test that uses threads has to call this once
// before starting them. If opening fails, the expectation reports it and the caller goes on with
// whatever the handle then holds.
VzpResources *Defaults() {
  static Resources resources;
  if (resources.handle == nullptr) {
    char message[256];
    EXPECT_EQ(VzpResourcesOpenDefault(&resources.handle, message, sizeof message), VZP_OK)
        << message;
  }
  return resources.handle;
}

// Owns one job from VzpJobNew to VzpJobDelete and keeps the status and message of its creation, so
// a test can examine a refused job as easily as a good one. It must not be copied, because both
// copies would delete the same handle.
struct Job {
  VzpJob *job = nullptr;
  std::string message;
  VzpStatus status = VZP_OK;
  Job(const VzpResources *resources, const VzpJobSettings &settings) {
    // Starting from a text that is not empty shows whether the library writes the buffer on
    // success too: the page test expects an empty message there, and "unset" would fail it.
    char text[512] = "unset";
    status = VzpJobNew(resources, &settings, &job, text, sizeof text);
    message = text;
  }
  ~Job() { VzpJobDelete(job); }
};

// The planes of a page, one plane after the other, as VzpJobImage lays them.
std::vector<uint8_t> RowByRow(VzpJob *job, const std::vector<uint8_t> &pixels, size_t pixelBytes) {
  // Both sizes come from the job rather than from the test's constants, so the same loop serves
  // one, four and six inks. The job must be fresh and kHeight rows high, because the rows are fed
  // from 0 to kHeight - 1.
  const size_t rowBytes = VzpJobPlaneRowBytes(job);
  const int planes = VzpJobPlanes(job);
  std::vector<uint8_t> out(rowBytes * kHeight * planes);
  // A generous stride with a canary between planes: nothing may land there.
  const size_t stride = rowBytes + 5;
  std::vector<uint8_t> row(stride * planes, 0xa5);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint8_t *in = &pixels[y * kWidth * pixelBytes];
    // The job writes one row of every plane per call, with plane k starting at k * stride. With 5
    // row bytes the stride is 10, so plane 2 fills bytes 20 to 24 and bytes 25 to 29 have to keep
    // their 0xa5.
    EXPECT_EQ(VzpJobRow(job, y, in, kWidth * pixelBytes, row.data(), stride, row.size()), VZP_OK)
        << VzpJobMessage(job);
    for (int k = 0; k < planes; ++k) {
      // Turns the row-wise output into plane after plane: row 3 of plane 2 lands at (2 * 23 + 3) *
      // 5 = 245.
      std::copy_n(&row[k * stride], rowBytes, &out[(k * kHeight + y) * rowBytes]);
      for (size_t i = rowBytes; i < stride; ++i) EXPECT_EQ(row[k * stride + i], 0xa5);
    }
  }
  EXPECT_EQ(VzpJobNextRow(job), static_cast<uint32_t>(kHeight));
  return out;
}

// The same page through the driver layer and the core's row call, as the
// tool ran it before the page API; a colour row of an odd width gets a
// white column more, whose dots are dropped (its last column is then not
// the kernels' tail column).
std::vector<uint8_t> ThroughDriver(const VzpJobSettings &s, const std::vector<uint8_t> &rgb) {
  // Builds the expected page without the page API, so that a mistake in that API cannot hide in
  // both sides of the comparison.
  vzt::JobOptions options;
  options.inks = s.inks;
  // Indexed by the settings' method number, so the entries must stand in the order of the
  // VZP_METHOD_ values.
  const vzt::Method methods[4] = {vzt::Method::kDiffusion, vzt::Method::kThreshold,
                                  vzt::Method::kMatrix, vzt::Method::kCombined};
  options.method = methods[s.method];
  // Also indexed by the settings' number, as horizontal and vertical dpi. A custom resolution has
  // no entry, so callers must pass one of the three named ones.
  const int resolutions[3][2] = {{720, 720}, {1440, 720}, {720, 1440}};
  options.resolution1 = resolutions[s.resolution][0];
  options.resolution2 = resolutions[s.resolution][1];
  options.subMode = s.subMode;
  // Brightness is the one colour adjustment carried over. A case that set contrast or a colour
  // offset would need it added here, or the two pages would be made from different settings.
  options.adjustments[0] = s.brightness;
  // 38 columns for four or six inks, 37 for one ink. Both fit in 5 bytes, so the plane size is the
  // same either way.
  const int callWidth = s.inks != 1 && kWidth % 2 == 1 ? kWidth + 1 : kWidth;
  vzt::ValidJob job;
  EXPECT_EQ(vzt::ValidateJob(options, &job).rule, vzt::JobRule::kNone);
  vzt::PageContexts contexts;
  vzt::Status status = contexts.StartColourMatching(vzt::DefaultResources(), job, callWidth);
  // Halftoning is started only after colour matching succeeded, so the message checked next
  // belongs to the first step that failed.
  if (status.ok()) status = contexts.StartHalftoning(vzt::DefaultResources());
  EXPECT_EQ(status.message, "");
  const size_t rowBytes = (kWidth + 7) / 8, stride = rowBytes + 1;
  std::vector<uint8_t> out(rowBytes * kHeight * s.inks), planes(stride * s.inks);
  // The white column after an odd colour row: x, then R, G, B all 255.
  std::vector<uint8_t> in(callWidth * 4, 255);
  // Everything was filled with 255, so clearing byte 148 makes the four bytes of column 37 read 0,
  // 255, 255, 255. The row loop writes columns 0 to 36 only, so this column stays white for the
  // whole page.
  if (callWidth > kWidth) in[kWidth * 4] = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t *p = &rgb[(y * kWidth + x) * 3];
      if (s.inks == 1) {
        // The weights add up to 100, so white stays 255 and black 0, with the fraction dropped:
        // pure red gives 30 * 255 / 100 = 76. One ink takes one byte a pixel, while the colour
        // branch fills four.
        in[x] = static_cast<uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
      } else {
        in[4 * x] = 0;
        std::copy_n(p, 3, &in[4 * x + 1]);
      }
    }
    EXPECT_EQ(HalftoneThk(contexts.halftoning, in.data(), planes.data(), stride, 0, callWidth, 0, 0,
                          static_cast<uint16_t>(y), 0, nullptr),
              VZ_OK);
    for (int k = 0; k < s.inks; ++k) {
      // For 37 columns, 0xff00 >> 5 is 0x7f8, and its low byte 0xf8 keeps columns 32 to 36 and
      // clears the three bits after them, the added white column's among them. The mask relies on
      // kWidth not being a multiple of 8: a remainder of 0 would give 0x00 and erase eight real
      // columns.
      planes[k * stride + rowBytes - 1] &= static_cast<uint8_t>(0xff00u >> (kWidth % 8));
      std::copy_n(&planes[k * stride], rowBytes, &out[(k * kHeight + y) * rowBytes]);
    }
  }
  return out;
}

struct PageCase {
  int inks, method, resolution, subMode;
};

class PageJobs : public ::testing::TestWithParam<PageCase> {};

// Compares three ways of handing in the same pixels with one expected page: packed RGB rows, a
// padded whole image and x, R, G, B rows. Each way gets a new job, because a job runs its page
// once and refuses to start over.
TEST_P(PageJobs, RowsAndImageMatchTheDriversRowLoop) {
  const PageCase c = GetParam();
  VzpJobSettings s = Settings(c.inks, c.method, c.resolution);
  s.subMode = c.subMode;
  // A brightness other than 0 makes the comparison cover the passing on of adjustments, which
  // would go unnoticed if both sides stayed neutral.
  s.brightness = 10;
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  const std::vector<uint8_t> want = ThroughDriver(s, rgb);

  Job rows(Defaults(), s);
  ASSERT_EQ(rows.status, VZP_OK) << rows.message;
  EXPECT_EQ(rows.message, "");
  EXPECT_EQ(VzpJobPlanes(rows.job), c.inks);
  EXPECT_EQ(VzpJobPlaneRowBytes(rows.job), (kWidth + 7u) / 8);
  EXPECT_EQ(RowByRow(rows.job, rgb, 3), want);

  // The whole image from rows with padding between them.
  Job image(Defaults(), s);
  ASSERT_EQ(image.status, VZP_OK) << image.message;
  // 111 bytes of pixels and 9 of padding make 120 a row. The padding is 0x77, so reading rows as
  // if they were packed would put wrong pixels into the page.
  const size_t rowStride = kWidth * 3 + 9;
  std::vector<uint8_t> padded(rowStride * kHeight, 0x77);
  for (int y = 0; y < kHeight; ++y) {
    std::copy_n(&rgb[y * kWidth * 3], kWidth * 3, &padded[y * rowStride]);
  }
  // One byte more than the size told to VzpJobImage. It has to keep its 0xee, which shows that the
  // call stops at the size it was given; it is then removed so that the vectors can be compared
  // whole.
  std::vector<uint8_t> planes(want.size() + 1, 0xee);
  ASSERT_EQ(
      VzpJobImage(image.job, padded.data(), rowStride, padded.size(), planes.data(), want.size()),
      VZP_OK)
      << VzpJobMessage(image.job);
  EXPECT_EQ(planes.back(), 0xee);
  planes.pop_back();
  EXPECT_EQ(planes, want);

  // The same pixels as x, R, G, B.
  s.pixelFormat = VZP_PIXELS_XRGB;
  Job xrgb(Defaults(), s);
  ASSERT_EQ(xrgb.status, VZP_OK) << xrgb.message;
  std::vector<uint8_t> four(kWidth * kHeight * 4);
  for (size_t i = 0; i < kWidth * kHeight; ++i) {
    // ThroughDriver puts 0 in this byte, so a job that let it influence the dots would differ from
    // the expected page.
    four[4 * i] = 0x5a;  // ignored
    std::copy_n(&rgb[3 * i], 3, &four[4 * i + 1]);
  }
  EXPECT_EQ(RowByRow(xrgb.job, four, 4), want);
}

// Every kernel family of the default set: each ink count under each method
// it supports, each resolution, both sub-modes of the tall resolution.
INSTANTIATE_TEST_SUITE_P(
    DefaultSet, PageJobs,
    ::testing::Values(PageCase{1, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720, 0},
                      PageCase{1, VZP_METHOD_THRESHOLD, VZP_RESOLUTION_720X720, 0},
                      PageCase{1, VZP_METHOD_MATRIX, VZP_RESOLUTION_1440X720, 0},
                      PageCase{1, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X1440, 1},
                      PageCase{4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720, 0},
                      PageCase{4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X1440, 1},
                      PageCase{4, VZP_METHOD_THRESHOLD, VZP_RESOLUTION_720X720, 0},
                      PageCase{4, VZP_METHOD_MATRIX, VZP_RESOLUTION_1440X720, 0},
                      PageCase{4, VZP_METHOD_COMBINED, VZP_RESOLUTION_720X1440, 1},
                      PageCase{6, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720, 0},
                      PageCase{6, VZP_METHOD_THRESHOLD, VZP_RESOLUTION_720X720, 0},
                      PageCase{6, VZP_METHOD_MATRIX, VZP_RESOLUTION_720X1440, 0}));

TEST(PageApi, WhiteLeavesThePaperBlankAndBlackInksIt) {
  for (int inks : {1, 4, 6}) {
    SCOPED_TRACE(inks);
    VzpJobSettings s = Settings(inks, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
    // Grey input is one byte a pixel, whatever the number of inks, so one pixel buffer serves all
    // three ink counts.
    s.pixelFormat = VZP_PIXELS_GREY;
    for (uint8_t grey : {255, 0}) {
      Job job(Defaults(), s);
      ASSERT_EQ(job.status, VZP_OK) << job.message;
      std::vector<uint8_t> pixels(kWidth * kHeight, grey);
      // The buffer starts with dots in it, four set bits a byte, so output that the job failed to
      // write would show up as ink on the white page.
      std::vector<uint8_t> planes(VzpJobPlaneRowBytes(job.job) * kHeight * inks, 0x33);
      ASSERT_EQ(
          VzpJobImage(job.job, pixels.data(), kWidth, pixels.size(), planes.data(), planes.size()),
          VZP_OK)
          << VzpJobMessage(job.job);
      // Black is plane 0 for one ink and plane 3 otherwise.
      const int black = inks == 1 ? 0 : 3;
      const size_t planeBytes = VzpJobPlaneRowBytes(job.job) * kHeight;
      long blackDots = 0, allDots = 0;
      for (size_t i = 0; i < planes.size(); ++i) {
        const int dots = __builtin_popcount(planes[i]);
        allDots += dots;
        // The planes lie one after the other, 5 * 23 = 115 bytes each, so with four or six inks
        // black covers bytes 345 to 459.
        if (static_cast<int>(i / planeBytes) == black) blackDots += dots;
      }
      if (grey == 255) {
        EXPECT_EQ(allDots, 0);
      } else {
        // Full black must set every one of the 37 * 23 = 851 dots. The other planes are left
        // unchecked here, as black may also use colour inks.
        EXPECT_EQ(blackDots, static_cast<long>(kWidth) * kHeight);
      }
      // The bits past the last column are clear in every row.
      for (size_t row = 0; row < planes.size() / VzpJobPlaneRowBytes(job.job); ++row) {
        // 37 columns leave the low three bits of a row's fifth byte unused, hence the mask 0x07.
        EXPECT_EQ(planes[(row + 1) * VzpJobPlaneRowBytes(job.job) - 1] & 0x07, 0);
      }
    }
  }
  Job job(Defaults(), Settings(6, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720));
  EXPECT_STREQ(VzpJobPlaneName(job.job, 4), "light-cyan");
  // Six inks have planes 0 to 5, so 6 is the first index past the end and answers null rather than
  // a name.
  EXPECT_EQ(VzpJobPlaneName(job.job, 6), nullptr);
}

// Both jobs get the same picture, so equal pages show that the custom dpi pair leads to the same
// tables and kernels as the named resolution.
TEST(PageApi, ACustomResolutionIsTheNamedOneWithTheSameDpi) {
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  VzpJobSettings named = Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X1440);
  VzpJobSettings custom = named;
  custom.resolution = VZP_RESOLUTION_CUSTOM;
  custom.horizontalDpi = 720;
  custom.verticalDpi = 1440;
  Job a(Defaults(), named), b(Defaults(), custom);
  ASSERT_EQ(b.status, VZP_OK) << b.message;
  EXPECT_EQ(RowByRow(a.job, rgb, 3), RowByRow(b.job, rgb, 3));
}

TEST(PageApi, InkAmountsPrintAsTheyAre) {
  VzpJobSettings s = Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
  s.pixelFormat = VZP_PIXELS_CMYK;
  s.brightness = 50;  // ink amounts skip the colour matching and its adjustments
  // Rows of: no ink; full black; magenta, yellow and black all full (which
  // the kernels alone would take for white paper); full cyan.
  const uint8_t pixels[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 255}, {255, 0, 0, 0}};
  const int want[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}, {1, 0, 0, 0}};
  // This page is 4 rows high instead of kHeight. RowByRow counts on kHeight rows, so the page goes
  // through VzpJobImage.
  s.height = 4;
  std::vector<uint8_t> image;
  for (const auto &pixel : pixels) {
    for (int x = 0; x < kWidth; ++x) image.insert(image.end(), pixel, pixel + 4);
  }
  Job job(Defaults(), s);
  ASSERT_EQ(job.status, VZP_OK) << job.message;
  const size_t rowBytes = VzpJobPlaneRowBytes(job.job);
  // Four planes of four rows. Below, row y of plane k starts at (k * 4 + y) * rowBytes, so row 1
  // of black begins at byte 13 * 5 = 65.
  std::vector<uint8_t> planes(4 * 4 * rowBytes);
  ASSERT_EQ(
      VzpJobImage(job.job, image.data(), kWidth * 4, image.size(), planes.data(), planes.size()),
      VZP_OK)
      << VzpJobMessage(job.job);
  for (int y = 0; y < 4; ++y) {
    for (int k = 0; k < 4; ++k) {
      long dots = 0;
      for (size_t i = 0; i < rowBytes; ++i) {
        dots += __builtin_popcount(planes[(k * 4 + y) * rowBytes + i]);
      }
      // Full ink everywhere, or (diffusion at the first row's edge) nearly.
      if (want[y][k] != 0) {
        // Up to two of the 37 dots may be missing, so 35 is enough. Where no ink was asked for
        // there is no such margin, and a single dot fails.
        EXPECT_GE(dots, kWidth - 2) << "row " << y << " plane " << k;
      } else {
        EXPECT_EQ(dots, 0) << "row " << y << " plane " << k;
      }
    }
  }
}

// ---- Refused arguments -----------------------------------------------------

struct SettingsCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Each one
  // changes settings that were valid before, which ties the refusal to that change.
  void (*change)(VzpJobSettings *);
  VzpStatus status;
  // A part of the message, not all of it, so the rest of the wording can change without touching
  // the table. Most entries hold the field and the refused value.
  const char *mentions;
};

TEST(PageApi, RefusesSettingsWithACodeAndANamedReason) {
  const SettingsCase cases[] = {
      {"unknown size", [](VzpJobSettings *s) { s->structSize = 20; }, VZP_UNKNOWN_STRUCT,
       "structSize 20"},
      {"larger size", [](VzpJobSettings *s) { s->structSize += 4; }, VZP_UNKNOWN_STRUCT,
       "structSize"},
      {"inks 5", [](VzpJobSettings *s) { s->inks = 5; }, VZP_UNKNOWN_ENUM, "inks 5"},
      {"method -1", [](VzpJobSettings *s) { s->method = -1; }, VZP_UNKNOWN_ENUM, "method -1"},
      {"method 4", [](VzpJobSettings *s) { s->method = 4; }, VZP_UNKNOWN_ENUM, "method 4"},
      {"resolution 4", [](VzpJobSettings *s) { s->resolution = 4; }, VZP_UNKNOWN_ENUM,
       "resolution 4"},
      {"custom resolution of ratio 3",
       [](VzpJobSettings *s) {
         // 1080 / 360 is a ratio of 3. Both numbers are set, so the refusal comes from their ratio
         // and not from a missing value.
         s->resolution = VZP_RESOLUTION_CUSTOM;
         s->horizontalDpi = 1080;
         s->verticalDpi = 360;
       },
       VZP_BAD_SETTINGS, "resolution 1080x360"},
      {"custom resolution 0", [](VzpJobSettings *s) { s->resolution = VZP_RESOLUTION_CUSTOM; },
       VZP_BAD_SETTINGS, "resolution 0x0"},
      {"custom resolution without a mode-table row",
       [](VzpJobSettings *s) {
         s->resolution = VZP_RESOLUTION_CUSTOM;
         // Equal dpi values pass the ratio check, as the named 720 x 720 does, so this case gets
         // as far as the search in the mode table.
         s->horizontalDpi = s->verticalDpi = 350;
       },
       VZP_BAD_SETTINGS, "no row of mode table 0 fits"},
      {"pixel format 4", [](VzpJobSettings *s) { s->pixelFormat = 4; }, VZP_UNKNOWN_ENUM,
       "pixelFormat 4"},
      {"sub-mode -1", [](VzpJobSettings *s) { s->subMode = -1; }, VZP_BAD_SETTINGS, "subMode -1"},
      {"sub-mode 32768", [](VzpJobSettings *s) { s->subMode = 32768; }, VZP_BAD_SETTINGS,
       "subMode 32768"},
      {"contrast 51", [](VzpJobSettings *s) { s->contrast = 51; }, VZP_BAD_SETTINGS, "contrast 51"},
      {"blue -51", [](VzpJobSettings *s) { s->blueOffset = -51; }, VZP_BAD_SETTINGS,
       "blueOffset -51"},
      {"width 0", [](VzpJobSettings *s) { s->width = 0; }, VZP_BAD_SETTINGS, "width 0"},
      {"width 65536", [](VzpJobSettings *s) { s->width = 65536; }, VZP_BAD_SETTINGS, "width 65536"},
      {"height 0", [](VzpJobSettings *s) { s->height = 0; }, VZP_BAD_SETTINGS, "height"},
      {"ink amounts with six inks",
       [](VzpJobSettings *s) {
         s->inks = VZP_INKS_SIX;
         s->pixelFormat = VZP_PIXELS_CMYK;
       },
       VZP_BAD_SETTINGS, "VZP_PIXELS_CMYK needs four inks"},
      {"ink amounts with a matrix",
       [](VzpJobSettings *s) {
         s->method = VZP_METHOD_MATRIX;
         s->pixelFormat = VZP_PIXELS_CMYK;
       },
       VZP_BAD_SETTINGS, "VZP_METHOD_DIFFUSION"},
      {"combined with six inks",
       [](VzpJobSettings *s) {
         s->inks = VZP_INKS_SIX;
         s->method = VZP_METHOD_COMBINED;
       },
       VZP_BAD_SETTINGS, "four inks"},
  };
  for (const SettingsCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that one case's change cannot reach the next.
    VzpJobSettings s = Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
    c.change(&s);
    Job job(Defaults(), s);
    EXPECT_EQ(job.status, c.status);
    EXPECT_EQ(job.job, nullptr);
    EXPECT_NE(job.message.find(c.mentions), std::string::npos) << job.message;
  }
  // Null arguments, and a message buffer that may be absent or tiny.
  VzpJobSettings s = Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
  // Any pointer that is not null will do here. A refusing VzpJobNew has to store null over it, or
  // a caller who deletes the job after a failure would hand over something that is no job.
  VzpJob *job = reinterpret_cast<VzpJob *>(&s);  // must be overwritten
  EXPECT_EQ(VzpJobNew(nullptr, &s, &job, nullptr, 0), VZP_NULL_ARGUMENT);
  EXPECT_EQ(job, nullptr);
  char tiny[4] = "xyz";
  // A buffer of 4 holds three characters and the terminator, so the message is cut to "set" and
  // still ends properly. The "xyz" from before would show that nothing was written.
  EXPECT_EQ(VzpJobNew(Defaults(), nullptr, &job, tiny, sizeof tiny), VZP_NULL_ARGUMENT);
  EXPECT_STREQ(tiny, "set");
  EXPECT_EQ(VzpJobNew(Defaults(), &s, nullptr, nullptr, 0), VZP_NULL_ARGUMENT);
}

TEST(PageApi, RefusesBadRowsAndKeepsTheJobGoing) {
  Job job(Defaults(), Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720));
  ASSERT_EQ(job.status, VZP_OK) << job.message;
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  // rowPixels counts bytes, not pixels: 37 * 3 = 111. With 5 row bytes, the four planes of one row
  // need 20, and the refusals below are built around these two numbers.
  const size_t rowBytes = VzpJobPlaneRowBytes(job.job), rowPixels = kWidth * 3;
  std::vector<uint8_t> planes(4 * rowBytes);
  VzpJob *j = job.job;
  auto row = [&](uint32_t y) { return &rgb[y * rowPixels]; };
  // One accepted row first, so that the refusals meet a job in the middle of its page, with row 1
  // as the next.
  ASSERT_EQ(VzpJobRow(j, 0, row(0), rowPixels, planes.data(), rowBytes, planes.size()), VZP_OK);

  // Each refusal answers its code and names the problem in the job's message.
  auto expect = [&](const char *name, VzpStatus want, const char *mentions, VzpStatus got) {
    EXPECT_EQ(got, want) << name;
    EXPECT_NE(std::string(VzpJobMessage(j)).find(mentions), std::string::npos)
        << name << ": " << VzpJobMessage(j);
  };
  expect("row again", VZP_ROW_OUT_OF_ORDER, "the next row is 1",
         VzpJobRow(j, 0, row(0), rowPixels, planes.data(), rowBytes, planes.size()));
  expect("row skipped", VZP_ROW_OUT_OF_ORDER, "row 2 out of order",
         VzpJobRow(j, 2, row(2), rowPixels, planes.data(), rowBytes, planes.size()));
  expect("row past the page", VZP_PAST_PAGE, "row 23 is past",
         VzpJobRow(j, kHeight, row(0), rowPixels, planes.data(), rowBytes, planes.size()));
  expect("null pixels", VZP_NULL_ARGUMENT, "pixels is null",
         VzpJobRow(j, 1, nullptr, rowPixels, planes.data(), rowBytes, planes.size()));
  expect("null planes", VZP_NULL_ARGUMENT, "planes is null",
         VzpJobRow(j, 1, row(1), rowPixels, nullptr, rowBytes, planes.size()));
  expect("short row", VZP_SHORT_BUFFER, "the row needs 111",
         VzpJobRow(j, 1, row(1), rowPixels - 1, planes.data(), rowBytes, planes.size()));
  expect("short stride", VZP_SHORT_BUFFER, "planeStride 4",
         VzpJobRow(j, 1, row(1), rowPixels, planes.data(), rowBytes - 1, planes.size()));
  expect("short planes", VZP_SHORT_BUFFER, "4 planes need 20",
         VzpJobRow(j, 1, row(1), rowPixels, planes.data(), rowBytes, planes.size() - 1));
  // A stride whose three planes wrap past 2^64 to a few bytes: the size
  // the caller gives matches the wrapped sum, and the copy would go where
  // the stride points.
  const size_t wrapping = 6148914691236517206u;
  expect("wrapping stride", VZP_SHORT_BUFFER, "beyond any buffer's size",
         VzpJobRow(j, 1, row(1), rowPixels, planes.data(), wrapping, 3 * wrapping + rowBytes));
  expect("image of a started job", VZP_ROW_OUT_OF_ORDER, "fresh job",
         VzpJobImage(j, rgb.data(), rowPixels, rgb.size(), planes.data(), planes.size()));
  // Ten refusals later the job still waits for row 1, so none of them counted as a row.
  EXPECT_EQ(VzpJobNextRow(j), 1u);
  // The refusals left the job where it was: the rest of the page runs.
  for (uint32_t y = 1; y < kHeight; ++y) {
    ASSERT_EQ(VzpJobRow(j, y, row(y), rowPixels, planes.data(), rowBytes, planes.size()), VZP_OK)
        << VzpJobMessage(j);
  }
  // An accepted row clears the message, so an old refusal cannot be mistaken for the state of a
  // job that has gone on.
  EXPECT_STREQ(VzpJobMessage(j), "");
  EXPECT_EQ(VzpJobRow(j, kHeight, row(0), rowPixels, planes.data(), rowBytes, planes.size()),
            VZP_PAST_PAGE);
  EXPECT_EQ(VzpJobRow(nullptr, 0, row(0), rowPixels, planes.data(), rowBytes, planes.size()),
            VZP_NULL_ARGUMENT);

  // Whole images: short input, short output.
  Job image(Defaults(), Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720));
  std::vector<uint8_t> all(4 * rowBytes * kHeight);
  // The image takes 23 * 111 = 2553 bytes in and 4 * 5 * 23 = 460 out. Each of these three calls
  // is one byte short: in the input size, in the row stride and in the output size.
  EXPECT_EQ(VzpJobImage(image.job, rgb.data(), rowPixels, rgb.size() - 1, all.data(), all.size()),
            VZP_SHORT_BUFFER);
  EXPECT_EQ(VzpJobImage(image.job, rgb.data(), rowPixels - 1, rgb.size(), all.data(), all.size()),
            VZP_SHORT_BUFFER);
  EXPECT_EQ(VzpJobImage(image.job, rgb.data(), rowPixels, rgb.size(), all.data(), all.size() - 1),
            VZP_SHORT_BUFFER);
  EXPECT_NE(std::string(VzpJobMessage(image.job)).find("4 planes of 23 rows"), std::string::npos)
      << VzpJobMessage(image.job);
  // The same wrap for the input stride: 22 times this value is 2^64 + 6, so the size passed below
  // comes to 6 + 111 = 117 and would agree with an unchecked sum.
  const size_t wrappingRows = SIZE_MAX / (kHeight - 1) + 1;
  EXPECT_EQ(VzpJobImage(image.job, rgb.data(), wrappingRows,
                        (kHeight - 1) * wrappingRows + rowPixels, all.data(), all.size()),
            VZP_SHORT_BUFFER);
  // The same job still takes the whole image, so the refused calls neither started nor spoiled it.
  EXPECT_EQ(VzpJobImage(image.job, rgb.data(), rowPixels, rgb.size(), all.data(), all.size()),
            VZP_OK);
}

TEST(PageApi, StatusesHaveTexts) {
  // Walks the numbers from the first status to the last, so it relies on the codes having no gaps
  // and on VZP_JOB_FAILED staying the highest. A new status after it would need this bound moved.
  for (int status = VZP_OK; status <= VZP_JOB_FAILED; ++status) {
    EXPECT_STRNE(VzpStatusText(static_cast<VzpStatus>(status)), "unknown status") << status;
  }
  // Compares the version the library reports with the one in the header this test was built with,
  // which catches a mix of the two.
  EXPECT_STREQ(VzpVersion(), VIRUDOZI_VERSION_STRING);
}

// ---- Resource folders -------------------------------------------------------

class ResourceFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so tests of this fixture do not write into
    // each other's files when they run at the same time. What an aborted run left behind is
    // removed before the export.
    dir_ = fs::temp_directory_path() /
           ("vzp_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    char message[256];
    ASSERT_EQ(VzpResourcesExport(Defaults(), dir_.c_str(), message, sizeof message), VZP_OK)
        << message;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the fixture's folder as it is on disk at that moment, so a test has to damage or patch
  // its files before calling this.
  VzpStatus Open(VzpResources **resources, std::string *message) {
    char text[512] = "unset";
    VzpStatus status = VzpResourcesOpenFolder(dir_.c_str(), resources, text, sizeof text);
    *message = text;
    return status;
  }

  fs::path dir_;
};

TEST_F(ResourceFolders, AnExportedSetHalftonesLikeTheDefaultOne) {
  VzpResources *folder = nullptr;
  std::string message;
  ASSERT_EQ(Open(&folder, &message), VZP_OK) << message;
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  // Runs each ink count with the matrix method, so the pages depend on the exported matrix as well
  // as on the colour tables.
  for (int inks : {1, 4, 6}) {
    VzpJobSettings s = Settings(inks, VZP_METHOD_MATRIX, VZP_RESOLUTION_720X720);
    Job a(Defaults(), s), b(folder, s);
    ASSERT_EQ(b.status, VZP_OK) << b.message;
    EXPECT_EQ(RowByRow(a.job, rgb, 3), RowByRow(b.job, rgb, 3));
  }
  VzpResourcesClose(folder);
}

TEST_F(ResourceFolders, MissingAndDamagedFilesAreRefusedByName) {
  VzpResources *resources = nullptr;
  std::string message;
  // Rewrites one file of the folder with a flipped bit, a cut end, or both. A flipAt of -1 flips
  // nothing, and a keep at or beyond the file's size leaves the length alone, which is how 1 << 20
  // is used below.
  auto corrupt = [&](const char *file, size_t keep, int flipAt) {
    fs::path path = dir_ / file;
    std::vector<char> bytes(fs::file_size(path));
    // The stream is a temporary and closes at the end of this statement. That matters because the
    // file is opened again below with trunc, which empties it at once.
    std::ifstream(path, std::ios::binary).read(bytes.data(), bytes.size());
    if (flipAt >= 0) bytes[flipAt] = static_cast<char>(bytes[flipAt] ^ 0x40);
    bytes.resize(std::min(keep, bytes.size()));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  };
  struct Damage {
    const char *file;
    size_t keep;
    int flipAt;
    const char *mentions;
  } damages[] = {
      {"lut-41.bin", 70, -1, "shorter than its 76-byte header"},
      {"lut-42.bin", 5000, -1, "truncated"},
      {"matrix-600.bin", 4 + 2 * 4095, -1, "truncated"},
      {"matrix-600.bin", 1 << 20, 2, "element size"},
      {"grid-500.bin", 1 << 20, 0, "grid count"},
      {"directory-204.bin", 8, -1, "terminator"},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.file);
    // Called by hand to export a fresh folder, so that the damage of the previous entry does not
    // add to this one and the message can be traced to a single file.
    SetUp();
    corrupt(d.file, d.keep, d.flipAt);
    EXPECT_EQ(Open(&resources, &message), VZP_RESOURCE_DAMAGED);
    EXPECT_EQ(resources, nullptr);
    EXPECT_NE(message.find(d.file), std::string::npos) << message;
    EXPECT_NE(message.find(d.mentions), std::string::npos) << message;
  }

  // A missing file shows when a job asks for it.
  SetUp();
  fs::remove(dir_ / "matrix-600.bin");
  // Opening succeeds without the matrix because it checks the files that are there. Which ones are
  // needed depends on the job's settings, so the gap is reported by VzpJobNew.
  ASSERT_EQ(Open(&resources, &message), VZP_OK) << message;
  Job job(resources, Settings(4, VZP_METHOD_MATRIX, VZP_RESOLUTION_720X720));
  EXPECT_EQ(job.status, VZP_RESOURCE_MISSING);
  EXPECT_NE(job.message.find("matrix-600.bin"), std::string::npos) << job.message;
  VzpResourcesClose(resources);

  // No folder, or nothing in it.
  fs::remove_all(dir_);
  EXPECT_EQ(Open(&resources, &message), VZP_RESOURCE_MISSING);
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
  // An empty folder and an absent one share a status and are told apart by the message alone.
  fs::create_directories(dir_);
  EXPECT_EQ(Open(&resources, &message), VZP_RESOURCE_MISSING);
  EXPECT_NE(message.find("no resource files"), std::string::npos) << message;
  EXPECT_EQ(VzpResourcesOpenFolder(nullptr, &resources, nullptr, 0), VZP_NULL_ARGUMENT);
  EXPECT_EQ(VzpResourcesOpenFolder(dir_.c_str(), nullptr, nullptr, 0), VZP_NULL_ARGUMENT);
}

TEST_F(ResourceFolders, AJobOutlivesItsClosedResourceSet) {
  VzpResources *folder = nullptr;
  std::string message;
  ASSERT_EQ(Open(&folder, &message), VZP_OK) << message;
  VzpJobSettings s = Settings(6, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
  Job job(folder, s);
  ASSERT_EQ(job.status, VZP_OK) << job.message;
  // Closing before the first row is the point of the test: the job has to hold on to the tables it
  // uses, so the caller may close the set as soon as the job exists.
  VzpResourcesClose(folder);
  Job reference(Defaults(), s);
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  EXPECT_EQ(RowByRow(job.job, rgb, 3), RowByRow(reference.job, rgb, 3));
}

TEST_F(ResourceFolders, ASetFilledFromMemoryWorksLikeTheFolder) {
  VzpResources *memory = nullptr;
  char message[256];
  // The name given here stands in for a folder path in messages, which the damaged job below
  // checks.
  ASSERT_EQ(VzpResourcesNew("the driver's own set", &memory, message, sizeof message), VZP_OK);
  const std::pair<const char *, int> kinds[] = {{"modetable-", VZP_RESOURCE_MODE_TABLE},
                                                {"lut-", VZP_RESOURCE_LOOKUP_TABLE},
                                                {"directory-", VZP_RESOURCE_DIRECTORY},
                                                {"grid-", VZP_RESOURCE_GRID},
                                                {"matrix-", VZP_RESOURCE_MATRIX}};
  std::vector<char> matrix;
  // The directory is visited in no particular order, so this also requires that resources can be
  // added in any order.
  for (const fs::directory_entry &entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    for (const auto &[prefix, kind] : kinds) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test that
      // does not search the rest of the name.
      if (name.rfind(prefix, 0) != 0) continue;
      std::vector<char> bytes(fs::file_size(entry.path()));
      std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), bytes.size());
      // stoi stops at the first character that is not a digit: for "lut-41.bin" it gets "41.bin"
      // and returns 41.
      const int id = std::stoi(name.substr(std::string(prefix).size()));
      ASSERT_EQ(
          VzpResourcesAdd(memory, kind, id, bytes.data(), bytes.size(), message, sizeof message),
          VZP_OK)
          << message;
      if (kind == VZP_RESOURCE_MATRIX) matrix = bytes;
    }
  }
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  VzpJobSettings s = Settings(4, VZP_METHOD_MATRIX, VZP_RESOLUTION_720X720);
  // Both jobs have to exist before the matrix is replaced, since the comparison after it shows
  // that a running job keeps what it started with.
  Job fromMemory(memory, s), reference(Defaults(), s);
  ASSERT_EQ(fromMemory.status, VZP_OK) << fromMemory.message;

  // A damaged matrix replaces the good one: the job made before keeps the
  // good one, a new job meets the damaged one and names the set.
  matrix.resize(100);
  // Adding answers OK although the data is cut to 100 bytes: the content is examined when a job
  // needs it. Code that adds resources must therefore look at the status of VzpJobNew as well.
  ASSERT_EQ(VzpResourcesAdd(memory, VZP_RESOURCE_MATRIX, 600, matrix.data(), matrix.size(), message,
                            sizeof message),
            VZP_OK);
  EXPECT_EQ(RowByRow(fromMemory.job, rgb, 3), RowByRow(reference.job, rgb, 3));
  Job damaged(memory, s);
  EXPECT_EQ(damaged.status, VZP_RESOURCE_DAMAGED);
  EXPECT_NE(damaged.message.find("the driver's own set"), std::string::npos) << damaged.message;

  EXPECT_EQ(VzpResourcesAdd(memory, 5, 1, "x", 1, message, sizeof message), VZP_UNKNOWN_ENUM);
  EXPECT_NE(std::string(message).find("kind 5"), std::string::npos) << message;
  EXPECT_EQ(VzpResourcesAdd(memory, VZP_RESOURCE_GRID, 32768, "x", 1, message, sizeof message),
            VZP_BAD_SETTINGS);
  EXPECT_EQ(VzpResourcesAdd(memory, VZP_RESOURCE_GRID, 1, nullptr, 1, message, sizeof message),
            VZP_NULL_ARGUMENT);
  VzpResourcesClose(memory);

  // The default set is never changed in place: adding to it makes a copy.
  VzpResources *defaults = nullptr;
  ASSERT_EQ(VzpResourcesOpenDefault(&defaults, message, sizeof message), VZP_OK);
  // Puts the damaged matrix into a second handle of the default set. The job made next uses the
  // shared handle from Defaults and must still find the good matrix.
  ASSERT_EQ(VzpResourcesAdd(defaults, VZP_RESOURCE_MATRIX, 600, matrix.data(), matrix.size(),
                            message, sizeof message),
            VZP_OK);
  Job stillGood(Defaults(), s);
  EXPECT_EQ(stillGood.status, VZP_OK) << stillGood.message;
  VzpResourcesClose(defaults);
}

// The dot sizes a job reports are the ones in the header of the look-up
// table its mode table picked, not a fixed default.
TEST_F(ResourceFolders, AJobReportsItsLookUpTablesDotPercents) {
  // Overwrites the two dot percents in a look-up table's header and returns the former ones, so
  // the expected values of the default set come from the exported file and need not be written
  // down here.
  auto patch = [&](const char *file, int light, int dark) {
    fs::path path = dir_ / file;
    std::vector<char> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(bytes.data(), bytes.size());
    // The values are 16 bits wide with the high byte first: 500 is stored as 0x01, 0xf4. The cast
    // to uint8_t is needed because a plain char may be signed, and 0xf4 would then turn negative
    // and spoil the sum.
    const int stored[2] = {
        (static_cast<uint8_t>(bytes[48]) << 8) | static_cast<uint8_t>(bytes[49]),
        (static_cast<uint8_t>(bytes[50]) << 8) | static_cast<uint8_t>(bytes[51])};
    bytes[48] = static_cast<char>(light >> 8);
    bytes[49] = static_cast<char>(light & 0xff);
    bytes[50] = static_cast<char>(dark >> 8);
    bytes[51] = static_cast<char>(dark & 0xff);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    return std::pair<int, int>(stored[0], stored[1]);
  };
  // Four inks by diffusion at 720 x 720 dpi use table 41, six inks table 61.
  const std::pair<int, int> defaultFour = patch("lut-41.bin", 500, 120);
  const std::pair<int, int> defaultSix = patch("lut-61.bin", 400, 160);
  VzpResources *folder = nullptr;
  std::string message;
  ASSERT_EQ(Open(&folder, &message), VZP_OK) << message;
  struct Case {
    const VzpResources *resources;
    int inks;
    std::pair<int, int> want;
  } cases[] = {{Defaults(), 4, defaultFour},
               {Defaults(), 6, defaultSix},
               {folder, 4, {500, 120}},
               {folder, 6, {400, 160}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inks);
    Job job(c.resources, Settings(c.inks, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720));
    ASSERT_EQ(job.status, VZP_OK) << job.message;
    // -1 cannot come from a header, whose values are unsigned 16-bit numbers, so an output that
    // was not written shows in the comparison.
    int32_t light = -1, dark = -1;
    ASSERT_EQ(VzpJobDotPercents(job.job, &light, &dark), VZP_OK);
    EXPECT_EQ(std::make_pair(int{light}, int{dark}), c.want);
    EXPECT_EQ(VzpJobDotPercents(job.job, nullptr, &dark), VZP_NULL_ARGUMENT);
    EXPECT_EQ(VzpJobDotPercents(job.job, &light, nullptr), VZP_NULL_ARGUMENT);
  }
  int32_t light = 0, dark = 0;
  EXPECT_EQ(VzpJobDotPercents(nullptr, &light, &dark), VZP_NULL_ARGUMENT);
  VzpResourcesClose(folder);
}

// ---- Threads ------------------------------------------------------------------

TEST(PageApi, SeparateJobsRunSideBySide) {
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  const VzpJobSettings settings[4] = {
      Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720),
      Settings(6, VZP_METHOD_MATRIX, VZP_RESOLUTION_1440X720),
      Settings(1, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X1440),
      Settings(4, VZP_METHOD_COMBINED, VZP_RESOLUTION_720X720),
  };
  std::vector<uint8_t> alone[4], together[4];
  for (int i = 0; i < 4; ++i) {
    // The reference pages are made one at a time before any thread starts. This also opens the
    // default set, so the threads find the handle in Defaults already filled and merely read it.
    Job job(Defaults(), settings[i]);
    alone[i] = RowByRow(job.job, rgb, 3);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes only its own entry of together, so no lock is needed.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        Job job(Defaults(), settings[i]);
        together[i] = RowByRow(job.job, rgb, 3);
        // Stops at the first difference, so that a later good round cannot overwrite the bad page
        // before it is compared after the join.
        if (together[i] != alone[i]) return;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(together[i], alone[i]) << i;
}

// ---- Allocation failure ---------------------------------------------------------

TEST(PageApi, EveryFailedAllocationIsAStatusAndLeavesNothing) {
  const std::vector<uint8_t> rgb = Picture(kWidth, kHeight);
  VzpJobSettings s = Settings(4, VZP_METHOD_DIFFUSION, VZP_RESOLUTION_720X720);
  Defaults();  // the default set is built once for the process, before counting
  fs::path dir = fs::temp_directory_path() / "vzp_test_alloc";
  char message[256];
  ASSERT_EQ(VzpResourcesExport(Defaults(), dir.c_str(), message, sizeof message), VZP_OK);
  int ran = 0;
  // Nothing of the test's own allocates while a failure is armed.
  std::vector<uint8_t> planes((kWidth + 7) / 8 * kHeight * 4);
  // Each pass opens the folder, makes a job and runs a page with the n-th allocation failing. If
  // the sequence needs 200 allocations, passes 1 to 200 each break a different one, and pass 201
  // goes through and ends the loop. The bound keeps a fault from looping without end.
  for (long n = 1; n < 100000; ++n) {
    const long live = gLive.load();
    // The counter is reset before arming, because counting begins the moment gFailAt is not 0.
    gCount = 0;
    gFailAt = n;
    VzpResources *folder = nullptr;
    VzpStatus opened = VzpResourcesOpenFolder(dir.c_str(), &folder, message, sizeof message);
    VzpJob *job = nullptr;
    // A failed step passes its status on, so halftoned ends up holding the first failure,
    // whichever of the three calls met it.
    VzpStatus started =
        opened == VZP_OK ? VzpJobNew(folder, &s, &job, message, sizeof message) : opened;
    VzpStatus halftoned = started;
    if (started == VZP_OK) {
      halftoned =
          VzpJobImage(job, rgb.data(), kWidth * 3, rgb.size(), planes.data(), planes.size());
    }
    // At least n, not equal to n, because allocations made after the failed one still count. It
    // has to be read while the counter still belongs to this pass.
    const bool reached = gCount.load() >= n;
    if (job != nullptr && halftoned != VZP_OK) {
      // The job owns its message, so the text is copied out before VzpJobDelete. snprintf writes
      // into the fixed buffer, as a std::string here could allocate while the failure is still
      // armed.
      std::snprintf(message, sizeof message, "%s", VzpJobMessage(job));
    }
    // Disarmed before the cleanup and the expectations, whose own allocations must neither be
    // counted nor fail.
    gFailAt = 0;
    VzpJobDelete(job);
    VzpResourcesClose(folder);
    // The armed number was not reached, so nothing failed in this pass: it has to succeed, and n -
    // 1 is the number of allocations the whole sequence makes.
    if (!reached) {
      EXPECT_EQ(halftoned, VZP_OK) << message;
      ran = static_cast<int>(n);
      break;
    }
    EXPECT_EQ(halftoned, VZP_OUT_OF_MEMORY) << "allocation " << n << ": " << message;
    EXPECT_NE(std::string(message), "") << "allocation " << n;
    // Compared after both handles are released, so whatever is left over was lost on the failure
    // path of this particular allocation.
    EXPECT_EQ(gLive.load(), live) << "allocation " << n;
    // One leak or wrong status is likely to repeat for many values of n, so the first one ends the
    // loop instead of filling the log.
    if (::testing::Test::HasFailure()) break;
  }
  // ran stays 0 if the loop broke off early or used up its bound. A very small value would mean
  // that the library's allocations do not pass through this program's operator new, and the passes
  // above would have proved nothing.
  EXPECT_GT(ran, 10);
  fs::remove_all(dir);
}

}  // namespace
