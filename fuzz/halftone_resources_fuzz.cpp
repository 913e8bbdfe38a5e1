// The halftone resource sequence. Four bytes choose the row width and the
// settings; then come the directory, the grid resource and the threshold
// matrix, each after a 16-bit little-endian length, handed in as the chain
// asks. A fourth call must be refused. When all three were taken, the rest
// of the input drives two row calls over the tables the resources built.
//
// A colour grid call resamples the colour table to the 32 points of the
// grid resource, which costs more than everything else together; colour
// jobs of the methods that read the grid resource (all but 0) keep their
// method only when the top bit of the first byte is set (the row width is
// its other seven bits), else they become method 0 jobs, so that the cheap
// inputs keep the target fast and the expensive ones stay reachable.
#include <cstdint>

#include "fuzz_support.h"
#include "halftone_job.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Input;
using vz::fuzz::Require;

bool OneOf(int32_t result, std::initializer_list<int32_t> allowed) {
  for (int32_t code : allowed) {
    if (result == code) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input(data, size);
  uint8_t first = input.Byte();
  uint32_t rowWidth = first & 0x7f;
  vz::fuzz::HalftoneJob job;
  job.DrawSettings(input, rowWidth);
  if (job.settings.colorType != 0 && (first & 0x80) == 0) job.settings.method = 0;
  std::span<const uint8_t> directory = input.LengthPrefixed();
  std::span<const uint8_t> grid = input.LengthPrefixed();
  std::span<const uint8_t> matrix = input.LengthPrefixed();
  if (!job.Create()) return 0;

  bool ready = false;
  int32_t result = job.SetResource(directory);
  Require(OneOf(result, {VZ_OK, VZ_NOTHING_TO_SELECT}), "directory call", result);
  if (result == VZ_OK) {
    Require(directory.size() >= 2, "directory taken from fewer than 2 bytes");
    result = job.SetResource(grid);
    Require(OneOf(result, {VZ_OK, VZ_BAD_SETTINGS, VZ_BAD_SECOND_INPUT, VZ_NOTHING_TO_SELECT}),
            "grid call", result);
    if (result == VZ_OK) {
      result = job.SetResource(matrix);
      Require(OneOf(result, {VZ_OK, VZ_BAD_SETTINGS, VZ_NOTHING_TO_SELECT}), "matrix call", result);
      ready = result == VZ_OK;
      if (ready) Require(job.nextId == -1, "matrix call nextId", job.nextId);
    }
  }
  uint16_t row = 0;
  for (int call = 0; call < 2 && !input.Empty(); ++call) {
    vz::fuzz::FuzzRowCall(job, input, row, ready);
  }
  if (ready) {
    Require(job.SetResource(matrix) == VZ_NOTHING_TO_SELECT, "a fourth resource was taken");
  }
  return 0;
}
