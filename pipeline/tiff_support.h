// What the TIFF reader and the TIFF separations' writer share: libtiff
// opened over a stdio file whose owner closes it (an input stream, an
// atomic file), with its first complaint kept as the message of the
// failure it concerns.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vzt {

// Opens `file` ("rm" to read, "w" to write) under `name`; libtiff's first
// error goes into `message`, which must outlive the TIFF. nullptr when
// libtiff refuses.
TIFF *OpenTiffOver(FILE *file, const std::string &name, const char *mode, std::string *message,
                   tmsize_t maxSingleAllocation = 0);

}  // namespace vzt
