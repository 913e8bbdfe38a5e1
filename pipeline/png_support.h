// libpng's error handling, shared by the PNG reader and writer: libpng
// reports errors by longjmp. Every libpng call that can fail runs in a small
// function whose frame holds nothing with a destructor, so the jump skips
// nothing.
#pragma once

#include <png.h>

#include <cstdio>

namespace vzt {

struct PngMessage {
  char text[200] = "";
};

inline void OnPngError(png_structp png, png_const_charp message) {
  auto *out = static_cast<PngMessage *>(png_get_error_ptr(png));
  std::snprintf(out->text, sizeof out->text, "%s", message);
  png_longjmp(png, 1);
}

inline void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace vzt
