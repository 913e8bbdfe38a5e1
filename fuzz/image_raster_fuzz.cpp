// The tool's CUPS and PWG raster reader (libcups: every page of the stream): the input is the file
// (see image_fuzz.h).
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vz::fuzz::FuzzImageFile(data, size, ".raster");
  return 0;
}
