// The tool's JPEG reader (libjpeg-turbo: baseline and progressive, grey,
// RGB, CMYK): the input is the file (see image_fuzz.h).
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vz::fuzz::FuzzImageFile(data, size, ".jpeg");
  return 0;
}
