// What the image readers share: the input stream, opened once, whose first
// bytes are peeked to tell the format, and the size checks. Each format's
// reader lives in a file of its own (image_png.cpp, image_pnm.cpp, ...) and
// is reached through OpenImage.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/image_io.h"

namespace vzt {

// One input, opened once: a file, or standard input for "-". The first bytes
// are read to tell the format; Stream() gives them again, then the rest, so
// that a pipe works as well as a file.
class InputStream {
 public:
  ~InputStream();
  InputStream(const InputStream &) = delete;
  InputStream &operator=(const InputStream &) = delete;
  // Nullptr with the reason in `error` (no such file, a directory, ...).
  static std::unique_ptr<InputStream> Open(const std::string &path, std::string *error);

  const std::string &Name() const { return name_; }
  // The first bytes of the input (fewer when it is shorter).
  static constexpr size_t kPeekBytes = 8;
  const uint8_t *Peeked() const { return peeked_; }
  size_t PeekedSize() const { return peekedSize_; }

  // The whole input as a stream from its first byte. Owned by this object.
  FILE *Stream();
  // The whole input as a seekable file, for formats that jump about (TIFF):
  // the file itself, or standard input copied to a temporary file first.
  // Nullptr with the reason in `error`.
  FILE *Seekable(std::string *error);

 private:
  InputStream() = default;
  static ssize_t ReadReplay(void *cookie, char *buffer, size_t size);

  std::string name_;
  FILE *file_ = nullptr;    // the input as opened
  FILE *stream_ = nullptr;  // the peeked bytes, then the rest of file_
  FILE *spool_ = nullptr;   // a seekable copy of a pipe
  uint8_t peeked_[kPeekBytes] = {};
  size_t peekedSize_ = 0;
  size_t replayed_ = 0;
};

// Empty when a width x height image fits the row calls and the budget, else
// the message (naming the input). `whole`: the image is decoded whole.
std::string CheckImageSize(const std::string &name, uint64_t width, uint64_t height,
                           const ImageLimits &limits, const char *wholeReason = nullptr);

// Empty when a reader may hold `bytes` for a picture it decodes whole
// (`what`, e.g. "a progressive JPEG of 9000 x 9000 pixels"), else the
// message.
std::string CheckWholeBytes(const std::string &name, const std::string &what, uint64_t bytes,
                            const ImageLimits &limits);

// Memory held for pictures decoded whole, counted across every page being
// read at once (pages run in parallel): Reserve() waits until what the
// others hold leaves room within the budget, or until nothing else is held.
// Released when the reservation goes.
class WholeDecodeMemory {
 public:
  WholeDecodeMemory() = default;
  ~WholeDecodeMemory();
  WholeDecodeMemory(const WholeDecodeMemory &) = delete;
  WholeDecodeMemory &operator=(const WholeDecodeMemory &) = delete;
  void Reserve(uint64_t bytes, const ImageLimits &limits);

 private:
  uint64_t bytes_ = 0;
};

// The readers. Each takes the input's ownership and answers nullptr with
// the reason in `error` when the input is not what it should be.
std::unique_ptr<ImageSource> OpenPng(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                     std::string *error);
std::unique_ptr<ImageSource> OpenPnm(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                     std::string *error);
std::unique_ptr<ImageSource> OpenTiff(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                      std::string *error);
std::unique_ptr<ImageSource> OpenJpeg(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                      std::string *error);
std::unique_ptr<ImageSource> OpenRaster(std::unique_ptr<InputStream> input,
                                        const ImageLimits &limits, std::string *error);

// 16-bit and other samples to 8 bits, rounded: v * 255 / maxval.
inline uint8_t ScaleSample(uint32_t v, uint32_t maxval) {
  if (v > maxval) v = maxval;
  return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

}  // namespace vzt
