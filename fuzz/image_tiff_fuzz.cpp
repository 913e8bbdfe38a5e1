// The tool's TIFF reader (libtiff: strips and tiles, 1- to 16-bit grey, RGB, CMYK): the input is
// the file (see image_fuzz.h).
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vz::fuzz::FuzzImageFile(data, size, ".tiff");
  return 0;
}
