/*
 * Lets libtiff read and write through a stdio FILE that the caller goes on owning. The file is the
 * handle passed to every callback, and the close callback leaves it open. Errors go to the string
 * given for that one TIFF, and warnings are dropped.
 */
#include "pipeline/tiff_support.h"

namespace vzt {
namespace {

// libtiff's procedures over a stdio file.
tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t size) {
  return static_cast<tmsize_t>(std::fread(buffer, 1, size, static_cast<FILE *>(handle)));
}
tmsize_t WriteProc(thandle_t handle, void *buffer, tmsize_t size) {
  return static_cast<tmsize_t>(std::fwrite(buffer, 1, size, static_cast<FILE *>(handle)));
}
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  FILE *file = static_cast<FILE *>(handle);
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
}
int CloseProc(thandle_t) {
  return 0;
}  // the file's owner closes it
toff_t SizeProc(thandle_t handle) {
  FILE *file = static_cast<FILE *>(handle);
  // The size is found by seeking to the end, so the old position is put back for libtiff's next
  // read or write.
  off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  off_t size = ftello(file);
  fseeko(file, here, SEEK_SET);
  return static_cast<toff_t>(size);
}
// 0 says the file is not mapped, which makes libtiff use ReadProc.
int MapProc(thandle_t, void **, toff_t *) {
  return 0;
}
void UnmapProc(thandle_t, void *, toff_t) {}

// libtiff's messages go to the file they concern, the first one kept.
int OnTiffError(TIFF *, void *userData, const char *module, const char *format, va_list args) {
  auto *message = static_cast<std::string *>(userData);
  if (message->empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    *message = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
  }
  // Nonzero marks the message as handled, so libtiff's global handler does not print it too.
  return 1;
}
int OnTiffWarning(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

}  // namespace

TIFF *OpenTiffOver(FILE *file, const std::string &name, const char *mode, std::string *message,
                   tmsize_t maxSingleAllocation) {
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
  if (maxSingleAllocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxSingleAllocation);
  TIFF *tiff = TIFFClientOpenExt(name.c_str(), mode, file, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options);
  // libtiff has copied the options by now, so they can go while the TIFF stays open.
  TIFFOpenOptionsFree(options);
  return tiff;
}

}  // namespace vzt
