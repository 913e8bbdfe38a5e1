// HalftoneThk on a context made ready with valid resources. Two bytes give
// the row width (up to 9000 columns), three bytes the settings (method,
// colour type, method variant, ratio, sub-mode, column mode, input format,
// the table's dot percentages), one byte the matrix size; then up to eight
// row calls draw their arguments and pixels from the rest of the input.
#include <cstdint>

#include "fuzz_support.h"
#include "halftone_job.h"
#include "virudozi/virudozi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vz::fuzz::Input input(data, size);
  uint32_t rowWidth = input.U16() % 9001;
  vz::fuzz::HalftoneJob job;
  job.DrawSettings(input, rowWidth);
  int matrixSize = (input.Byte() & 1) ? 32 : 16;
  if (!job.Create()) return 0;
  bool ready = job.TakeValidResources(matrixSize);
  uint16_t row = 0;
  for (int call = 0; call < 8 && !input.Empty(); ++call) {
    vz::fuzz::FuzzRowCall(job, input, row, ready);
  }
  return 0;
}
