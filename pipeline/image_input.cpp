/*
 * Opens an input once and lets it be read from its first byte although its start was already
 * consumed to tell the format, and holds the size and memory limits for pictures. Open reads the
 * peeked bytes out of file_; Stream() then replays them through a custom stdio stream before going
 * on with file_, while Seekable() rewinds file_ or, for a pipe, copies Stream() into a temporary
 * file. CheckImageSize and CheckWholeBytes judge one picture by itself, whereas WholeDecodeMemory
 * makes threads wait on a total shared by the process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipeline/image_formats.h"

namespace vzt {

InputStream::~InputStream() {
  // Closed before file_, from which its read function draws. It was given no close function, so
  // this leaves file_ open for its own fclose below.
  if (stream_ != nullptr) std::fclose(stream_);
  if (spool_ != nullptr) std::fclose(spool_);
  if (file_ != nullptr) std::fclose(file_);
}

std::unique_ptr<InputStream> InputStream::Open(const std::string &path, std::string *error) {
  // From here on each early return destroys `input`, which closes whatever was opened so far.
  std::unique_ptr<InputStream> input(new InputStream);
  if (path == "-") {
    input->name_ = "standard input";
    // A copy of the descriptor, so that closing the stream leaves stdin be.
    int fd = dup(STDIN_FILENO);
    if (fd >= 0) input->file_ = fdopen(fd, "rb");
    if (input->file_ == nullptr) {
      // When fdopen fails, no FILE owns the descriptor, so the destructor would not close it.
      if (fd >= 0) close(fd);
      *error = "standard input: cannot read (" + std::string(std::strerror(errno)) + ")";
      return nullptr;
    }
  } else {
    input->name_ = path;
    input->file_ = std::fopen(path.c_str(), "rb");
    if (input->file_ == nullptr) {
      *error = path + ": cannot open (" + std::strerror(errno) + ")";
      return nullptr;
    }
  }
  struct stat info;
  // Opening a directory for reading can succeed and fail only at the first read, so it is turned
  // away here with a clear message.
  if (fstat(fileno(input->file_), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = input->name_ + ": is a directory";
    return nullptr;
  }
  input->peekedSize_ = std::fread(input->peeked_, 1, kPeekBytes, input->file_);
  // A short read by itself is no error: a file of 3 bytes gives a PeekedSize of 3, an empty one 0.
  if (input->peekedSize_ < kPeekBytes && std::ferror(input->file_)) {
    *error = input->name_ + ": cannot read (" + std::strerror(errno) + ")";
    return nullptr;
  }
  return input;
}

// Serves the peeked bytes first and fills the rest of the request from file_: a request for 4096
// gives 8 peeked bytes and up to 4088 more. Returning 0 means the end of the input. An error after
// some bytes were given is not reported with them; -1 is kept for a call that gets nothing.
ssize_t InputStream::ReadReplay(void *cookie, char *buffer, size_t size) {
  auto *input = static_cast<InputStream *>(cookie);
  size_t given = 0;
  if (input->replayed_ < input->peekedSize_) {
    given = std::min(size, input->peekedSize_ - input->replayed_);
    std::memcpy(buffer, input->peeked_ + input->replayed_, given);
    input->replayed_ += given;
  }
  if (given < size) {
    given += std::fread(buffer + given, 1, size - given, input->file_);
    if (given == 0 && std::ferror(input->file_)) return -1;
  }
  return static_cast<ssize_t>(given);
}

// Made on the first call; later calls give the same stream where it stands, not rewound.
FILE *InputStream::Stream() {
  if (stream_ == nullptr) {
    cookie_io_functions_t functions{};
    functions.read = ReadReplay;
    stream_ = fopencookie(this, "rb", functions);
  }
  return stream_;
}

FILE *InputStream::Seekable(std::string *error) {
  if (spool_ != nullptr) return spool_;
  // Seeking back also undoes the peek. Standard input redirected from a file passes here too and
  // needs no copy. This moves file_ under Stream(), so a reader should use one of the two.
  if (fseeko(file_, 0, SEEK_SET) == 0) return file_;
  // A pipe: copy it to a temporary file that is gone once closed.
  spool_ = std::tmpfile();
  if (spool_ == nullptr) {
    *error = name_ + ": cannot make a temporary copy (" + std::strerror(errno) + ")";
    return nullptr;
  }
  // Reading through Stream() rather than file_ puts the peeked bytes at the front of the copy.
  FILE *from = Stream();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, spool_) != got) {
      *error = name_ + ": cannot make a temporary copy (" + std::strerror(errno) + ")";
      return nullptr;
    }
  }
  // The loop ends on a read error as well as at the end, hence ferror. The flush brings up writes
  // that failed late, and the seek lets the caller start at byte 0.
  if (std::ferror(from) || std::fflush(spool_) != 0 || fseeko(spool_, 0, SEEK_SET) != 0) {
    *error = name_ + ": cannot read (" + std::strerror(errno) + ")";
    return nullptr;
  }
  return spool_;
}

std::string CheckImageSize(const std::string &name, uint64_t width, uint64_t height,
                           const ImageLimits &limits, const char *wholeReason) {
  std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width == 0 || height == 0) return name + ": image has no pixels";
  // The sides are bounded before they are multiplied: otherwise 2^32 x 2^32 would wrap round to 0
  // pixels and pass the budget.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return name + ": image is " + size + "; at most " + std::to_string(kMaxImageSide) +
           " per side fit the 16-bit row calls";
  }
  const uint64_t pixels = width * height;
  if (pixels > limits.maxPixels) {
    return name + ": image is " + size + ", more than the budget of " +
           std::to_string(limits.maxPixels) + " pixels (--max-pixels raises it)";
  }
  // A picture decoded whole has to meet both budgets; a null `wholeReason` skips this second one.
  if (wholeReason != nullptr && pixels > limits.maxWholePixels) {
    return name + ": " + wholeReason + " of " + size +
           " is decoded whole, more than the budget of " + std::to_string(limits.maxWholePixels) +
           " pixels for that (--max-pixels raises it)";
  }
  return "";
}

std::string CheckWholeBytes(const std::string &name, const std::string &what, uint64_t bytes,
                            const ImageLimits &limits) {
  if (bytes <= limits.WholeBytes()) return "";
  return name + ": " + what + " is decoded whole into " + std::to_string(bytes) +
         " bytes, more than the budget of " + std::to_string(limits.WholeBytes()) +
         " bytes for that (--max-pixels raises it)";
}

namespace {
struct WholeDecodeBudget {
  std::mutex mutex;
  std::condition_variable released;
  // Bytes reserved by all live WholeDecodeMemory objects together, guarded by `mutex`.
  uint64_t held = 0;
};
WholeDecodeBudget &Budget() {
  static WholeDecodeBudget budget;
  return budget;
}
}  // namespace

void WholeDecodeMemory::Reserve(uint64_t bytes, const ImageLimits &limits) {
  WholeDecodeBudget &budget = Budget();
  std::unique_lock<std::mutex> lock(budget.mutex);
  // The first condition holds when nobody else has a reservation, so a request above the whole
  // budget still goes ahead alone instead of waiting forever. With a budget of 100 and 60 held by
  // another page, a request for 50 waits (110) and one for 40 passes (100).
  budget.released.wait(
      lock, [&] { return budget.held == bytes_ || budget.held + bytes <= limits.WholeBytes(); });
  budget.held += bytes;
  bytes_ += bytes;
}

WholeDecodeMemory::~WholeDecodeMemory() {
  if (bytes_ == 0) return;
  WholeDecodeBudget &budget = Budget();
  {
    std::lock_guard<std::mutex> lock(budget.mutex);
    budget.held -= bytes_;
  }
  // Wakes every waiter, since they ask for different amounts and the freed room may suit one but
  // not another. The lock is already released, so they need not wait for this thread.
  budget.released.notify_all();
}

}  // namespace vzt
