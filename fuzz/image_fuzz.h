// The tool's image readers on one file: the input is written to a file (the
// readers open paths), opened, and read row by row (every page of a
// multi-page stream), then opened again, converted from its embedded ICC
// profile to sRGB as the tool does, and resampled to a small size. The
// pixel budget is kMaxPixels (16384): larger pictures are refused by the
// readers' own check, since large ones would slow the target down without
// reaching other code (a page one row of 65536 pixels high has row buffers
// of half a megabyte, cleared and faulted in for every open).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"
#include "pipeline/resample.h"

namespace vz::fuzz {

inline constexpr uint64_t kMaxPixels = 1 << 14;

// A file of this process that holds the current input: in memory
// (/dev/shm) where there is such a folder.
inline const std::string &InputPath(const char *suffix) {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/virudozi-image-fuzz-" + std::to_string(getpid()) + suffix;
  // Gone when the fuzzer exits, so repeated runs leave nothing behind.
  static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)removedAtExit;
  return path;
}

inline void FuzzImageFile(const uint8_t *data, size_t size, const char *suffix) {
  const std::string &path = InputPath(suffix);
  {
    FILE *file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr, "cannot write the input file");
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  const vzt::ImageLimits limits{kMaxPixels, kMaxPixels};
  std::string error;
  std::unique_ptr<vzt::ImageSource> source = vzt::OpenImage(path, limits, &error);
  if (source == nullptr) {
    Require(!error.empty(), "a refused image without a message");
    return;
  }
  for (int page = 0; page < 4; ++page) {
    Require(source->width >= 1 && source->height >= 1, "an image without pixels");
    Require(uint64_t{source->width} * source->height <= kMaxPixels, "over the pixel budget");
    std::vector<uint8_t> row(size_t{source->width} * 4);
    for (uint32_t y = 0; y < source->height; ++y) {
      // A CMYK page has ink values only.
      bool read = y % 2 == 0 && !source->cmyk ? source->ReadRow(row.data())
                                              : source->ReadRowXrgb(row.data());
      if (!read) {
        Require(!source->error.empty(), "a failed row without a message");
        return;
      }
    }
    if (!source->NextPage()) break;
  }
  // The first reading lets go of what it holds first: a picture decoded
  // whole holds its bytes of the budget while it lives, and a second one
  // opened beside it in this thread would wait for them forever.
  source.reset();
  source = vzt::OpenImage(path, limits, &error);
  Require(source != nullptr, "an image read once cannot be opened again");
  std::string used, warning;
  source = vzt::ConvertToSrgb(std::move(source), nullptr, &used, &warning);
  Require(!used.empty(), "a conversion that does not say which profile it used");
  const uint32_t width = source->width % 7 + 1, height = source->height % 5 + 1;
  std::unique_ptr<vzt::ImageSource> small = vzt::ResampleImage(std::move(source), width, height);
  Require(small->width == width && small->height == height, "resampled to another size");
  std::vector<uint8_t> smallRow(size_t{width} * 4);
  for (uint32_t y = 0; y < height; ++y) {
    if (!small->ReadRowXrgb(smallRow.data())) return;
  }
}

}  // namespace vz::fuzz
