// The tool's PNM reader (P1 to P6): the input is the file (see
// image_fuzz.h).
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vz::fuzz::FuzzImageFile(data, size, ".pnm");
  return 0;
}
